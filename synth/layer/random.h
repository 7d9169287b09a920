#pragma once
// The one random generator of the synthesizer: a linear congruential
// generator whose draws feed the noise table, the Oscillators' random values
// and the plucked string's averaging weight, in the order they happen.
#include <cstdint>

struct RandomGenerator {
    uint32_t state;  // 1 at program start
};
extern RandomGenerator randomGenerator;

// Next 15-bit value (0..32767): state = state * 214013 + 2531011.
inline uint32_t nextRandom() {
    randomGenerator.state = randomGenerator.state * 214013u + 2531011u;
    return (randomGenerator.state >> 16) & 0x7FFFu;
}

// a at draw 0, b (within float accuracy) at draw 32767, also when a > b.
// 3.0518509e-5 is 1/32767 in single precision.
inline float randomRange(float a, float b) { return a + float(nextRandom()) * 3.0518509e-5f * (b - a); }

// Puts the random generator back to its start-up state. The player never calls
// it; tools and tests do, so that every render of a song starts where the
// player's does.
void seedRandom(uint32_t state = 1);
