// songplay's device output on the simulated sound device, whose play cursor
// the test moves: what the device plays is render's output for the song,
// then only silence, through every wrap of the looping buffer; the device is
// released at the end and not used after that.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "audio/render.h"
#include "audio/song_end.h"
#include "base/memory.h"
#include "fixture_song.h"
#include "platform/simulated/simulated_device.h"
#include "song/load.h"
#include "synth/rich_song.h"
#include "synth/synth.h"
#include "tools/songplay/console.h"
#include "tools/songplay/playback.h"

namespace {

// What render writes: regions of 256 frames from the start, up to the end.
std::vector<uint8_t> renderedBytes(const std::vector<uint8_t>& container) {
    AllocationScope scope;
    SongHeader header{};
    LoadError error{};
    EXPECT_TRUE(loadSong(header, container.data(), container.size(), &error)) << error.message;
    Synth& synth = header.synthArray[0];
    SongEnd end(lastEventTime(synth.eventQueue));
    std::vector<int16_t> samples;
    int16_t block[512];
    while (!end.finished()) {
        renderRegion(synth, synth.eventQueue, block, 256);
        end.add(block, 256);
        samples.insert(samples.end(), block, block + 512);
    }
    samples.resize(2 * end.length());
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
    return std::vector<uint8_t>(bytes, bytes + 2 * samples.size());
}

TEST(DeviceOutput, PlaysTheStreamThroughTheLoopingBufferThenSilenceAndReleasesTheDevice) {
    const std::vector<uint8_t> container = richsong::build();
    const std::vector<uint8_t> expected = renderedBytes(container);
    ASSERT_GT(expected.size(), 4u * 16384 * 4) << "the song should wrap the buffer several times";

    SimulatedDevice device;
    std::unique_ptr<StreamOutput> output = openDeviceOutput(&device);
    ASSERT_TRUE(output->error().empty());
    PlayOptions options;
    options.input.path = "rich.bin";
    CompiledSong song;
    song.container = container;
    song.title = "rich.bin";

    // The listener: the cursor moves on only over what has been written, and
    // never right up to it (a cursor a whole lap on looks as if it had not
    // moved), as a device that never runs dry, however the two threads are
    // scheduled. Should playing never end, it asks it to stop (SIGINT), and
    // the checks below fail.
    installSignalHandlers();
    std::atomic<bool> done{false};
    std::thread listener([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        uint64_t advanced = 0;
        while (!done.load() && !device.buffer.isReleased()) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::raise(SIGINT);
                break;
            }
            uint64_t written = 0;
            for (const SimulatedLock& lock : device.buffer.locks()) written += lock.bytes;
            if (device.buffer.playCount() > 0 && advanced + 1024 < written) {
                device.buffer.advance(1024);
                advanced += 1024;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    });
    Playback playback(options, *output, song);
    EXPECT_EQ(playback.run(), 0);
    done.store(true);
    listener.join();

    const std::vector<uint8_t> heard = device.buffer.played();
    ASSERT_GE(heard.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), heard.begin()))
        << "the device did not play render's output";
    EXPECT_EQ(std::count(heard.begin() + std::ptrdiff_t(expected.size()), heard.end(), uint8_t(0)),
              std::ptrdiff_t(heard.size() - expected.size()))
        << "something but silence after the end";
    EXPECT_EQ(device.buffer.playCount(), 1u);
    EXPECT_TRUE(device.buffer.unlockMatchedLock());
    EXPECT_TRUE(device.buffer.isReleased());
    EXPECT_TRUE(device.released);
    EXPECT_EQ(device.buffer.useAfterRelease(), 0u);
}

}  // namespace
