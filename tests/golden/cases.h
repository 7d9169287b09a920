#pragma once
// The golden cases: one small song per feature of the synthesizer, each
// rendered for a fraction of a second in refill regions of a given size.
#include <cstdint>
#include <vector>

namespace golden {

struct GoldenCase {
    const char* name;                 // test name and expected file name: letters, digits, '_'
    const char* feature;              // what the render pins, for messages
    uint32_t frames;                  // length of the render
    uint32_t region;                  // frames per renderRegion call
    std::vector<uint8_t> (*build)();  // the song container
};

const std::vector<GoldenCase>& goldenCases();

}  // namespace golden
