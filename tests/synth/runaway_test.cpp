// A runaway Voice (an oscillator past one cycle per frame drives its
// VoiceFilter to infinity and NaN) is silenced without touching the rest of
// its Channel; effects that overflow are cleared.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"

namespace {

// Template 0 of the Channel: generator 3 (rates times ten) with all four
// oscillators, whose fourth runs past one cycle per frame from note 85 up.
void makeRunawayPatch(Channel& channel) {
    Layer& layer = channel.patches[0].layers[0];
    layer.generator = 3;
    for (int32_t& on : layer.oscEnabled) on = 1;
    layer.sustain = 1.0f;
}

// Two Voices: template 0 a saw (no random draws), template 1, played by the
// notes 84..95, the runaway one (generator 3 with all four oscillators).
void makeSaneAndRunawayTemplates(Channel& channel) {
    channel.voiceCount = 2;
    setupVoiceList(channel);
    channel.octavePatch[7] = 1;
    buildNotePatchMap(channel);
    Layer& runaway = channel.patches[1].layers[0];
    runaway.generator = 3;
    for (int32_t& on : runaway.oscEnabled) on = 1;
    channel.patches[0].layers[0].generator = 2;
}

struct Rendered {
    std::vector<float> left, right;
};

// Renders `blocks` blocks of one Channel, checking that nothing non-finite
// reaches the stereo mix or stays in an effect line after any block.
Rendered renderBlocks(Channel& channel, int blocks) {
    Rendered out;
    for (int b = 0; b < blocks; ++b) {
        float left[kBlockFrames] = {}, right[kBlockFrames] = {};
        renderChannel(channel, left, right, kBlockFrames, testRandom);
        EXPECT_TRUE(allFiniteValues(left, kBlockFrames) && allFiniteValues(right, kBlockFrames)) << b;
        EXPECT_TRUE(allFiniteValues(channel.delay.line, kDelayLineFrames)) << b;
        EXPECT_TRUE(allFiniteValues(channel.chorus.line, kChorusLineFrames)) << b;
        EXPECT_TRUE(allFiniteValues(&channel.filter.stage1.x1, 4) && allFiniteValues(&channel.filter.stage2.x1, 4));
        out.left.insert(out.left.end(), left, left + kBlockFrames);
        out.right.insert(out.right.end(), right, right + kBlockFrames);
    }
    return out;
}

void enableAllEffects(Channel& channel) {
    channel.filter.enabled = 1;
    channel.chorus.enabled = 1;
    channel.delay.enabled = 1;
    channel.distortion.enabled = 1;
}

TEST(Runaway, VoiceIsSilencedAndOtherVoicesKeepSounding) {
    testRandom.state = kRandomStart;
    // Two Channels alike: one plays a sane note, the other the same note plus
    // a runaway note on a second Voice.
    testRandom.state = kRandomStart;
    auto plain = makeChannel();
    auto mixed = makeChannel();
    for (Channel* c : {plain.get(), mixed.get()}) {
        makeSaneAndRunawayTemplates(*c);
        enableAllEffects(*c);
    }
    noteOn(*plain, 60, 0.5f, testNoise);
    noteOn(*mixed, 60, 0.5f, testNoise);
    noteOn(*mixed, 90, 0.8f, testNoise);
    const int8_t runawayVoice = mixed->noteVoice[90];

    const Rendered a = renderBlocks(*plain, 40);
    const Rendered b = renderBlocks(*mixed, 40);
    EXPECT_EQ(mixed->voices[runawayVoice].active, 0);
    // Before it diverged the runaway note was heard and echoed; after it, the
    // channel must not be the constant -1 of a poisoned mix.
    int differing = 0;
    for (size_t i = 0; i < a.left.size(); ++i) differing += a.left[i] != b.left[i];
    EXPECT_GT(differing, 0);
    float peak = 0.0f;
    for (size_t i = a.left.size() - kBlockFrames; i < a.left.size(); ++i) peak = std::fmax(peak, std::fabs(b.left[i]));
    EXPECT_LT(peak, 0.5f);
    EXPECT_GT(peak, 0.0f);
}

TEST(Runaway, ChannelWithoutTimeEffectsReturnsToTheSaneRenderBitForBit) {
    // With the runaway note on a Voice of its own and no echo to carry its
    // first blocks, the Channel is bit-identical to the render without it
    // from the block after the note was stopped.
    testRandom.state = kRandomStart;
    auto plain = makeChannel();
    auto mixed = makeChannel();
    for (Channel* c : {plain.get(), mixed.get()}) {
        makeSaneAndRunawayTemplates(*c);
        c->distortion.enabled = 1;
        c->distortion.mode = 1;
    }
    noteOn(*plain, 60, 0.5f, testNoise);
    noteOn(*mixed, 60, 0.5f, testNoise);
    noteOn(*mixed, 90, 0.8f, testNoise);
    const int8_t runawayVoice = mixed->noteVoice[90];
    int stoppedAfter = -1;
    for (int block = 0; block < 60; ++block) {
        float la[kBlockFrames] = {}, ra[kBlockFrames] = {}, lb[kBlockFrames] = {}, rb[kBlockFrames] = {};
        renderChannel(*plain, la, ra, kBlockFrames, testRandom);
        renderChannel(*mixed, lb, rb, kBlockFrames, testRandom);
        ASSERT_TRUE(allFiniteValues(lb, kBlockFrames));
        if (stoppedAfter >= 0) {
            ASSERT_TRUE(sameBits(la, lb, sizeof la)) << "block " << block;
            ASSERT_TRUE(sameBits(ra, rb, sizeof ra)) << "block " << block;
        }
        if (stoppedAfter < 0 && mixed->voices[runawayVoice].active == 0) stoppedAfter = block;
    }
    EXPECT_GE(stoppedAfter, 0);
    EXPECT_LT(stoppedAfter, 20);
}

TEST(Runaway, SilencedMonoVoiceRestartsCleanOnRetarget) {
    testRandom.state = kRandomStart;
    auto channel = makeChannel();
    makeRunawayPatch(*channel);
    noteOn(*channel, 90, 0.8f, testNoise);
    controlChange(*channel, 1, 127);
    renderBlocks(*channel, 20);
    Voice& voice = channel->voices[0];
    ASSERT_EQ(voice.active, 0);
    // A legato move to a sane note on the same Voice sounds again.
    noteOn(*channel, 48, 0.8f, testNoise);
    const Rendered after = renderBlocks(*channel, 20);
    EXPECT_EQ(voice.active, 1);
    float peak = 0.0f;
    for (float v : after.left) peak = std::fmax(peak, std::fabs(v));
    EXPECT_GT(peak, 0.01f);
}

TEST(Runaway, EffectLineThatOverflowsIsCleared) {
    // A feedback above 1 grows the echo until it overflows; the Channel keeps
    // rendering finite values and the line is cleared when it happens.
    testRandom.state = kRandomStart;
    auto channel = makeChannel();
    makeConstantSource(*channel, 1.0f);
    channel->delay.feedback = 3.0f;
    channel->delay.delayTime = 0.001f;  // 44 frames
    bool cleared = false;
    for (int b = 0; b < 40 && !cleared; ++b) {
        renderBlocks(*channel, 1);
        cleared = channel->delay.line[0] == 0.0f && channel->delay.line[kDelayLineFrames - 1] == 0.0f;
    }
    EXPECT_TRUE(cleared);
}

TEST(Runaway, DistortionOverflowNeverReachesTheMix) {
    // Curve 3 of a value near the float range overflows to infinity; a pan of
    // 0 would turn 0 x infinity into NaN in the right channel.
    testRandom.state = kRandomStart;
    auto channel = makeChannel();
    makeConstantSource(*channel, 1e20f);
    channel->distortion.enabled = 1;
    channel->distortion.mode = 3;
    channel->pan = 0.0f;
    const Rendered out = renderBlocks(*channel, 2);
    EXPECT_EQ(out.left[0], 0.0f);
    EXPECT_EQ(out.right[0], 0.0f);
}

TEST(Runaway, FiniteSongsAreUntouched) {
    // The guards act only on non-finite values: a loud but finite Voice (no
    // VoiceFilter, so the runaway oscillator grows without diverging) renders
    // as the Patch alone renders it.
    testRandom.state = kRandomStart;
    auto channel = makeChannel();
    makeRunawayPatch(*channel);
    channel->patches[0].layers[0].filterMode = 0;
    channel->pan = 0.0f;
    channel->volume = 2.0f;  // left gain exactly 1
    noteOn(*channel, 90, 0.8f, testNoise);
    Voice reference = channel->voices[0];
    const RandomGenerator start = testRandom;
    std::vector<float> expected;
    for (int b = 0; b < 40; ++b) {
        float mono[kBlockFrames] = {};
        renderPatch(reference.patch, mono, reference.played, kBlockFrames, testRandom);
        reference.played.retrigger = 0;
        expected.insert(expected.end(), mono, mono + kBlockFrames);
    }
    testRandom = start;
    const Rendered out = renderBlocks(*channel, 40);
    float peak = 0.0f;
    for (size_t i = 0; i < expected.size(); ++i) {
        peak = std::fmax(peak, std::fabs(expected[i]));
        ASSERT_EQ(out.left[i], std::fmax(-1.0f, std::fmin(1.0f, expected[i]))) << i;
    }
    EXPECT_GT(peak, 2.0f);  // it is a runaway, just not a non-finite one
}

}  // namespace
