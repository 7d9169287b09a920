#pragma once
// Standard MIDI Files (formats 0 and 1) read into a score: the tempo map
// applied exactly, notes, controllers mapped onto the synthesizer's 0..12,
// pitch bends, everything else dropped with a warning.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/songc/diagnostics.h"
#include "tools/songc/score_events.h"

constexpr int kMidiDrop = -1;

struct MidiMapping {
    int channel[16];        // MIDI channel 0..15 -> synth Channel 0..15, or kMidiDrop
    int controller[128];    // MIDI controller -> synth controller 0..12, or kMidiDrop
    bool controllerMapped[128];  // false: dropped with a warning (not mapped by anyone)
    int note[16][128];      // MIDI channel, note -> note played
    bool keepBends = true;

    MidiMapping();
};

// Reads a Standard MIDI File; `file` names it in messages.
bool readMidiScore(const std::vector<uint8_t>& bytes, const std::string& file, const MidiMapping& mapping,
                   ScoreInput& score, Diagnostics& diagnostics);
