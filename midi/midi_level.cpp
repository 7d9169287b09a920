#include "midi/midi_level.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/frame_rate.h"
#include "midi/midi_parts.h"
#include "synth/layer/layer.h"

// What each instrument's notes and each drum key's hits peak at: generated
// from the default set (unison: the instrument plays the plucked string,
// which rises over its first periods).
struct DrumPeakFactor {
    uint8_t key;
    float peak;
};
#include "midi/midi_peak_tables.inc"
const size_t kMidiPeakFactorCount = sizeof kMidiPeakFactors / sizeof kMidiPeakFactors[0];

float midiDrumPeakFactor(int key) {
    float peakiest = 0;
    for (const DrumPeakFactor& f : kDrumPeakFactors) {
        if (f.key == key) return f.peak;
        peakiest = std::max(peakiest, f.peak);
    }
    return peakiest;
}

MidiPhase midiNotePhase(const char* name) {
    for (size_t i = 0; i < kMidiPeakFactorCount; ++i) {
        if (std::strcmp(kMidiPeakFactors[i].instrument, name) == 0) return kMidiPeakFactors[i].phase;
    }
    return MidiPhase::struck;  // unknown: the worst case
}

float midiPeakFactor(const char* name) {
    float peakiest = 0;
    for (size_t i = 0; i < kMidiPeakFactorCount; ++i) {
        if (std::strcmp(kMidiPeakFactors[i].instrument, name) == 0) return kMidiPeakFactors[i].peak;
        peakiest = std::max(peakiest, kMidiPeakFactors[i].peak);
    }
    return peakiest;
}

namespace {

// How long a drum hit counts as sounding.
constexpr uint32_t kDrumFrames = kFrameRate * 3 / 10;
// The notes that sound from before a block add to its peak as energies (at
// different pitches and phases), with this weight: over a long piece their
// phases line up now and then. It also covers what the estimate leaves out
// (notes ring on after their keys are up), which is why a few held notes
// are not bounded by their amplitudes summed. The weight keeps the estimate
// at least 0.5 dB above the rendered peak of every piece the level was tuned
// on (0.7 dB on the closest).
constexpr double kSoundingWeight = 1.65;
// The loudest a file is raised: about where the set, played at its own level,
// falls short of other General MIDI renderers in loudness (their reverb and
// chorus add loudness the set does not have).
constexpr double kLoudnessGainDb = 3.3;
// The highest peak the estimate may reach at the file's gain. On the pieces
// it was tuned on, the estimate lies at least 0.5 dB above the peak rendered,
// so at -0.5 dB they keep 1 dB clear of full scale.
constexpr double kPeakTargetDb = -0.5;

double fromDb(double db) { return std::pow(10.0, db / 20.0); }

// A note that sounds, as the estimate follows it.
struct SoundingNote {
    uint8_t midiChannel;
    uint8_t key;
    uint8_t channel;       // its song Channel
    bool released;         // its key is up; the sustain pedal holds it
    bool drum;             // a drum hit, which ends by itself
    uint32_t start;        // its frame
    uint32_t decayLength;  // frames to fade to -50 dB by itself; 0: it sustains
    double amplitude;      // its peak: gain times the instrument's factor
    double gain;           // volume and expression at its start
    double raised;         // how far volume and expression have raised it since
    uint8_t instrument;
};

struct PeakEstimate {
    const MidiSet& set;
    const MidiPlan& plan;
    float factor[kMaxMidiInstruments];
    MidiPhase phase[kMaxMidiInstruments];
    double side[kSongChannels][2];  // each Channel's gain on the left and right against the centre's
    uint32_t block = 0;
    // Per side: the notes of this block that add in phase, and the energies
    // of its other notes; the notes of each key that add in phase as a
    // unison, and the keys that have them.
    double together[2] = {}, apart[2] = {};
    double unison[128][2] = {};
    bool inUnison[128] = {};
    uint8_t unisonKeys[128];
    int unisonKeyCount = 0;
    // A Voice that still sounds starts its next note's attack from the level
    // it has reached, so a string struck on it sounds its burst at once, in
    // phase with the others struck so. Per Channel: when each key last
    // started (a re-strike takes its Voice), and the latest start before this
    // block (a new key takes a Voice no more recent than that); frame + 1,
    // 0 for none.
    uint32_t keyStart[kSongChannels][128] = {};
    uint32_t latestStart[kSongChannels] = {}, earlierStart[kSongChannels] = {};
    std::vector<SoundingNote> sounding;
    // The notes sounding from before, by the block and key they started on.
    struct HeldUnison {
        uint32_t block;
        uint8_t key;
        double sum[2];
    };
    std::vector<HeldUnison> heldUnisons;
    double peak = 0;

    PeakEstimate(const MidiSet& s, const MidiPlan& p) : set(s), plan(p) {
        for (int i = 0; i < set.instrumentCount; ++i) {
            factor[i] = midiPeakFactor(set.instruments[i].name);
            phase[i] =
                set.instruments[i].family == kFamilyDrums ? MidiPhase::apart : midiNotePhase(set.instruments[i].name);
        }
        const double centre = std::pow(0.5, double(0.7f));
        for (int c = 0; c < kSongChannels; ++c) {
            const double x = panPosition(plan.pan[c]);
            side[c][0] = std::pow(1 - x, double(0.7f)) / centre * panLevel(plan.pan[c]);
            side[c][1] = std::pow(x, double(0.7f)) / centre * panLevel(plan.pan[c]);
        }
    }

