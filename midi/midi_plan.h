#pragma once
// The Channels of a whole MIDI file, planned before it is translated: which
// (MIDI channel, instrument) pairs it plays, how much, and at which pan
// positions. Every pair gets a Channel of its own in order of first use; when
// there are more than 16, the least used share the Channel of the nearest
// instrument (a drum pair keeps a Channel of its own when the file plays
// drums). Each Channel is placed at its part's most used position and
// carries the loudest level that its pairs' programs play at (1 for a drum
// kit's instrument, whose Patches carry the keys' levels).
#include <bitset>
#include <cstddef>
#include <vector>

#include "midi/midi_translator.h"

struct MidiPairUse {
    uint8_t midiChannel;
    uint8_t instrument;
    uint32_t firstFrame;
    uint32_t notes;
    std::bitset<128> programs;  // the programs (or, for drums, the keys) it played
    uint32_t panNotes[128];     // notes played at each pan position
    float level;                // the loudest level of its notes, over what their Patch carries
    uint8_t channel;            // the song Channel it plays on
    bool shares;                // the Channel is another pair's
};

// Plans the Channels of `messages` (in time order). `uses` receives every
// pair in order of first use, when not null.
MidiPlan planMidi(const MidiSet& set, const MidiMessage* messages, size_t count,
                  std::vector<MidiPairUse>* uses = nullptr);
