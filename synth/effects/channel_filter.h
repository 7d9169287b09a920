#pragma once
// Two identical biquad sections in cascade: low-pass, high-pass, band-pass or
// notch. First effect of a Channel's chain.
#include <cstdint>

struct BiquadHistory {
    float x1, x2, y1, y2;
};

// The design of both biquad sections; any other code passes the block
// unchanged.
enum class FilterResponse : int32_t { LowPass = 0, HighPass = 1, BandPass = 2, Notch = 3 };

struct ChannelFilter {
    int32_t enabled;
    float cutoff;        // 2^cutoff - 1 radians per frame
    float resonance;     // q = (2^resonance - 1) * 10
    int32_t filterType;  // a FilterResponse code; read through responseOf
    BiquadHistory stage1;
    BiquadHistory stage2;
};

// The stored design code, as the filter reads it. The record keeps the code
// the song stores, whatever its value.
inline FilterResponse responseOf(const ChannelFilter& filter) { return FilterResponse(filter.filterType); }

void resetChannelFilter(ChannelFilter& filter);
// True when the filter is on with one of the four designs: otherwise a block
// passes unchanged.
bool channelFilterRuns(const ChannelFilter& filter);
void processChannelFilter(ChannelFilter& filter, float* out, const float* in, uint32_t frameCount);
// The blocks of `count` filters that run, each in place in its buffer, at
// once: four filters side by side in vector registers, or eight on the AVX2
// lane path (selectLanePath). Each filter's values are those of
// processChannelFilter on it.
void processChannelFilters(ChannelFilter* const* filters, float* const* buffers, int count, uint32_t frameCount);