    // How much of a note is left at `frame`.
    static double left(const SoundingNote& n, uint32_t frame) {
        if (n.decayLength == 0) return 1;
        return std::pow(kMidiFadedOut, double(frame - n.start) / n.decayLength);
    }

    // The block's peak: its new notes on top of those that sound from before,
    // which add as energies; a unison that started in one block still plays
    // one wave.
    void endBlock() {
        const uint32_t frame = block * uint32_t(kBlockFrames);
        double before[2] = {};
        heldUnisons.clear();
        for (const SoundingNote& n : sounding) {
            if (n.start >= frame) continue;
            const double x = n.amplitude * n.raised * left(n, frame);
            if (phase[n.instrument] == MidiPhase::unison && !n.drum) {
                HeldUnison u{n.start / uint32_t(kBlockFrames), n.key, {}};
                auto same = std::find_if(heldUnisons.begin(), heldUnisons.end(),
                                         [&](const HeldUnison& h) { return h.block == u.block && h.key == u.key; });
                if (same == heldUnisons.end()) same = heldUnisons.insert(heldUnisons.end(), u);
                for (int s = 0; s < 2; ++s) same->sum[s] += x * side[n.channel][s];
            } else {
                for (int s = 0; s < 2; ++s) before[s] += x * side[n.channel][s] * x * side[n.channel][s];
            }
        }
        for (const HeldUnison& h : heldUnisons) {
            for (int s = 0; s < 2; ++s) before[s] += h.sum[s] * h.sum[s];
        }
        for (int k = 0; k < unisonKeyCount; ++k) {
            double* sum = unison[unisonKeys[k]];
            for (int s = 0; s < 2; ++s) apart[s] += sum[s] * sum[s];
            sum[0] = sum[1] = 0;
            inUnison[unisonKeys[k]] = false;
        }
        unisonKeyCount = 0;
        for (int s = 0; s < 2; ++s) {
            peak = std::max(peak, together[s] + std::sqrt(apart[s]) + kSoundingWeight * std::sqrt(before[s]));
            together[s] = apart[s] = 0;
        }
    }

    // Events act at the start of the synthesizer's blocks: notes whose
    // messages fall in one block start on the same frame.
    void moveTo(uint32_t frame) {
        const uint32_t at = frame / uint32_t(kBlockFrames);
        if (at == block) return;
        endBlock();
        block = at;
        // Drum hits and notes that have faded out no longer count.
        for (size_t i = 0; i < sounding.size();) {
            const SoundingNote& n = sounding[i];
            const bool over =
                (n.drum && frame - n.start > kDrumFrames) || (n.decayLength > 0 && frame - n.start > n.decayLength);
            if (over) {
                sounding[i] = sounding.back();
                sounding.pop_back();
            } else {
                ++i;
            }
        }
    }

    // The level at which a note of `decayLength` on `channel` finds the
    // Voice it starts on at `frame`, at most: that of the note that last
    // played its key there, or of the latest note before this block.
    double carriedLevel(uint8_t channel, uint8_t key, uint32_t frame, uint32_t decayLength) {
        const uint32_t blockStart = block * uint32_t(kBlockFrames);
        if (latestStart[channel] != 0 && latestStart[channel] - 1 < blockStart) {
            earlierStart[channel] = latestStart[channel];
        }
        const uint32_t from = keyStart[channel][key] != 0 ? keyStart[channel][key] : earlierStart[channel];
        keyStart[channel][key] = latestStart[channel] = frame + 1;
        if (from == 0) return 0;
        if (decayLength == 0) return 1;
        const uint32_t age = frame - (from - 1);
        return age > decayLength ? 0 : std::pow(kMidiFadedOut, double(age) / decayLength);
    }

    // A note of `amplitude` on `channel`, of an instrument whose notes add
    // up `how`, starting at `frame`.
    void add(uint8_t channel, double amplitude, MidiPhase how, uint8_t key, uint32_t frame, uint32_t decayLength) {
        double* sum = unison[key];
        double carried = 0;
        if (how == MidiPhase::unison) {
            carried = carriedLevel(channel, key, frame, decayLength);
            if (!inUnison[key]) {
                inUnison[key] = true;
                unisonKeys[unisonKeyCount++] = key;
            }
        }
        for (int s = 0; s < 2; ++s) {
            const double x = amplitude * side[channel][s];
            switch (how) {
            case MidiPhase::struck: together[s] += x; break;
            case MidiPhase::unison:
                together[s] += carried * x;
                sum[s] += (1 - carried) * x;
                break;
            case MidiPhase::apart: apart[s] += x * x; break;
            }
        }
    }

    SoundingNote* find(int midiChannel, uint8_t key) {
        for (SoundingNote& n : sounding) {
            if (n.midiChannel == midiChannel && n.key == key) return &n;
        }
        return nullptr;
    }

