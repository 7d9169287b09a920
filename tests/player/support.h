#pragma once
// Shared pieces of the player tests: the audio output put back to its
// process start state, and a fixture song that sounds for half a minute.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "../fixture_song.h"
#include "audio/output.h"
#include "audio/render.h"
#include "audio/render_callback.h"
#include "audio/streaming.h"
#include "base/memory.h"
#include "platform/simulated/simulated_device.h"
#include "song/load.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"
#include "synth/synth.h"

namespace player_test {

// The audio output's process-wide values as they are when the player starts.
inline void resetAudioOutput() {
    audioStream = AudioStream{};
    soundDevice = nullptr;
    playing.store(false);
    stopRequested.store(0);
    currentSynth.store(nullptr);
    currentQueue.store(nullptr);
    fillCallback = nullptr;
}

// Notes on three Channels for `seconds` (a square lead, a sustained bass with
// the delay, a chord pad with the chorus), so that every block of the song
// differs from silence and from its neighbours.
inline std::vector<uint8_t> sustainedSong(int seconds) {
    fixture::FixtureSong song;
    song.setFramesPerTick(441.0);  // 100 ticks per second
    for (int c = 0; c < 3; ++c) {
        Channel& channel = song.channel(c);
        channel.volume = 0.8f;
        channel.pan = 0.25f * float(c);
        Layer& layer = song.layer(c);
        layer.generator = c == 1 ? 0 : 1;
        layer.attack = 0.3f;
        layer.filterMode = 0;
    }
    song.channel(1).delay.enabled = 1;
    song.channel(2).chorus.enabled = 1;
    const uint8_t lead[] = {60, 64, 67, 72, 71, 67, 64, 62};
    for (int tick = 0, i = 0; tick < seconds * 100; tick += 25, ++i) {
        song.note(0, uint32_t(tick), lead[i % 8], uint8_t(70 + (i * 7) % 50), 20);
        if (i % 8 == 0) song.note(1, uint32_t(tick), uint8_t(36 + (i / 8) % 5), 100, 190);
        if (i % 16 == 4) {
            for (uint8_t n : {57, 60, 64}) song.note(2, uint32_t(tick), n, 60, 350);
        }
    }
    return song.bytes();
}

// A song loaded as the player loads it, inside an AllocationScope that lives
// as long as the object.
struct LoadedSong {
    AllocationScope scope;
    SongHeader header{};
    std::vector<uint8_t> bytes;
    bool loaded = false;

    explicit LoadedSong(std::vector<uint8_t> container) : bytes(std::move(container)) {
        LoadError error{};
        loaded = loadSong(header, bytes.data(), bytes.size(), &error);
        EXPECT_TRUE(loaded) << error.message;
        EXPECT_GT(header.synthCount, 0u);
    }
    Synth& synth() { return header.synthArray[0]; }
};

// Polls `done` until it holds or five seconds have passed.
template <class Condition>
bool waitFor(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

}  // namespace player_test
