#pragma once
// Sample decoding: unsigned PCM bytes, or signed Daubechies-4 wavelet
// coefficients over blocks of 256 frames.
#include <cstdint>

#include "song/container.h"
#include "song/schema.h"

constexpr int kWaveletBlock = 256;
constexpr int kWaveletTaps = 25;

struct WaveletFilter {
    float detailTaps[kWaveletTaps];
    float approxTaps[kWaveletTaps];
    int32_t approxOffset;
    int32_t detailOffset;
    int32_t detailSign;
    uint16_t detailTapCount;
    uint16_t approxTapCount;
};

// Reads one Sample's fields and bytes and decodes it (the caller checks
// limits first; see loadSong).
void loadSample(StreamTable& table, Sample& sample);
void decodeSample(Sample& sample, const uint8_t* bytes);
void setupWaveletFilter(WaveletFilter& filter);
void inverseWaveletBlock(const WaveletFilter& filter, const float* coefficients, float* out);
