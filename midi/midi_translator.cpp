/*
 * Turns MIDI messages one at a time into events for the song Channels. Each call builds a Step
 * around the translator's lasting state and the caller's output, first ends the notes that have
 * come due, and then handles the message. A note-on finds its target through the part, gets a
 * Channel that its pair keeps until a reset, and is recorded so that its release, the pedals or a
 * scheduled end can find it again. Messages must come in time order, and setupMidiTranslator must
 * run before any step.
 */
#include "midi/midi_translator.h"

#include <cmath>
#include <cstring>

#include "midi/midi_parts.h"

namespace {

// Stands for no Channel in notes and pairs alike; real Channels are 0 to 15.
constexpr uint8_t kNone = 0xFF;

// Note flags: the key is down; released while the sustain pedal was down;
// caught by the sostenuto pedal; a drum hit that ends by itself.
constexpr uint8_t kDown = 1, kSustained = 2, kSostenuto = 4, kTimed = 8;

// The context of one call: it holds references only, and what has to last between calls lives in
// `t`.
struct Step {
    MidiTranslator& t;
    MidiStepOutput& out;
    uint32_t frame;

    // An event beyond the output's capacity is dropped and counted, while the note records still
    // change as if it had been sent.
    void emit(uint32_t at, uint8_t status, uint8_t data1, uint8_t data2) {
        if (out.eventCount >= kMaxStepEvents) {
            ++t.warnings.lostEvents;
            return;
        }
        out.events[out.eventCount++] = {at, status, data1, data2};
    }

    // A pair's Channel: the one it has, the plan's, the next free one, or the
    // nearest instrument's.
    uint8_t channelFor(int midiChannel, uint8_t instrument, float level) {
        // A reference into the table, so that the assignment at the end makes the choice permanent
        // for this pair.
        uint8_t& given = t.pairChannel[midiChannel][instrument];
        if (given != kNone) return given;
        uint8_t c = t.plan.planned ? t.plan.channel[midiChannel][instrument] : kNone;
        // Reached without a plan, or for a pair that the plan doesn't know.
        if (c == kNone) {
            for (int k = 0; k < kSongChannels && c == kNone; ++k) {
                if (!t.channels[k].chosen) c = uint8_t(k);
            }
        }
        // All the Channels are taken. The strict comparison below keeps the lowest numbered one
        // among equally near instruments.
        if (c == kNone) {
            int best = 0x7FFFFFFF;
            for (int k = 0; k < kSongChannels; ++k) {
                const int d = instrumentDistance(*t.set, instrument, t.channels[k].instrument);
                if (d < best) {
                    best = d;
                    c = uint8_t(k);
                }
            }
        }
        MidiTranslator::Channel& channel = t.channels[c];
        const bool planned = t.plan.planned && t.plan.instrument[c] != kNoInstrument;
        // Ownership follows the plan where it covers the Channel: a sharing pair that plays first
        // still opens it with the planned owner's instrument, pan and level, and counts as a
        // share. Without a plan, whoever opens the Channel owns it.
        const bool own =
            planned ? t.plan.midiChannel[c] == midiChannel && t.plan.instrument[c] == instrument : !channel.chosen;
        if (!channel.chosen) {
            channel.chosen = true;
            channel.instrument = planned ? t.plan.instrument[c] : instrument;
            channel.pan = planned ? t.plan.pan[c] : t.parts[midiChannel].pan;
            channel.lastMidiChannel = kNone;
            channel.level = planned                                                         ? t.plan.level[c]
                            : t.set->instruments[channel.instrument].family == kFamilyDrums ? 1.0f
                                                                                            : level;
            // noteOn divides by this level, so it must be above 0.
            if (!(channel.level > 0)) channel.level = 1;
            for (int l = 0; l < 2; ++l) {
                channel.volumeController[l] = t.set->instruments[channel.instrument].heldVolume[l];
            }
            // A choice is reported once, in the step that opens the Channel.
            if (out.choiceCount < kSongChannels) {
                out.choices[out.choiceCount++] = {frame,
                                                  c,
                                                  channel.instrument,
                                                  channel.pan,
                                                  planned ? t.plan.midiChannel[c] : uint8_t(midiChannel),
                                                  channel.level};
            }
        }
        if (!own) {
            MidiWarnings& w = t.warnings;
            if (w.shareCount < kMaxMidiShares) {
                w.shares[w.shareCount++] = {uint8_t(midiChannel), instrument, c};
            } else {
                ++w.moreShares;
            }
        }
        // Later notes of the pair return at the top, so a share is counted once and not per note.
        given = c;
        return c;
    }

