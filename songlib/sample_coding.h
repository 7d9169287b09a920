#pragma once
// Coding audio into the container's Sample bytes: unsigned PCM bytes, or
// signed Daubechies-4 wavelet coefficients per block of 256 frames (the
// inverse of the player's decoder), with the signal-to-noise ratio of what
// the player will decode.
#include <cstdint>
#include <vector>

// The forward periodic Daubechies-4 transform of one block of 256 frames, with
// the taps of the player's decoder: c[0] the coarsest approximation, c[n..2n-1]
// the details of level n. Computed in double precision.
void forwardWaveletBlock(const float* frames, double* coefficients);

struct CodedSample {
    std::vector<uint8_t> bytes;  // one per frame (a wavelet Sample padded to whole blocks)
    uint32_t waveletCoded = 0;
    float gain = 1.0f;
    double snrDb = 0;  // signal power over error power of the decoded frames
};

// PCM: byte = round((x + 1) * 127), limited to 0..254. No gain. For frames
// within [-1, 1] each decoded frame is within 1/254 of its input (half a
// step), plus single-precision rounding.
CodedSample encodePcm(const std::vector<float>& frames);
// Wavelet: frames padded with silence to whole blocks, coefficients quantised
// to round(c / gain * 127) limited to -127..127. gain <= 0 chooses the gain:
// the largest coefficient magnitude, so that the coefficients span the signed
// byte range. Each coefficient is then off by at most half a step, gain/254,
// and the transform is orthonormal: with the chosen gain and frames within
// [-1, 1], the decoded frames of every block differ from the input by a root
// mean square of at most gain/254, plus single-precision rounding.
CodedSample encodeWavelet(const std::vector<float>& frames, float gain);

// Decodes bytes as the player does (into `out`, resized to bytes.size()).
void decodeCodedSample(const CodedSample& coded, std::vector<float>& out);
// 10 log10(signal power / error power) over the first frames.size() frames;
// +inf for an exact match, and for silence coded as silence.
double signalToNoise(const std::vector<float>& frames, const std::vector<float>& decoded);
