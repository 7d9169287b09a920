/*
 * Fills in the defaults of an instrument set and answers questions about its Patches and how near
 * its instruments are. resetMidiSet comes first; setMidiPatchLevels needs the instruments, their
 * octavePatch and the drum map in place.
 */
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
    for (MidiInstrument& instrument : set.instruments) {
        for (float& level : instrument.patchLevel) level = 1;
    }
    set.drumChannels = 1u << 9;
}

void setMidiPatchLevels(MidiSet& set) {
    for (int i = 0; i < set.instrumentCount; ++i) {
        MidiInstrument& instrument = set.instruments[i];
        float loudest[4] = {0, 0, 0, 0};
        if (instrument.family == kFamilyDrums) {
            for (const MidiDrumKey& key : set.drums) {
                if (key.instrument != i) continue;
                // Note 36 is in octave 3, so octavePatch[3] names its Patch; the mask keeps the
                // index within the four levels.
                float& l = loudest[instrument.octavePatch[key.note / 12] & 3];
                if (key.level > l) l = key.level;
            }
        }
        // A Patch without a key gets 1 and not 0, because note levels are divided by this value.
        for (int p = 0; p < 4; ++p) instrument.patchLevel[p] = loudest[p] > 0 ? loudest[p] : 1;
    }
}

float midiPatchLevel(const MidiSet& set, uint8_t instrument, uint8_t note) {
    const MidiInstrument& i = set.instruments[instrument];
    return i.patchLevel[i.octavePatch[(note & 0x7F) / 12] & 3];
}

int instrumentDistance(const MidiSet& set, uint8_t a, uint8_t b) {
    if (a == b) return 0;
    const int fa = set.instruments[a].family, fb = set.instruments[b].family;
    // Melodic families 0 to 15 are at most 2 + 15 = 17 apart, so 1000 loses to any instrument of
    // the same kind.
    if ((fa == kFamilyDrums) != (fb == kFamilyDrums)) return 1000;
    if (fa == fb) return 1;
    return 2 + std::abs(fa - fb);
}
