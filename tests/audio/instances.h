#pragma once
// Songs and renders for the tests of synthesizer instances, shared by the
// unit tests and the ThreadSanitizer build (tests/tsan).
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "audio/instance.h"
#include "base/memory.h"
#include "fixture_song.h"
#include "song/load.h"

namespace instances {

// A song that draws from its Synth's generator all through: a plucked
// string on Channel 0 (one draw a frame, and the noise table at every
// note), oscillators in `mode` (3: random, drawing at every cycle) and a
// chorus on Channel 1, notes from `low` up on both Channels. With `notes`
// false the score is empty.
inline fixture::FixtureSong drawingFixture(uint8_t low = 48, int32_t mode = 3, bool notes = true) {
    fixture::FixtureSong song;
    song.setFramesPerTick(441.0);
    for (int c = 0; c < 2; ++c) {
        Channel& channel = song.channel(c);
        channel.volume = 1.0f;
        channel.voiceCount = 3;
        Layer& layer = song.layer(c, 0, 0);
        layer.enabled = 1;
        layer.generator = c == 0 ? 6 : mode;
        layer.attack = 0.95f;
        layer.decay = 0.5f;
        layer.sustain = 0.7f;
        layer.release = 0.5f;
        layer.volume = 1.0f;
        layer.filterMode = 0;
        for (int32_t& on : layer.oscEnabled) on = 1;
    }
    song.channel(1).chorus.enabled = 1;
    song.channel(1).chorus.mix = 0.7f;
    for (uint32_t k = 0; notes && k < 12; ++k) {
        song.note(0, 9 * k, uint8_t(low + 5 * (k % 5)), 100, 12);
        song.note(1, 9 * k + 4, uint8_t(low + 12 + 3 * (k % 4)), 90, 7);
    }
    return song;
}

inline std::vector<uint8_t> drawingSong(uint8_t low = 48, int32_t mode = 3) {
    return drawingFixture(low, mode).bytes();
}

// The region sizes a render takes, in turn: uneven, as refills hand them.
inline const std::vector<uint32_t>& regionSizes() {
    static const std::vector<uint32_t> sizes = {600, 1, 255, 256, 257, 4410, 1023, 3000, 37000, 8192};
    return sizes;
}

// The song loaded into a fresh instance, then (once `start` says so)
// rendered region after region; empty when it does not load.
template <class Start>
std::vector<int16_t> renderRegions(const std::vector<uint8_t>& song, Start start) {
    std::vector<int16_t> out;
    Instance* instance = createInstance();
    if (instance == nullptr) return out;
    LoadError error{};
    const bool loaded = loadInstance(*instance, song.data(), song.size(), &error);
    if (!loaded) std::fprintf(stderr, "the song does not load: %s\n", error.message);
    start();
    if (loaded) {
        for (uint32_t frames : regionSizes()) {
            std::vector<int16_t> region(2 * size_t(frames));
            renderInstance(*instance, region.data(), frames);
            out.insert(out.end(), region.begin(), region.end());
        }
    }
    destroyInstance(instance);
    return out;
}

inline std::vector<int16_t> renderAlone(const std::vector<uint8_t>& song) {
    return renderRegions(song, [] {});
}

// Each song in an instance of its own on a thread of its own, all at once:
// each thread loads its instance, waits until every thread has, then
// renders and destroys it.
inline std::vector<std::vector<int16_t>> renderTogether(const std::vector<std::vector<uint8_t>>& songs) {
    std::vector<std::vector<int16_t>> outs(songs.size());
    std::atomic<size_t> loaded{0};
    const size_t count = songs.size();
    auto start = [&loaded, count] {
        loaded.fetch_add(1);
        while (loaded.load() < count) std::this_thread::yield();
    };
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i) {
        threads.emplace_back([&songs, &outs, &start, i] { outs[i] = renderRegions(songs[i], start); });
    }
    for (std::thread& thread : threads) thread.join();
    return outs;
}

// The blocks `times` loads of `song` take, collected into `list` on the
// calling thread; false when a load fails.
inline bool loadInto(BlockList& list, const std::vector<uint8_t>& song, uint32_t times) {
    BlockCollector collect(list);
    for (uint32_t i = 0; i < times; ++i) {
        SongHeader header{};
        LoadError error{};
        if (!loadSong(header, song.data(), song.size(), &error)) {
            std::fprintf(stderr, "the song does not load: %s\n", error.message);
            return false;
        }
    }
    return true;
}

// Song i loaded i + 1 times on a thread of its own into a list of its own,
// all threads at once, while the calling thread has a collector of its own
// active throughout. The blocks each thread's list holds, and last those
// of the calling thread's list (none, as it loads nothing); empty when a
// load fails.
inline std::vector<uint32_t> collectOnThreads(const std::vector<std::vector<uint8_t>>& songs) {
    BlockList callers;
    BlockCollector collect(callers);
    std::vector<uint32_t> counts(songs.size() + 1, 0);
    std::vector<char> loaded(songs.size(), 0);
    std::atomic<size_t> ready{0};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < songs.size(); ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < songs.size()) std::this_thread::yield();
            BlockList list;
            loaded[i] = loadInto(list, songs[i], uint32_t(i + 1)) ? 1 : 0;
            counts[i] = list.count();
        });
    }
    for (std::thread& thread : threads) thread.join();
    counts.back() = callers.count();
    for (char ok : loaded) {
        if (ok == 0) return {};
    }
    return counts;
}

}  // namespace instances
