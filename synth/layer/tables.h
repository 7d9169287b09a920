#pragma once
// Shared tables of the synthesizer: note frequencies, the string excitation
// noise, and the one random generator whose draws feed everything random.
#include <cstdint>

constexpr int kPitchTableSize = 128;
constexpr int kNoiseTableSize = 2048;

// 128 note frequencies in Hz, 8.1758 x 1.0594631^i by repeated multiplication.
extern float pitchTable[kPitchTableSize];
// 2048 noise values in [-1, 1] that excite every PluckedString.
extern float noiseTable[kNoiseTableSize];

struct RandomGenerator {
    uint32_t state;  // 1 at program start
};
extern RandomGenerator randomGenerator;

void buildPitchTable();
// Draws 2048 values from the random generator.
void buildNoiseTable();
// Next 15-bit value (0..32767): state = state * 214013 + 2531011.
inline uint32_t nextRandom() {
    randomGenerator.state = randomGenerator.state * 214013u + 2531011u;
    return (randomGenerator.state >> 16) & 0x7FFFu;
}

// a at draw 0, b (within float accuracy) at draw 32767, also when a > b.
// 3.0518509e-5 is 1/32767 in single precision.
inline float randomRange(float a, float b) {
    return a + float(nextRandom()) * 3.0518509e-5f * (b - a);
}

// Puts the random generator back to its start-up state. The player never calls
// it; tools and tests do, so that every render of a song starts where the
// player's does.
void seedRandom(uint32_t state = 1);