    // The MIDI note stops sounding on its song Channel.
    void endNote(int midiChannel, int midiNote, uint32_t at) {
        MidiTranslator::Note& n = t.notes[midiChannel][midiNote];
        if (n.channel == kNone) return;
        // Two MIDI channels may hold the same note of a shared Channel. With two holders the first
        // end only lowers the count to 1, and the second sends the note-off; otherwise one part
        // would cut off the other's note.
        uint8_t& holders = t.holders[n.channel][n.note];
        if (holders > 0 && --holders == 0) emit(at, uint8_t(0x80 | n.channel), n.note, 0);
        // A scheduled end left behind could stop a later strike of the same key. The last entry
        // fills the gap, and one removal is enough because schedule keeps a single entry per key.
        for (int i = 0; i < t.pendingCount; ++i) {
            if (t.pending[i].midiChannel == midiChannel && t.pending[i].midiNote == midiNote) {
                t.pending[i] = t.pending[--t.pendingCount];
                break;
            }
        }
        n.channel = kNone;
        n.flags = 0;
    }

    void endIfReleased(int midiChannel, int midiNote) {
        const MidiTranslator::Note& n = t.notes[midiChannel][midiNote];
        // Any flag left, be it the key, a pedal or a timed hit, keeps the note sounding.
        if (n.channel != kNone && n.flags == 0) endNote(midiChannel, midiNote, frame);
    }

    void dueNoteOffs(uint32_t until) {
        for (int i = 0; i < t.pendingCount;) {
            if (t.pending[i].frame <= until) {
                const MidiTranslator::Pending p = t.pending[i];
                // The entry is taken out before endNote searches the list. The last entry moves
                // into its place, so `i` stays put to test that one as well.
                t.pending[i] = t.pending[--t.pendingCount];
                // The note-off carries the frame it was due at, not that of the message that
                // brought it out.
                endNote(p.midiChannel, p.midiNote, p.frame);
            } else {
                ++i;
            }
        }
    }

