// Sample decoding: the byte conversions, the Daubechies-4 filter and the
// inverse transform, gain and clamp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "song/sample.h"

namespace {

// Comparing bits tells 0.0 from -0.0, which a float comparison would not.
uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Decodes `bytes` as one Sample into fresh storage.
std::vector<float> decode(const std::vector<uint8_t>& bytes, bool coded, float gain = 1.0f) {
    // Decoding gives one frame per byte, for PCM and coded Samples alike.
    std::vector<float> data(bytes.size());
    Sample sample{uint32_t(bytes.size()), coded ? 1u : 0u, 8, gain, data.data()};
    decodeSample(sample, bytes.data());
    return data;
}

struct ByteCase {
    uint8_t byte;
    uint32_t coded;
    float expected;
};

class ByteConversion : public ::testing::TestWithParam<ByteCase> {};

TEST_P(ByteConversion, RoundsOnceToSinglePrecision) {
    const ByteCase c = GetParam();
    EXPECT_EQ(bitsOf(convertSampleByte(c.byte, c.coded)), bitsOf(c.expected))
        << int(c.byte) << " gives " << convertSampleByte(c.byte, c.coded);
}

// With s as the single-precision 1/127, a PCM byte gives byte * s - 1 and a coded one, read as
// signed, gives byte * s, so 0x81 is -127 and gives -1. For PCM 127 the exact product is 1 -
// 2^-28. Rounding it to single precision before the subtraction would give 1 and lose the small
// remainder.
INSTANTIATE_TEST_SUITE_P(Bytes, ByteConversion,
                         ::testing::Values(ByteCase{0, 0, -1.0f}, ByteCase{254, 0, 1.0f}, ByteCase{255, 0, 1.00787401f},
                                           ByteCase{127, 0, -0x1p-28f},  // -3.7252903e-9: not exactly 0
                                           ByteCase{0x81, 1, -1.0f}, ByteCase{0x00, 1, 0.0f}, ByteCase{0x7F, 1, 1.0f},
                                           ByteCase{0x80, 1, -1.00787401f},
                                           ByteCase{0x01, 1,
                                                    0.0078740157f}));  // the constant 1/127 itself, bits 0x3C010204

TEST(ByteConversion, TheScaleIsTheSinglePrecisionOneOver127) {
    EXPECT_EQ(bitsOf(convertSampleByte(1, 1)), 0x3C010204u);
}

TEST(PcmSamples, GetNeitherGainNorClamp) {
    // With the gain applied, byte 254 would give 0.25 instead of 1; with a clamp, byte 255 would
    // stop at 1.
    const std::vector<float> data = decode({0, 254, 255, 127}, false, 0.25f);
    EXPECT_EQ(data[0], -1.0f);
    EXPECT_EQ(data[1], 1.0f);
    EXPECT_EQ(data[2], 1.00787401f);
    EXPECT_EQ(data[3], -0x1p-28f);
}

TEST(WaveletFilter, Daubechies4Taps) {
    WaveletFilter filter;
    // Fills the floats with NaN and the integers with -1, so a member that the setup leaves
    // unwritten, including the zero taps, fails its check.
    std::memset(&filter, 0xFF, sizeof filter);
    setupWaveletFilter(filter);
    const uint32_t expected[4] = {0x3EF746EA, 0x3F5625EE, 0x3E6585F8, 0xBE0483EE};
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(bitsOf(filter.approxTaps[j]), expected[j]) << j;
        EXPECT_EQ(bitsOf(filter.detailTaps[j]), expected[j]) << j;
    }
    for (int j = 4; j < kWaveletTaps; ++j) {
        EXPECT_EQ(filter.approxTaps[j], 0.0f);
        EXPECT_EQ(filter.detailTaps[j], 0.0f);
    }
    EXPECT_EQ(filter.approxTapCount, 4);
    EXPECT_EQ(filter.detailTapCount, 4);
    EXPECT_EQ(filter.approxOffset, 1);
    EXPECT_EQ(filter.detailOffset, 1);
    EXPECT_EQ(filter.detailSign, 1);
}

TEST(InverseWavelet, TheLevel1DetailGivesHalvesOfOppositeSign) {
    WaveletFilter filter;
    setupWaveletFilter(filter);
    float c[256] = {};
    // c[1] is the coarsest detail coefficient. It adds a wave with a mean of zero, so the outputs
    // sum to about 0.
    c[1] = 1.0f;
    float out[256];
    inverseWaveletBlock(filter, c, out);
    // The sums are kept in double so that adding up 256 floats brings in little rounding error of
    // its own.
    double firstHalf = 0, secondHalf = 0, sum = 0;
    for (int i = 0; i < 128; ++i) firstHalf += out[i];
    for (int i = 128; i < 256; ++i) secondHalf += out[i];
    for (float v : out) sum += v;
    EXPECT_LT(firstHalf * secondHalf, 0.0);  // opposite signs
    EXPECT_NEAR(sum, 0.0, 1e-5);
}

