// The Sample encoders: the forward wavelet transform against the player's
// inverse, and the coded Samples' errors against the bounds the encoders
// state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "song/sample.h"
#include "songlib/sample_coding.h"

namespace {

// The engine is seeded anew on every call, so the noise is the same each time it is asked for. A
// kind that matches no line stays all zeros. The square holds -0.99 for frames 0 to 49, 0.99 for
// 50 to 99 and so on; "quiet" peaks at 0.001, well below half a PCM step (1/254, about 0.0039).
std::vector<float> makeSignal(const std::string& kind, size_t frames) {
    std::mt19937 engine(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> out(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i);
        if (kind == "sine") out[i] = float(0.8 * std::sin(t * 0.0313));
        if (kind == "noise") out[i] = noise(engine);
        if (kind == "click") out[i] = float(std::exp(-t / 90.0) * std::sin(t * 0.9) * (i > 5 ? 1.0 : 0.0));
        if (kind == "square") out[i] = (i / 50) % 2 ? 0.99f : -0.99f;
        if (kind == "quiet") out[i] = float(1e-3 * std::sin(t * 0.2));
    }
    return out;
}

TEST(WaveletEncoder, TheDecodersInverseUndoesTheForwardTransformAndViceVersa) {
    WaveletFilter filter;
    setupWaveletFilter(filter);
    // Frames -> coefficients -> frames.
    for (const char* kind : {"sine", "noise", "click", "square"}) {
        const std::vector<float> frames = makeSignal(kind, kWaveletBlock);
        double coefficients[kWaveletBlock];
        forwardWaveletBlock(frames.data(), coefficients);
        float asFloat[kWaveletBlock];
        double energyIn = 0, energyOut = 0;
        for (int i = 0; i < kWaveletBlock; ++i) {
            // The inverse takes single precision, so the coefficients are narrowed on the way
            // back, while the energy is summed from the doubles. The tolerance of 2e-6 leaves room
            // for that rounding.
            asFloat[i] = float(coefficients[i]);
            energyIn += double(frames[i]) * frames[i];
            energyOut += coefficients[i] * coefficients[i];
        }
        // Orthonormal up to the single-precision rounding of the taps.
        EXPECT_NEAR(energyOut, energyIn, 2e-6 * energyIn) << kind << ": the transform keeps the energy";
        float back[kWaveletBlock];
        inverseWaveletBlock(filter, asFloat, back);
        for (int i = 0; i < kWaveletBlock; ++i) ASSERT_NEAR(back[i], frames[i], 2e-6) << kind << " frame " << i;
    }
    // Each coefficient alone -> frames -> the same coefficient alone.
    for (int k : {0, 1, 2, 3, 5, 17, 64, 128, 200, 255}) {
        // This is the opposite order, inverse first. A single 1 goes in, so energy that leaks into
        // a neighbour shows up as a nonzero entry where 0 is expected.
        float unit[kWaveletBlock] = {};
        unit[k] = 1.0f;
        float frames[kWaveletBlock];
        inverseWaveletBlock(filter, unit, frames);
        double coefficients[kWaveletBlock];
        forwardWaveletBlock(frames, coefficients);
        for (int i = 0; i < kWaveletBlock; ++i) {
            ASSERT_NEAR(coefficients[i], i == k ? 1.0 : 0.0, 2e-6) << "coefficient " << k << ", entry " << i;
        }
    }
}

TEST(WaveletEncoder, CodedSamplesStayWithinTheStatedError) {
    for (const char* kind : {"sine", "noise", "click", "square", "quiet"}) {
        // One whole block, a length that needs padding (1000 frames take at least 1024 bytes) and
        // sixteen whole blocks.
        for (size_t length : {size_t(256), size_t(1000), size_t(4096)}) {
            const std::vector<float> frames = makeSignal(kind, length);
            const CodedSample coded = encodeWavelet(frames, 0.0f);
            const std::string what = std::string(kind) + ", " + std::to_string(length) + " frames";
            ASSERT_EQ(coded.waveletCoded, 1u) << what;
            ASSERT_EQ(coded.bytes.size() % kWaveletBlock, 0u) << what;
            ASSERT_GE(coded.bytes.size(), length) << what;
            // The chosen gain makes the largest coefficient use the byte range.
            int largest = 0;
            // The bytes hold signed values: 0x81 is -127, not 129, hence the cast to int8_t before
            // the absolute value.
            for (uint8_t b : coded.bytes) largest = std::max(largest, std::abs(int(int8_t(b))));
            EXPECT_EQ(largest, 127) << what;

            std::vector<float> decoded;
            decodeCodedSample(coded, decoded);
            ASSERT_EQ(decoded.size(), coded.bytes.size()) << what;
            // Half a quantizing step: the bytes divide the gain into 127 steps, so a coefficient
            // is off by at most gain / 254. The transform keeps energy, so the root mean square
            // error of a block of frames has the same bound. A gain of 2.54 allows 0.01.
            const double bound = double(coded.gain) / 254.0 + 1e-6;
            for (size_t start = 0; start < decoded.size(); start += kWaveletBlock) {
                double squares = 0;
                for (size_t i = start; i < start + kWaveletBlock; ++i) {
                    // Past the end of the signal the padding is measured against zero. With 1000
                    // frames, the block that starts at 768 compares frames 1000 to 1023 with
                    // silence.
                    const double x = i < length ? frames[i] : 0.0;
                    squares += (decoded[i] - x) * (decoded[i] - x);
                }
                // The bound holds for the block as a whole; a single frame may be further off,
                // since the inverse spreads a coefficient's error over several frames.
                EXPECT_LE(std::sqrt(squares / kWaveletBlock), bound) << what << ", block at " << start;
            }
            EXPECT_EQ(coded.snrDb, signalToNoise(frames, decoded)) << what;
            EXPECT_GT(coded.snrDb, 20.0) << what;
        }
    }
}

TEST(WaveletEncoder, PcmFramesStayWithinHalfAStep) {
    for (const char* kind : {"sine", "noise", "click", "square"}) {
        const std::vector<float> frames = makeSignal(kind, 700);
        const CodedSample coded = encodePcm(frames);
        ASSERT_EQ(coded.waveletCoded, 0u);
        ASSERT_EQ(coded.bytes.size(), frames.size());
        std::vector<float> decoded;
        decodeCodedSample(coded, decoded);
        for (size_t i = 0; i < frames.size(); ++i) {
            // PCM has no transform to spread errors, so the bound holds frame by frame. Values up
            // to 1 in 127 steps are off by at most 1/254. The 700 frames also show that PCM is not
            // padded to a whole block.
            ASSERT_LE(std::fabs(decoded[i] - frames[i]), 1.0 / 254.0 + 1e-6) << kind << " frame " << i;
        }
        EXPECT_EQ(coded.snrDb, signalToNoise(frames, decoded)) << kind;
    }
}

TEST(WaveletEncoder, SilenceAndAGivenGain) {
    const std::vector<float> silence(300, 0.0f);
    const CodedSample quiet = encodeWavelet(silence, 0.0f);
    // 300 frames are padded to two blocks of 256. Silence has no largest coefficient to take a
    // gain from, and its error is zero, so the ratio has to come out infinite and not as a NaN.
    EXPECT_EQ(quiet.bytes.size(), 512u);
    EXPECT_TRUE(std::all_of(quiet.bytes.begin(), quiet.bytes.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::isinf(quiet.snrDb));
    // A gain given by hand is stored as given; coefficients beyond it are
    // limited to the byte range.
    const std::vector<float> loud = makeSignal("square", 256);
    const CodedSample coded = encodeWavelet(loud, 0.5f);
    EXPECT_EQ(coded.gain, 0.5f);
    // The range is symmetric, -127 to 127, so -128 must not appear even where a coefficient was
    // limited.
    for (uint8_t b : coded.bytes) EXPECT_NE(int8_t(b), -128);
}

}  // namespace