    // The order matters: the target and the silence test come before a Channel is chosen, so a
    // note that can't sound opens none. Ends of earlier notes go out before the new note-on.
    void noteOn(int m, uint8_t key, uint8_t velocity) {
        MidiPart& part = t.parts[m];
        uint8_t instrument, played;
        float level;
        if (!midiNoteTarget(*t.set, part, key, instrument, played, level, &t.warnings)) return;
        if (part.volume == 0 || part.expression == 0 || !(level > 0)) {
            ++t.warnings.silentNotes;
            return;
        }
        // The level rides on the Channel's volume and its Patch's Layers;
        // the velocity carries the rest.
        const float patch = midiPatchLevel(*t.set, instrument, played);
        const uint8_t c = channelFor(m, instrument, level / patch);
        MidiTranslator::Channel& channel = t.channels[c];
        // Only what the Channel and the Patch don't carry is left for the velocity. With both at
        // 1, a level of 0.5 turns a full-scale note into velocity 64.
        const uint8_t v = noteVelocity(velocity, part.volume, part.expression, level / (channel.level * patch));
        if (channel.pan != part.pan) ++t.warnings.otherPan[m];
        MidiTranslator::Note& n = t.notes[m][key];
        // A key struck again after a program change may lead elsewhere, so its old note ends
        // first. With the same target the note keeps its record and isn't counted as a holder
        // twice.
        if (n.channel != kNone && (n.channel != c || n.note != played)) endNote(m, key, frame);
        if (part.drums) {
            const MidiDrumKey& k = t.set->drums[key];
            if (k.choke != 0) {
                // The hit cuts the other keys of its group on this MIDI channel, but not itself;
                // endNote does nothing for keys that aren't sounding.
                for (int other = 0; other < 128; ++other) {
                    if (other != key && t.set->drums[other].choke == k.choke) endNote(m, other, frame);
                }
            }
        }
        if (n.channel == kNone) {
            n.channel = c;
            n.note = played;
            ++t.holders[c][played];
        }
        // Replaces all the flags, so a pedal that held the previous strike has no claim on this
        // one.
        n.flags = kDown;
        emit(frame, uint8_t(0x90 | c), played, v);
        channel.lastMidiChannel = uint8_t(m);
        channel.lastMidiNote = key;
        channel.lastGain = midiPartGain(part);
        // followLevel had moved the controllers for an earlier note. They go back to the
        // instrument's own values, since the new velocity already contains the present volume and
        // expression.
        if (channel.altered) {
            const MidiInstrument& inst = t.set->instruments[channel.instrument];
            for (int l = 0; l < 2; ++l) {
                if (inst.heldVolume[l] == 0) continue;
                // Layers 0 and 1 give controllers 5 and 9.
                emit(frame, uint8_t(0xB0 | c), uint8_t(5 + 4 * l), inst.heldVolume[l]);
                channel.volumeController[l] = inst.heldVolume[l];
            }
            channel.altered = false;
        }
        // A drum hit with a length of its own ends then, and neither its MIDI
        // note-off nor the pedals end it; a note of an instrument that fades
        // out by itself ends once it has, or earlier as any other.
        const uint32_t length = part.drums ? t.set->drums[key].length : t.set->instruments[instrument].decayLength;
        if (length > 0) {
            // Without kDown a note-off is ignored, and a flag that isn't 0 stops endIfReleased
            // from ending the hit early.
            if (part.drums) n.flags = kTimed;
            schedule(m, key, frame + length);
        }
    }

    // Sets when a key ends by itself. A key struck again reuses its entry, so the new due frame
    // replaces the old one and the first strike's end can't cut the second.
    void schedule(int m, uint8_t key, uint32_t due) {
        int slot = -1;
        for (int i = 0; i < t.pendingCount && slot < 0; ++i) {
            if (t.pending[i].midiChannel == m && t.pending[i].midiNote == key) slot = i;
        }
        if (slot < 0 && t.pendingCount == kMaxPendingNoteOffs) {
            // Full: the one due first ends now.
            int first = 0;
            for (int i = 1; i < t.pendingCount; ++i) {
                if (t.pending[i].frame < t.pending[first].frame) first = i;
            }
            ++t.warnings.lostEvents;
            // Removing the entry first frees the slot that the new one takes below.
            const MidiTranslator::Pending p = t.pending[first];
            t.pending[first] = t.pending[--t.pendingCount];
            endNote(p.midiChannel, p.midiNote, frame);
        }
        if (slot < 0) slot = t.pendingCount++;
        t.pending[slot] = {due, uint8_t(m), key};
    }

    void noteOff(int m, uint8_t key) {
        MidiTranslator::Note& n = t.notes[m][key];
        // Skips timed hits, and keys that were already released and sound only through a pedal.
        if (n.channel == kNone || !(n.flags & kDown)) return;
        n.flags &= uint8_t(~kDown);
        if (t.parts[m].sustain) n.flags |= kSustained;
        // The note ends here only if neither pedal holds it; a sostenuto flag set earlier is still
        // in place.
        endIfReleased(m, key);
    }

