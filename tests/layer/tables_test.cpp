/*
 * Pins the pitch table, the random generator and the noise table to known values. The generator is
 * the shared testRandom, so the tests that draw from it seed its state first, and the noise
 * table's contents follow from that state. Exact comparisons are used where the same bits are
 * expected, tolerances where float rounding may enter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "support.h"
#include "synth/layer/layer.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"

namespace {

TEST(PitchTable, ReferenceEntries) {
    preparePitchTable();
    EXPECT_EQ(pitchTable()[0], 8.1758f);
    struct Case {
        int note;
        float hz;
    };
    const Case cases[] = {{12, 16.3516f}, {60, 261.6263f}, {69, 440.0015f}, {127, 12543.93f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        // The tolerance scales with the frequency: at note 69 it is about 0.0009 Hz, tight enough
        // to tell 440.0015 from 440.
        EXPECT_NEAR(pitchTable()[c.note], c.hz, c.hz * 2e-6f);
    }
    // The multiplier is not exactly a semitone: A4 lands above 440.
    EXPECT_GT(pitchTable()[69], 440.001f);
}

// Each test runs in a process of its own: nothing but the reset has
// prepared the table here.
TEST(PitchTable, ALayerResetPreparesIt) {
    auto layer = std::make_unique<Layer>();
    resetLayer(*layer);
    EXPECT_EQ(pitchTable()[0], 8.1758f);
    EXPECT_NEAR(pitchTable()[127], 12543.93f, 0.03f);
}

TEST(PitchTable, RisesBySemitones) {
    preparePitchTable();
    for (int i = 1; i < kPitchTableSize; ++i) {
        EXPECT_NEAR(pitchTable()[i] / pitchTable()[i - 1], 1.0594631f, 1e-6f) << i;
    }
}

TEST(RandomGenerator, FirstValuesFromStartState) {
    testRandom.state = 1;
    // From state 1 the first step gives 214013 + 2531011 = 2745024, and its bits from 16 up are
    // 41.
    const uint32_t expected[] = {41, 18467, 6334, 26500, 19169};
    for (uint32_t e : expected) EXPECT_EQ(nextRandom(testRandom), e);
}

TEST(RandomGenerator, RangeEnds) {
    // States whose next draw is 0 and 32767.
    const uint32_t drawsZero = 2708534849u;
    const uint32_t drawsMax = 4028364353u;
    struct Case {
        uint32_t state;
        float a, b, expected, tolerance;
    };
    // A draw of 0 must give the first bound exactly, and the largest draw the second within
    // rounding. The bounds may also fall, as from 0.7 to 0.3.
    const Case cases[] = {
        {drawsZero, -1.0f, 1.0f, -1.0f, 0.0f}, {drawsZero, 0.7f, 0.3f, 0.7f, 0.0f},
        {drawsMax, -1.0f, 1.0f, 1.0f, 1e-6f},  {drawsMax, 0.7f, 0.3f, 0.3f, 1e-6f},
        {drawsMax, 0.0f, 1.0f, 1.0f, 1e-6f},
    };
    for (const Case& c : cases) {
        testRandom.state = c.state;
        EXPECT_NEAR(randomRange(testRandom, c.a, c.b), c.expected, c.tolerance) << c.a << " to " << c.b;
    }
}

TEST(RandomGenerator, RangeOfFirstDraw) {
    testRandom.state = 1;
    // 41 / 32767 of the way from 2 to -2.
    EXPECT_NEAR(randomRange(testRandom, 2.0f, -2.0f), 2.0f - 4.0f * 41.0f / 32767.0f, 1e-6f);
}

TEST(NoiseTable, MostlyFullScaleAndTakesOneDrawPerEntry) {
    testRandom.state = 1;
    buildNoiseTable(testNoise, testRandom);
    // Has to come before any further draw, as it counts the steps from seed 1 to the live state.
    EXPECT_EQ(drawsSince(1), kNoiseTableSize);
    int fullScale = 0;
    for (float v : testNoise.values) {
        ASSERT_GE(v, -1.0f);
        ASSERT_LE(v, 1.0f);
        if (v == 1.0f || v == -1.0f) ++fullScale;
    }
    // About a tenth of the entries lie strictly between the two ends.
    EXPECT_NEAR(double(fullScale) / kNoiseTableSize, 0.9, 0.03);
    // Draws 41 and 18467 lie far from the middle: -1 and +1.
    EXPECT_EQ(testNoise.values[0], -1.0f);
    EXPECT_EQ(testNoise.values[1], 1.0f);
}

TEST(NoiseTable, DependsOnEarlierDraws) {
    testRandom.state = 1;
    buildNoiseTable(testNoise, testRandom);
    // A copy is needed because the second build overwrites testNoise.
    float first[kNoiseTableSize];
    for (int i = 0; i < kNoiseTableSize; ++i) first[i] = testNoise.values[i];
    testRandom.state = 1;
    nextRandom(testRandom);
    buildNoiseTable(testNoise, testRandom);
    // One draw taken beforehand shifts the whole table by one: entry i now holds what entry i + 1
    // held. The new last entry has no counterpart in the copy, so the comparison stops at the one
    // before it.
    EXPECT_EQ(testNoise.values[0], first[1]);
    EXPECT_EQ(testNoise.values[kNoiseTableSize - 2], first[kNoiseTableSize - 1]);
}

}  // namespace
