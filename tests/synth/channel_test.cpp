// The channel mix and the Synth's block loop: pan law, clamps, master gain,
// disabled Channels, Voice activity.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support.h"

namespace {

// A row gives the Channel's settings and what each side should gain. For pan inside 0..1 the left
// side adds mono x (1 - pan)^0.7 x volume x 0.5, and the right side uses pan as the base instead.
// QuarterLeft: 0.75^0.7 = 0.817604 and 0.25^0.7 = 0.378929, each halved. The tolerance is 0 where
// the result is exact apart from the buffer's own rounding.
struct PanCase {
    const char* name;
    float pan;
    float volume;
    float mono;
    float left;  // expected addition to the left buffer
    float right;
    float tolerance;
};

// Each PanCase becomes a test of its own, so a failure names the row that broke.
class PanLaw : public testing::TestWithParam<PanCase> {};

// The clamp applies to each side's share after the gain and before the addition. A mono value of
// 10 at the centre gives about 3.08, which is cut to 1, so the left buffer ends at 1.25. Clamping
// the mono block first would add only 0.30779, and clamping the sum would stop at 1.
TEST_P(PanLaw, AddsGainTimesBlockClamped) {
    const PanCase c = GetParam();
    auto channel = makeChannel();
    makeConstantSource(*channel, c.mono);
    channel->pan = c.pan;
    channel->volume = c.volume;
    // The buffers start non-zero to show that the Channel adds to them instead of overwriting, and
    // with opposite signs so that a mix-up of the two sides shows.
    std::vector<float> left(kBlockFrames, 0.25f), right(kBlockFrames, -0.25f);
    renderChannel(*channel, left.data(), right.data(), 100, testRandom);
    for (int i = 0; i < 100; ++i) {
        // The extra 1e-7 covers the rounding of adding to 0.25 and subtracting it again, which
        // even the exact rows go through.
        ASSERT_NEAR(left[i] - 0.25f, c.left, c.tolerance + 1e-7f) << i;
        ASSERT_NEAR(right[i] + 0.25f, c.right, c.tolerance + 1e-7f) << i;
        // A gain of exactly 0 adds exactly nothing.
        if (c.left == 0.0f) {
            ASSERT_EQ(left[i], 0.25f) << i;
        }
        if (c.right == 0.0f) {
            ASSERT_EQ(right[i], -0.25f) << i;
        }
    }
    // Only 100 frames were asked for, so the rest of the block must keep its starting values.
    for (int i = 100; i < kBlockFrames; ++i) ASSERT_TRUE(left[i] == 0.25f && right[i] == -0.25f) << i;
}

// The rows cover both ends, the centre, a point between, the clamp in both directions and pans
// outside the range. Those last ones must give the same result as the nearest end.
INSTANTIATE_TEST_SUITE_P(
    Gains, PanLaw,
    testing::Values(PanCase{"HardLeft", 0.0f, 0.8f, 1.0f, 0.4f, 0.0f, 0.0f},
                    PanCase{"HardRight", 1.0f, 0.8f, 1.0f, 0.0f, 0.4f, 0.0f},
                    PanCase{"CentreIsPowerPointSeven", 0.5f, 1.0f, 1.0f, 0.30779f, 0.30779f, 2e-5f},
                    PanCase{"CentreScalesWithVolume", 0.5f, 0.5f, -1.0f, -0.153893f, -0.153893f, 2e-5f},
                    PanCase{"QuarterLeft", 0.25f, 1.0f, 1.0f, 0.5f * 0.817604f, 0.5f * 0.378929f, 2e-5f},
                    PanCase{"LoudBlockClampsEachSide", 0.5f, 1.0f, 10.0f, 1.0f, 1.0f, 0.0f},
                    PanCase{"LoudNegativeClamps", 0.5f, 1.0f, -10.0f, -1.0f, -1.0f, 0.0f},
                    // Outside 0..1 one power would have a negative base.
                    PanCase{"PanBeyondRightIsRight", 1.5f, 0.8f, 1.0f, 0.0f, 0.4f, 0.0f},
                    PanCase{"PanBelowLeftIsLeft", -0.5f, 0.8f, 1.0f, 0.4f, 0.0f, 0.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Channel, PanGainUsesSinglePrecisionExponent) {
    // 0.5^0.699999988 and 0.5^0.7 differ in the eighth digit; the gain is the
    // former, rounded once.
    auto channel = makeChannel();
    makeConstantSource(*channel, 1.0f);
    channel->volume = 1.0f;
    float left[kBlockFrames] = {}, right[kBlockFrames] = {};
    renderChannel(*channel, left, right, 1, testRandom);
    // The expected value is worked out in double and rounded to float once, at the end. The
    // comparison is exact, so an exponent of 0.7 in double, or a rounding between the steps, could
    // fail it.
    EXPECT_EQ(left[0], float(std::pow(0.5, double(0.7f)) * 1.0 * 0.5));
    EXPECT_EQ(right[0], left[0]);
}

// The Chorus and the sounding note are there to give the Channel state that rendering would move
// on. Without them an unchanged Channel would prove little.
TEST(Channel, DisabledAddsNothingAndFreezesEverything) {
    auto channel = makeChannel();
    makeConstantSource(*channel, 0.5f);
    channel->chorus.enabled = 1;
    noteOn(*channel, 60, 0.5f, testNoise);
    channel->enabled = 0;
    // The copy is taken after the Channel is disabled, so that the flag itself does not count as a
    // difference.
    const auto before = std::make_unique<Channel>(*channel);
    std::vector<float> left(kBlockFrames, 0.125f), right(kBlockFrames, 0.125f);
    renderChannel(*channel, left.data(), right.data(), kBlockFrames, testRandom);
    EXPECT_TRUE(sameBits(channel.get(), before.get(), sizeof(Channel)));
    for (int i = 0; i < kBlockFrames; ++i) ASSERT_TRUE(left[i] == 0.125f && right[i] == 0.125f);
}

// No note is played, so whatever comes out must come from the delay line. Skipping the chain when
// all Voices are idle would cut off echoes still due.
TEST(Channel, EffectsRunWithoutActiveVoices) {
    auto channel = makeChannel();
    channel->delay.enabled = 1;
    // Frame 0 reads the slot 17640 before the end of the line, so the slot 3 further on is heard
    // in frame 3. Frame 2 must still be silent, which pins the echo to its exact frame.
    channel->delay.line[kDelayLineFrames - 17640 + 3] = 1.0f;  // an echo due in frame 3
    float left[kBlockFrames] = {}, right[kBlockFrames] = {};
    renderChannel(*channel, left, right, kBlockFrames, testRandom);
    EXPECT_GT(left[3], 0.0f);
    EXPECT_EQ(left[2], 0.0f);
}

TEST(Channel, DisabledEffectsLeaveVoiceOutputBitIdentical) {
    // The same note rendered with every effect off, once through a Channel
    // and once by the Patch alone, gives the same mono block.
    auto channel = makeChannel();
    // Hard left makes the pan factor 1, and 2 x 0.5 cancels the fixed half, so the left side is
    // the mono block itself, apart from the clamp.
    channel->pan = 0.0f;
    channel->volume = 2.0f;  // left gain exactly 1
    noteOn(*channel, 64, 0.75f, testNoise);
    // Copied after the note starts and before the first block, so both renderings set out from the
    // same state.
    Voice reference = channel->voices[0];
    for (int block = 0; block < 20; ++block) {
        float mono[kBlockFrames] = {};
        renderPatch(reference.patch, mono, reference.played, kBlockFrames, testRandom);
        // renderChannel clears this flag after a Voice's block. The reference bypasses the
        // Channel, so it has to be cleared here, or the two would differ from the second block on.
        reference.played.retrigger = 0;
        float left[kBlockFrames] = {}, right[kBlockFrames] = {};
        renderChannel(*channel, left, right, kBlockFrames, testRandom);
        for (int i = 0; i < kBlockFrames; ++i) {
            // The Channel clamps its output and renderPatch on its own does not, so the same clamp
            // is applied here.
            const float expected = std::fmax(-1.0f, std::fmin(1.0f, mono[i]));
            ASSERT_EQ(left[i], expected) << block << " " << i;
            ASSERT_EQ(right[i], 0.0f);
        }
    }
}

TEST(Channel, VoicesBeyondVoiceCountAreNeverRendered) {
    auto channel = makeChannel();
    channel->voiceCount = 2;
    setupVoiceList(*channel);
    // Voice 5 is started directly because noteOn would pick a Voice from the list, which
    // setupVoiceList has just built for two.
    startVoice(channel->voices[5], 60, 0.9f, channel->patches[0], testNoise);
    const Voice before = channel->voices[5];
    float left[kBlockFrames] = {}, right[kBlockFrames] = {};
    renderChannel(*channel, left, right, kBlockFrames, testRandom);
    EXPECT_TRUE(sameBits(&channel->voices[5], &before, sizeof(Voice)));
    for (int i = 0; i < kBlockFrames; ++i) ASSERT_EQ(left[i], 0.0f);
}

TEST(Channel, VoiceReportingSilenceTurnsIdle) {
    auto channel = makeChannel();
    // Must come before noteOn, since the Voice plays its own copy of the template Patch.
    channel->patches[0].layers[0].enabled = 0;  // a Patch of four disabled Layers
    noteOn(*channel, 60, 0.5f, testNoise);
    Voice& voice = channel->voices[0];
    ASSERT_EQ(voice.active, 1);
    float left[kBlockFrames] = {}, right[kBlockFrames] = {};
    renderChannel(*channel, left, right, kBlockFrames, testRandom);
    EXPECT_EQ(voice.active, 0);
    // The flag is cleared even in the block that turns the Voice idle.
    EXPECT_EQ(voice.played.retrigger, 0);
    // Idle: no longer rendered, its retrigger flag stays as set.
    voice.played.retrigger = 1;
    renderChannel(*channel, left, right, kBlockFrames, testRandom);
    EXPECT_EQ(voice.played.retrigger, 1);
}

TEST(Channel, ReleasedVoiceEndsAfterItsRelease) {
    auto channel = makeChannel();
    // Set before the note starts, so that the Voice's copy of the Patch has it.
    channel->patches[0].layers[0].release = 1.0f;
    noteOn(*channel, 60, 0.5f, testNoise);
    float left[kBlockFrames], right[kBlockFrames];
    for (int b = 0; b < 10; ++b) renderChannel(*channel, left, right, kBlockFrames, testRandom);
    noteOff(*channel, 60);
    int blocks = 0;
    // The limit turns a release that does not end into a failed check instead of a hang.
    while (channel->voices[0].active && blocks < 10000) {
        renderChannel(*channel, left, right, kBlockFrames, testRandom);
        ++blocks;
    }
    EXPECT_EQ(channel->voices[0].active, 0);
    // More than one block shows that the Voice faded out instead of being cut at noteOff.
    EXPECT_GT(blocks, 1);
}

// --- renderSynth ------------------------------------------------------------

TEST(Synth, MasterGainAndClampOnEveryFrame) {
    // The Channels are summed first, then the master gain is applied and the result clamped. Two
    // Channels of -2 add -1 each, and -2 x 1.8 = -3.6 is cut to -1. For BelowFullScale, 0.375 x
    // 1.8 = 0.675 passes unclamped.
    struct Case {
        const char* name;
        std::vector<float> channelValues;  // hard-left Channels, volume 1: left adds 0.5 x value
        float expected;
    };
    for (const Case& c :
         {Case{"ThreeFullChannelsClamp", {2.0f, 2.0f, 2.0f}, 1.0f}, Case{"OneHalfNegative", {-1.0f}, -0.9f},
          Case{"Silence", {}, 0.0f}, Case{"NegativeSumClamps", {-2.0f, -2.0f}, -1.0f},
          Case{"BelowFullScale", {0.5f, 0.25f}, float((0.25f + 0.125f) * 1.8f)}}) {
        auto synth = makeSynth();
        synth->masterGain = 1.8f;
        for (size_t k = 0; k < c.channelValues.size(); ++k) {
            Channel& channel = synth->channels[k];
            makeConstantSource(channel, c.channelValues[k]);
            channel.pan = 0.0f;
            channel.volume = 1.0f;
        }
        // The starting 7 must be gone afterwards: renderSynth overwrites its buffers, unlike
        // renderChannel, which adds to them. The Silence case depends on this.
        std::vector<float> left(600, 7.0f), right(600, 7.0f);
        renderSynth(*synth, left.data(), right.data(), 600);  // blocks of 256, 256, 88
        for (int i = 0; i < 600; ++i) {
            ASSERT_FLOAT_EQ(left[i], c.expected) << c.name << " " << i;
            ASSERT_EQ(right[i], 0.0f) << c.name << " " << i;
        }
    }
}

// The source and the Chorus would both move on if even one frame were processed, and the
// comparison covers the whole Synth.
TEST(Synth, ZeroFramesChangeNothing) {
    auto synth = makeSynth();
    makeConstantSource(synth->channels[0], 0.5f);
    synth->channels[0].chorus.enabled = 1;
    const auto before = std::make_unique<Synth>(*synth);
    float left = 3.0f, right = 3.0f;
    renderSynth(*synth, &left, &right, 0);
    EXPECT_EQ(left, 3.0f);
    EXPECT_TRUE(sameBits(synth.get(), before.get(), sizeof(Synth)));
}

TEST(Synth, ResetGivesDefaults) {
    auto synth = makeSynth();
    EXPECT_EQ(synth->masterGain, 6.0f);
    for (const Channel& channel : synth->channels) {
        EXPECT_EQ(channel.voiceCount, 1u);
        EXPECT_EQ(channel.pan, 0.5f);
        EXPECT_EQ(channel.volume, 0.5f);
        EXPECT_EQ(channel.enabled, 1);
        EXPECT_EQ(channel.mostRecent, 0);
        EXPECT_EQ(channel.oldest, 0);
        // The flags are combined so that one check fails if any of the four effects starts
        // switched on.
        EXPECT_EQ(channel.filter.enabled | channel.chorus.enabled | channel.delay.enabled | channel.distortion.enabled,
                  0);
        EXPECT_EQ(channel.patches[0].layers[0].enabled, 1);
        EXPECT_EQ(channel.patches[3].layers[1].enabled, 0);
        for (int n = 0; n < 128; ++n) ASSERT_EQ(channel.noteVoice[n], kNoVoice);
    }
}

// Both kinds of state are changed first: pan and the delay line, which the reset must restore, and
// the sounding note, mono and controllers, which it must leave alone.
TEST(Synth, ResetChannelKeepsVoicesMonoAndControllers) {
    auto channel = makeChannel();
    noteOn(*channel, 60, 0.5f, testNoise);
    // A value of 64 or more switches mono on, so the 1 checked below was set here.
    controlChange(*channel, 1, 127);
    controlChange(*channel, 20, 50);
    channel->pan = 0.1f;
    channel->delay.line[3] = 1.0f;
    resetChannel(*channel);
    EXPECT_EQ(channel->pan, 0.5f);
    EXPECT_EQ(channel->delay.line[3], 0.0f);
    EXPECT_EQ(channel->mono, 1);
    EXPECT_EQ(channel->controllers[20], 50 * 0.007874016f);
    EXPECT_EQ(channel->noteVoice[60], 0);
    EXPECT_EQ(channel->voices[0].active, 1);
}

}  // namespace
