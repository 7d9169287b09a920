#include "synth/synth.h"

#include <cstring>

#include "synth/layer/tables.h"

void resetSynth(Synth& synth) {
    std::memset(synth.channels, 0, sizeof synth.channels);
    synth.masterGain = 0.0f;
    for (Channel& channel : synth.channels) initChannel(channel);
    buildPitchTable();
    buildNoiseTable();
    synth.masterGain = 6.0f;
}
