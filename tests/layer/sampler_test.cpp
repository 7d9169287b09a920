/*
 * Plays a ramp of numbered frames through a SamplePlayer, so that the output of a step tells which
 * frame it read. The helpers build a player in the order it needs (reset, fields, loop setup,
 * restart), collect the frames read and spell out expected runs. Whole read sequences come first,
 * then restarts, single wraps, the derived loop bounds, and players or positions with nothing to
 * read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "synth/layer/sampler.h"
#include "synth/layer/tables.h"

namespace {

// Frame i of the sample holds i + 1, so a read of 0 means "outside the sample".
struct Ramp {
    std::vector<float> frames;
    explicit Ramp(uint32_t length) : frames(length) {
        for (uint32_t i = 0; i < length; ++i) frames[i] = float(i + 1);
    }
};

// The player keeps a pointer into the ramp's vector, so the Ramp must outlive it.
SamplePlayer player(const Ramp& ramp, int32_t mode, uint32_t start, uint32_t end, float rate) {
    SamplePlayer p;
    resetSamplePlayer(p);
    p.sampleData = ramp.frames.data();
    p.sampleLength = uint32_t(ramp.frames.size());
    p.loopMode = mode;
    p.loopStart = start;
    p.loopEnd = end;
    p.rate = rate;
    // Derives loopHigh, loopJump and loopLow from the fields above, so it has to follow them.
    setupSampleLoop(p);
    restartSamplePlayer(p);
    return p;
}

// The frame indices read by `steps` steps; -1 for a read outside the sample.
std::vector<int> reads(SamplePlayer& p, int steps) {
    std::vector<int> out;
    for (int i = 0; i < steps; ++i) {
        stepSamplePlayer(p);
        out.push_back(int(p.output) - 1);
    }
    return out;
}

std::vector<int> span(int from, int to) {  // inclusive, either direction
    std::vector<int> out;
    const int d = from <= to ? 1 : -1;
    for (int i = from; i != to + d; i += d) out.push_back(i);
    return out;
}

std::vector<int> join(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(SamplePlayer, ResetDefaults) {
    SamplePlayer p;
    resetSamplePlayer(p);
    EXPECT_NEAR(p.samplePeriod, 168.561f, 1e-3f);
    // Exact equality, unlike the check above: the period must be the very float that dividing by
    // entry 60 gives.
    EXPECT_EQ(p.samplePeriod, 44100.0f / pitchTable()[60]);
    EXPECT_EQ(p.direction, 1.0f);
    EXPECT_EQ(p.position, 0.0f);
    EXPECT_EQ(p.sampleData, nullptr);
    EXPECT_EQ(p.loopMode, 0);
}

struct ReadCase {
    const char* name;
    uint32_t length;
    int32_t mode;
    uint32_t start, end;
    float rate;
    std::vector<int> expected;
};

TEST(SamplePlayer, ReadSequences) {
    const std::vector<int> silence(50, -1);
    // A forward loop's end is exclusive: 199 is followed by 100. A ping-pong loop reads both of
    // its ends twice: 199, 200, 200, 199. Fractions are cut off, not blended: at half rate,
    // positions 0 and 0.5 both read frame 0. At double rate in the loop from 2 to 6, position 6
    // goes back by 4 and reads frame 2.
    const ReadCase cases[] = {
        {"forward loop", 1000, 1, 100, 200, 1.0f, join({span(0, 199), span(100, 199), span(100, 199), span(100, 199)})},
        {"ping-pong loop", 1000, 2, 100, 200, 1.0f,
         join({span(0, 200), span(200, 100), span(100, 200), span(200, 100), {100}})},
        {"no loop", 1000, 0, 0, 0, 1.0f, join({span(0, 999), silence})},
        {"unknown mode plays as no loop", 1000, 9, 100, 200, 1.0f, join({span(0, 999), silence})},
        {"forward loop of no length runs on", 1000, 1, 300, 300, 1.0f, join({span(0, 999), silence})},
        {"inverted forward loop plays as no loop", 1000, 1, 600, 300, 1.0f, join({span(0, 999), silence})},
        {"half rate", 10, 0, 0, 0, 0.5f, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}},
        {"double rate", 10, 0, 0, 0, 2.0f, {0, 2, 4, 6, 8, -1, -1}},
        {"double rate forward loop", 10, 1, 2, 6, 2.0f, {0, 2, 4, 2, 4, 2}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Ramp ramp(c.length);
        SamplePlayer p = player(ramp, c.mode, c.start, c.end, c.rate);
        EXPECT_EQ(reads(p, int(c.expected.size())), c.expected);
    }
}

TEST(SamplePlayer, InvertedLoopNeverThrowsThePositionBack) {
    const Ramp ramp(1000);
    // The bounds are unsigned, so 300 - 600 would wrap to 4294966996, and a jump by that much
    // would throw the position far below 0.
    SamplePlayer p = player(ramp, 1, 600, 300, 1.0f);
    reads(p, 5000);
    EXPECT_GE(p.position, 5000.0f);
    EXPECT_EQ(p.direction, 1.0f);
}

TEST(SamplePlayer, RestartReadsFrameZeroInEveryMode) {
    for (int32_t mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        const Ramp ramp(1000);
        SamplePlayer p = player(ramp, mode, 100, 200, 1.0f);
        // In ping-pong mode 201 reads go up, 101 down and 101 up, so read 450 is the 47th of the
        // second way down. The restart must therefore set the direction forward again, not only
        // the position to 0.
        reads(p, 450);  // somewhere inside the loop, maybe backwards
        restartSamplePlayer(p);
        EXPECT_EQ(reads(p, 3), (std::vector<int>{0, 1, 2}));
    }
}

TEST(SamplePlayer, WrapIsOneJumpPerStep) {
    const Ramp ramp(1000);
    SamplePlayer p = player(ramp, 1, 100, 200, 1.0f);
    // A position two loop lengths past the end comes back by one length only.
    EXPECT_EQ(wrapSamplePosition(p, 420.0f), 320.0f);
    EXPECT_EQ(wrapSamplePosition(p, 199.5f), 199.5f);
    EXPECT_EQ(wrapSamplePosition(p, 200.0f), 100.0f);
}

TEST(SamplePlayer, PingPongTurns) {
    const Ramp ramp(1000);
    // The checks share this player and depend on their order, since a wrap may flip the direction
    // that the next one starts from. A turn needs a position beyond the bound, and the position is
    // then set to the bound itself.
    SamplePlayer p = player(ramp, 2, 100, 200, 1.0f);
    EXPECT_EQ(wrapSamplePosition(p, 200.0f), 200.0f);
    EXPECT_EQ(p.direction, 1.0f);
    EXPECT_EQ(wrapSamplePosition(p, 200.5f), 200.0f);
    EXPECT_EQ(p.direction, -1.0f);
    EXPECT_EQ(wrapSamplePosition(p, 99.0f), 100.0f);
    EXPECT_EQ(p.direction, 1.0f);
    // Moving forward below the loop start: no turn.
    EXPECT_EQ(wrapSamplePosition(p, 50.0f), 50.0f);
}

TEST(SamplePlayer, LoopBoundsFollowTheMode) {
    const Ramp ramp(1000);
    struct Case {
        int32_t mode;
        float high, jump, low;
    };
    // Mode 0 takes its bounds from the whole sample and ignores the 100 and 200 passed in. Mode 1
    // jumps by the loop's length, 200 - 100.
    const Case cases[] = {
        {0, 1000.0f, 1000.0f, 0.0f},
        {1, 200.0f, 100.0f, 0.0f},
        {2, 200.0f, 1000.0f, 100.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SamplePlayer p = player(ramp, c.mode, 100, 200, 1.0f);
        EXPECT_EQ(p.loopHigh, c.high);
        EXPECT_EQ(p.loopJump, c.jump);
        EXPECT_EQ(p.loopLow, c.low);
    }
}

TEST(SamplePlayer, NoSampleHoldsOutputAndPosition) {
    SamplePlayer p;
    resetSamplePlayer(p);
    // With a rate of 1, ten steps that advanced would end at position 13.
    p.rate = 1.0f;
    p.output = 0.25f;
    p.position = 3.0f;
    setupSampleLoop(p);
    for (int i = 0; i < 10; ++i) stepSamplePlayer(p);
    EXPECT_EQ(p.output, 0.25f);
    EXPECT_EQ(p.position, 3.0f);
}

TEST(SamplePlayer, PositionsOutsideTheSampleReadNothing) {
    const Ramp ramp(10);
    struct Case {
        float position;
        int expected;
    };
    // Converting NaN or -5e9 to a 32-bit integer is undefined in C++, so the range has to be
    // settled before the cast.
    const Case cases[] = {
        {-0.5f, 0},  // truncates toward zero: frame 0
        {-1.0f, -1}, {-5e9f, -1}, {9.99f, 9}, {10.0f, -1}, {3e9f, -1}, {NAN, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        SamplePlayer p = player(ramp, 0, 0, 0, 0.0f);
        // Set after player(), whose restart would put it back to 0.
        p.position = c.position;
        stepSamplePlayer(p);
        EXPECT_EQ(int(p.output) - 1, c.expected);
    }
}

}  // namespace
