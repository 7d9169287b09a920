/*
 * Reads Sample records and turns their stored bytes into float frames, one frame per byte.
 * loadSample checks the length before it takes the bytes and allocates, then decodeSample converts
 * them in place in sample.data. PCM is finished after the conversion; wavelet-coded data goes on
 * through an inverse transform, block by block, and then gain and clamping.
 */
#include "song/sample.h"

#include <cstdio>
#include <cstring>

#include "base/memory.h"

namespace {

constexpr float kByteScale = 1.0f / 127.0f;  // 0.0078740157, bits 0x3C010204
constexpr float kRoot2 = 1.41421354f;        // bits 0x3FB504F3
constexpr float kRoot3 = 1.73205078f;        // bits 0x3FDDB3D7

// The remainder of a negative number is negative or zero in C++: -1 % 8 is -1, which becomes 7.
int wrapIndex(int k, int period) {
    k %= period;
    return k < 0 ? k + period : k;
}

}  // namespace

void setupWaveletFilter(WaveletFilter& filter) {
    std::memset(filter.detailTaps, 0, sizeof filter.detailTaps);
    std::memset(filter.approxTaps, 0, sizeof filter.approxTaps);
    const double r2 = kRoot2;
    const double r3 = kRoot3;
    // The four-tap Daubechies low-pass filter, about 0.4830, 0.8365, 0.2241 and -0.1294. The
    // squares sum to 1.
    const float h[4] = {
        float((r3 + 1.0) * r2 * 0.125),
        float((r3 + 3.0) * r2 * 0.125),
        float((3.0 - r3) * r2 * 0.125),
        float((1.0 - r3) * r2 * 0.125),
    };
    // Both sets hold the same taps; inverseWaveletBlock gets the high-pass filter by reading the
    // detail taps backwards with alternating signs.
    for (int j = 0; j < 4; ++j) {
        filter.detailTaps[j] = h[j];
        filter.approxTaps[j] = h[j];
    }
    filter.approxTapCount = 4;
    filter.detailTapCount = 4;
    filter.approxOffset = 1;
    filter.detailOffset = 1;
    filter.detailSign = 1;
}

// Starts from the single value c[0] and doubles the length each pass: n values in out and the n
// details at c[n] become 2n values. The block length must be a power of two for the last pass to
// end on it, and out must not overlap c, whose later details are still to be read.
void inverseWaveletBlock(const WaveletFilter& filter, const float* c, float* out) {
    // Each product is exact in double; each sum is rounded to float when it is
    // stored back into the accumulator, in the order below.
    float w[kWaveletBlock] = {};
    out[0] = c[0];
    for (int n = 1; n < kWaveletBlock; n *= 2) {
        const int period = 2 * n;
        for (int i = 0; i < n; ++i) {
            const double a = out[i];
            for (int j = 0; j < filter.approxTapCount; ++j) {
                // The block is treated as circular. With period 8, i = 0 and j = 0 give -1, so
                // slot 7; i = 3 and j = 3 give 8, so slot 0. With period 2 several taps share a
                // slot, hence the accumulation.
                const int k = wrapIndex(2 * i - filter.approxOffset + j, period);
                w[k] = float(double(w[k]) + a * double(filter.approxTaps[j]));
            }
            const double d = c[n + i];
            // The sign starts afresh for each detail, so its taps are always h[3], -h[2], h[1],
            // -h[0].
            int s = filter.detailSign;
            for (int j = 0; j < filter.detailTapCount; ++j) {
                const int k = wrapIndex(2 * i - filter.detailOffset + j, period);
                const double tap = filter.detailTaps[filter.detailTapCount - 1 - j];
                w[k] = float(double(w[k]) + double(s) * tap * d);
                s = -s;
            }
        }
        // Copied only when the pass is complete, because the loop still reads out[i]. Clearing the
        // slots just used leaves w all zero for the next pass.
        std::memcpy(out, w, sizeof(float) * size_t(period));
        std::memset(w, 0, sizeof(float) * size_t(period));
    }
}

// Wavelet bytes are signed, PCM bytes are offset: 0xFF gives about -0.0079 as a coefficient but
// about 1.0079 as PCM, slightly above full scale.
float convertSampleByte(uint8_t byte, uint32_t waveletCoded) {
    // Both forms are exact in double and rounded once to float.
    if (waveletCoded != 0) return float(double(int8_t(byte)) * double(kByteScale));
    return float(double(byte) * double(kByteScale) - 1.0);
}

void decodeSample(Sample& sample, const uint8_t* bytes) {
    float* data = sample.data;
    const uint32_t length = sample.length;
    if (length == 0 || data == nullptr) return;
    for (uint32_t i = 0; i < length; ++i) data[i] = convertSampleByte(bytes[i], sample.waveletCoded);
    if (sample.waveletCoded == 0) return;  // PCM: neither gain nor clamp
    WaveletFilter filter;
    setupWaveletFilter(filter);
    float coefficients[kWaveletBlock];
    float frames[kWaveletBlock];
    for (uint32_t s = 0; s < length; s += kWaveletBlock) {
        // A short last block is padded with zero coefficients. loadSample refuses such lengths, so
        // this matters only to other callers.
        const uint32_t n = length - s < uint32_t(kWaveletBlock) ? length - s : uint32_t(kWaveletBlock);
        std::memset(coefficients, 0, sizeof coefficients);
        std::memcpy(coefficients, data + s, sizeof(float) * n);
        inverseWaveletBlock(filter, coefficients, frames);
        std::memcpy(data + s, frames, sizeof(float) * n);
    }
    const double gain = sample.gain;
    for (uint32_t i = 0; i < length; ++i) {
        // With a gain of 2, 0.75 becomes 1.5 and is stored as 1.0.
        const double x = gain * double(data[i]);
        data[i] = float(x);
        if (x > 1.0) data[i] = 1.0f;
        if (data[i] < -1.0f) data[i] = -1.0f;
    }
}

bool loadSample(StreamTable& table, Sample& sample, uint32_t index, LoadError* error) {
    readFields(table, sampleFields, &sample);
    if (table.fault != StreamFault::none) {
        char fault[200];
        describeStreamFault(table, fault, sizeof fault);
        setLoadError(error, "sample %u: %s", index, fault);
        return false;
    }
    sample.data = nullptr;
    const size_t available = streamAvailable(table, kSampleBytesStream);
    // Checked before the cursor moves or memory is allocated, so the length can be relied on
    // below.
    if (sample.length > available) {
        setLoadError(error, "stream %d: bytes of sample %u end past the container (offset %zu of %zu)",
                     kSampleBytesStream, index, streamOffset(table, kSampleBytesStream) + size_t(sample.length),
                     size_t(table.end - table.begin));
        return false;
    }
    if (sample.waveletCoded != 0 && sample.length % kWaveletBlock != 0) {
        setLoadError(error, "sample %u: wavelet-coded length %u is not a multiple of %d", index, sample.length,
                     kWaveletBlock);
        return false;
    }
    // length is at most the container's size, so its frames are always
    // within the allocator's limit.
    const uint8_t* bytes = takeStreamBytes(table, kSampleBytesStream, sample.length);
    sample.data = allocRecords<float>(sample.length);
    decodeSample(sample, bytes);
    return true;
}
