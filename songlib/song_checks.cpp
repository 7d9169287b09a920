/*
 * Turns values that may each be valid alone but clash in combination into warnings, and a score
 * too long for a Synth's queue into an error. checkSong takes one Synth with its score at a time:
 * first the fixed settings, then a walk through the events in playing order that counts notes and
 * held voices per channel. Those counts feed the checks after the walk, which work out oscillator
 * rates and look for octave slips. Rate problems gather in a map and are reported last, one per
 * layer, so that many fast notes do not repeat the same warning.
 */
#include "songlib/song_checks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "base/frame_rate.h"
#include "song/events.h"
#include "songlib/score_events.h"
#include "songlib/song_params.h"
#include "synth/layer/layer.h"
#include "synth/synth.h"
#include "toolkit/time_text.h"

namespace {

// Note 60 gives 60 / 12 - 1 = 4 and reads "c4 (60)"; note 0 reads "c-1 (0)".
std::string noteName(int note) {
    static const char* const names[12] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};
    return formatText("%s%d (%d)", names[note % 12], note / 12 - 1, note);
}

struct SortedEvent {
    int32_t frame;
    uint32_t order;
    TickEvent event;
};

// The Events of a score in the order the player handles them.
std::vector<SortedEvent> playOrder(const ScoreSource& score) {
    std::vector<SortedEvent> events;
    events.reserve(score.events.size());
    for (const TickEvent& e : score.events) {
        events.push_back({frameTimeOfTick(e.tick, score.framesPerTick), 0, e});
    }
    // Append order of the decoder: channel, kind (off, on, controllers by
    // number, bends), then stored order.
    auto rank = [](const TickEvent& e) {
        const int kind = e.status >> 4;
        const int k = kind == 0x8 ? 0 : kind == 0x9 ? 1 : kind == 0xB ? 2 + e.data1 : 100;
        // The second part stays below 1000 (a data byte adds at most 255), so the channel decides
        // first: a note-on of channel 3 ranks 3001, before a note-off of channel 4 at 4000.
        return (e.status & 0x0F) * 1000 + k;
    };
    std::stable_sort(events.begin(), events.end(),
                     [&](const SortedEvent& a, const SortedEvent& b) { return rank(a.event) < rank(b.event); });
    // Sorting by frame last, and stably, keeps the rank order within each frame. The unsigned
    // comparison puts times from 2^31 on, which are negative here, after all others instead of
    // first.
    std::stable_sort(events.begin(), events.end(),
                     [](const SortedEvent& a, const SortedEvent& b) { return uint32_t(a.frame) < uint32_t(b.frame); });
    return events;
}

void checkRanges(const SongModel& song, size_t s, const SourcePlace& where, Diagnostics& d) {
    const Synth& synth = *song.synths[s];
    // One loop serves all the tables: the table describes the fields and record points to the
    // struct they lie in, so the two must belong together. An empty text from softRangeProblem
    // means no complaint.
    auto check = [&](const ParamTable& table, const void* record, const std::string& context) {
        for (int i = 0; i < table.count; ++i) {
            const ParamInfo& p = table.params[i];
            const std::string problem = softRangeProblem(p, getParam(p, record));
            if (!problem.empty()) {
                const char* dot = std::strrchr(p.name, '.');
                d.warning(where, context + ": " + (dot ? dot + 1 : p.name) + " " + problem);
            }
        }
    };
    for (int c = 0; c < kChannels; ++c) {
        const Channel& channel = synth.channels[c];
        const std::string name = describeChannel(song, s, c);
        check(channelParams, &channel, name);
        check(filterParams, &channel.filter, name + " filter");
        check(chorusParams, &channel.chorus, name + " chorus");
        check(delayParams, &channel.delay, name + " delay");
        check(distortionParams, &channel.distortion, name + " distortion");
        for (int p = 0; p < 4; ++p) {
            for (int l = 0; l < 4; ++l) {
                check(layerParams, &channel.patches[p].layers[l], formatText("layer %d of patch %d of ", l, p) + name);
            }
        }
    }
}

}  // namespace

double scoreSeconds(const ScoreSource& score) {
    // The maximum is taken over all events because the last one stored need not be the latest: raw
    // events follow the timed ones whatever their ticks. An empty score lasts 0 seconds.
    int64_t last = 0;
    for (const TickEvent& e : score.events)
        last = std::max<int64_t>(last, uint32_t(frameTimeOfTick(e.tick, score.framesPerTick)));
    return double(last) / double(kFrameRate);
}

