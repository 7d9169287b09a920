/*
 * Pins the numbers and state changes of setupEnvelope and stepEnvelope. Tests build an Envelope
 * through setup(), which can start it in a chosen state and level, then step it frame by frame and
 * check the level, the state and the returned flag. Attack and decay end by changing state; a
 * release ends by returning false while its state stays Release, so framesInState watches for
 * both.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "synth/layer/envelope.h"

namespace {

using State = EnvelopeState;

// Zeroes the struct first and sets state and level last, because setupEnvelope writes neither of
// those two.
Envelope setup(float attack, float decay, float sustain, float release, State state = State::Attack,
               float level = 0.0f) {
    Envelope env;
    std::memset(&env, 0, sizeof env);
    setupEnvelope(env, attack, decay, sustain, release);
    env.state = state;
    env.level = level;
    return env;
}

// Steps until the state changes (or the release ends); returns the frame count.
int framesInState(Envelope& env, int limit) {
    const State start = env.state;
    for (int n = 1; n <= limit; ++n) {
        const bool sounding = stepEnvelope(env);
        if (env.state != start || !sounding) return n;
    }
    // The limit was reached; -1 lies outside every range the callers expect, so a stuck phase
    // fails the test.
    return -1;
}

TEST(Envelope, DefaultFactors) {
    const Envelope env = setup(0.7f, 0.2f, 0.3f, 0.1f);
    EXPECT_NEAR(env.attackFactor, 1.0018735f, 2e-7f);
    EXPECT_NEAR(env.attackStep, 0.00012490f, 1e-8f);
    EXPECT_NEAR(env.decayFactor, 0.99992567f, 2e-8f);
    EXPECT_NEAR(env.releaseFactor, 0.99992824f, 2e-8f);
    EXPECT_EQ(env.sustainLevel, 0.3f);
}

// Settings can change in the middle of a phase: the second call must neither jump the level nor
// restart the envelope.
TEST(Envelope, SetupLeavesLevelAndState) {
    Envelope env = setup(0.7f, 0.2f, 0.3f, 0.1f, State::Release, 0.42f);
    setupEnvelope(env, 0.1f, 0.1f, 0.5f, 0.1f);
    EXPECT_EQ(env.level, 0.42f);
    EXPECT_EQ(env.state, State::Release);
}

// The lengths follow from the factors: a decay from 1 to 0.3 at 0.99992567 a frame takes
// ln(0.3)/ln(0.99992567), about 16200 frames. The phases run on one Envelope, so the release
// starts from the sustain level 0.3. End levels are compared exactly because a finished phase
// lands on its target.
TEST(Envelope, DefaultPhaseLengths) {
    Envelope env = setup(0.7f, 0.2f, 0.3f, 0.1f);
    const int attack = framesInState(env, 100000);
    EXPECT_NEAR(attack, 1480, 15);
    EXPECT_EQ(env.level, 1.0f);
    EXPECT_EQ(env.state, State::Decay);
    const int decay = framesInState(env, 100000);
    EXPECT_NEAR(decay, 16200, 100);
    EXPECT_EQ(env.level, 0.3f);
    EXPECT_EQ(env.state, State::Sustain);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(stepEnvelope(env));
    EXPECT_EQ(env.level, 0.3f);  // sustain holds, never leaves by itself
    EXPECT_EQ(env.state, State::Sustain);
    env.state = State::Release;
    const int release = framesInState(env, 100000);
    EXPECT_NEAR(release, 43300, 200);
    EXPECT_EQ(env.level, 0.0f);
}

TEST(Envelope, EdgeSettings) {
    struct Case {
        const char* name;
        float attack, decay, sustain, release;
        State state;
        float level;
        int steps;
        float expectedLevel;
        State expectedState;
        bool expectedResult;
    };
    const Case cases[] = {
        {"attack above 0.9 completes at once", 1.0f, 0.2f, 0.3f, 0.1f, State::Attack, 0.0f, 1, 1.0f, State::Decay,
         true},
        {"attack 0.91 completes at once", 0.91f, 0.2f, 0.3f, 0.1f, State::Attack, 0.0f, 1, 1.0f, State::Decay, true},
        {"attack 0.9 does not", 0.9f, 0.2f, 0.3f, 0.1f, State::Attack, 0.0f, 1, 0.000173f, State::Attack, true},
        {"attack 0 never rises", 0.0f, 0.2f, 0.3f, 0.1f, State::Attack, 0.0f, 5000, 0.0f, State::Attack, true},
        {"decay 0 holds full level", 1.0f, 0.0f, 0.5f, 0.1f, State::Decay, 1.0f, 5000, 1.0f, State::Decay, true},
        {"sustain above 1 ends the decay", 1.0f, 0.0f, 1.5f, 0.1f, State::Decay, 1.0f, 1, 1.5f, State::Sustain, true},
        {"sustain 1 ends the decay", 1.0f, 0.3f, 1.0f, 0.1f, State::Decay, 1.0f, 1, 1.0f, State::Sustain, true},
        {"sustain follows its level", 1.0f, 0.3f, 0.6f, 0.1f, State::Sustain, 0.2f, 1, 0.6f, State::Sustain, true},
        {"release step below the threshold", 0.7f, 0.2f, 0.3f, 0.1f, State::Release, 0.0001f, 1, 0.0f, State::Release,
         false},
        {"unknown state holds", 0.7f, 0.2f, 0.3f, 0.1f, State(7), 0.5f, 100, 0.5f, State(7), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Envelope env = setup(c.attack, c.decay, c.sustain, c.release, c.state, c.level);
        bool result = false;
        for (int i = 0; i < c.steps; ++i) result = stepEnvelope(env);
        EXPECT_NEAR(env.level, c.expectedLevel, 1e-6f);
        EXPECT_EQ(env.state, c.expectedState);
        EXPECT_EQ(result, c.expectedResult);
    }
}

// From level 0 the first step yields attackStep itself, hence the same 0.000173 as in the table of
// edge settings.
TEST(Envelope, AttackStepAtZeroPointNine) {
    const Envelope env = setup(0.9f, 0.2f, 0.3f, 0.1f);
    EXPECT_NEAR(env.attackStep, 0.000173f, 1e-6f);
    EXPECT_LT(env.attackStep, 1.0f);
}

TEST(Envelope, ReleaseZeroFallsByTheConstantStep) {
    Envelope env = setup(0.7f, 0.2f, 0.3f, 0.0f, State::Release, 1.0f);
    EXPECT_EQ(env.releaseFactor, 1.0f);
    stepEnvelope(env);
    EXPECT_EQ(env.level, 1.0f - 0.000001f);
    // The extra 1 counts the step taken above. The tolerance is wide because float rounding alters
    // the step: between 0.5 and 1, 0.000001 rounds to 17 units of 2^-24, about 1.3% more, so the
    // count falls short of a million.
    const int frames = framesInState(env, 2000000) + 1;
    EXPECT_NEAR(frames, 1000000, 30000);
}

TEST(Envelope, EndedReleaseStaysSilent) {
    Envelope env = setup(0.7f, 0.2f, 0.3f, 0.9f, State::Release, 0.01f);
    int frames = 0;
    while (stepEnvelope(env)) ASSERT_LT(++frames, 100000);
    // The state stays Release, so a caller that keeps stepping must go on getting false and a
    // level of exactly zero.
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(stepEnvelope(env));
        EXPECT_EQ(env.level, 0.0f);
        EXPECT_EQ(env.state, State::Release);
    }
    // Back into attack, it sounds again.
    env.state = State::Attack;
    EXPECT_TRUE(stepEnvelope(env));
    EXPECT_GT(env.level, 0.0f);
}

}  // namespace
