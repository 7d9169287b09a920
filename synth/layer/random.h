#pragma once
// The random generator of a synthesizer instance: a linear congruential
// generator whose draws feed the noise table, the Oscillators' random values
// and the plucked string's averaging weight, in the order they happen. Each
// Synth owns one (synth/synth.h); the render path draws from the Synth's.
#include <cstdint>

// The state every song starts from, as the player's does.
constexpr uint32_t kRandomStart = 1;

struct RandomGenerator {
    uint32_t state;  // kRandomStart when a song starts
};

// The generator's next state, and the 15-bit value (0..32767) a state gives
// (written for any lane type U, a uint32_t or a vector of them).
constexpr uint32_t stepRandomState(uint32_t state) { return state * 214013u + 2531011u; }
// The setter takes and gives its lanes by reference, which keeps eight-lane
// vectors out of any calling convention in code not built for them.
template <class U>
constexpr void setRandomValue(U& value, const U& state) {
    value = (state >> 16) & 0x7FFFu;
}
template <class U>
constexpr U randomValueOf(const U& state) {
    U value;
    setRandomValue(value, state);
    return value;
}

// Next 15-bit value: the state steps once.
inline uint32_t nextRandom(RandomGenerator& random) {
    random.state = stepRandomState(random.state);
    return randomValueOf(random.state);
}

// The value in the range from a to b of a draw d (a 15-bit value as a
// float): a at draw 0, b (within float accuracy) at draw 32767, also when
// a > b. 3.0518509e-5 is 1/32767 in single precision. Written once for any
// lane type F, a float or a vector of floats; each lane's arithmetic is the
// float's.
template <class F>
inline void setRandomRange(F& value, const F& d, float a, float b) {
    value = a + d * 3.0518509e-5f * (b - a);
}
template <class F>
inline F randomRangeOf(const F& d, float a, float b) {
    F value;
    setRandomRange(value, d, a, b);
    return value;
}

inline float randomRange(RandomGenerator& random, float a, float b) {
    return randomRangeOf(float(nextRandom(random)), a, b);
}

// The random generator's state n draws on, in one step: state * mul + add.
struct RandomJump {
    uint32_t mul;
    uint32_t add;
};

constexpr RandomJump randomJump(int n) {
    const uint32_t add = stepRandomState(0u);
    const uint32_t mul = stepRandomState(1u) - add;
    RandomJump jump = {1u, 0u};
    for (int k = 0; k < n; ++k) jump = RandomJump{jump.mul * mul, jump.add * mul + add};
    return jump;
}
