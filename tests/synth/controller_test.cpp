// Event decoding and controllers: which Channel and which field each Event
// reaches, and what it leaves alone.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support.h"

namespace {

// --- handleEvent ------------------------------------------------------------

struct EventCase {
    const char* name;
    // The high four bits of the status choose the action and the low four the Channel: 0x93 is a
    // note-on for Channel 3. The data bytes count only with their low seven bits.
    uint8_t status, data1, data2;
    int channel;  // Channel whose note `note` is expected released/started, -1 for none
    // The note number after masking, since it is used to look up the Voice.
    int note;
    bool releases;   // the Voice of `note` is released
    bool starts;     // a Voice starts `note`
    // The second data byte over 128: 127 gives 0.9921875 and 1 gives 0.0078125.
    float velocity;  // when it starts
};

// One test per Event, named after its row.
class HandleEvent : public testing::TestWithParam<EventCase> {};

// Every Channel gets the same two notes, so an Event sent to the wrong one would find something to
// release there. A row with Channel -1 requires all of them to stay bit for bit the same.
TEST_P(HandleEvent, ReachesTheRightChannelAndAction) {
    const EventCase c = GetParam();
    auto synth = makeSynth();
    // Every Channel holds a sounding note 60 and note 72.
    for (Channel& channel : synth->channels) {
        // A Channel starts with one Voice, and two notes are to sound together. The Voice list has
        // to be rebuilt after the count changes and before the first note.
        channel.voiceCount = 2;
        setupVoiceList(channel);
        noteOn(channel, 60, 0.5f, testNoise);
        noteOn(channel, 72, 0.5f, testNoise);
    }
    // Taken once the notes sound, so that only the Event can make a difference.
    const auto before = std::make_unique<Synth>(*synth);
    handleEvent(*synth, c.status, c.data1, c.data2, 17);

    for (int ch = 0; ch < kChannels; ++ch) {
        Channel& channel = synth->channels[ch];
        if (ch != c.channel) {
            EXPECT_TRUE(sameBits(&channel, &before->channels[ch], sizeof(Channel))) << "channel " << ch;
            continue;
        }
        const int8_t v = channel.noteVoice[c.note];
        // Stops the test before the result is used as an index. A released note must still be
        // found here, as its Voice keeps sounding through the release.
        ASSERT_NE(v, kNoVoice);
        EXPECT_EQ(channel.voices[v].played.released, c.releases ? 1 : 0);
        if (c.starts) {
            // Both Voices were busy, so the new note has taken one over and must now be the most
            // recent.
            EXPECT_EQ(channel.mostRecent, v);
            EXPECT_EQ(channel.voices[v].played.velocity, c.velocity);
        }
    }
}

// Masking at work: 0xC8 loses its high bit and becomes note 72, and a velocity of 0x80 becomes 0,
// which turns that note-on into a release. The rows with Channel -1 are kinds that must have no
// effect, including a status below 0x80.
INSTANTIATE_TEST_SUITE_P(
    Decoding, HandleEvent,
    testing::Values(EventCase{"NoteOnVelocityZeroReleases", 0x93, 60, 0, 3, 60, true, false, 0},
                    EventCase{"NoteOffIgnoresVelocity", 0x85, 72, 100, 5, 72, true, false, 0},
                    EventCase{"NoteNumberIsMasked", 0x80, 0xC8, 0, 0, 72, true, false, 0},
                    EventCase{"VelocityHighBitIsMasked", 0x91, 60, 0x80, 1, 60, true, false, 0},
                    EventCase{"NoteOnStartsWithVelocityOver128", 0x9F, 64, 127, 15, 64, false, true, 0.9921875f},
                    EventCase{"NoteOnSmallestVelocity", 0x92, 61, 1, 2, 61, false, true, 0.0078125f},
                    EventCase{"PitchBendChangesNothing", 0xE3, 60, 5, -1, 0, false, false, 0},
                    EventCase{"AftertouchChangesNothing", 0xA0, 60, 5, -1, 0, false, false, 0},
                    EventCase{"ProgramChangeChangesNothing", 0xC5, 60, 5, -1, 0, false, false, 0},
                    EventCase{"ChannelPressureChangesNothing", 0xD0, 60, 5, -1, 0, false, false, 0},
                    EventCase{"SystemChangesNothing", 0xFF, 60, 5, -1, 0, false, false, 0},
                    EventCase{"KindZeroChangesNothing", 0x07, 60, 5, -1, 0, false, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// With the high bits dropped, 0x8A is controller 10 and 0xFF is 127, and 127 x 0.007874016 rounds
// to exactly 1 as a float. The Channel next to it must keep its default cutoff.
TEST(HandleEvent, ControllerReachesItsChannelMasked) {
    auto synth = makeSynth();
    handleEvent(*synth, 0xB4, 0x8A, 0xFF, 0);  // controller 10, value 127 on Channel 4
    EXPECT_EQ(synth->channels[4].filter.cutoff, 1.0f);
    EXPECT_EQ(synth->channels[4].controllers[10], 1.0f);
    EXPECT_EQ(synth->channels[3].filter.cutoff, 0.5f);
}

// --- controlChange ----------------------------------------------------------

// A Channel whose most recent Voice plays template Patch 2 and whose older
// Voice plays template 0.
std::unique_ptr<Channel> channelWithVoices() {
    auto channel = makeChannel();
    channel->voiceCount = 2;
    channel->octavePatch[6] = 2;  // notes 72..83
    // noteOn finds a note's template through this map, so it has to be rebuilt after octavePatch
    // changes and before the notes are played.
    buildNotePatchMap(*channel);
    setupVoiceList(*channel);
    // The order of the two notes matters, as the later one becomes the most recent Voice.
    noteOn(*channel, 60, 0.5f, testNoise);  // template 0, becomes the older Voice
    noteOn(*channel, 72, 0.5f, testNoise);  // template 2, the most recent
    return channel;
}

// The field is returned by reference, so the test can both read it and put the old value back.
struct ControllerCase {
    const char* name;
    uint32_t controller;
    uint32_t value;
    // Where the value lands in a Patch (null: in no Patch).
    std::function<float&(Patch&)> field;
};

class ControlChange : public testing::TestWithParam<ControllerCase> {};

// Checks the fields that should change, puts their old values back, and then compares the whole
// Channel with the copy. A stray write anywhere in it shows up without listing every field.
TEST_P(ControlChange, WritesMostRecentVoiceAndTemplateZeroOnly) {
    const ControllerCase& c = GetParam();
    auto channel = channelWithVoices();
    const auto before = std::make_unique<Channel>(*channel);
    controlChange(*channel, c.controller, c.value);
    // The expected values use the same float factor, so they can be compared exactly: 100 gives
    // about 0.7874.
    const float x = float(c.value) * 0.007874016f;
    EXPECT_EQ(channel->controllers[c.controller], x);

    Voice& recent = channel->voices[channel->mostRecent];
    // With only two Voices in the list, the one after the most recent is the older one.
    Voice& older = channel->voices[recent.next];
    if (c.field) {
        EXPECT_EQ(c.field(recent.patch), x);
        EXPECT_EQ(c.field(channel->patches[0]), x);
        // Each place gets back its own old value, since the Voice's Patch is a separate copy, here
        // of template 2 and not of template 0.
        c.field(recent.patch) = c.field(before->voices[channel->mostRecent].patch);
        c.field(channel->patches[0]) = c.field(before->patches[0]);
    }
    // Nothing else moved: the older Voice, templates 1..3, the filter, mono.
    channel->controllers[c.controller] = before->controllers[c.controller];
    EXPECT_TRUE(sameBits(&older, &before->voices[recent.next], sizeof(Voice)));
    EXPECT_TRUE(sameBits(channel.get(), before.get(), sizeof(Channel)));
}

// Controllers 2 to 5 set cutoff, resonance, shape and volume of Layer 0, and 6 to 9 the same four
// of Layer 1. The rows without a field must change nothing but the stored controller value.
INSTANTIATE_TEST_SUITE_P(
    Table, ControlChange,
    testing::Values(
        ControllerCase{"C2Layer0Cutoff", 2, 100, [](Patch& p) -> float& { return p.layers[0].filterCutoff; }},
        ControllerCase{"C3Layer0Resonance", 3, 90, [](Patch& p) -> float& { return p.layers[0].filterResonance; }},
        ControllerCase{"C4Layer0Shape", 4, 80, [](Patch& p) -> float& { return p.layers[0].shape; }},
        ControllerCase{"C5Layer0Volume", 5, 70, [](Patch& p) -> float& { return p.layers[0].volume; }},
        ControllerCase{"C6Layer1Cutoff", 6, 60, [](Patch& p) -> float& { return p.layers[1].filterCutoff; }},
        ControllerCase{"C7Layer1ResonanceToZero", 7, 0, [](Patch& p) -> float& { return p.layers[1].filterResonance; }},
        ControllerCase{"C8Layer1Shape", 8, 40, [](Patch& p) -> float& { return p.layers[1].shape; }},
        ControllerCase{"C9Layer1Volume", 9, 127, [](Patch& p) -> float& { return p.layers[1].volume; }},
        ControllerCase{"C0OnlyStored", 0, 64, nullptr}, ControllerCase{"C13OnlyStored", 13, 64, nullptr},
        ControllerCase{"C64OnlyStored", 64, 1, nullptr}, ControllerCase{"C127OnlyStored", 127, 127, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Has a test of its own because it writes two fields in each Patch, which a ControllerCase cannot
// describe. Layer 2 and template 2 must keep the default glide of 0.2.
TEST(ControlChange, TwelveSetsGlideOfLayersZeroAndOne) {
    auto channel = channelWithVoices();
    controlChange(*channel, 12, 127);
    for (Patch* p : {&channel->voices[channel->mostRecent].patch, &channel->patches[0]}) {
        EXPECT_EQ(p->layers[0].glide, 1.0f);
        EXPECT_EQ(p->layers[1].glide, 1.0f);
        EXPECT_EQ(p->layers[2].glide, 0.2f);
    }
    EXPECT_EQ(channel->patches[2].layers[0].glide, 0.2f);
}

// The rows sit on both sides of the switch: 63 is still off and 64 is on.
struct MonoCase {
    uint32_t value;
    int32_t mono;
};

class MonoThreshold : public testing::TestWithParam<MonoCase> {};

TEST_P(MonoThreshold, RawValueDecides) {
    auto channel = makeChannel();
    // Starts from the opposite setting, so the check passes only if the controller really writes
    // mono, to switch it off as well as on.
    channel->mono = 1 - GetParam().mono;
    controlChange(*channel, 1, GetParam().value);
    EXPECT_EQ(channel->mono, GetParam().mono);
    EXPECT_EQ(channel->controllers[1], float(GetParam().value) * 0.007874016f);
}

INSTANTIATE_TEST_SUITE_P(Values, MonoThreshold,
                         testing::Values(MonoCase{0, 0}, MonoCase{63, 0}, MonoCase{64, 1}, MonoCase{127, 1}));

// Both settings are listed for every row, so the one that the controller does not address is
// checked against its default, 0.5 for cutoff and 0.3 for resonance.
struct FilterControllerCase {
    uint32_t controller;
    uint32_t value;
    float cutoff;
    float resonance;
};

class FilterController : public testing::TestWithParam<FilterControllerCase> {};

TEST_P(FilterController, SetsTheChannelFilterWhetherEnabledOrNot) {
    const FilterControllerCase c = GetParam();
    auto channel = channelWithVoices();
    const auto before = std::make_unique<Channel>(*channel);
    controlChange(*channel, c.controller, c.value);
    EXPECT_EQ(channel->filter.cutoff, c.cutoff);
    EXPECT_EQ(channel->filter.resonance, c.resonance);
    // Moving a controller must not switch the filter on.
    EXPECT_EQ(channel->filter.enabled, 0);
    // Not a Layer parameter: no Patch changes.
    EXPECT_TRUE(sameBits(channel->patches, before->patches, sizeof channel->patches));
    // Covers the Patch copies inside the Voices too, where controllers 2 to 9 would have written.
    EXPECT_TRUE(sameBits(channel->voices, before->voices, sizeof channel->voices));
}

INSTANTIATE_TEST_SUITE_P(Values, FilterController,
                         testing::Values(FilterControllerCase{10, 127, 1.0f, 0.3f},
                                         FilterControllerCase{10, 0, 0.0f, 0.3f},
                                         FilterControllerCase{11, 127, 0.5f, 1.0f},
                                         FilterControllerCase{11, 0, 0.5f, 0.0f}));

// The older Voice plays template 0, but the controller writes only to the template and the most
// recent Voice. The older one can therefore pick up the new volume only by copying the template
// again.
TEST(ControlChange, FreshCopiesOfTemplateZeroCarryTheChange) {
    for (bool olderSounding : {false, true}) {
        auto channel = channelWithVoices();
        controlChange(*channel, 5, 127);
        // Looked up before the new note, which makes this Voice the most recent and so changes
        // what the expression would find.
        Voice& older = channel->voices[channel->voices[channel->mostRecent].next];
        // Set by hand to get the idle case without playing out a release.
        older.active = olderSounding ? 1 : 0;
        noteOn(*channel, 48, 0.5f, testNoise);  // steals the older Voice, template 0 like its note 60
        // An idle Voice takes a fresh copy of template 0; a sounding one
        // re-struck with the same template keeps its own, unchanged copy.
        EXPECT_EQ(channel->mostRecent, &older - channel->voices);
        // 0.4 is the default volume the Voice copied when note 60 started, and 1 is what
        // controller 5 has since written to the template.
        EXPECT_EQ(older.patch.layers[0].volume, olderSounding ? 0.4f : 1.0f) << olderSounding;
    }
}

}  // namespace
