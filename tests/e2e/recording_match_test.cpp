/*
 * Checks the correlation search against signals whose right answer is known by construction. noise
 * makes repeatable random signals and placed embeds one in silence at a chosen lead, so the
 * expected lag, correlation and window follow from the numbers in each test. Different seeds stand
 * for unrelated sound, and the same seed gives the same signal again.
 */
#include "recording_match.h"

#include <gtest/gtest.h>

#include <random>

namespace {

constexpr size_t kRate = 44100;

// Independent noise on both channels, the same for the same seed.
StereoSignal noise(size_t frames, unsigned seed, float level = 0.5f) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-level, level);
    StereoSignal signal;
    for (size_t i = 0; i < frames; ++i) {
        // Both channels draw in turn from one generator, so they differ from each other, which the
        // swapped-channel test depends on.
        signal.left.push_back(value(generator));
        signal.right.push_back(value(generator));
    }
    return signal;
}

// `lead` frames of silence, then the reference times gain, then `tail` of silence.
StereoSignal placed(const StereoSignal& reference, size_t lead, float gain, size_t tail) {
    StereoSignal signal;
    signal.left.assign(lead, 0.0f);
    signal.right.assign(lead, 0.0f);
    for (size_t i = 0; i < reference.frames(); ++i) {
        signal.left.push_back(reference.left[i] * gain);
        signal.right.push_back(reference.right[i] * gain);
    }
    signal.left.resize(signal.left.size() + tail, 0.0f);
    signal.right.resize(signal.right.size() + tail, 0.0f);
    return signal;
}

TEST(CrossCorrelate, EqualsTheDirectSumForEveryLag) {
    const StereoSignal a = noise(1500, 1);
    const StereoSignal b = noise(700, 2);
    // The last lag, 900, pairs b's frame 599 with a's frame 1499, the final one, so the sums reach
    // exactly to the end of a.
    const size_t span = 600, lags = 901;
    std::vector<double> out;
    crossCorrelate(a, b, span, lags, out);
    ASSERT_EQ(out.size(), lags);
    for (size_t k = 0; k < lags; ++k) {
        double direct = 0.0;
        for (size_t t = 0; t < span; ++t) {
            direct += double(a.left[t + k]) * b.left[t] + double(a.right[t + k]) * b.right[t];
        }
        ASSERT_NEAR(out[k], direct, 1e-9) << "lag " << k;
    }
}

// One placement of the reference in a recording, with the inclusive bounds its correlation must
// keep. When lagFound is false, the match must land on some lag other than lead.
struct PlacementCase {
    const char* name;
    size_t lead;
    float gain;
    float noiseLevel;  // independent noise added to the recording
    size_t maxLag;
    double minCorrelation, maxCorrelation;
    bool lagFound;
};

class Placement : public testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, FindsTheLagAndMeasuresTheMatch) {
    const PlacementCase& c = GetParam();
    const StereoSignal reference = noise(3 * kRate, 7);
    StereoSignal recording = placed(reference, c.lead, c.gain, kRate);
    if (c.noiseLevel > 0.0f) {
        // A seed other than the reference's keeps the added noise uncorrelated with it, so it
        // lowers the correlation without moving the peak.
        const StereoSignal extra = noise(recording.frames(), 99, c.noiseLevel);
        for (size_t i = 0; i < recording.frames(); ++i) {
            recording.left[i] += extra.left[i];
            recording.right[i] += extra.right[i];
        }
    }
    RecordingMatch match;
    ASSERT_TRUE(matchRecording(recording, reference, c.maxLag, match));
    // Compares two truth values, so a case with lagFound false fails if the lead is found after
    // all.
    EXPECT_EQ(match.lag == c.lead, c.lagFound) << "lag " << match.lag;
    EXPECT_GE(match.correlation, c.minCorrelation);
    EXPECT_LE(match.correlation, c.maxCorrelation);
}

