/*
 * Checks the coefficients setupVoiceFilter works out and the states stepVoiceFilter advances.
 * Setup leaves the states alone, so a fresh filter has to be zeroed before it; each step then sets
 * the frequency from its third argument and updates the states in place. The tests read the fields
 * directly, after a single step or after thousands.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "synth/layer/voice_filter.h"

namespace {

VoiceFilter filterWithDefaults() {
    VoiceFilter filter;
    std::memset(&filter, 0, sizeof filter);
    setupVoiceFilter(filter, 0.2f, 0.5f, 0.3f);
    return filter;
}

TEST(VoiceFilter, DefaultCoefficients) {
    const VoiceFilter filter = filterWithDefaults();
    // Damping does not fall in a straight line: between 0.325 at 0 and 0.01 at 1, a line would
    // give 0.262 at 0.2.
    EXPECT_NEAR(filter.damping, 0.27816f, 1e-5f);
    EXPECT_NEAR(filter.freqBase, 0.051421f, 1e-6f);
    EXPECT_NEAR(filter.freqTrack, 0.424214f, 1e-6f);
    EXPECT_NEAR(filter.knee, 0.125572f, 1e-6f);
}

TEST(VoiceFilter, DampingRange) {
    struct Case {
        float r;
        float damping;
    };
    const Case cases[] = {{0.0f, 0.325f}, {1.0f, 0.01f}};
    for (const Case& c : cases) {
        VoiceFilter filter;
        std::memset(&filter, 0, sizeof filter);
        setupVoiceFilter(filter, c.r, 0.0f, 0.0f);
        EXPECT_NEAR(filter.damping, c.damping, 1e-7f) << c.r;
        EXPECT_NEAR(filter.freqBase, 0.01f, 1e-9f);
        EXPECT_NEAR(filter.knee, 0.01f, 1e-9f);
    }
}

TEST(VoiceFilter, SetupLeavesStates) {
    VoiceFilter filter = filterWithDefaults();
    filter.low1 = 0.5f;
    filter.band2 = -0.25f;
    setupVoiceFilter(filter, 0.9f, 0.1f, 0.3f);
    EXPECT_EQ(filter.low1, 0.5f);
    EXPECT_EQ(filter.band2, -0.25f);
}

TEST(VoiceFilter, FirstStepFromSilence) {
    VoiceFilter filter = filterWithDefaults();
    stepVoiceFilter(filter, 0.0f, 1.0f);
    // With silent input and zeroed states, only the tiny constant 1e-20 is left in the first three
    // states.
    EXPECT_EQ(filter.low1, 1e-20f);
    EXPECT_EQ(filter.band1, 1e-20f);
    EXPECT_EQ(filter.high1, 1e-20f);
    EXPECT_GT(filter.low2, 0.0f);
    EXPECT_LT(filter.low2, 1e-19f);
    EXPECT_EQ(filter.freq, filter.freqTrack + filter.freqBase);
}

TEST(VoiceFilter, TrackingSetsTheFrequency) {
    VoiceFilter filter = filterWithDefaults();
    stepVoiceFilter(filter, 0.0f, 0.0f);
    EXPECT_EQ(filter.freq, filter.freqBase);
    stepVoiceFilter(filter, 0.0f, 0.5f);
    EXPECT_EQ(filter.freq, 0.5f * filter.freqTrack + filter.freqBase);
}

TEST(VoiceFilter, FeedbackBeyondTheKneeIsExpanded) {
    // damping 1 makes the feedback term equal to band1; knee 0.125.
    struct Case {
        float band1;
        float high1;
    };
    // Input and low1 are zero, so high1 is the feedback negated. For 0.2 the excess over the knee
    // is 0.075, doubled 0.15, squared 0.0225.
    const Case cases[] = {
        {0.125f, -0.125f},  // at the knee: unchanged
        {-0.125f, 0.125f},  // at minus the knee: unchanged
        {0.1f, -0.1f},      // inside: unchanged
        {0.625f, -1.625f},  // 0.625 + (2 x 0.5)^2
        {-0.625f, 1.625f},  // -0.625 - (2 x 0.5)^2
        {0.375f, -0.625f},  // 0.375 + (2 x 0.25)^2
        // The square and the sum are single-precision operations: 0.2 +
        // 0.0225 gives 0.222499996, where a square and sum in double rounded
        // once would give 0.222500011.
        {0.2f, -0.222499996f},
        {-0.2f, 0.222499996f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.band1);
        VoiceFilter filter = filterWithDefaults();
        // These must follow the setup inside filterWithDefaults, which would overwrite them.
        filter.damping = 1.0f;
        filter.knee = 0.125f;
        filter.band1 = c.band1;
        stepVoiceFilter(filter, 0.0f, 0.0f);
        // Next to values this large 1e-20 vanishes in single precision, so the sum equals c.high1.
        EXPECT_EQ(filter.high1, c.high1 + 1e-20f);
    }
}

TEST(VoiceFilter, LowPassPassesDirectCurrent) {
    VoiceFilter filter = filterWithDefaults();
    // Enough steps for the start-up swing to die away before the level is compared.
    for (int i = 0; i < 20000; ++i) stepVoiceFilter(filter, 0.5f, 1.0f);
    EXPECT_NEAR(filter.low1, 0.5f, 1e-4f);
    EXPECT_NEAR(filter.low2, 0.5f, 1e-4f);
}

TEST(VoiceFilter, StatesDoNotTurnDenormal) {
    VoiceFilter filter = filterWithDefaults();
    for (int i = 0; i < 1000; ++i) stepVoiceFilter(filter, 1.0f, 1.0f);
    for (int i = 0; i < 200000; ++i) stepVoiceFilter(filter, 0.0f, 1.0f);
    for (float v : {filter.high1, filter.band1, filter.low1, filter.high2, filter.band2, filter.low2}) {
        // The smallest normal float is about 1.18e-38; exact zero is allowed because it is not
        // denormal.
        EXPECT_TRUE(v == 0.0f || std::fabs(v) >= 1e-38f) << v;
    }
}

}  // namespace
