// The streaming thread with the real lock and event, against the simulated
// device: start-up and publication, what reaches the device, shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "data/builtin_song.h"
#include "support.h"

namespace {

using player_test::LoadedSong;
using player_test::resetAudioOutput;
using player_test::waitFor;

bool allZero(const std::vector<uint8_t>& bytes, size_t from = 0, size_t to = SIZE_MAX) {
    to = std::min(to, bytes.size());
    for (size_t i = from; i < to; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// Moves the cursor as the device would, wakes the thread as the main loop
// would, and waits until the refill for that step has been unlocked.
void playAndRefill(SimulatedBuffer& buffer, uint32_t bytes) {
    const uint32_t refills = buffer.unlockCount();
    buffer.advance(bytes);
    setEvent(wakeEvent);
    ASSERT_TRUE(waitFor([&] { return buffer.unlockCount() == refills + 1; }))
        << "no refill after the cursor moved " << bytes << " bytes";
}

// The bytes the refills after the clearing lock wrote, as the shared render
// loop writes them for the same regions: the offline rendering with the
// player's block grid.
std::vector<uint8_t> renderLikeTheRefills(Synth& synth, const std::vector<SimulatedLock>& locks) {
    std::vector<uint8_t> out;
    for (size_t i = 1; i < locks.size(); ++i) {
        for (uint32_t bytes : {locks[i].region.bytes1, locks[i].region.bytes2}) {
            const uint32_t frames = bytes / kFrameBytes;
            std::vector<int16_t> region(2 * size_t(frames));
            renderRegion(synth, synth.eventQueue, region.data(), frames);
            const uint8_t* raw = reinterpret_cast<const uint8_t*>(region.data());
            out.insert(out.end(), raw, raw + size_t(frames) * kFrameBytes);
        }
    }
    return out;
}

class Streaming : public testing::Test {
protected:
    void SetUp() override { resetAudioOutput(); }
    void TearDown() override { resetAudioOutput(); }
    SimulatedDevice device;
};

TEST_F(Streaming, InitAudioClearsTheWholeBufferBeforeTheThreadRuns) {
    initAudio(&device);
    const std::vector<SimulatedLock> locks = device.buffer.locks();
    ASSERT_GE(locks.size(), 1u);
    EXPECT_TRUE(locks[0].entireBuffer);
    EXPECT_EQ(locks[0].offset, 0u);
    EXPECT_EQ(locks[0].bytes, kStreamBytes);
    EXPECT_TRUE(device.buffer.unlockMatchedLock());
    EXPECT_TRUE(allZero(device.buffer.contents()));
    EXPECT_EQ(device.buffer.playCount(), 0u);
    shutdownAudio();
}

TEST_F(Streaming, NothingIsRenderedBeforeTheSynthIsPublished) {
    LoadedSong song(player_test::sustainedSong(3));
    ASSERT_TRUE(song.loaded);
    auto reference = std::make_unique<Synth>(song.synth());

    initAudio(&device);
    // Before playback the cursor stands at 0: wake-ups find nothing to fill.
    for (int i = 0; i < 5; ++i) setEvent(wakeEvent);
    ASSERT_TRUE(waitFor([&] { return device.buffer.positionQueries() >= 1; }));
    EXPECT_EQ(device.buffer.locks().size(), 1u);

    startPlayback();
    EXPECT_EQ(device.buffer.playCount(), 1u);
    // Playing, but nothing published yet: silence, and the song does not move.
    playAndRefill(device.buffer, 8 * 1024);
    EXPECT_TRUE(allZero(device.buffer.contents()));
    EXPECT_EQ(song.synth().eventQueue.clock, 0);
    EXPECT_EQ(song.synth().eventQueue.readIndex, 0u);

    currentSynth.store(&song.synth(), std::memory_order_release);
    currentQueue.store(&song.synth().eventQueue, std::memory_order_release);
    // The song starts from its first frame at the first region after that.
    for (int i = 0; i < 100; ++i) playAndRefill(device.buffer, 1024);
    shutdownAudio();

    std::vector<SimulatedLock> locks = device.buffer.locks();
    ASSERT_EQ(locks.size(), 102u);
    locks.erase(locks.begin() + 1);  // the silent refill
    const std::vector<uint8_t> expected = renderLikeTheRefills(*reference, locks);
    const std::vector<uint8_t> buffer = device.buffer.contents();
    ASSERT_EQ(expected.size(), 100u * 1024);
    EXPECT_FALSE(allZero(expected));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin() + 8 * 1024));
    // What was heard so far is the cleared second of silence.
    EXPECT_TRUE(allZero(device.buffer.played()));
}

TEST_F(Streaming, TheDeviceReceivesTheOfflineRenderingByteForByte) {
    constexpr int kSeconds = 30;
    struct Case {
        const char* name;
        std::vector<uint8_t> container;
    };
    const Case cases[] = {
        {"Fixture", player_test::sustainedSong(kSeconds + 2)},
        {"BuiltIn", std::vector<uint8_t>(builtinSong, builtinSong + builtinSongSize)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetAudioOutput();
        SimulatedDevice caseDevice;
        LoadedSong song(c.container);
        ASSERT_TRUE(song.loaded);
        auto reference = std::make_unique<Synth>(song.synth());

        initAudio(&caseDevice);
        startPlayback();
        currentSynth.store(&song.synth(), std::memory_order_release);
        currentQueue.store(&song.synth().eventQueue, std::memory_order_release);

        // Steps of whole 256-frame blocks; the buffer's 44100 frames are not,
        // so the wrap splits regions at ever different places.
        const uint32_t stepBlocks[] = {1, 2, 4, 3, 8, 11, 16, 5, 1, 7};
        const uint64_t total = uint64_t(kSeconds + 1) * kStreamBytes;
        uint64_t advanced = 0;
        for (size_t i = 0; advanced < total; ++i) {
            const uint32_t bytes = stepBlocks[i % std::size(stepBlocks)] * 256 * kFrameBytes;
            playAndRefill(caseDevice.buffer, bytes);
            advanced += bytes;
        }
        shutdownAudio();
        EXPECT_EQ(caseDevice.buffer.useAfterRelease(), 0u);
        EXPECT_TRUE(caseDevice.buffer.unlockMatchedLock());

        const std::vector<uint8_t> played = caseDevice.buffer.played();
        ASSERT_EQ(played.size(), advanced);
        // The first second is the silence the buffer was cleared with.
        EXPECT_TRUE(allZero(played, 0, kStreamBytes));

        const std::vector<uint8_t> expected = renderLikeTheRefills(*reference, caseDevice.buffer.locks());
        ASSERT_EQ(expected.size(), advanced);
        // The song sounds for most of the half minute.
        EXPECT_GT(std::count_if(expected.begin(), expected.end(), [](uint8_t b) { return b != 0; }),
                  int(kSeconds * kStreamBytes / 2));
        size_t firstDifference = 0;
        while (firstDifference < played.size() - kStreamBytes &&
               played[kStreamBytes + firstDifference] == expected[firstDifference]) {
            ++firstDifference;
        }
        EXPECT_EQ(firstDifference, played.size() - kStreamBytes)
            << "first difference at frame " << firstDifference / kFrameBytes << " of the song";
    }
}

TEST_F(Streaming, ShutdownStopsAndReleasesTheBufferThenTheDevice) {
    initAudio(&device);
    startPlayback();
    playAndRefill(device.buffer, 4096);
    shutdownAudio();
    EXPECT_TRUE(device.buffer.isReleased());
    EXPECT_TRUE(device.released);
    EXPECT_EQ(device.buffer.useAfterRelease(), 0u);
    EXPECT_EQ(stopRequested.load(), 1);
    // The published values stay as they are.
    EXPECT_TRUE(playing.load());
}

TEST_F(Streaming, StopRequestedDuringTheWaitEndsTheThreadWithoutAnotherRefill) {
    initAudio(&device);
    startPlayback();
    // Right after this refill the thread waits again, for up to 250 ms.
    playAndRefill(device.buffer, 4096);
    const size_t locksBefore = device.buffer.locks().size();
    device.buffer.advance(8192);  // there would be something to fill
    shutdownAudio();              // returns once the thread has ended
    EXPECT_EQ(device.buffer.locks().size(), locksBefore);
    EXPECT_EQ(device.buffer.useAfterRelease(), 0u);
}

TEST_F(Streaming, ARefillThatGetsTheLockAfterShutdownReleasedTheOutputTouchesNothing) {
    initAudio(&device);
    startPlayback();
    playAndRefill(device.buffer, 4096);
    device.buffer.advance(8192);  // there is something to fill
    const uint32_t queries = device.buffer.positionQueries();
    const size_t locks = device.buffer.locks().size();

    // shutdownAudio holds streamLock while the woken thread, already past its
    // stop test, waits for it.
    enterLock(streamLock);
    setEvent(wakeEvent);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stopOutput();
    leaveLock(streamLock);
    endStreaming();

    EXPECT_EQ(device.buffer.useAfterRelease(), 0u);
    EXPECT_EQ(device.buffer.positionQueries(), queries);
    EXPECT_EQ(device.buffer.locks().size(), locks);
    EXPECT_TRUE(device.buffer.isReleased());
    EXPECT_TRUE(device.released);
}

TEST_F(Streaming, ARefillWaitingForTheLockAtShutdownLeavesTheReleasedBufferAlone) {
    // The main loop's wake-ups keep coming while shutdownAudio runs, so the
    // thread is often past its stop test and waiting for streamLock when the
    // buffer and the device are released. Many cycles of start and stop.
    LoadedSong song(player_test::sustainedSong(2));
    ASSERT_TRUE(song.loaded);
    for (int cycle = 0; cycle < 150; ++cycle) {
        SCOPED_TRACE(cycle);
        resetAudioOutput();
        SimulatedDevice cycleDevice;
        initAudio(&cycleDevice);
        startPlayback();
        currentSynth.store(&song.synth(), std::memory_order_release);
        currentQueue.store(&song.synth().eventQueue, std::memory_order_release);
        std::atomic<bool> wake{true};
        std::thread mainLoop([&] {
            for (uint32_t cursor = 0; wake.load();) {
                cursor = (cursor + 1024) % kStreamBytes;
                cycleDevice.buffer.setCursor(cursor);
                setEvent(wakeEvent);
            }
        });
        ASSERT_TRUE(waitFor([&] { return cycleDevice.buffer.unlockCount() >= uint32_t(2 + cycle % 5); }));
        // shutdownAudio's first half with the wake-ups still coming; the
        // second half gives the event up, so they end before it, as the
        // player's main loop has returned before it shuts down.
        enterLock(streamLock);
        stopOutput();
        leaveLock(streamLock);
        wake.store(false);
        mainLoop.join();
        endStreaming();
        EXPECT_EQ(cycleDevice.buffer.useAfterRelease(), 0u);
        EXPECT_TRUE(cycleDevice.buffer.unlockMatchedLock());
        EXPECT_TRUE(cycleDevice.buffer.isReleased());
    }
}

}  // namespace
