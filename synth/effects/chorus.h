#pragma once
// A 4096-frame line whose read distance a slow triangle sweeps.
#include <cstdint>

#include "synth/layer/oscillator.h"

constexpr int kChorusLineFrames = 4096;

struct Chorus {
    float delayLow;   // read distance at the sweep's minimum, fraction of the line
    float delayHigh;  // read distance at the sweep's maximum
    float mix;
    int32_t enabled;
    Oscillator lfo;
    int32_t cursor;
    float line[kChorusLineFrames];
};

void resetChorus(Chorus& chorus);
// The sweep's draws come from `random`, the generator of the Chorus's Synth.
void processChorus(Chorus& chorus, float* out, const float* in, uint32_t frameCount, RandomGenerator& random);
