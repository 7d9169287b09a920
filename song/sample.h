#pragma once
// Sample decoding: unsigned PCM bytes, or signed Daubechies-4 wavelet
// coefficients over blocks of 256 frames.
#include <cstdint>

#include "song/container.h"
#include "song/load.h"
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

// Reads Sample number `index`'s fields, takes its bytes from stream 322 and
// decodes them. Rejects (before allocating) a Sample whose bytes pass the
// container's end, whose frames exceed the allocator's limit, or that is
// wavelet-coded with a length that is not a multiple of 256.
bool loadSample(StreamTable& table, Sample& sample, uint32_t index, LoadError* error);

// Fills sample.data (room for sample.length frames) from sample.length bytes.
// A final partial wavelet block (outside the format; the loader rejects it)
// takes its missing coefficients as 0 and keeps only the frames up to length.
void decodeSample(Sample& sample, const uint8_t* bytes);
// The first step of decoding one byte: a signed coefficient times 1/127
// (wavelet-coded), or an unsigned PCM byte times 1/127 minus 1.
float convertSampleByte(uint8_t byte, uint32_t waveletCoded);
void setupWaveletFilter(WaveletFilter& filter);
// 256 coefficients in, 256 frames out into a separate array.
void inverseWaveletBlock(const WaveletFilter& filter, const float* coefficients, float* out);
