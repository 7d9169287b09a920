// Synthesizer instances: each plays its song as the render loop plays a
// loaded song, takes live MIDI at a frame offset, starts again on a reset,
// and shares nothing with another instance, on any thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/instance.h"
#include "audio/instances.h"
#include "audio/render.h"
#include "base/memory.h"
#include "song/load.h"
#include "synth/synth.h"

namespace {

struct InstanceDeleter {
    void operator()(Instance* instance) const { destroyInstance(instance); }
};
using InstancePtr = std::unique_ptr<Instance, InstanceDeleter>;

InstancePtr loaded(const std::vector<uint8_t>& song) {
    InstancePtr instance(createInstance());
    LoadError error{};
    EXPECT_TRUE(loadInstance(*instance, song.data(), song.size(), &error)) << error.message;
    return instance;
}

std::vector<int16_t> render(Instance& instance, const std::vector<uint32_t>& sizes) {
    std::vector<int16_t> out;
    for (uint32_t frames : sizes) {
        std::vector<int16_t> region(2 * size_t(frames), 0x5555);
        renderInstance(instance, region.data(), frames);
        out.insert(out.end(), region.begin(), region.end());
    }
    return out;
}

int countNonZero(const std::vector<int16_t>& samples) {
    int n = 0;
    for (int16_t v : samples) n += v != 0 ? 1 : 0;
    return n;
}

const std::vector<std::vector<uint8_t>>& songs() {
    static const std::vector<std::vector<uint8_t>> all = {instances::drawingSong(48, 3), instances::drawingSong(41, 2)};
    return all;
}

// The songs rendered by the render loop from a plain load in regions of 256
// are what the instances give, however their renders are split.
TEST(Instance, RendersAsTheRenderLoopRendersTheLoadedSong) {
    for (const std::vector<uint8_t>& song : songs()) {
        std::vector<int16_t> expected;
        {
            AllocationScope scope;
            SongHeader header{};
            LoadError error{};
            ASSERT_TRUE(loadSong(header, song.data(), song.size(), &error)) << error.message;
            Synth& synth = header.synthArray[0];
            uint32_t frames = 0;
            for (uint32_t n : instances::regionSizes()) frames += n;
            // Whole blocks: the last one, too, is a block of 256 of which
            // the render keeps the first frames.
            expected.resize(2 * (size_t(frames) + kBlockFrames));
            for (uint32_t done = 0; done < frames; done += kBlockFrames) {
                renderRegion(synth, synth.eventQueue, expected.data() + 2 * size_t(done), kBlockFrames);
            }
            expected.resize(2 * size_t(frames));
        }
        InstancePtr instance = loaded(song);
        EXPECT_EQ(render(*instance, instances::regionSizes()), expected);
        EXPECT_GT(countNonZero(expected), 10000);
    }
}

// The float render is the signal the 16-bit one converts.
TEST(Instance, FloatRenderIsWhatTheSixteenBitsConvert) {
    InstancePtr floats = loaded(songs()[0]);
    InstancePtr shorts = loaded(songs()[0]);
    for (uint32_t frames : instances::regionSizes()) {
        std::vector<float> f(2 * size_t(frames));
        std::vector<int16_t> s(2 * size_t(frames));
        renderInstanceFloat(*floats, f.data(), frames);
        renderInstance(*shorts, s.data(), frames);
        for (size_t i = 0; i < s.size(); ++i) ASSERT_EQ(convertSample(f[i]), s[i]) << frames << " " << i;
    }
}

TEST(Instance, AResetStartsTheSongAgain) {
    InstancePtr instance = loaded(songs()[1]);
    const std::vector<int16_t> first = render(*instance, instances::regionSizes());
    ASSERT_TRUE(resetInstance(*instance));
    EXPECT_EQ(render(*instance, instances::regionSizes()), first);
}

// Live MIDI at an offset takes effect where the same note in the score
// would: at the start of the block of the render grid that holds its frame.
// The score's song ticks once a frame, so a note at tick t is at frame t.
TEST(Instance, LiveMidiTakesEffectAsTheScoreAtTheSameFrame) {
    struct Case {
        uint32_t on;   // frames from the start of the song
        uint32_t off;  // likewise
        std::vector<uint32_t> regions;
    };
    const Case cases[] = {
        {300, 5000, {1000, 1000, 4000, 3000}},
        {0, 255, {256, 256, 2000}},
        {256, 512, {256, 256, 1000, 3000}},  // on block edges
        {512, 768, {1000, 3000}},
        {1300, 2700, {1000, 1000, 1000, 1000}},  // both waiting past a render
        {70, 9000, {100, 3, 700, 9000}},
    };
    for (const Case& c : cases) {
        fixture::FixtureSong scored = instances::drawingFixture(48, 3, false);
        scored.setFramesPerTick(1.0);
        scored.noteOn(0, c.on, 57, 100);
        scored.noteOff(0, c.off, 57);
        scored.noteOn(1, c.on, 69, 90);
        fixture::FixtureSong live = instances::drawingFixture(48, 3, false);
        live.setFramesPerTick(1.0);

        InstancePtr expected = loaded(scored.bytes());
        InstancePtr played = loaded(live.bytes());
        ASSERT_TRUE(sendInstanceMidi(*played, 0x90, 57, 100, c.on));
        ASSERT_TRUE(sendInstanceMidi(*played, 0x91, 69, 90, c.on));
        ASSERT_TRUE(sendInstanceMidi(*played, 0x90, 57, 0, c.off));  // velocity 0: the note's end
        const std::vector<int16_t> want = render(*expected, c.regions);
        EXPECT_EQ(render(*played, c.regions), want) << c.on;
        EXPECT_GT(countNonZero(want), 1000) << c.on;
    }
}

TEST(Instance, ARejectedSongGivesTheLoadersMessageAndSilence) {
    InstancePtr instance = loaded(songs()[0]);
    std::vector<uint8_t> broken = songs()[0];
    broken.push_back(0);
    LoadError error{};
    EXPECT_FALSE(loadInstance(*instance, broken.data(), broken.size(), &error));
    EXPECT_EQ(std::string(error.message).rfind("container: 1 byte after the end", 0), 0u) << error.message;
    EXPECT_EQ(instanceSynth(*instance), nullptr);
    EXPECT_EQ(countNonZero(render(*instance, {4410})), 0);
}

// Two instances on two threads at once, each with another song, give what
// each gives alone. tests/tsan runs the same under ThreadSanitizer.
TEST(Instance, TwoOnTwoThreadsRenderEachAsAlone) {
    const std::vector<int16_t> a = instances::renderAlone(songs()[0]);
    const std::vector<int16_t> b = instances::renderAlone(songs()[1]);
    ASSERT_NE(a, b);
    const std::vector<std::vector<int16_t>> together = instances::renderTogether(songs());
    ASSERT_EQ(together.size(), 2u);
    EXPECT_EQ(together[0], a);
    EXPECT_EQ(together[1], b);
}

// An instance loaded, reset and loaded again inside a collector of the
// caller's keeps its song's blocks to itself: the caller's list takes none,
// and the instance gives them all back when it goes (LeakSanitizer, in the
// debug build, fails the run otherwise).
TEST(Instance, ItsMemoryIsItsOwn) {
    BlockList callers;
    {
        BlockCollector collect(callers);
        InstancePtr instance = loaded(songs()[0]);
        EXPECT_TRUE(resetInstance(*instance));
        LoadError error{};
        EXPECT_TRUE(loadInstance(*instance, songs()[1].data(), songs()[1].size(), &error)) << error.message;
        uint64_t frames = 0;
        EXPECT_TRUE(measureInstanceLength(*instance, frames));
        EXPECT_GT(countNonZero(render(*instance, {4410})), 0);
        allocZeroedAligned(8, 4);  // the caller's own block
    }
    EXPECT_EQ(callers.count(), 1u);
}

// Loads on several threads at once, each into a list of its own and none
// waiting for another: each list holds exactly the blocks of its own loads.
TEST(Instance, LoadsOnThreadsKeepTheirOwnBlocks) {
    const std::vector<std::vector<uint8_t>> loads = {songs()[0], songs()[1], instances::drawingSong(55, 6),
                                                     instances::drawingFixture(60, 3, false).bytes()};
    std::vector<uint32_t> alone;
    for (const std::vector<uint8_t>& song : loads) {
        BlockList list;
        ASSERT_TRUE(instances::loadInto(list, song, 1));
        ASSERT_GT(list.count(), 0u);
        alone.push_back(list.count());
    }
    const std::vector<uint32_t> together = instances::collectOnThreads(loads);
    ASSERT_EQ(together.size(), loads.size() + 1);
    for (size_t i = 0; i < loads.size(); ++i) EXPECT_EQ(together[i], alone[i] * (i + 1)) << i;
    EXPECT_EQ(together.back(), 0u);
}

}  // namespace