    // Volume or expression changed: the most recent note of the part's
    // Channel follows, if its instrument lets it.
    void followLevel(int m) {
        const MidiPart& part = t.parts[m];
        if (part.drums || part.instrument == kNoInstrument) return;
        const uint8_t c = t.pairChannel[m][part.instrument];
        if (c == kNone) return;
        MidiTranslator::Channel& channel = t.channels[c];
        // On a shared Channel another part may have played last, and its note must not follow this
        // part's volume.
        if (channel.lastMidiChannel != m) return;
        const MidiTranslator::Note& n = t.notes[m][channel.lastMidiNote];
        if (n.channel != c) return;  // no longer sounding
        const MidiInstrument& inst = t.set->instruments[channel.instrument];
        // The ratio is taken from the gain at the note's start and not from the previous change,
        // so rounding doesn't build up. Volume going from 100 to 50 gives 0.25, and a held value
        // of 80 becomes 20.
        const double ratio = channel.lastGain > 0 ? midiPartGain(part) / channel.lastGain : 1e9;
        for (int l = 0; l < 2; ++l) {
            if (inst.heldVolume[l] == 0) continue;
            const double x = std::round(inst.heldVolume[l] * ratio);
            const uint8_t value = uint8_t(x > 127 ? 127 : x);
            // A value that rounds to the one already sent produces no event.
            if (value == channel.volumeController[l]) continue;
            emit(frame, uint8_t(0xB0 | c), uint8_t(5 + 4 * l), value);
            channel.volumeController[l] = value;
            channel.altered = true;
        }
    }

    // With `sound` set, notes end at once whatever the pedals do. Otherwise each key is released
    // as by a note-off, so the pedals can still hold it.
    void allNotes(int m, bool sound) {
        for (int key = 0; key < 128; ++key) {
            MidiTranslator::Note& n = t.notes[m][key];
            if (n.channel == kNone) continue;
            if (sound) {
                endNote(m, key, frame);
            } else if (n.flags & kDown) {
                noteOff(m, uint8_t(key));
            }
        }
    }

    void controller(int m, uint8_t number, uint8_t value) {
        MidiPart& part = t.parts[m];
        switch (number) {
        case 0: part.bank = value; break;
        case 32:  // bank select LSB: the set's banks are numbered by the MSB
            if (value != 0) ++t.warnings.controllers[32];
            break;
        case 7:
            part.volume = value;
            followLevel(m);
            break;
        case 11:
            part.expression = value;
            followLevel(m);
            break;
        case 10: part.pan = value; break;
        case 64: {
            const bool down = value >= 64;
            // Repeated values on the same side of 64 change nothing; only a real press or lift
            // goes on.
            if (part.sustain == down) break;
            part.sustain = down;
            if (!down) {
                for (int key = 0; key < 128; ++key) {
                    // Notes whose key is still down, or that the sostenuto pedal caught, have
                    // flags left and sound on.
                    t.notes[m][key].flags &= uint8_t(~kSustained);
                    endIfReleased(m, key);
                }
            }
            break;
        }
        case 66: {
            const bool down = value >= 64;
            if (part.sostenuto == down) break;
            part.sostenuto = down;
            for (int key = 0; key < 128; ++key) {
                MidiTranslator::Note& n = t.notes[m][key];
                if (n.channel == kNone) continue;
                // Only keys down at the moment of the press are caught; keys struck later aren't
                // held by this pedal.
                if (down && (n.flags & kDown)) n.flags |= kSostenuto;
                if (!down) {
                    n.flags &= uint8_t(~kSostenuto);
                    endIfReleased(m, key);
                }
            }
            break;
        }
        case 120: allNotes(m, true); break;
        case 121:
            part.expression = 127;
            // Lifting the pedals through their own controllers ends the notes that only they were
            // holding.
            controller(m, 64, 0);
            controller(m, 66, 0);
            break;
        case 123: allNotes(m, false); break;
        case 124:
        case 125:
        case 126:
        case 127:
            ++t.warnings.controllers[number];  // the mode itself is not played
            allNotes(m, false);
            break;
        default: ++t.warnings.controllers[number]; break;
        }
    }

    void message(const MidiMessage& msg) {
        // Comes before the message itself, so a note due at frame 1000 ends before a strike of the
        // same key at frame 1000.
        dueNoteOffs(msg.frame);
        const int m = msg.status & 0x0F;
        const uint8_t d1 = msg.data1 & 0x7F, d2 = msg.data2 & 0x7F;
        switch (msg.status & 0xF0) {
        case 0x80: noteOff(m, d1); break;
        case 0x90:
            // By the MIDI standard, a note-on with velocity 0 is a note-off.
            if (d2 == 0)
                noteOff(m, d1);
            else
                noteOn(m, d1, d2);
            break;
        case 0xA0: ++t.warnings.polyPressure; break;
        case 0xB0: controller(m, d1, d2); break;
        case 0xC0: changeMidiProgram(*t.set, m, t.parts[m], d1, &t.warnings); break;
        case 0xD0: ++t.warnings.channelPressure; break;
        case 0xE0: ++t.warnings.pitchBends; break;
        default: ++t.warnings.otherMessages; break;
        }
    }
};

}  // namespace

