#pragma once
// Helpers shared by the voice-engine tests.
#include <cstdint>

#include "draws.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"

// How many draws the random generator has made since it was seeded with
// `seed`: steps a private copy of the sequence until it meets the live state.
inline int drawsSince(uint32_t seed, int limit = 1 << 20) {
    uint32_t state = seed;
    for (int n = 0; n <= limit; ++n) {
        if (state == testRandom.state) return n;
        state = state * 214013u + 2531011u;
    }
    return -1;
}

// The draws the generator will make next, without consuming them.
inline uint32_t peekRandom(int ahead = 0) {
    uint32_t state = testRandom.state;
    for (int n = 0; n <= ahead; ++n) state = state * 214013u + 2531011u;
    return (state >> 16) & 0x7FFFu;
}
