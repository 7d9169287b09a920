// The container writer: where each field lands, what cannot be stored, and
// the streams the event data and carried bytes occupy.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixture_song.h"
#include "raw_container.h"
#include "shell/memory.h"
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
                      [](fixture::FixtureSong& s) { s.addSample(std::vector<uint8_t>(256), true); }, 325, 0, {1}},
        PlacementCase{"sampleBytes", [](fixture::FixtureSong& s) { s.addSample({7, 8, 9}); }, 322, 0, {7, 8, 9}},
        PlacementCase{"octavePatch",
                      [](fixture::FixtureSong& s) { s.channel(2).octavePatch[5] = 3; }, 371, 12 * 2 + 5, {3}},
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
        PlacementCase{"layerOscEnabled3", [](fixture::FixtureSong& s) { s.layer(0, 0, 0).oscEnabled[3] = 1; }, 330, 0,
                      {1}},
        PlacementCase{"layerLoopMode", [](fixture::FixtureSong& s) { s.layer(15, 3, 3).samplePlayer.loopMode = 2; }, 316, 255, {2}},
        PlacementCase{"layerSample",
                      [](fixture::FixtureSong& s) { s.attachSample(s.layer(0, 0, 2), s.addSample({1})); }, 320, 8,
                      wordBytes(1)}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });

}  // namespace
