/*
 * Walks the messages once with the same part state as the translator, counting what each pair of
 * MIDI channel and instrument plays, and then hands out the song Channels. Pairs are numbered by
 * first use, and that number ties `index`, `uses` and `owners` together. Channels go to their
 * owners first; the pairs left over are then attached to the nearest owner, which may raise that
 * Channel's level. Drum Channels get their fixed level last.
 */
#include "midi/midi_plan.h"

#include <algorithm>
#include <cstring>

#include "midi/midi_parts.h"

MidiPlan planMidi(const MidiSet& set, const MidiMessage* messages, size_t count, std::vector<MidiPairUse>* usesOut) {
    MidiPart parts[kMidiChannels];
    for (int m = 0; m < kMidiChannels; ++m) setupMidiPart(set, m, parts[m]);
    // The pair's position in `uses`, or -1 until its first audible note.
    int index[kMidiChannels][kMaxMidiInstruments];
    for (auto& row : index) std::fill(row, row + kMaxMidiInstruments, -1);
    std::vector<MidiPairUse> uses;
    for (size_t i = 0; i < count; ++i) {
        const MidiMessage& msg = messages[i];
        const int m = msg.status & 0x0F;
        const uint8_t d1 = msg.data1 & 0x7F, d2 = msg.data2 & 0x7F;
        MidiPart& part = parts[m];
        switch (msg.status & 0xF0) {
        case 0x90: {
            uint8_t instrument, played;
            float level;
            if (d2 == 0 || !midiNoteTarget(set, part, d1, instrument, played, level, nullptr)) break;
            // The translator drops these notes as silent too, so a pair that plays nothing else
            // takes no Channel.
            if (part.volume == 0 || part.expression == 0 || !(level > 0)) break;
            int& k = index[m][instrument];
            if (k < 0) {
                k = int(uses.size());
                MidiPairUse use{};
                use.midiChannel = uint8_t(m);
                use.instrument = instrument;
                use.firstFrame = msg.frame;
                uses.push_back(use);
            }
            // Looked up only after the push_back above, which may move the vector's storage.
            MidiPairUse& use = uses[size_t(k)];
            ++use.notes;
            // What the Patch carries is divided out: a key at level 0.5 in a Patch that carries 1
            // counts as 0.5, and the loudest key of a Patch counts as 1.
            use.level = std::max(use.level, level / midiPatchLevel(set, instrument, played));
            use.programs.set(part.drums ? d1 : part.program);
            ++use.panNotes[part.pan];
            break;
        }
        case 0xB0:
            if (d1 == 0) part.bank = d2;
            if (d1 == 7) part.volume = d2;
            if (d1 == 11) part.expression = d2;
            if (d1 == 121) part.expression = 127;
            if (d1 == 10) part.pan = d2;
            break;
        case 0xC0: changeMidiProgram(set, m, part, d1, nullptr); break;
        default: break;
        }
    }

    // The Channels' owners: every pair, or the 16 most used (with the most
    // used drum pair among them).
    std::vector<size_t> owners(uses.size());
    for (size_t k = 0; k < uses.size(); ++k) owners[k] = k;
    if (uses.size() > size_t(kSongChannels)) {
        // The sort is stable, so pairs with equal note counts stay in order of first use.
        std::stable_sort(owners.begin(), owners.end(),
                         [&](size_t a, size_t b) { return uses[a].notes > uses[b].notes; });
        auto isDrums = [&](size_t k) { return set.instruments[uses[k].instrument].family == kFamilyDrums; };
        const auto firstDrums = std::find_if(owners.begin(), owners.end(), isDrums);
        if (firstDrums != owners.end() && firstDrums - owners.begin() >= kSongChannels &&
            std::none_of(owners.begin(), owners.begin() + kSongChannels, isDrums)) {
            // Moves the most used drum pair into the last place that is kept. Found at position
            // 20, it goes to 15, the pairs at 15 to 19 move one back, and the resize then cuts off
            // the one that was at 15.
            std::rotate(owners.begin() + kSongChannels - 1, firstDrums, firstDrums + 1);
        }
        owners.resize(kSongChannels);
        std::sort(owners.begin(), owners.end());  // back to the order of first use
    }
    MidiPlan plan;
    std::memset(&plan, 0, sizeof plan);
    plan.planned = true;
    // 0xFF marks a pair without a Channel; the translator tests for the same value.
    std::memset(plan.channel, 0xFF, sizeof plan.channel);
    std::fill(plan.pan, plan.pan + kSongChannels, uint8_t(64));
    std::fill(plan.instrument, plan.instrument + kSongChannels, kNoInstrument);
    std::vector<bool> owner(uses.size(), false);
    for (size_t c = 0; c < owners.size(); ++c) {
        MidiPairUse& use = uses[owners[c]];
        owner[owners[c]] = true;
        use.channel = uint8_t(c);
        plan.channel[use.midiChannel][use.instrument] = uint8_t(c);
        plan.midiChannel[c] = use.midiChannel;
        plan.instrument[c] = use.instrument;
        // max_element returns the first of equal maxima, so a tie goes to the lower position.
        plan.pan[c] = uint8_t(std::max_element(use.panNotes, use.panNotes + 128) - use.panNotes);
        plan.level[c] = use.level;
    }
    for (size_t k = 0; k < uses.size(); ++k) {
        if (owner[k]) continue;
        MidiPairUse& use = uses[k];
        size_t best = 0;
        int bestDistance = 0x7FFFFFFF;
        for (size_t c = 0; c < owners.size(); ++c) {
            const MidiPairUse& o = uses[owners[c]];
            const int d = instrumentDistance(set, use.instrument, o.instrument);
            // Between owners at the same distance, the one with more notes takes the pair.
            if (d < bestDistance || (d == bestDistance && o.notes > uses[owners[best]].notes)) {
                bestDistance = d;
                best = c;
            }
        }
        use.channel = uint8_t(best);
        use.shares = true;
        plan.channel[use.midiChannel][use.instrument] = uint8_t(best);
        // A pair that shares the Channel plays relative to its level: the
        // Channel takes the louder, so that no note is held at velocity 127.
        plan.level[best] = std::max(plan.level[best], use.level);
    }
    // This has to follow the sharing pass, whose maximum could otherwise replace the fixed 1.
    for (size_t c = 0; c < owners.size(); ++c) {
        if (set.instruments[plan.instrument[c]].family == kFamilyDrums) plan.level[c] = 1;
    }
    // The pairs are moved out, so nothing after this line may read `uses`.
    if (usesOut != nullptr) *usesOut = std::move(uses);
    return plan;
}
