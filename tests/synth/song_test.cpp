// Whole songs through the shared render loop: a song that uses every part of
// the synthesizer renders finite, audible and alike on every run and for
// every refill schedule made of whole blocks; a runaway note leaves the rest
// of its song as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio/render.h"
#include "base/memory.h"
#include "rich_song.h"
#include "support.h"

namespace {

// The song's first Synth, `frames` frames rendered in refill regions of the
// given sizes (cycled), as the player's refills hand them over.
std::vector<int16_t> renderSong(const std::vector<uint8_t>& bytes, const std::vector<uint32_t>& regions,
                                uint32_t frames) {
    AllocationScope scope;
    SongHeader header{};
    std::string error;
    if (!richsong::load(bytes, header, error)) {
        ADD_FAILURE() << error;
        return {};
    }
    Synth& synth = header.synthArray[0];
    std::vector<int16_t> out(2 * size_t(frames));
    uint32_t done = 0;
    for (size_t k = 0; done < frames; ++k) {
        const uint32_t n = std::min(regions[k % regions.size()], frames - done);
        renderRegion(synth, synth.eventQueue, out.data() + 2 * size_t(done), n);
        done += n;
    }
    return out;
}

// Index of the first differing sample, or -1.
long firstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    if (a.size() != b.size()) return 0;
    const auto m = std::mismatch(a.begin(), a.end(), b.begin());
    return m.first == a.end() ? -1 : long(m.first - a.begin());
}

TEST(WholeSong, RendersFiniteAndAudibleAndAsItsBlocksConvert) {
    const std::vector<uint8_t> bytes = richsong::build();
    std::vector<int16_t> converted;
    {
        AllocationScope scope;
        SongHeader header{};
        std::string error;
        ASSERT_TRUE(richsong::load(bytes, header, error)) << error;
        Synth& synth = header.synthArray[0];
        float left[kBlockFrames], right[kBlockFrames];
        float peak = 0.0f;
        uint32_t audible = 0;
        for (uint32_t done = 0; done < richsong::kSongFrames; done += kBlockFrames) {
            const uint32_t n = std::min<uint32_t>(kBlockFrames, richsong::kSongFrames - done);
            dispatchEvents(synth.eventQueue, synth, n);
            renderSynth(synth, left, right, n);
            ASSERT_TRUE(allFiniteValues(left, n) && allFiniteValues(right, n)) << "block at frame " << done;
            for (uint32_t i = 0; i < n; ++i) {
                peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
                audible += std::fabs(left[i]) > 1e-3f || std::fabs(right[i]) > 1e-3f;
                converted.push_back(convertSample(left[i]));
                converted.push_back(convertSample(right[i]));
            }
        }
        EXPECT_GT(peak, 0.1f);
        EXPECT_GT(audible, richsong::kSongFrames / 2);
    }
    const std::vector<int16_t> rendered = renderSong(bytes, {kBlockFrames}, richsong::kSongFrames);
    EXPECT_EQ(firstDifference(rendered, converted), -1);
}

struct Schedule {
    const char* name;
    std::vector<uint32_t> regions;
};

class WholeSongSchedule : public testing::TestWithParam<Schedule> {};

// Region sizes that are whole blocks put the block boundaries where blocks of
// 256 from the start put them, so the output cannot change.
TEST_P(WholeSongSchedule, RendersBitForBitAsBlocksOf256) {
    const std::vector<uint8_t> bytes = richsong::build();
    const std::vector<int16_t> reference = renderSong(bytes, {kBlockFrames}, richsong::kSongFrames);
    const std::vector<int16_t> other = renderSong(bytes, GetParam().regions, richsong::kSongFrames);
    EXPECT_EQ(firstDifference(reference, other), -1);
}

INSTANTIATE_TEST_SUITE_P(Regions, WholeSongSchedule,
                         testing::Values(Schedule{"SecondRun", {256}}, Schedule{"Region512", {512}},
                                         Schedule{"Region1792", {7 * 256}}, Schedule{"AboutOneSecond", {172 * 256}},
                                         Schedule{"Mixed", {256, 768, 2560, 4096, 512}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same few Channels with and without a runaway note on a Channel of its
// own: generator 3 with all four oscillators, whose fourth passes one cycle
// per frame at note 90. The other Channels use waveforms that take no random
// values (the runaway Voice's extra draws shift the shared sequence), echoes
// and chorus included, and play before, during and after that note.
std::vector<uint8_t> runawaySong(bool withRunaway) {
    fixture::FixtureSong song;
    song.setFramesPerTick(441.0);  // 100 ticks per second
    static const int32_t kGenerators[] = {0, 2, 4};
    for (int c = 0; c < 3; ++c) {
        Channel& channel = song.channel(c);
        channel.voiceCount = 3;
        channel.volume = 0.6f;
        channel.filter.enabled = 1;
        channel.chorus.enabled = c != 1;
        channel.delay.enabled = 1;
        channel.distortion.enabled = c == 2;
        Layer& layer = song.layer(c);
        layer.generator = kGenerators[c];
        layer.oscEnabled[1] = 1;
        layer.ampLfoEnabled = 1;
        layer.ampLfoShape = c;
        layer.sustain = 0.6f;
        for (uint32_t k = 0; k < 8; ++k) song.note(c, 20 + 40 * k, uint8_t(50 + 3 * c + k), 90, 30);
    }
    Layer& runaway = song.layer(3);
    runaway.generator = 3;
    for (int32_t& on : runaway.oscEnabled) on = 1;
    runaway.sustain = 1.0f;
    if (withRunaway) song.note(3, 100, 90, 100, 80);
    return song.bytes();
}

TEST(WholeSong, RunawayNoteLeavesTheOtherChannelsAndTheRestOfTheSong) {
    constexpr uint32_t kFrames = 4 * 44100;
    constexpr long kNoteOn = 100 * 441;
    const std::vector<int16_t> plain = renderSong(runawaySong(false), {kBlockFrames}, kFrames);
    const std::vector<int16_t> mixed = renderSong(runawaySong(true), {kBlockFrames}, kFrames);
    ASSERT_EQ(plain.size(), mixed.size());
    long firstFrame = -1, lastFrame = -1;
    for (size_t i = 0; i < plain.size(); ++i) {
        if (plain[i] == mixed[i]) continue;
        if (firstFrame < 0) firstFrame = long(i / 2);
        lastFrame = long(i / 2);
    }
    // The note is heard from its block until its Voice is silenced, well
    // before its note off 80 ticks later; the echoes and chorus tails of the
    // other Channels are untouched, and so is everything after.
    ASSERT_GE(firstFrame, 0) << "the runaway note was not heard at all";
    constexpr long kNoteBlock = kNoteOn / kBlockFrames * kBlockFrames;
    EXPECT_GE(firstFrame, kNoteBlock);
    EXPECT_LT(firstFrame, kNoteBlock + kBlockFrames);
    EXPECT_LT(lastFrame, kNoteOn + 20 * 441);
}

}  // namespace
