/*
 * Turns float frames into one byte per frame, either as plain PCM or as quantized wavelet
 * coefficients, and measures what the coding lost. Both encoders finish the same way: they run
 * their bytes through the decoder and store the signal-to-noise ratio of the result, so the figure
 * describes what playback data will hold. The wavelet path transforms block by block, then picks
 * one gain for the whole sample before it quantizes.
 */
#include "songlib/sample_coding.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "song/sample.h"

namespace {

// Positions 2i - offset + j of level size 2n, as the decoder places them.
int wrap(int k, int size) {
    // The remainder keeps the sign of k in C++: -3 % 8 is -3, which becomes 5. Small levels can be
    // shorter than the filter, and the remainder then folds a tap round as often as needed.
    k %= size;
    return k < 0 ? k + size : k;
}

}  // namespace

// Each pass splits the current 2n values into n approximations, which the next pass splits again,
// and n details, which are final. Details of a level land at n..2n-1, so index 0 is left for the
// last approximation.
void forwardWaveletBlock(const float* frames, double* coefficients) {
    WaveletFilter filter;
    setupWaveletFilter(filter);
    double work[kWaveletBlock];
    double next[kWaveletBlock];
    for (int i = 0; i < kWaveletBlock; ++i) work[i] = frames[i];
    // The decoder's synthesis is orthogonal, so analysis is its transpose:
    // approximation i takes approxTaps[j] at 2i - approxOffset + j, detail i
    // takes sign * detailTaps[count - 1 - j] with the sign alternating.
    for (int n = kWaveletBlock / 2; n >= 1; n /= 2) {
        const int size = 2 * n;
        for (int i = 0; i < n; ++i) {
            double a = 0;
            for (int j = 0; j < filter.approxTapCount; ++j) {
                a += double(filter.approxTaps[j]) * work[wrap(2 * i - filter.approxOffset + j, size)];
            }
            double d = 0;
            // The sign starts afresh for each detail, then alternates from tap to tap.
            int sign = filter.detailSign;
            for (int j = 0; j < filter.detailTapCount; ++j) {
                d += sign * double(filter.detailTaps[filter.detailTapCount - 1 - j]) *
                     work[wrap(2 * i - filter.detailOffset + j, size)];
                sign = -sign;
            }
            // Kept apart from work, because later positions of this level still read the old
            // values there.
            next[i] = a;
            coefficients[n + i] = d;
        }
        for (int i = 0; i < n; ++i) work[i] = next[i];
    }
    coefficients[0] = work[0];
}

// Maps -1..1 onto 0..254 with silence at 127: 0.5 gives 190.5, rounded to 191. Louder frames clip,
// non-finite ones become silence, and 255 is never written.
CodedSample encodePcm(const std::vector<float>& frames) {
    CodedSample coded;
    coded.waveletCoded = 0;
    coded.bytes.resize(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        double x = std::isfinite(frames[i]) ? frames[i] : 0.0;
        const double b = std::round((x + 1.0) * 127.0);
        coded.bytes[i] = uint8_t(std::clamp(b, 0.0, 254.0));
    }
    std::vector<float> decoded;
    decodeCodedSample(coded, decoded);
    coded.snrDb = signalToNoise(frames, decoded);
    return coded;
}

// The last block is padded with silence, so the coded length is a multiple of kWaveletBlock and
// may exceed the number of frames.
CodedSample encodeWavelet(const std::vector<float>& frames, float gain) {
    CodedSample coded;
    coded.waveletCoded = 1;
    const size_t blocks = (frames.size() + kWaveletBlock - 1) / kWaveletBlock;
    std::vector<double> coefficients(blocks * kWaveletBlock);
    float block[kWaveletBlock];
    for (size_t b = 0; b < blocks; ++b) {
        for (int i = 0; i < kWaveletBlock; ++i) {
            const size_t f = b * kWaveletBlock + i;
            block[i] = f < frames.size() && std::isfinite(frames[f]) ? frames[f] : 0.0f;
        }
        forwardWaveletBlock(block, &coefficients[b * kWaveletBlock]);
    }
    // Written as a negation so that NaN also selects the automatic gain, which puts the largest
    // coefficient at 127 or -127. An all-silent sample gets 1, which avoids dividing by zero.
    if (!(gain > 0.0f)) {
        double largest = 0;
        for (double c : coefficients) largest = std::max(largest, std::fabs(c));
        gain = largest > 0 ? float(largest) : 1.0f;
    }
    coded.gain = gain;
    coded.bytes.resize(coefficients.size());
    for (size_t i = 0; i < coefficients.size(); ++i) {
        // With gain 2 a coefficient of -0.5 gives -31.75, rounded to -32 and stored as byte 224. A
        // caller's gain below the largest coefficient clips the peaks.
        const double q = std::clamp(std::round(coefficients[i] / double(gain) * 127.0), -127.0, 127.0);
        coded.bytes[i] = uint8_t(int8_t(q));
    }
    std::vector<float> decoded;
    decodeCodedSample(coded, decoded);
    coded.snrDb = signalToNoise(frames, decoded);
    return coded;
}

// One frame per coded byte. The output is sized first because the decoder writes through a pointer
// into it; empty input leaves it empty and skips the decoder.
void decodeCodedSample(const CodedSample& coded, std::vector<float>& out) {
    out.assign(coded.bytes.size(), 0.0f);
    Sample sample{};
    sample.length = uint32_t(coded.bytes.size());
    sample.waveletCoded = coded.waveletCoded;
    sample.bitsPerSample = 8;
    sample.gain = coded.gain;
    sample.data = out.data();
    if (sample.length > 0) decodeSample(sample, coded.bytes.data());
}

// Decibels from the ratio of summed squares: a signal 100 times the noise gives 20. The reference
// is limited to -1..1 with non-finite frames as 0, missing decoded frames count as silence, and
// decoded padding past the last frame is ignored.
double signalToNoise(const std::vector<float>& frames, const std::vector<float>& decoded) {
    double signal = 0;
    double noise = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const double x = std::isfinite(frames[i]) ? std::clamp(double(frames[i]), -1.0, 1.0) : 0.0;
        const double y = i < decoded.size() ? decoded[i] : 0.0;
        signal += x * x;
        noise += (x - y) * (x - y);
    }
    // An exact match, or no frames at all, gives infinity; silence decoded with some error gives
    // minus infinity.
    if (noise == 0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(signal / noise);
}
