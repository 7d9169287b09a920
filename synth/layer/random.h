#pragma once
// The one random generator of the synthesizer: a linear congruential
// generator whose draws feed the noise table, the Oscillators' random values
// and the plucked string's averaging weight, in the order they happen.
#include <cstdint>

struct RandomGenerator {
    uint32_t state;  // 1 at program start
};
extern RandomGenerator randomGenerator;

constexpr uint32_t kRandomMultiplier = 214013u;
constexpr uint32_t kRandomIncrement = 2531011u;

// The value a state gives when it is drawn: bits 16 to 30. Written once for
// a state or a vector of states (by reference, which keeps wide vectors out
// of any calling convention).
template <class U>
inline void setRandomValue(U& value, const U& state) {
    value = (state >> 16) & 0x7FFFu;
}

// Next 15-bit value (0..32767): state = state * 214013 + 2531011.
inline uint32_t nextRandom() {
    randomGenerator.state = randomGenerator.state * kRandomMultiplier + kRandomIncrement;
    uint32_t value;
    setRandomValue(value, randomGenerator.state);
    return value;
}

// The generator's step taken `steps` times in one: the state `steps` draws
// on is state * multiplier + increment (modulo 2^32), so that the states of
// several draws ahead can be computed side by side.
struct RandomJump {
    uint32_t multiplier;
    uint32_t increment;
};
constexpr RandomJump randomJump(int steps) {
    RandomJump jump = {1u, 0u};
    for (int k = 0; k < steps; ++k) {
        jump.multiplier = jump.multiplier * kRandomMultiplier;
        jump.increment = jump.increment * kRandomMultiplier + kRandomIncrement;
    }
    return jump;
}

// 1/32767 in single precision: a drawn value times it runs from 0 to 1.
constexpr float kRandomScale = 3.0518509e-5f;

// A drawn value (as a float, or a vector of them) put in the range a to b:
// a at draw 0, b (within float accuracy) at draw 32767, also when a > b.
template <class V>
inline void setRandomRange(V& value, const V& drawn, float a, float b) {
    value = a + drawn * kRandomScale * (b - a);
}

inline float randomRange(float a, float b) {
    float value;
    setRandomRange(value, float(nextRandom()), a, b);
    return value;
}

// Puts the random generator back to its start-up state. The player never calls
// it; tools and tests do, so that every render of a song starts where the
// player's does.
void seedRandom(uint32_t state = 1);
