#pragma once
// What the loader fuzzer does with each input, shared with the ordinary tests
// that replay the inputs kept in fuzz/regressions/: load the bytes as a song
// container and, when the loader accepts them, render one second of the first
// Synth as the player would.
#include <cstddef>
#include <cstdint>

struct LoadAndRenderResult {
    bool accepted;  // the loader took the song
    bool rendered;  // there was a Synth to render
    bool finite;    // every rendered sample was a finite number
};

LoadAndRenderResult loadAndRender(const uint8_t* data, size_t size);
