#include "synth/layer/sampler.h"

#include <cstring>

#include "synth/layer/tables.h"

void resetSamplePlayer(SamplePlayer& player) {
    std::memset(&player, 0, sizeof player);
    buildPitchTable();
    player.samplePeriod = 44100.0f / pitchTable[60];
    player.direction = 1.0f;
}

void restartSamplePlayer(SamplePlayer& player) {
    player.position = 0.0f;
    player.direction = 1.0f;
}
