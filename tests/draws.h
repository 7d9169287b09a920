#pragma once
// The random generator and noise table that tests of the parts below a Synth
// (Layers, Voices, Channels, effects) draw from, as a Synth's own: each test
// seeds them as it needs. The noise table starts as a Synth's reset builds it.
#include "synth/layer/random.h"
#include "synth/layer/tables.h"

inline RandomGenerator testRandom{kRandomStart};
inline NoiseTable testNoise = [] {
    RandomGenerator random{kRandomStart};
    NoiseTable noise;
    buildNoiseTable(noise, random);
    return noise;
}();
