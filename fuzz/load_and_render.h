#pragma once
// What the loader fuzzer does with each input, shared with the other fuzzers
// (which load what they compile) and with the ordinary tests that replay the
// inputs kept in fuzz/regressions/: load the bytes as a song container and,
// when the loader accepts them, play the first Synth as the player would,
// but briefly: its first blocks, then each block that holds Events, up to a
// bound, then the remaining Events without rendering and a last few blocks.
#include <cstddef>
#include <cstdint>

struct LoadAndRenderResult {
    bool accepted;  // the loader took the song
    bool rendered;  // there was a Synth to render
    bool finite;    // every rendered sample was a finite number
};

// The blocks rendered at most: the first ones, those with Events, the last.
constexpr uint32_t kFuzzStartBlocks = 4;
constexpr uint32_t kFuzzEventBlocks = 24;
constexpr uint32_t kFuzzEndBlocks = 2;

LoadAndRenderResult loadAndRender(const uint8_t* data, size_t size);
