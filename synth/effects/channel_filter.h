#pragma once
// Two identical biquad sections in cascade: low-pass, high-pass, band-pass or
// notch. First effect of a Channel's chain.
#include <cstdint>

struct BiquadHistory {
    float x1, x2, y1, y2;
};

struct ChannelFilter {
    int32_t enabled;
    float cutoff;        // 2^cutoff - 1 radians per frame
    float resonance;     // q = (2^resonance - 1) * 10
    int32_t filterType;  // 0 low-pass, 1 high-pass, 2 band-pass, 3 notch
    BiquadHistory stage1;
    BiquadHistory stage2;
};

void resetChannelFilter(ChannelFilter& filter);
void processChannelFilter(ChannelFilter& filter, float* out, const float* in, uint32_t frameCount);