void checkSong(const SongModel& song, const CheckOptions& options, Diagnostics& d) {
    const SourcePlace& where = options.where;
    for (size_t s = 0; s < song.synths.size(); ++s) {
        const Synth& synth = *song.synths[s];
        if (options.checkRanges) checkRanges(song, s, where, d);
        const ScoreSource empty;
        // A Synth without a score is checked against an empty one, so its sample loops are still
        // looked at.
        const ScoreSource& score = s < song.scores.size() ? song.scores[s] : empty;
        if (score.events.size() > kMaxQueueEvents) {
            std::vector<SortedEvent> sorted = playOrder(score);
            // Index kMaxQueueEvents is the first event in playing order that no longer fits, so
            // its time tells how much of the song does. The remaining checks still run after this
            // error.
            d.error(where, formatText("%sthe score has %zu events, but a Synth holds at most %u; the %uth falls at "
                                      "%s (leave out pitch bends with --drop-bends, thin out controller ramps "
                                      "with 'every', or shorten the song)",
                                      song.synths.size() > 1 ? formatText("synth %zu: ", s).c_str() : "",
                                      score.events.size(), kMaxQueueEvents, kMaxQueueEvents + 1,
                                      timeText(sorted[kMaxQueueEvents].frame / double(kFrameRate)).c_str()));
        }
        // Sample loops that leave their Sample.
        for (int c = 0; c < kChannels; ++c) {
            const Channel& channel = synth.channels[c];
            for (int p = 0; p < 4; ++p) {
                for (int l = 0; l < 4; ++l) {
                    const Layer& layer = channel.patches[p].layers[l];
                    const SamplePlayer& sp = layer.samplePlayer;
                    if (!layer.enabled || generatorOf(layer) != Generator::Sampler || sp.sampleData == nullptr)
                        continue;
                    const std::string context =
                        formatText("layer %d of patch %d of ", l, p) + describeChannel(song, s, c);
                    // A loopEnd equal to the length passes: with 1000 frames, 1000 is accepted and
                    // 1001 is warned about.
                    if ((loopModeOf(sp) == LoopMode::Forward || loopModeOf(sp) == LoopMode::PingPong) &&
                        sp.loopEnd > sp.sampleLength) {
                        d.warning(where, formatText("%s: loopEnd %u lies beyond the Sample's %u frames",
                                                    context.c_str(), sp.loopEnd, sp.sampleLength));
                    }
                    if (loopModeOf(sp) == LoopMode::Forward && sp.loopStart > sp.loopEnd) {
                        d.warning(where, formatText("%s: loopStart %u lies after loopEnd %u", context.c_str(),
                                                    sp.loopStart, sp.loopEnd));
                    }
                }
            }
        }

        // Notes: oscillator speed, stolen voices, silent Channels and Patches.
        struct ChannelNotes {
            // A note counts as held from its note-on to its note-off. A sound that still fades
            // after the note-off is not counted as taking a voice.
            int held[128] = {};
            int heldCount = 0;
            int most = 0;
            uint32_t stolen = 0;
            int32_t firstStolen = 0;
            bool mono = false;
            uint32_t notes = 0;
            bool silentPatchWarned[4] = {};
        };
        std::vector<ChannelNotes> notes(kChannels);
        // Layers with the string generator are filed under l + 100, which tells their value, a
        // period in frames, from the cycles per frame of the other layers.
        std::map<std::tuple<int, int, int>, std::pair<int, double>> fastest;  // channel, patch, layer -> note, rate
        bool noteSeen[kChannels][128] = {};
        uint32_t noteCount[kChannels][128] = {};
        int32_t noteFirst[kChannels][128] = {};
        for (const SortedEvent& se : playOrder(score)) {
            const TickEvent& e = se.event;
            const int c = e.status & 0x0F;
            const int kind = e.status >> 4;
            ChannelNotes& cn = notes[c];
            const Channel& channel = synth.channels[c];
            const int note = e.data1 & 0x7F;
            // Controller 1 turns mono on from 64 and off at 63 or below. While it is on, new notes
            // leave the voice count alone, so none is reported as stealing.
            if (kind == 0xB && (e.data1 & 0x7F) == 1) cn.mono = (e.data2 & 0x7F) >= 64;
            const bool on = kind == 0x9 && (e.data2 & 0x7F) != 0;
            // A note-on with velocity 0 ends a note, as MIDI has it. Both tests mask the velocity
            // to seven bits, so exactly one of them holds for any note-on.
            const bool off = kind == 0x8 || (kind == 0x9 && (e.data2 & 0x7F) == 0);
            if (off && cn.held[note] > 0) {
                cn.held[note] = 0;
                --cn.heldCount;
            }
            if (!on) continue;
            ++cn.notes;
            noteSeen[c][note] = true;
            if (noteCount[c][note]++ == 0) noteFirst[c][note] = se.frame;
            // A note struck again while it is held is not counted as a second voice.
            if (!cn.mono && cn.held[note] == 0) {
                // With voiceCount 2 and two notes held, a third counts as stolen and heldCount
                // stays at 2, since it takes over a voice. A voiceCount of 0 is treated as 1 here
                // and gets its own warning below.
                if (cn.heldCount >= int(std::max<uint32_t>(channel.voiceCount, 1))) {
                    if (cn.stolen++ == 0) cn.firstStolen = se.frame;
                } else {
                    ++cn.heldCount;
                }
                cn.held[note] = 1;
                cn.most = std::max(cn.most, cn.heldCount + (cn.stolen > 0 ? 1 : 0));
            }
        }
        for (int c = 0; c < kChannels; ++c) {
            const Channel& channel = synth.channels[c];
            const ChannelNotes& cn = notes[c];
            const std::string name = describeChannel(song, s, c);
            if (cn.notes == 0) continue;
            if (!channel.enabled) {
                d.warning(where,
                          formatText("%s is not enabled but the score plays %u notes on it", name.c_str(), cn.notes));
                continue;
            }
            if (channel.voiceCount == 0) {
                d.warning(where, formatText("%s has no voices (voiceCount 0) but the score plays %u notes on it",
                                            name.c_str(), cn.notes));
                continue;
            }
            if (cn.stolen > 0) {
                d.warning(where, formatText("%s: %u notes steal a sounding voice (%u voices); the first at %s",
                                            name.c_str(), cn.stolen, channel.voiceCount,
                                            timeText(cn.firstStolen / double(kFrameRate)).c_str()));
            }
            bool patchWarned[4] = {};
            for (int note = 0; note < 128; ++note) {
                if (!noteSeen[c][note]) continue;
                // The index is one above the octave in the note's name: note 60, c4, reads
                // octavePatch[5]. Entries above 3 are skipped because they would index past the
                // four patches.
                const uint32_t p = channel.octavePatch[note / 12];
                if (p > 3) continue;
                const Patch& patch = channel.patches[p];
                bool any = false;
                for (int l = 0; l < 4; ++l) {
                    const Layer& layer = patch.layers[l];
                    if (!layer.enabled) continue;
                    any = true;
                    const int g = layer.generator;
                    LayerNote voice{};
                    // Only the note is filled in, and the score's pitch bends are not looked at,
                    // so the rates below are those of the unbent note.
                    voice.note = note;
                    if (g == 6) {
                        const float f = lookupPitch(layer, voice, layer.fineTune);
                        // The period is the frame rate over the pitch: at 44100 frames per second,
                        // 20 Hz needs 2205 frames and is reported, while 22 Hz needs about 2005
                        // and fits. Notes are visited upwards and the first hit stays, so the
                        // lowest failing note is named.
                        if (float(kFrameRate) / f > 2048.0f) {
                            auto key = std::make_tuple(c, int(p), l + 100);
                            if (!fastest.count(key)) fastest[key] = {note, double(kFrameRate) / f};
                        }
                        continue;
                    }
                    if (g == 5) continue;
                    const double f0 = double(lookupPitch(layer, voice, layer.fineTune) * (1.0f / float(kFrameRate)));
                    const double f1 =
                        double(lookupPitch(layer, voice, layer.fineTune + 0.15f) * (1.0f / float(kFrameRate)));
                    // Cycles per frame of the layer's four oscillators: the base pitch, one with
                    // fineTune raised by 0.15, then twice and four times the base. The LFO's full
                    // depth is added to each as the worst case.
                    const double rates[4] = {f0, f1, 2 * f0, 4 * f0};
                    const double lfo = layer.pitchLfoEnabled ? std::fabs(double(layer.pitchLfoDepth) * 0.005) : 0.0;
                    for (int k = 0; k < 4; ++k) {
                        if (k > 0 && !layer.oscEnabled[k]) continue;
                        // At 44100 frames per second a 5000 Hz note runs at about 0.11 cycles per
                        // frame, which stays below 1 even at four times that; with generator 3 the
                        // base alone reaches about 1.13 and is reported.
                        const double rate = rates[k] * (g == 3 ? 10.0 : 1.0) + lfo;
                        if (rate >= 1.0) {
                            auto key = std::make_tuple(c, int(p), l);
                            // A new entry starts at rate 0, so the first rate of 1 or more always
                            // fills it; later only a faster one replaces it.
                            auto& entry = fastest[key];
                            if (rate > entry.second) entry = {note, rate};
                        }
                    }
                }
                // One warning per patch and channel is enough; it names the lowest note that
                // reaches the patch.
                if (!any && !patchWarned[p]) {
                    patchWarned[p] = true;
                    d.warning(where,
                              formatText("%s: note %s plays patch %u (octavePatch[%d]), whose layers are all disabled",
                                         name.c_str(), noteName(note).c_str(), p, note / 12));
                }
            }
            // A note one octave away from where the Channel mostly plays its
            // pitch, in an octave that reaches the Patch of the Channel's other
            // notes: a likely slip (hats written an octave high play the
            // kick's Patch). A Patch that only the rarer octave reaches is
            // taken as meant (an open hat beside the closed one).
            int home[12];
            for (int pitch = 0; pitch < 12; ++pitch) {
                home[pitch] = -1;
                for (int note = pitch; note < 128; note += 12) {
                    // The strict comparison keeps the lower note on a tie, and -1 stays for a
                    // pitch the channel does not play.
                    if (noteCount[c][note] > 0 && (home[pitch] < 0 || noteCount[c][note] > noteCount[c][home[pitch]]))
                        home[pitch] = note;
                }
            }
            for (int pitch = 0; pitch < 12; ++pitch) {
                if (home[pitch] < 0) continue;
                const int homeNote = home[pitch];
                const uint32_t homePatch = channel.octavePatch[homeNote / 12];
                for (const int note : {homeNote - 12, homeNote + 12}) {
                    if (note < 0 || note > 127 || noteCount[c][note] == 0) continue;
                    const uint32_t p = channel.octavePatch[note / 12];
                    // The stray note may play at most a third as often as its home: beside 24 home
                    // notes, 8 are reported (8 * 3 = 24) and 9 are not.
                    if (p == homePatch || noteCount[c][note] * 3 > noteCount[c][homeNote]) continue;
                    int owner = -1;
                    for (int other = 0; other < 12 && owner < 0; ++other) {
                        // Looks for another pitch whose usual octave plays this patch; without one
                        // the patch serves only the rarer octave and no warning is given.
                        if (other != pitch && home[other] >= 0 && channel.octavePatch[home[other] / 12] == p)
                            owner = home[other];
                    }
                    if (owner < 0) continue;
                    const uint32_t count = noteCount[c][note];
                    d.warning(where, formatText("%s: %u note%s %s (the first at %s) play%s patch %u (octavePatch[%d]), "
                                                "the patch of its %s notes, while its %u notes %s play patch %u: "
                                                "an octave slip?",
                                                name.c_str(), count, count == 1 ? "" : "s", noteName(note).c_str(),
                                                timeText(noteFirst[c][note] / double(kFrameRate)).c_str(),
                                                count == 1 ? "s" : "", p, note / 12, noteName(owner).c_str(),
                                                noteCount[c][homeNote], noteName(homeNote).c_str(), homePatch));
                }
            }
        }
        for (const auto& [key, value] : fastest) {
            const auto [c, p, l] = key;
            const std::string name = describeChannel(song, s, c);
            if (l >= 100) {
                d.warning(where, formatText("layer %d of patch %d of %s: note %s asks the string for a period of "
                                            "%.0f frames, more than its 2048",
                                            l - 100, p, name.c_str(), noteName(value.first).c_str(), value.second));
                continue;
            }
            const Layer& layer = synth.channels[c].patches[p].layers[l];
            d.warning(where, formatText("layer %d of patch %d of %s: note %s drives an oscillator to %.2f cycles "
                                        "per frame (1 or more cannot sound right)%s",
                                        l, p, name.c_str(), noteName(value.first).c_str(), value.second,
                                        generatorOf(layer) == Generator::Random
                                            ? "; the random generator multiplies its rates by ten"
                                            : ""));
        }
    }
}
