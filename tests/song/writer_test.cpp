// The container writer: where each field lands, what cannot be stored, and
// the streams the event data and carried bytes occupy.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "base/memory.h"
#include "fixture_song.h"
#include "raw_container.h"
#include "song/load.h"

namespace {

using songtest::splitStreams;
using songtest::Streams;

std::vector<uint8_t> wordBytes(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
std::vector<uint8_t> floatBytes(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return wordBytes(v);
}

// One field set in a fixture and the bytes it must produce at a stream offset.
struct PlacementCase {
    const char* name;
    std::function<void(fixture::FixtureSong&)> set;
    int stream;
    size_t offset;
    std::vector<uint8_t> bytes;
};

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, FieldLandsInItsStreamAtItsRecordsPosition) {
    const PlacementCase& c = GetParam();
    fixture::FixtureSong song;
    c.set(song);
    const Streams streams = splitStreams(song.bytes());
    ASSERT_GE(streams[c.stream].size(), c.offset + c.bytes.size());
    const std::vector<uint8_t> got(streams[c.stream].begin() + long(c.offset),
                                   streams[c.stream].begin() + long(c.offset + c.bytes.size()));
    EXPECT_EQ(got, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, Placement,
    ::testing::Values(
        PlacementCase{"synthCount", [](fixture::FixtureSong&) {}, 382, 0, wordBytes(1)},
        PlacementCase{"headerField8", [](fixture::FixtureSong& s) { s.header().headerField8 = 2.5f; }, 384, 0,
                      floatBytes(2.5f)},
        PlacementCase{"headerField6", [](fixture::FixtureSong& s) { s.header().headerField6 = 0xA1B2C3D4; }, 385, 0,
                      wordBytes(0xA1B2C3D4)},
        PlacementCase{"headerField12", [](fixture::FixtureSong& s) { s.header().headerField12 = 9; }, 218, 0,
                      wordBytes(9)},
        PlacementCase{"sampleGain",
                      [](fixture::FixtureSong& s) {
                          s.addSample({1, 2});
                          s.addSample(std::vector<uint8_t>(256), true, 0.5f);
                      },
                      326, 4, floatBytes(0.5f)},
        PlacementCase{"sampleWaveletCoded",
                      [](fixture::FixtureSong& s) { s.addSample(std::vector<uint8_t>(256), true); },
                      325,
                      0,
                      {1}},
        PlacementCase{"sampleBytes",
                      [](fixture::FixtureSong& s) {
                          s.addSample({7, 8, 9});
                      },
                      322,
                      0,
                      {7, 8, 9}},
        PlacementCase{
            "octavePatch", [](fixture::FixtureSong& s) { s.channel(2).octavePatch[5] = 3; }, 371, 12 * 2 + 5, {3}},
        PlacementCase{"voiceCount", [](fixture::FixtureSong& s) { s.channel(4).voiceCount = 6; }, 368, 4, {6}},
        PlacementCase{"pan", [](fixture::FixtureSong& s) { s.channel(3).pan = 0.25f; }, 370, 12, floatBytes(0.25f)},
        PlacementCase{"channelEnabled", [](fixture::FixtureSong& s) { s.channel(1).enabled = 0; }, 367, 0, {1, 0, 1}},
        PlacementCase{"filterType", [](fixture::FixtureSong& s) { s.channel(0).filter.filterType = 2; }, 353, 0, {2}},
        PlacementCase{"chorusMix", [](fixture::FixtureSong& s) { s.channel(1).chorus.mix = 0.75f; }, 359, 4,
                      floatBytes(0.75f)},
        PlacementCase{"delayFeedback", [](fixture::FixtureSong& s) { s.channel(0).delay.feedback = 0.125f; }, 362, 0,
                      floatBytes(0.125f)},
        PlacementCase{"distortionMode", [](fixture::FixtureSong& s) { s.channel(5).distortion.mode = 3; }, 365, 5, {3}},
        PlacementCase{"layerTranspose", [](fixture::FixtureSong& s) { s.layer(1, 2, 3).transpose = -12; }, 338,
                      4 * (16 + 8 + 3), wordBytes(uint32_t(-12))},
        PlacementCase{"layerGenerator", [](fixture::FixtureSong& s) { s.layer(0, 0, 1).generator = 6; }, 332, 1, {6}},
        PlacementCase{"layerAmpLfoRate", [](fixture::FixtureSong& s) { s.layer(0, 1, 0).ampLfoRate = 300; }, 349, 16,
                      wordBytes(300)},
        PlacementCase{
            "layerOscEnabled3", [](fixture::FixtureSong& s) { s.layer(0, 0, 0).oscEnabled[3] = 1; }, 330, 0, {1}},
        PlacementCase{"layerLoopMode",
                      [](fixture::FixtureSong& s) { s.layer(15, 3, 3).samplePlayer.loopMode = 2; },
                      316,
                      255,
                      {2}},
        PlacementCase{"layerSample",
                      [](fixture::FixtureSong& s) { s.attachSample(s.layer(0, 0, 2), s.addSample({1})); }, 320, 8,
                      wordBytes(1)}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });

// A score of `count` note-ons on channel 0, `spacing` ticks apart: each takes
// its delta time (5 bytes at a spacing of 2^28, 4 at 2^21) and two column bytes.
void addSpacedNotes(fixture::FixtureSong& song, uint32_t count, uint32_t spacing) {
    for (uint32_t i = 0; i < count; ++i) song.noteOn(0, i * spacing, uint8_t(i % 128), 100);
}

// Songs the writer cannot store, and the message that says why.
struct RefusedCase {
    const char* name;
    std::function<void(fixture::FixtureSong&)> set;
    std::string expected;  // a regular expression the whole message matches
};

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, WithAMessageNamingTheStreamOrRecord) {
    const RefusedCase& c = GetParam();
    fixture::FixtureSong song;
    c.set(song);
    std::vector<uint8_t> container;
    std::string error;
    EXPECT_FALSE(song.build(container, error));
    EXPECT_TRUE(std::regex_match(error, std::regex(c.expected))) << "message: " << error;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, Refused,
    ::testing::Values(
        // All Samples' bytes live in stream 322.
        RefusedCase{"SampleBytesOverOneStream",
                    [](fixture::FixtureSong& s) {
                        s.addSample(std::vector<uint8_t>(40000, 128));
                        s.addSample(std::vector<uint8_t>(25536, 128));
                    },
                    "stream 322: the Samples' bytes total 65536 bytes; a stream holds at most 65535"},
        // 65535 note-ons of 7 bytes: 458745 bytes, more than streams 372..377 hold.
        RefusedCase{"EventDataPastStream377", [](fixture::FixtureSong& s) { addSpacedNotes(s, 65535, 1u << 28); },
                    "the event data of all Synths is \\d+ bytes; streams 372..377 hold at most 393210"},
        RefusedCase{"EventDataIntoACarriedStream",
                    [](fixture::FixtureSong& s) {
                        addSpacedNotes(s, 20000, 1u << 21);  // about 120000 bytes: into stream 373
                        s.carry(373, {1, 2, 3});
                    },
                    "stream 373: the event data runs on into it, but it carries other bytes"},
        RefusedCase{"CarriedBytesInARecordStream", [](fixture::FixtureSong& s) { s.carry(372, {1}); },
                    "stream 372 is read by the song's records and cannot carry other bytes"},
        RefusedCase{"ByteFieldAbove255", [](fixture::FixtureSong& s) { s.layer(2, 1, 3).generator = 256; },
                    "synth 0, channel 2, patch 1, layer 3: Layer generator \\(stream 332\\): value 256 does "
                    "not fit 1 byte"},
        RefusedCase{"SampleReferenceToNoSample",
                    [](fixture::FixtureSong& s) {
                        static const float frames[4] = {};
                        s.layer(0).samplePlayer.sampleData = frames;
                        s.layer(0).samplePlayer.sampleLength = 4;
                    },
                    "synth 0, channel 0, patch 0, layer 0: Layer sample \\(stream 320\\): sample data matches "
                    "no Sample of the song"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// The largest stores: stream 322 full, and event data that runs on from
// stream 372 into the unread streams after it, which the loader reads back
// through the cursor of stream 372.
TEST(Limits, FullSampleStreamAndEventDataRunningOnAreLoadedBack) {
    fixture::FixtureSong song;
    song.addSample(std::vector<uint8_t>(65280, 128), true);  // 255 wavelet blocks
    song.addSample(std::vector<uint8_t>(255, 200));          // the stream's last 255 bytes
    constexpr uint32_t kNotes = 40000;
    addSpacedNotes(song, kNotes, 1u << 21);
    // framesPerTick and mask, four track heads, two column bytes per note, a
    // 1-byte first delta time and 4-byte others: streams 372..375.
    constexpr size_t kEventBytes = 10 + 4 * 2 + 2 * kNotes + 1 + 4 * (kNotes - 1);
    const std::vector<uint8_t> container = song.bytes();

    const Streams streams = splitStreams(container);
    EXPECT_EQ(streams[322].size(), 65535u);
    EXPECT_EQ(streams[372].size(), 65535u);
    EXPECT_EQ(streams[373].size(), 65535u);
    EXPECT_EQ(streams[374].size(), 65535u);
    EXPECT_EQ(streams[375].size(), kEventBytes - 3 * 65535u);
    EXPECT_TRUE(streams[376].empty());

    AllocationScope scope;
    SongHeader header{};
    LoadError error{};
    ASSERT_TRUE(loadSong(header, container.data(), container.size(), &error)) << error.message;
    ASSERT_EQ(header.sampleCount, 2u);
    EXPECT_EQ(header.sampleArray[1].data[254], song.sample(1).data[254]);
    const EventQueue& queue = header.synthArray[0].eventQueue;
    ASSERT_EQ(queue.writeIndex, kNotes);
    // Ticks wrap modulo 2^32 (every 2048 notes at this spacing) and the
    // queue is sorted by unsigned time: the first and last slots hold the
    // wrap points' notes.
    for (uint32_t i = 1; i < kNotes; ++i) {
        ASSERT_LE(uint32_t(queue.events[i - 1].time), uint32_t(queue.events[i].time)) << i;
    }
    EXPECT_EQ(queue.events[0].time, 0);
    EXPECT_EQ(uint32_t(queue.events[kNotes - 1].time), 2047u << 21);
}

}  // namespace