// The lags cover both ends of the search: 0, and 88200, which equals maxLag and must still be
// found. In the last case the lead is 44110 against a maxLag of 44100; noise shifted by even ten
// frames no longer resembles itself, so the correlation stays near zero. The quieter case shows
// that the gain cancels out.
INSTANTIATE_TEST_SUITE_P(
    Cases, Placement,
    testing::Values(PlacementCase{"exact", 12345, 1.0f, 0.0f, 2 * kRate, 0.999999, 1.000001, true},
                    PlacementCase{"quieter", 30000, 0.25f, 0.0f, 2 * kRate, 0.999999, 1.000001, true},
                    PlacementCase{"at_no_lag", 0, 1.0f, 0.0f, 2 * kRate, 0.999999, 1.000001, true},
                    PlacementCase{"at_the_last_lag", 2 * kRate, 1.0f, 0.0f, 2 * kRate, 0.999999, 1.000001, true},
                    // Noise at half the signal's level: 1 / sqrt(1 + 0.25) = 0.894.
                    PlacementCase{"noisy", 5000, 1.0f, 0.25f, 2 * kRate, 0.88, 0.91, true},
                    // The song begins later than the search reaches.
                    PlacementCase{"beyond_the_search", kRate + 10, 1.0f, 0.0f, kRate, -0.1, 0.1, false}),
    [](const testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

TEST(MatchRecording, UnrelatedSoundDoesNotMatch) {
    const StereoSignal reference = noise(3 * kRate, 7);
    const StereoSignal recording = noise(5 * kRate, 8);
    RecordingMatch match;
    ASSERT_TRUE(matchRecording(recording, reference, 2 * kRate, match));
    // Chance correlation over 132300 stereo frames is around 0.002. The best of 88201 lags is
    // several times that, still well under the limit.
    EXPECT_LT(match.correlation, 0.05);
}

TEST(MatchRecording, SwappedChannelsDoNotMatch) {
    const StereoSignal reference = noise(3 * kRate, 7);
    StereoSignal recording = placed(reference, 1000, 1.0f, kRate);
    // The same sound is present at the right lag, but left is compared only with left and right
    // with right.
    std::swap(recording.left, recording.right);
    RecordingMatch match;
    ASSERT_TRUE(matchRecording(recording, reference, 2 * kRate, match));
    EXPECT_LT(match.correlation, 0.05);
}

TEST(MatchRecording, ADropoutShowsAsTheWorstWindow) {
    const StereoSignal reference = noise(4 * kRate, 7);
    StereoSignal recording = placed(reference, 2000, 1.0f, kRate);
    // Silences the third of the reference's four seconds, counted from the lead of 2000 frames.
    for (size_t i = 2000 + 2 * kRate; i < 2000 + 3 * kRate; ++i) {
        recording.left[i] = recording.right[i] = 0.0f;
    }
    RecordingMatch match;
    ASSERT_TRUE(matchRecording(recording, reference, kRate, match));
    EXPECT_EQ(match.frames, reference.frames());
    EXPECT_EQ(match.lag, 2000u);
    // Three quarters of the energy remain, both in the products and in the recording: 0.75 /
    // sqrt(1 * 0.75) = sqrt(0.75), about 0.866.
    EXPECT_NEAR(match.correlation, std::sqrt(0.75), 0.01);
    EXPECT_EQ(match.worstWindowStart, 2 * kRate);
    EXPECT_NEAR(match.worstWindow, 0.0, 1e-12);
}

TEST(MatchRecording, TheSpanShrinksToWhatTheRecordingHolds) {
    const StereoSignal reference = noise(10 * kRate, 7);
    const StereoSignal recording = placed(reference, 500, 1.0f, 0);
    RecordingMatch match;
    ASSERT_TRUE(matchRecording(recording, reference, 2 * kRate, match));
    // Without a tail the recording has 441500 frames; keeping 88200 for the search leaves a span
    // of 353300 of the reference's 441000.
    EXPECT_EQ(match.frames, recording.frames() - 2 * kRate);
    EXPECT_EQ(match.lag, 500u);
    EXPECT_NEAR(match.correlation, 1.0, 1e-6);
}

TEST(MatchRecording, NothingToCompare) {
    const StereoSignal sound = noise(3 * kRate, 7);
    StereoSignal silence;
    silence.left.assign(3 * kRate, 0.0f);
    silence.right.assign(3 * kRate, 0.0f);
    RecordingMatch match;
    EXPECT_FALSE(matchRecording(sound, silence, kRate, match)) << "silent reference";
    // A recording exactly as long as maxLag is refused too, as no frames would remain to compare.
    EXPECT_FALSE(matchRecording(sound, sound, 3 * kRate, match)) << "recording within the lag";
}

TEST(PeakLevel, CoversBothChannelsAndClampsTheEnd) {
    StereoSignal signal;
    signal.left = {0.1f, -0.2f, 0.0f};
    signal.right = {0.0f, 0.0f, -0.7f};
    // The end is exclusive: the -0.7 in frame 2 counts only in the next call, whose end of 100 is
    // clamped to 3. An empty range gives 0.
    EXPECT_FLOAT_EQ(peakLevel(signal, 0, 2), 0.2f);
    EXPECT_FLOAT_EQ(peakLevel(signal, 0, 100), 0.7f);
    EXPECT_FLOAT_EQ(peakLevel(signal, 3, 3), 0.0f);
}

}  // namespace