TEST(InverseWavelet, CoarsestCoefficientAloneGivesAConstant) {
    WaveletFilter filter;
    setupWaveletFilter(filter);
    float c[256] = {};
    c[0] = 1.0f;
    float out[256];
    inverseWaveletBlock(filter, c, out);
    // Going from 1 value to 256 takes eight doublings, each scaling a constant by 1/sqrt(2), which
    // gives 1/16 = 0.0625.
    for (int i = 0; i < 256; ++i) ASSERT_NEAR(out[i], 0.0625f, 1e-6f) << i;
}

TEST(InverseWavelet, CoefficientsAreOnlyRead) {
    WaveletFilter filter;
    setupWaveletFilter(filter);
    float c[256];
    // The values cycle through -3 to 3, so a write to the input is likely to change its bytes.
    for (int i = 0; i < 256; ++i) c[i] = float(i % 7) - 3.0f;
    float copy[256];
    std::memcpy(copy, c, sizeof c);
    float out[256];
    inverseWaveletBlock(filter, c, out);
    EXPECT_EQ(std::memcmp(c, copy, sizeof c), 0);
}

TEST(CodedSamples, GainMultipliesTheDecodedBlock) {
    std::vector<uint8_t> bytes(256, 0);
    bytes[0] = 0x7F;  // c[0] = 1.0
    const std::vector<float> data = decode(bytes, true, 2.0f);
    // The constant 0.0625 times the gain of 2; the tolerance is doubled along with it.
    for (int i = 0; i < 256; ++i) ASSERT_NEAR(data[i], 0.125f, 2e-6f) << i;
}

TEST(CodedSamples, BlocksAreIndependent) {
    std::vector<uint8_t> bytes(512, 0);
    // 37 is odd, so i * 37 modulo 256 takes each byte value once.
    for (int i = 0; i < 256; ++i) bytes[i] = uint8_t(i * 37);
    const std::vector<float> data = decode(bytes, true);
    // Exactly zero, with no tolerance: the filter must wrap within its own block and not pick up
    // values from the neighbouring one.
    for (int i = 256; i < 512; ++i) ASSERT_EQ(data[i], 0.0f) << i;
    // The first block is the same as when decoded alone.
    const std::vector<float> alone = decode(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 256), true);
    EXPECT_EQ(std::memcmp(data.data(), alone.data(), 256 * sizeof(float)), 0);
}

TEST(CodedSamples, GainBeyondFullScaleClampsToExactlyOne) {
    std::vector<uint8_t> bytes(256, 0);
    bytes[0] = 0x7F;  // +0.0625 everywhere ...
    bytes[1] = 0x7F;  // ... plus a square-ish wave of both signs
    // At this gain a decoded value of 0.01 already reaches full scale, so the constant part alone
    // would give 6.25. The low limit is reached where the wave outweighs the constant.
    const std::vector<float> data = decode(bytes, true, 100.0f);
    bool sawHigh = false, sawLow = false;
    for (float v : data) {
        EXPECT_LE(v, 1.0f);
        EXPECT_GE(v, -1.0f);
        sawHigh = sawHigh || v == 1.0f;
        sawLow = sawLow || v == -1.0f;
    }
    EXPECT_TRUE(sawHigh);
    EXPECT_TRUE(sawLow);
}

TEST(CodedSamples, APartialFinalBlockStaysInsideTheSample) {
    // Outside the format (the loader rejects it), but decoding must not write
    // past the Sample's frames.
    std::vector<uint8_t> bytes(300, 0);
    bytes[0] = 0x7F;
    bytes[256] = 0x7F;
    // The 64 extra frames are guards. Coded output is clamped to -1 to 1, so a decoded value
    // cannot be mistaken for 12345.
    std::vector<float> storage(300 + 64, 12345.0f);
    Sample sample{300, 1, 8, 1.0f, storage.data()};
    decodeSample(sample, bytes.data());
    for (size_t i = 300; i < storage.size(); ++i) ASSERT_EQ(storage[i], 12345.0f) << i;
    // The partial block decodes as if its missing coefficients were 0.
    for (int i = 256; i < 300; ++i) ASSERT_NEAR(storage[i], 0.0625f, 1e-6f) << i;
}

TEST(EmptySample, DecodesNothing) {
    // Both pointers are null, so a length of 0 has to end the decoding before either one is read
    // or written, even with the coded flag set.
    Sample sample{0, 1, 8, 1.0f, nullptr};
    decodeSample(sample, nullptr);
    EXPECT_EQ(sample.data, nullptr);
}

}  // namespace
