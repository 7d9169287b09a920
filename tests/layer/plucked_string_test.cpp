/*
 * Checks the plucked string, a loop of table entries that is smoothed as it is played. A step
 * moves the position on, outputs the entry after it, and blends that successor into the current
 * entry with a randomly drawn weight. The fixture fills the noise table and zeroes the string
 * before each test, so tests set only the fields they need.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "support.h"
#include "synth/layer/plucked_string.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"

namespace {

struct StringFixture : ::testing::Test {
    PluckedString string;
    void SetUp() override {
        testRandom.state = 1;
        // Filling the table uses up kNoiseTableSize draws from state 1, which later draw counts
        // have to include or avoid by saving the state first.
        buildNoiseTable(testNoise, testRandom);
        std::memset(&string, 0, sizeof string);
    }
};

TEST_F(StringFixture, RestartCopiesTheNoise) {
    // Starts away from 0 so that the rewind can be seen.
    string.position = 17;
    restartString(string, testNoise);
    EXPECT_EQ(string.position, 0u);
    EXPECT_EQ(std::memcmp(string.table, testNoise.values, sizeof string.table), 0);
}

TEST_F(StringFixture, FirstStepOfAFreshCopy) {
    restartString(string, testNoise);
    string.targetPeriod = 168.5f;
    const float first = string.table[0];
    const uint32_t before = testRandom.state;
    stepString(string, testRandom);
    // period 0: the loop is entry 0 alone.
    EXPECT_EQ(string.output, first);
    EXPECT_EQ(string.position, 0u);
    // The entry is blended with itself, so only rounding can change it.
    EXPECT_NEAR(string.table[0], first, 1e-6f);
    EXPECT_EQ(string.table[1], testNoise.values[1]);
    EXPECT_EQ(drawsSince(before), 1);
    // The loop length takes the target at the end of the step.
    EXPECT_EQ(string.period, 168.5f);
    stepString(string, testRandom);
    EXPECT_EQ(string.position, 1u);
    EXPECT_EQ(string.output, testNoise.values[2]);
}

TEST_F(StringFixture, HalfDampingAveragesNeighbours) {
    const float values[4] = {1.0f, -1.0f, 0.5f, 0.25f};
    std::memcpy(string.table, values, sizeof values);
    string.period = 4.0f;
    string.targetPeriod = 4.0f;
    // At 0.5 the range for the weight, damping to 1 - damping, shrinks to a single value. The
    // results are then exact, though each step still makes its draw.
    string.damping = 0.5f;
    string.position = 3;  // the next step updates entry 0
    struct Step {
        float output;
        uint32_t position;
        float entry;
    };
    const Step steps[] = {
        {-1.0f, 0, 0.0f},      // (1 + -1) / 2
        {0.5f, 1, -0.25f},     // (-1 + 0.5) / 2
        {0.25f, 2, 0.375f},    // (0.5 + 0.25) / 2
        {0.0f, 3, 0.125f},     // (0.25 + new entry 0) / 2
        {-0.25f, 0, -0.125f},  // second lap
    };
    for (const Step& s : steps) {
        stepString(string, testRandom);
        EXPECT_EQ(string.output, s.output);
        EXPECT_EQ(string.position, s.position);
        EXPECT_EQ(string.table[s.position], s.entry);
    }
    EXPECT_EQ(drawsSince(1), kNoiseTableSize + 5);
}

// The drawn weight r applies to the entry's own old value and 1 - r to its successor. With damping
// 0.2 the new entry must therefore land between 0.2 and 0.8.
TEST_F(StringFixture, WeightStaysWithinTheDamping) {
    for (float damping : {0.0f, 0.2f}) {
        SCOPED_TRACE(damping);
        string.period = 2.0f;
        string.targetPeriod = 2.0f;
        string.damping = damping;
        for (int i = 0; i < 200; ++i) {
            // Both entries are set again on each pass because the step overwrites entry 0.
            string.table[0] = 0.0f;
            string.table[1] = 1.0f;
            string.position = 1;  // updates entry 0 from entry 1
            const uint32_t state = testRandom.state;
            const float r = randomRange(testRandom, damping, 1.0f - damping);
            testRandom.state = state;  // the step makes the same draw
            stepString(string, testRandom);
            // table[0] = (1 - r) x 1 + r x 0
            EXPECT_EQ(string.table[0], 1.0f - r);
            ASSERT_GE(string.table[0], damping - 1e-6f);
            ASSERT_LE(string.table[0], 1.0f - damping + 1e-6f);
        }
    }
}

TEST_F(StringFixture, LongPeriodUsesTheWholeTable) {
    restartString(string, testNoise);
    string.period = 5394.0f;  // note 0: far longer than the table
    // The period takes the target at the end of a step, so the target must match or the second
    // step would run with another loop length.
    string.targetPeriod = 5394.0f;
    string.position = 2046;
    stepString(string, testRandom);
    EXPECT_EQ(string.position, 2047u);
    EXPECT_EQ(string.output, testNoise.values[0]);  // the successor wraps to entry 0
    stepString(string, testRandom);
    EXPECT_EQ(string.position, 0u);
}

// A position beyond the new loop end goes straight to 0 on the next step, not to 100 modulo 3.
TEST_F(StringFixture, ShorterPeriodBringsThePositionBack) {
    restartString(string, testNoise);
    string.period = 3.9f;  // truncates to 3
    string.targetPeriod = 3.9f;
    string.position = 100;  // left over from a longer loop
    stepString(string, testRandom);
    EXPECT_EQ(string.position, 0u);
    EXPECT_EQ(string.output, testNoise.values[1]);
    stepString(string, testRandom);
    stepString(string, testRandom);
    EXPECT_EQ(string.position, 2u);
    // Compared with the table, not the noise, because the first step already rewrote entry 0.
    EXPECT_EQ(string.output, string.table[0]);
}

}  // namespace
