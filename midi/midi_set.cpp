#include "midi/midi_set.h"

#include <cstdlib>
#include <cstring>

void resetMidiSet(MidiSet& set) {
    std::memset(&set, 0, sizeof set);
    std::memset(set.program, kNoInstrument, sizeof set.program);
    for (MidiDrumKey& key : set.drums) {
        key.instrument = kNoInstrument;
        key.level = 1;
    }
    for (float& level : set.programLevel) level = 1;
    set.drumChannels = 1u << 9;
}

int instrumentDistance(const MidiSet& set, uint8_t a, uint8_t b) {
    if (a == b) return 0;
    const int fa = set.instruments[a].family, fb = set.instruments[b].family;
    if ((fa == kFamilyDrums) != (fb == kFamilyDrums)) return 1000;
    if (fa == fb) return 1;
    return 2 + std::abs(fa - fb);
}