    // Notes of the MIDI channel end: a key goes up (`key` 0..127; -1: every
    // key), or the sustain pedal does (`pedal`), or every sound (`all`).
    enum class Ending { key, pedal, all };
    void release(int midiChannel, bool sustain, Ending ending, int key = -1) {
        for (size_t i = 0; i < sounding.size();) {
            SoundingNote& n = sounding[i];
            if (n.midiChannel == midiChannel && !n.drum && (key < 0 || n.key == key)) {
                n.released = n.released || ending == Ending::key;
                if (ending == Ending::all || (n.released && !sustain)) {
                    sounding[i] = sounding.back();
                    sounding.pop_back();
                    continue;
                }
            }
            ++i;
        }
    }
};

}  // namespace

MidiLevel estimateMidiLevel(const MidiSet& set, const MidiPlan& plan, const MidiMessage* messages, size_t count) {
    PeakEstimate e(set, plan);
    MidiPart parts[kMidiChannels];
    // The most recent note of each MIDI channel: volume and expression
    // changes are followed on it.
    uint8_t recent[kMidiChannels];
    std::fill(recent, recent + kMidiChannels, uint8_t(0xFF));
    for (int m = 0; m < kMidiChannels; ++m) setupMidiPart(set, m, parts[m]);
    for (size_t i = 0; i < count; ++i) {
        const MidiMessage& msg = messages[i];
        const int m = msg.status & 0x0F;
        const uint8_t d1 = msg.data1 & 0x7F, d2 = msg.data2 & 0x7F;
        MidiPart& part = parts[m];
        uint8_t kind = msg.status & 0xF0;
        if (kind == 0x90 && d2 == 0) kind = 0x80;
        switch (kind) {
        case 0x80: e.release(m, part.sustain, PeakEstimate::Ending::key, d1); break;
        case 0x90: {
            uint8_t instrument, played;
            float level;
            if (!midiNoteTarget(set, part, d1, instrument, played, level, nullptr)) break;
            const uint8_t c = plan.channel[m][instrument];
            if (c >= kSongChannels) break;
            // What the Channel's volume and the note's Patch carry, as the
            // translation plays it.
            const float carried = plan.level[c] * midiPatchLevel(set, instrument, played);
            const uint8_t v = noteVelocity(d2, part.volume, part.expression, level / carried);
            if (v == 0) break;
            e.moveTo(msg.frame);
            const double a = v / 128.0 * carried * (part.drums ? midiDrumPeakFactor(d1) : e.factor[instrument]);
            e.add(c, a, e.phase[instrument], d1, msg.frame, set.instruments[instrument].decayLength);
            SoundingNote n{uint8_t(m),
                           d1,
                           c,
                           false,
                           part.drums,
                           msg.frame,
                           set.instruments[instrument].decayLength,
                           a,
                           midiPartGain(part),
                           1,
                           instrument};
            if (SoundingNote* old = e.find(m, d1)) {
                *old = n;
            } else {
                e.sounding.push_back(n);
            }
            recent[m] = part.drums ? uint8_t(0xFF) : d1;
            break;
        }
        case 0xB0:
            if (d1 == 0) part.bank = d2;
            if (d1 == 7) part.volume = d2;
            if (d1 == 11 || d1 == 121) part.expression = d1 == 11 ? d2 : 127;
            if (d1 == 64) {
                part.sustain = d2 >= 64;
                if (!part.sustain) e.release(m, false, PeakEstimate::Ending::pedal);
            }
            if (d1 == 120) e.release(m, false, PeakEstimate::Ending::all);
            if (d1 >= 123) e.release(m, part.sustain, PeakEstimate::Ending::key);
            if ((d1 == 7 || d1 == 11) && recent[m] != 0xFF) {
                // The translation follows the change on the most recent note,
                // through Layer controllers that reach 127 at most.
                SoundingNote* n = e.find(m, recent[m]);
                if (n == nullptr || n->gain <= 0) break;
                double most = 0;
                for (const uint8_t held : set.instruments[n->instrument].heldVolume) {
                    if (held != 0) most = std::max(most, 127.0 / held);
                }
                const double ratio = std::min(midiPartGain(part) / n->gain, most);
                if (ratio > n->raised) {
                    e.moveTo(msg.frame);
                    e.add(n->channel, n->amplitude * ratio * PeakEstimate::left(*n, msg.frame), MidiPhase::apart,
                          n->key, msg.frame, 0);
                    n->raised = ratio;
                }
            }
            break;
        case 0xC0: changeMidiProgram(set, m, part, d1, nullptr); break;
        default: break;
        }
    }
    e.endBlock();
    MidiLevel level{};
    level.estimatedPeak = e.peak;
    level.gain = chooseMidiGain(e.peak, level.limited);
    return level;
}

double chooseMidiGain(double estimatedPeak, bool& limited) {
    const double loud = fromDb(kLoudnessGainDb);
    const double clear = estimatedPeak > 0 ? fromDb(kPeakTargetDb) / estimatedPeak : loud;
    limited = clear < loud;
    return limited ? clear : loud;
}
