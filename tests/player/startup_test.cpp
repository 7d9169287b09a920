// startSong: the song is loaded, playback starts, and only then the first
// Synth and its EventQueue are published.
#include <gtest/gtest.h>

#include <string>

#include "data/builtin_song.h"
#include "shell/player.h"
#include "support.h"

namespace {

using player_test::resetAudioOutput;

// Gives each test a fresh stream on a simulated device. TearDown runs before the members are
// destroyed, so the globals are reset while the device they point to still exists.
class StartSong : public testing::Test {
protected:
    void SetUp() override {
        resetAudioOutput();
        soundDevice = &device;
        createStream(audioStream, kStreamBytes, kFrameRate, 1);
    }
    void TearDown() override { resetAudioOutput(); }
    SimulatedDevice device;
    AllocationScope scope;
};

TEST_F(StartSong, PublishesTheFirstSynthAndItsQueueAfterPlaybackStarts) {
    const std::vector<uint8_t> bytes = player_test::sustainedSong(2);
    startSong(bytes.data(), bytes.size());
    EXPECT_TRUE(playing.load());
    EXPECT_EQ(device.buffer.playCount(), 1u);
    Synth* synth = currentSynth.load();
    ASSERT_NE(synth, nullptr);
    EXPECT_EQ(currentQueue.load(), &synth->eventQueue);
    // Completely built: the queue holds the song's notes from its first frame.
    EXPECT_GT(synth->eventQueue.writeIndex, 0u);
    // Nothing here calls the render callback, so the published queue must still stand at its
    // beginning, with no event consumed and no frame counted.
    EXPECT_EQ(synth->eventQueue.readIndex, 0u);
    EXPECT_EQ(synth->eventQueue.clock, 0);
    EXPECT_EQ(synth->masterGain, 1.8f);
}

TEST_F(StartSong, OnlyTheFirstOfSeveralSynthsIsPlayed) {
    fixture::FixtureSong song(3);
    // The song's one note goes to the second Synth, so a queue with events in it would reveal that
    // the wrong Synth was published.
    song.note(0, 0, 60, 100, 10, 1);
    const std::vector<uint8_t> bytes = song.bytes();
    SongHeader header{};
    LoadError error{};
    // Loading the song directly first separates the causes: if the fixture's bytes were rejected,
    // this fails with the loader's message instead of a bare null Synth further down.
    ASSERT_TRUE(loadSong(header, bytes.data(), bytes.size(), &error)) << error.message;
    startSong(bytes.data(), bytes.size());
    Synth* synth = currentSynth.load();
    ASSERT_NE(synth, nullptr);
    // The first Synth has no Events; the second one would.
    EXPECT_EQ(synth->eventQueue.writeIndex, 0u);
}

TEST_F(StartSong, TheBuiltInSongLoads) {
    // This separate load supplies synthCount, which decides below whether a published Synth or
    // null pointers are expected.
    SongHeader header{};
    LoadError error{};
    ASSERT_TRUE(loadSong(header, builtinSong, builtinSongSize, &error)) << error.message;
    // startSong returns nothing that is checked here; a load failure shows in what it prints to
    // stderr, so empty output means the song was accepted.
    testing::internal::CaptureStderr();
    startSong(builtinSong, builtinSongSize);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(playing.load());
    // A song without Synths publishes nothing and plays silence.
    if (header.synthCount == 0) {
        EXPECT_EQ(currentSynth.load(), nullptr);
        EXPECT_EQ(currentQueue.load(), nullptr);
    } else {
        ASSERT_NE(currentSynth.load(), nullptr);
        EXPECT_EQ(currentQueue.load(), &currentSynth.load()->eventQueue);
    }
}

TEST_F(StartSong, ARejectedSongIsReportedAndPlaysSilence) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> truncated = player_test::sustainedSong(2);
    // Half of a song that loads when whole, so the missing bytes are the reason for its rejection.
    truncated.resize(truncated.size() / 2);
    const Case cases[] = {
        {"Empty", {}},
        {"ShorterThanTheStreamTable", std::vector<uint8_t>(100, 0)},
        {"Truncated", truncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework ran SetUp once for the whole test, so it is repeated for each case.
        // Otherwise playing would still be true and the play count still 1 from the case before,
        // and the checks below could pass without startSong starting anything.
        SetUp();
        testing::internal::CaptureStderr();
        startSong(c.bytes.data(), c.bytes.size());
        const std::string message = testing::internal::GetCapturedStderr();
        // rfind with position 0 can match only at the start, so this checks that the message
        // begins with the prefix.
        EXPECT_EQ(message.rfind("failed to load the built-in song: ", 0), 0u) << message;
        // Longer than the prefix plus a newline means that a reason was printed between them.
        EXPECT_GT(message.size(), std::string("failed to load the built-in song: \n").size());
        // Playback starts despite the rejection; with both pointers null, the render callback
        // fills the buffer with silence.
        EXPECT_TRUE(playing.load());
        EXPECT_EQ(device.buffer.playCount(), 1u);
        EXPECT_EQ(currentSynth.load(), nullptr);
        EXPECT_EQ(currentQueue.load(), nullptr);
    }
}

}  // namespace
