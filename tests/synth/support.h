#pragma once
// Helpers shared by the synthesizer tests.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "draws.h"
#include "synth/channel.h"
#include "synth/synth.h"

// Channels and Synths are large plain records: tests keep them on the heap.
inline std::unique_ptr<Channel> makeChannel() {
    auto channel = std::make_unique<Channel>();
    initChannel(*channel);
    return channel;
}

inline std::unique_ptr<Synth> makeSynth() {
    auto synth = std::make_unique<Synth>();
    resetSynth(*synth);
    return synth;
}

// Turns the Channel's Delay into a constant source: a line full of `value`
// recirculating at feedback 1 and heard at mix 1 puts `value` into every frame
// of the Channel's mono block, whatever its Voices do (they are idle).
inline void makeConstantSource(Channel& channel, float value) {
    channel.delay.enabled = 1;
    channel.delay.feedback = 1.0f;
    channel.delay.mix = 1.0f;
    for (float& v : channel.delay.line) v = value;
}

// A fixed pseudo-random test signal in [-amplitude, amplitude].
inline std::vector<float> testSignal(size_t n, float amplitude = 0.8f, uint32_t seed = 7) {
    std::vector<float> out(n);
    uint32_t s = seed;
    for (float& v : out) {
        s = s * 1664525u + 1013904223u;
        v = amplitude * (float(s >> 8) / 8388608.0f - 1.0f);
    }
    return out;
}

inline bool allFiniteValues(const float* v, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return false;
    }
    return true;
}

inline bool sameBits(const void* a, const void* b, size_t bytes) { return std::memcmp(a, b, bytes) == 0; }
