#pragma once
// A waveshaper of four curves. Last effect of a Channel's chain.
#include <cstdint>

struct Distortion {
    int32_t mode;  // curve 0..3
    float amount;
    int32_t enabled;
};

void resetDistortion(Distortion& distortion);
void processDistortion(Distortion& distortion, float* buffer, uint32_t frameCount);
