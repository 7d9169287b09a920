// Render speed of the synthesizer through the shared render loop
// (renderRegion: Events, renderSynth, conversion to 16-bit), reported as
// seconds of audio per second of one core: the "realtime" counter is the
// real-time factor.
//
//   bench_synth --benchmark_filter=BuiltinSong   the song built into the player
//   bench_synth --benchmark_filter=WorstCase     every Channel, Voice, Layer,
//                                                oscillator, LFO and effect on
//   bench_synth --benchmark_filter=RandomSongs   random songs with every feature
//                                                (tools builds only)
//   bench_synth --benchmark_filter=Chorus        one Chorus alone, as the General
//                                                MIDI set sets its choruses
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/render.h"
#include "base/frame_rate.h"
#include "base/memory.h"
#include "data/builtin_song.h"
#include "song/load.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"
#include "synth/synth.h"
#include "worst_case.h"
#if QUILLET_BENCH_RANDOM_SONGS
#include <string>

#include "songlib/random_song.h"
#include "songlib/song_model.h"
#endif

namespace {

constexpr uint32_t kRegionFrames = 256;  // the render tool's default refill region

// Frames rendered by every run of the process so far, the runs that only
// estimate the iteration count included: what callgrind counts instructions
// over (scripts/measure-speed.sh runs one benchmark per process).
uint64_t framesOfAllRuns = 0;

void reportRealTime(benchmark::State& state, uint64_t frames) {
    state.counters["realtime"] = benchmark::Counter(double(frames) / kFrameRate, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(int64_t(frames));
    framesOfAllRuns += frames;
    state.counters["framesOfAllRuns"] = double(framesOfAllRuns);
}

// The frames from the first to the end of the last echo: the last Event of
// the Synth's queue plus two seconds.
uint64_t songFrames(const Synth& synth) {
    int64_t lastEvent = 0;
    for (uint32_t i = synth.eventQueue.readIndex; i != synth.eventQueue.writeIndex; i = (i + 1) & 0xFFFF) {
        if (synth.eventQueue.events[i].time > lastEvent) lastEvent = synth.eventQueue.events[i].time;
    }
    return uint64_t(lastEvent) + 2 * kFrameRate;
}

// Renders `length` frames or a little more (whole regions) of a loaded song
// through the render loop; gives the frames rendered.
uint64_t renderFrames(Synth& synth, std::vector<int16_t>& region, uint64_t length) {
    uint64_t done = 0;
    for (; done < length; done += kRegionFrames) renderRegion(synth, synth.eventQueue, region.data(), kRegionFrames);
    benchmark::DoNotOptimize(region.data());
    return done;
}

// The whole built-in song, from its first frame to the end of its last echo:
// its last Event plus two seconds. Loading is not timed.
void BuiltinSong(benchmark::State& state) {
    std::vector<int16_t> region(2 * kRegionFrames);
    uint64_t frames = 0;
    std::unique_ptr<AllocationScope> scope;  // the previous iteration's song, freed untimed
    for (auto _ : state) {
        state.PauseTiming();
        scope.reset();
        scope = std::make_unique<AllocationScope>();
        SongHeader header{};
        LoadError error{};
        if (!loadSong(header, builtinSong, builtinSongSize, &error) || header.synthCount == 0) {
            state.SkipWithError(error.message);
            break;
        }
        Synth& synth = header.synthArray[0];
        const uint64_t length = songFrames(synth);
        state.ResumeTiming();
        frames += renderFrames(synth, region, length);
    }
    reportRealTime(state, frames);
}
BENCHMARK(BuiltinSong)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The heaviest load a song can ask for: 16 Channels of 8 Voices, every Voice
// sounding (sustain 1, no note off), each Patch four oscillator Layers with
// all four oscillators, both LFOs and the VoiceFilter on, and all four
// channel effects on (distortion curve 0, the one with two powers and an
// arc tangent per frame).
std::unique_ptr<Synth> makeWorstCase() {
    auto synth = std::make_unique<Synth>();
    resetSynth(*synth);
    synth->masterGain = 1.8f;
    for (int c = 0; c < kChannels; ++c) {
        Channel& channel = synth->channels[c];
        setupWorstCaseChannel(channel, c);
        setupVoiceList(channel);
        // Notes low enough that no oscillator (generator 3 multiplies its
        // rates by ten) nears one cycle per frame.
        for (int v = 0; v < kMaxVoices; ++v) noteOn(channel, uint32_t(36 + 2 * v + c % 2), 0.7f, synth->noise);
    }
    return synth;
}

void WorstCase(benchmark::State& state) {
    std::unique_ptr<Synth> synth = makeWorstCase();
    std::vector<int16_t> region(2 * kRegionFrames);
    uint64_t frames = 0;
    for (auto _ : state) {
        renderRegion(*synth, synth->eventQueue, region.data(), kRegionFrames);
        benchmark::DoNotOptimize(region.data());
        frames += kRegionFrames;
    }
    int sounding = 0;
    for (const Channel& channel : synth->channels) {
        for (const Voice& voice : channel.voices) sounding += voice.active;
    }
    state.counters["voices"] = sounding;  // 128 when every Voice is still sounding
    reportRealTime(state, frames);
}
BENCHMARK(WorstCase)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

// One Chorus on a repeating signal, in blocks of 256 frames, about a second
// of audio per iteration.
void Chorus(benchmark::State& state) {
    auto chorus = std::make_unique<::Chorus>();
    resetChorus(*chorus);
    chorus->enabled = 1;
    chorus->delayLow = 0.02f;
    chorus->delayHigh = 0.05f;
    RandomGenerator random{kRandomStart};
    std::vector<float> block(kRegionFrames);
    for (uint32_t i = 0; i < kRegionFrames; ++i) block[i] = float(i % 50) * 0.01f - 0.25f;
    uint64_t frames = 0;
    for (auto _ : state) {
        for (uint32_t done = 0; done < kFrameRate; done += kRegionFrames) {
            processChorus(*chorus, block.data(), block.data(), kRegionFrames, random);
            frames += kRegionFrames;
        }
        benchmark::DoNotOptimize(block.data());
    }
    reportRealTime(state, frames);
}
BENCHMARK(Chorus)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

#if QUILLET_BENCH_RANDOM_SONGS
// Random songs with every feature: every generator, LFO, filter mode and
// effect, Samples, controllers and pitch bends, their parameters drawn within
// what the loader accepts (no NaN or infinite values), stored by the container
// writer and loaded as the player loads them. Each song's first Synth plays
// from its first frame to its last Event plus two seconds, at most
// kRandomSongSeconds. The songs are made once, untimed; loading is untimed.
constexpr uint32_t kRandomSongSeconds = 20;
constexpr uint32_t kRandomSongCount = 12;

std::vector<std::vector<uint8_t>> makeRandomSongs() {
    std::vector<std::vector<uint8_t>> songs;
    for (uint32_t seed = 1; songs.size() < kRandomSongCount && seed < 1000; ++seed) {
        RandomSongOptions options;
        options.wild = false;
        const SongModel song = makeRandomSong(seed, options);
        if (song.synths.empty() || song.scores[0].events.size() < 50) continue;
        std::vector<uint8_t> container;
        std::string error;
        if (writeSongContainer(song, container, error)) songs.push_back(std::move(container));
    }
    return songs;
}

void RandomSongs(benchmark::State& state) {
    const std::vector<std::vector<uint8_t>> songs = makeRandomSongs();
    std::vector<int16_t> region(2 * kRegionFrames);
    uint64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (const std::vector<uint8_t>& bytes : songs) {
            AllocationScope scope;
            SongHeader header{};
            LoadError error{};
            const bool loaded = loadSong(header, bytes.data(), bytes.size(), &error) && header.synthCount > 0;
            if (!loaded) {
                state.ResumeTiming();
                state.SkipWithError(error.message);
                return;
            }
            Synth& synth = header.synthArray[0];
            uint64_t length = songFrames(synth);
            if (length > uint64_t(kRandomSongSeconds) * kFrameRate) length = uint64_t(kRandomSongSeconds) * kFrameRate;
            state.ResumeTiming();
            frames += renderFrames(synth, region, length);
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.counters["songs"] = double(songs.size());
    reportRealTime(state, frames);
}
BENCHMARK(RandomSongs)->Unit(benchmark::kMillisecond)->MinTime(3.0);
#endif

}  // namespace
