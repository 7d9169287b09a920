/*
 * Drives the oscillator one step at a time and pins down the output of each waveform code, when
 * the phase wraps, and how many random numbers that consumes. Most tests build an oscillator
 * through restarted(), advance it with run() or single steps, then read its fields. They share the
 * global testRandom, so its state has to be set to 1 before the first step wherever drawsSince(1)
 * is checked afterwards.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support.h"
#include "synth/layer/oscillator.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"

namespace {

// The reset gives the fields known values before mode and rate are set; the restart that follows
// leaves both of those in place. Fields such as rateOffset or pulseWidth are set by the caller
// afterwards.
Oscillator restarted(int32_t mode, float rate) {
    Oscillator osc;
    resetOscillator(osc);
    osc.mode = Waveform(mode);  // the code as a song stores it
    osc.rate = rate;
    restartOscillator(osc);
    return osc;
}

// Works on the caller's oscillator, so a second call carries on from the phase where the first one
// stopped.
std::vector<float> run(Oscillator& osc, int steps) {
    std::vector<float> out;
    for (int i = 0; i < steps; ++i) {
        stepOscillator(osc, testRandom);
        out.push_back(osc.output);
    }
    return out;
}

struct SequenceCase {
    const char* name;
    int32_t mode;
    float rate;
    // Its length also sets how many steps are run.
    std::vector<float> expected;
    // Zero demands exact values, which works because multiples of 0.25 are exact in binary; only
    // the square needs slack.
    float tolerance;
};

// The output comes from the phase before the step advances it, so the triangle opens at 1 and the
// sawtooth at -1. The wrap after four steps flips the polarity, making a full triangle eight steps
// long. The square closes 95% of the gap to its polarity per step: 0.95, 0.9975, and after the
// flip about -1 + 2 x 0.05 = -0.9. The falling ramp loses the rate each step and runs on below -1.
TEST(Oscillator, WaveformSequencesFromRestart) {
    const SequenceCase cases[] = {
        {"triangle", 0, 0.25f, {1, 0.5f, 0, -0.5f, -1, -0.5f, 0, 0.5f, 1, 0.5f, 0, -0.5f}, 0.0f},
        {"sawtooth", 2, 0.25f, {-1, -0.75f, -0.5f, -0.25f, 0, 0.25f, 0.5f, 0.75f, -1, -0.75f}, 0.0f},
        {"square", 1, 0.25f, {0.95f, 0.9975f, 0.999875f, 0.99999374f, -0.9f}, 1e-5f},
        {"falling ramp", 7, 0.25f, {-0.25f, -0.5f, -0.75f, -1.0f, -1.25f, -1.5f}, 0.0f},
        {"interpolated random, first cycle", 3, 0.25f, {0, 0, 0, 0}, 0.0f},
        {"no waveform 5", 5, 0.25f, {0, 0, 0, 0, 0, 0}, 0.0f},
        {"no waveform 6", 6, 0.25f, {0, 0, 0, 0, 0, 0}, 0.0f},
        {"no waveform 99", 99, 0.25f, {0, 0, 0, 0, 0, 0}, 0.0f},
        {"no waveform -1", -1, 0.25f, {0, 0, 0, 0, 0, 0}, 0.0f},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        testRandom.state = 1;
        Oscillator osc = restarted(c.mode, c.rate);
        const std::vector<float> out = run(osc, int(c.expected.size()));
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_NEAR(out[i], c.expected[i], c.tolerance) << "step " << i;
        }
    }
}

TEST(Oscillator, EveryModeDrawsOncePerWrap) {
    // rate 0.25 wraps at steps 4 and 8: two draws whatever the waveform.
    for (int32_t mode : {0, 1, 2, 3, 4, 5, 6, 7, 42}) {
        SCOPED_TRACE(mode);
        testRandom.state = 1;
        Oscillator osc = restarted(mode, 0.25f);
        run(osc, 9);
        EXPECT_EQ(drawsSince(1), 2);
        // Two wraps flip the polarity twice, back to where it started.
        EXPECT_EQ(osc.polarity, 1.0f);
        EXPECT_EQ(osc.phase, 0.25f);
    }
}

// With a rate above 1 the phase is still above 1 after the subtraction, yet a step may flip the
// polarity and draw only once.
TEST(Oscillator, FastRateWrapsOncePerStep) {
    testRandom.state = 1;
    Oscillator osc = restarted(0, 1.5f);
    float polarity = osc.polarity;
    for (int i = 1; i <= 6; ++i) {
        stepOscillator(osc, testRandom);
        EXPECT_EQ(osc.polarity, -polarity) << i;
        polarity = osc.polarity;
        EXPECT_EQ(drawsSince(1), i);
    }
    // One subtraction per step: the phase climbs by 0.5 each time.
    EXPECT_EQ(osc.phase, 3.0f);
}

TEST(Oscillator, NegativeIncrementFallsWithoutWrapping) {
    testRandom.state = 1;
    Oscillator osc = restarted(2, 0.1f);
    // The increment becomes 0.1 - 0.3 = -0.2, so five steps take the phase to about -1. Falling
    // below zero must not count as a wrap.
    osc.rateOffset = -0.3f;
    run(osc, 5);
    EXPECT_LT(osc.phase, -0.99f);
    EXPECT_EQ(osc.polarity, 1.0f);
    EXPECT_EQ(drawsSince(1), 0);
}

// The ramp falls by the bare rate of 0.25, while the phase moves by rate plus offset, 0.75, and so
// wraps and draws on its own schedule.
TEST(Oscillator, RateOffsetMovesThePhaseButNotTheRamp) {
    testRandom.state = 1;
    Oscillator ramp = restarted(7, 0.25f);
    ramp.rateOffset = 0.5f;
    const std::vector<float> out = run(ramp, 3);
    EXPECT_EQ(out, (std::vector<float>{-0.25f, -0.5f, -0.75f}));
    EXPECT_EQ(drawsSince(1), 2);  // phase 0.75, 1.5 -> wrap, 1.25 -> wrap
}

TEST(Oscillator, InterpolatedRandomFollowsItsDraws) {
    testRandom.state = 1;
    Oscillator osc = restarted(3, 0.25f);
    run(osc, 4);  // the wrap at step 4 draws the first target
    // Replays the seed to learn the two values the oscillator should draw, then puts the generator
    // back one draw in, so the wrap in the next run yields the second value.
    testRandom.state = 1;
    const float first = randomRange(testRandom, -1.0f, 1.0f);
    const float second = randomRange(testRandom, -1.0f, 1.0f);
    testRandom.state = 1;
    nextRandom(testRandom);  // the live generator has made one draw
    EXPECT_EQ(osc.randomFrom, 0.0f);
    EXPECT_EQ(osc.randomTo, first);
    // Second cycle: from 0 towards the first target.
    const std::vector<float> out = run(osc, 5);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[2], 0.5f * first);
    // The wrap at the fourth of these five steps moves the old target into randomFrom and draws a
    // new one.
    EXPECT_EQ(osc.randomFrom, first);
    EXPECT_EQ(osc.randomTo, second);
    EXPECT_EQ(out[4], first);  // start of the third cycle
}

TEST(Oscillator, PulseStartsAtZeroThenTakesThePolarity) {
    testRandom.state = 1;
    Oscillator osc = restarted(4, 0.25f);
    osc.pulseWidth = 0.5f;
    stepOscillator(osc, testRandom);
    EXPECT_EQ(osc.output, 0.0f);
    EXPECT_EQ(osc.pulse, 0.0f);  // phase 0.25 has not passed the width
    stepOscillator(osc, testRandom);
    EXPECT_EQ(osc.pulse, 0.0f);  // phase 0.5 is not past 0.5
    stepOscillator(osc, testRandom);
    EXPECT_EQ(osc.pulse, 1.0f);
}

// The expected share is (1 + width) / 2, so 0.2 gives 0.6, and a negative width counts as 0.
TEST(Oscillator, PulseDutyCycle) {
    struct Case {
        float width;
        float share;
    };
    const Case cases[] = {{0.5f, 0.75f}, {0.0f, 0.5f}, {-0.3f, 0.5f}, {0.2f, 0.6f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        testRandom.state = 1;
        // 1024 steps per cycle, exact in binary.
        Oscillator osc = restarted(4, 1.0f / 1024.0f);
        osc.pulseWidth = c.width;
        run(osc, 2100);  // settle past the first wraps
        int high = 0;
        for (int i = 0; i < 4096; ++i) {  // two two-cycle periods
            stepOscillator(osc, testRandom);
            if (osc.pulse > 0.0f) ++high;
        }
        // The tolerance of 0.002 allows about 8 of the 4096 steps to fall on the other side of an
        // edge.
        EXPECT_NEAR(high / 4096.0, c.share, 0.002);
    }
}

TEST(Oscillator, ZeroRateFreezes) {
    struct Case {
        int32_t mode;
        float expected;
    };
    // From a state in the second (negative) half: phase 0.3, polarity -1,
    // pulse -1, random values 0.2 -> 0.6.
    const Case cases[] = {{0, -0.4f}, {1, -1.0f}, {2, 0.3f}, {3, 0.32f}, {4, -1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        testRandom.state = 1;
        Oscillator osc = restarted(c.mode, 0.0f);
        osc.phase = 0.3f;
        osc.polarity = -1.0f;
        osc.pulse = -1.0f;
        osc.randomFrom = 0.2f;
        osc.randomTo = 0.6f;
        // The phase stands still, so 300 steps only give the square time to settle at its polarity
        // of -1. The interpolated value stays at 0.2 + 0.4 x 0.3 = 0.32.
        run(osc, 300);
        EXPECT_NEAR(osc.output, c.expected, 1e-6f);
        EXPECT_EQ(osc.phase, 0.3f);
        EXPECT_EQ(drawsSince(1), 0);
    }
}

TEST(Oscillator, RestartKeepsRandomAndPulseState) {
    Oscillator osc;
    resetOscillator(osc);
    EXPECT_EQ(osc.polarity, 1.0f);
    // Each field gets a value that a restart would visibly disturb if it cleared too much. Only
    // phase, output and polarity may go back to their starting values.
    osc.rate = 0.3f;
    osc.mode = Waveform::Pulse;
    osc.pulseWidth = 0.1f;
    osc.rateOffset = 0.01f;
    osc.phase = 0.7f;
    osc.output = 0.4f;
    osc.polarity = -1.0f;
    osc.randomFrom = 0.25f;
    osc.randomTo = -0.5f;
    osc.pulse = -1.0f;
    restartOscillator(osc);
    EXPECT_EQ(osc.phase, 0.0f);
    EXPECT_EQ(osc.output, 0.0f);
    EXPECT_EQ(osc.polarity, 1.0f);
    EXPECT_EQ(osc.randomFrom, 0.25f);
    EXPECT_EQ(osc.randomTo, -0.5f);
    EXPECT_EQ(osc.pulse, -1.0f);
    EXPECT_EQ(osc.rate, 0.3f);
    EXPECT_EQ(osc.rateOffset, 0.01f);
    EXPECT_EQ(osc.mode, Waveform::Pulse);
    EXPECT_EQ(osc.pulseWidth, 0.1f);
}

}  // namespace
