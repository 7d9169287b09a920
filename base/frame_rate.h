#pragma once
// The one rate of everything the synthesizer makes and the player plays:
// 44100 frames a second (a frame: one sample for each side). Songs, the
// synthesizer's units, the output stream, the tools and the plugin all count
// time in these frames.
#include <cstdint>

constexpr uint32_t kFrameRate = 44100;