// Keeps a pointer to `set`, which must therefore outlive the translator, but copies the plan. A
// null plan leaves `planned` false, and Channels are then given out as notes arrive.
void setupMidiTranslator(MidiTranslator& t, const MidiSet& set, const MidiPlan* plan) {
    std::memset(&t, 0, sizeof t);
    t.set = &set;
    if (plan != nullptr) t.plan = *plan;
    resetMidiTranslator(t);
}

// Returns to the start of a file with the same set and plan. It sends no events: notes still
// sounding are simply forgotten.
void resetMidiTranslator(MidiTranslator& t) {
    const MidiSet& set = *t.set;
    std::memset(&t.warnings, 0, sizeof t.warnings);
    for (int m = 0; m < kMidiChannels; ++m) setupMidiPart(set, m, t.parts[m]);
    for (auto& row : t.notes) {
        for (MidiTranslator::Note& n : row) n = {kNone, 0, 0};
    }
    std::memset(t.channels, 0, sizeof t.channels);
    std::memset(t.pairChannel, kNone, sizeof t.pairChannel);
    std::memset(t.holders, 0, sizeof t.holders);
    t.pendingCount = 0;
}

void stepMidiTranslator(MidiTranslator& t, const MidiMessage& message, MidiStepOutput& out) {
    // The counts start from 0 in each call, so the caller has to use the output before the next
    // step.
    out.eventCount = 0;
    out.choiceCount = 0;
    Step step{t, out, message.frame};
    step.message(message);
}

// Lets time pass without a message, so that scheduled ends come out while the input is quiet.
void stepMidiClock(MidiTranslator& t, uint32_t frame, MidiStepOutput& out) {
    out.eventCount = 0;
    out.choiceCount = 0;
    Step step{t, out, frame};
    step.dueNoteOffs(frame);
}

// No due frame lies beyond the largest one, so every scheduled end comes out, each at its own
// frame.
void finishMidiTranslator(MidiTranslator& t, MidiStepOutput& out) { stepMidiClock(t, 0xFFFFFFFFu, out); }

// Volume, expression and velocity multiply and are squared: velocity 100 at volume 100, expression
// 127 and level 1 gives x = 0.62 and v = 49.2, so 49.
uint8_t noteVelocity(int velocity, int volume, int expression, float level) {
    const double x = double(velocity) * volume * expression / (127.0 * 127.0 * 127.0);
    const double v = 128.0 * x * x * level;
    // Written as a negation so that NaN returns 0 too.
    if (!(v > 0)) return 0;
    if (v >= 127) return 127;
    const double n = std::floor(v);
    // A faint note keeps velocity 1, since 0 would read as a note-off.
    if (n < 1) return 1;
    // Rounds by ratio and not by difference: the step from 1 to 2 comes at the square root of 2,
    // about 1.41, and not at 1.5.
    return uint8_t(v * v >= n * (n + 1) ? n + 1 : n);
}

// The two sides are scaled apart because 64 isn't midway between 0 and 127: 0 gives 0, 64 gives
// 0.5 and 127 gives 0.5 + 63 / 126 = 1.
float panPosition(int pan) { return pan <= 64 ? float(pan / 128.0) : float(0.5 + (pan - 64) / 126.0); }

// The gain that gives a position the same total energy as the centre. The centre gives 1, and a
// hard side gives the square root of 0.758, about 0.87.
float panLevel(int pan) {
    // The synthesizer's gains are (1 - p)^0.7 and p^0.7.
    auto power = [](double p) { return std::pow(1 - p, 1.4) + std::pow(p, 1.4); };
    return float(std::sqrt(power(0.5) / power(panPosition(pan))));
}
