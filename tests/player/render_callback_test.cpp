// The render callback: silence until the Synth is published and playing, then
// exactly what the shared render loop makes of the same region.
#include <gtest/gtest.h>

#include <vector>

#include "support.h"

namespace {

using player_test::LoadedSong;
using player_test::resetAudioOutput;

// Four of the combinations, each with at least one of the three missing. Whichever is missing, the
// callback must write silence and leave the queue alone.
TEST(RenderCallback, SilentAndUntouchedUntilAllThreeAreSet) {
    struct Case {
        const char* name;
        bool playing, synth, queue;
    };
    const Case cases[] = {
        {"NothingSet", false, false, false},    {"OnlyPlaying", true, false, false},
        {"PlayingAndSynth", true, true, false}, {"PlayingAndQueue", true, false, true},
        {"NotPlaying", false, true, true},
    };
    LoadedSong song(player_test::sustainedSong(2));
    ASSERT_TRUE(song.loaded);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stores below only ever set things, so each case relies on this reset to drop what
        // the one before it stored. PlayingAndQueue needs the synth pointer of PlayingAndSynth to
        // be gone.
        resetAudioOutput();
        playing.store(c.playing);
        if (c.synth) currentSynth.store(&song.synth());
        if (c.queue) currentQueue.store(&song.synth().eventQueue);
        const EventQueue before = song.synth().eventQueue;
        // 600 stereo frames are 1200 samples. They start out non-zero, so the zeros counted below
        // must have been written by the callback.
        std::vector<int16_t> region(2 * 600, 0x1234);
        renderCallback(region.data(), 600);
        EXPECT_EQ(std::count(region.begin(), region.end(), 0), 1200);
        // Silence must not use up song time: with clock and readIndex unmoved, the song still
        // begins at its first frame once everything is set.
        EXPECT_EQ(song.synth().eventQueue.clock, before.clock);
        EXPECT_EQ(song.synth().eventQueue.readIndex, before.readIndex);
    }
    // The globals point into song, which is destroyed when the test returns, so they are cleared
    // first.
    resetAudioOutput();
}

TEST(RenderCallback, ZeroFramesWriteNothing) {
    resetAudioOutput();
    LoadedSong song(player_test::sustainedSong(2));
    ASSERT_TRUE(song.loaded);
    playing.store(true);
    currentSynth.store(&song.synth());
    currentQueue.store(&song.synth().eventQueue);
    // One stereo frame of marker values: rendering even a single frame would overwrite them.
    int16_t guard[2] = {77, 77};
    renderCallback(guard, 0);
    EXPECT_EQ(guard[0], 77);
    EXPECT_EQ(song.synth().eventQueue.clock, 0);
    resetAudioOutput();
}

TEST(RenderCallback, WritesWhatTheSharedRenderLoopWrites) {
    resetAudioOutput();
    LoadedSong song(player_test::sustainedSong(4));
    ASSERT_TRUE(song.loaded);
    // Copied before anything is rendered, so both Synths start from the same state, and each then
    // advances its own event queue.
    auto reference = std::make_unique<Synth>(song.synth());
    playing.store(true);
    currentSynth.store(&song.synth());
    currentQueue.store(&song.synth().eventQueue);

    // Regions of uneven sizes, as refills hand them over, over two seconds.
    const uint32_t sizes[] = {600, 1, 255, 256, 257, 4410, 44100, 1023, 37000};
    std::vector<int16_t> played, expected;
    for (uint32_t frames : sizes) {
        // The filler differs from the zeros the reference regions start with, so a sample the
        // callback skipped would show up as a mismatch.
        std::vector<int16_t> region(2 * frames, 0x5555);
        renderCallback(region.data(), frames);
        played.insert(played.end(), region.begin(), region.end());
    }
    // The reference is cut into the same regions, 87902 frames in all, so the comparison does not
    // depend on whether the cutting affects the sound.
    for (uint32_t frames : sizes) {
        std::vector<int16_t> region(2 * frames);
        renderRegion(*reference, reference->eventQueue, region.data(), frames);
        expected.insert(expected.end(), region.begin(), region.end());
    }
    // Two silent renderings would also be equal, so this makes sure there was something to
    // compare.
    EXPECT_GT(std::count_if(played.begin(), played.end(), [](int16_t v) { return v != 0; }), 1000);
    EXPECT_TRUE(played == expected);
    EXPECT_EQ(song.synth().eventQueue.clock, reference->eventQueue.clock);
    resetAudioOutput();
}

}  // namespace
