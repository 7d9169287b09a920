// CPU of the LV2 instrument per run, through a lilv host that loads the
// bundle from the build tree: the time of one run() (MIDI in, audio out), and
// the real-time factor ("realtime": seconds of audio per second of one core).
//
//   bench_plugin --benchmark_filter=BuiltinSong  the built-in song's Events as MIDI
//   bench_plugin --benchmark_filter=WorstCase    16 Channels of 8 sounding Voices,
//                                                every Layer, oscillator, LFO and effect on
//   .../48000                                    the same at a host rate of 48000 Hz,
//                                                rendered at 44100 Hz and resampled
//   bench_plugin --benchmark_filter=GeneralMidi  no song: the General MIDI set, 15 melodic
//                                                parts on programs of every family and
//                                                drums, chords every quarter second,
//                                                translated live
//   bench_plugin --benchmark_filter=SwitchSong   loading a song in the worker (the
//                                                silence a switch costs): the built-in
//                                                song as a container and as its song
//                                                file, and the General MIDI set
// The argument is the host rate; runs are 256 host frames.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixture_song.h"
#include "plugin/lv2_host.h"
#include "plugin/plugin_support.h"
#include "worst_case.h"

namespace {

constexpr uint32_t kRunFrames = 256;

void reportRealTime(benchmark::State& state, uint64_t frames, double rate) {
    state.counters["realtime"] = benchmark::Counter(double(frames) / rate, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(int64_t(frames));
}

// The built-in song played through the plugin: each run its Events (their
// 44100 Hz frames scaled to the host rate), from the start to the end of
// the last echo, then again from a freshly loaded copy (not timed).
void BuiltinSong(benchmark::State& state) {
    const double rate = double(state.range(0));
    support::TempFolder folder("bench-builtin");
    const std::string path = folder.file("builtin.bin", support::builtinBytes());
    std::vector<Event> events = support::renderSchedule(support::builtinBytes(), {0}).events;
    int64_t last = 0;
    for (Event& e : events) {
        last = std::max<int64_t>(last, e.time);
        e.time = int32_t(std::ceil(double(e.time) * rate / 44100.0));
    }
    const uint64_t songFrames = uint64_t(double(last + 2 * 44100) * rate / 44100.0);

    host::HostOptions options;
    options.rate = rate;
    host::Lv2Host plugin(options);
    if (!plugin.instantiated()) {
        state.SkipWithError("the plugin does not instantiate");
        return;
    }
    uint64_t frames = 0, position = 0;
    size_t next = 0;
    for (auto _ : state) {
        if (position == 0) {
            state.PauseTiming();
            plugin.loadSong(path);
            next = 0;
            state.ResumeTiming();
        }
        while (next < events.size() && uint64_t(events[next].time) < position + kRunFrames) {
            const Event& e = events[next++];
            plugin.midi(uint32_t(uint64_t(e.time) - position), {e.status, e.data1, e.data2});
        }
        plugin.run(kRunFrames);
        benchmark::DoNotOptimize(plugin.left());
        position += kRunFrames;
        frames += kRunFrames;
        if (position >= songFrames) position = 0;
    }
    reportRealTime(state, frames, rate);
}
BENCHMARK(BuiltinSong)->Arg(44100)->Arg(48000)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

// The heaviest load a song can ask for, as a container: 16 Channels of 8
// Voices, each Patch four oscillator Layers with all oscillators, both LFOs
// and the VoiceFilter on, all four channel effects on (distortion curve 0);
// 128 notes held from the first run on.
std::vector<uint8_t> worstCaseSong() {
    fixture::FixtureSong song;
    for (int c = 0; c < kChannels; ++c) setupWorstCaseChannel(song.channel(c), c);
    return song.bytes();
}

void WorstCase(benchmark::State& state) {
    const double rate = double(state.range(0));
    support::TempFolder folder("bench-worst");
    const std::string path = folder.file("worst.bin", worstCaseSong());
    host::HostOptions options;
    options.rate = rate;
    host::Lv2Host plugin(options);
    if (!plugin.instantiated()) {
        state.SkipWithError("the plugin does not instantiate");
        return;
    }
    plugin.loadSong(path);
    if (plugin.lastNotified(plugin.songUri()) != path) {
        state.SkipWithError("the worst-case song does not load");
        return;
    }
    for (int c = 0; c < kChannels; ++c) {
        for (int v = 0; v < kMaxVoices; ++v) plugin.midi(0, {uint8_t(0x90 | c), uint8_t(36 + 2 * v + c % 2), 90});
    }
    uint64_t frames = 0;
    for (auto _ : state) {
        plugin.run(kRunFrames);
        benchmark::DoNotOptimize(plugin.left());
        frames += kRunFrames;
    }
    reportRealTime(state, frames, rate);
}
BENCHMARK(WorstCase)->Arg(44100)->Arg(48000)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

// Without a song: every MIDI channel on a program of its own (16 song
// Channels chosen on the first chords), a new four-note chord on each every
// 11025 frames, drum hits every 5512 frames, all through the live
// translation.
void GeneralMidi(benchmark::State& state) {
    const double rate = double(state.range(0));
    host::HostOptions options;
    options.rate = rate;
    host::Lv2Host plugin(options);
    if (!plugin.instantiated()) {
        state.SkipWithError("the plugin does not instantiate");
        return;
    }
    for (uint8_t c = 0; c < 16; ++c) {
        plugin.midi(0, {uint8_t(0xC0 | c), uint8_t(c * 8 + 1)});
        plugin.midi(0, {uint8_t(0xB0 | c), 10, uint8_t(c * 8)});
    }
    const auto hostFrame = [rate](uint64_t frame) { return uint64_t(double(frame) * rate / 44100.0); };
    uint64_t frames = 0, position = 0, beat = 0;
    uint8_t chords[16][4] = {};  // the notes each part holds
    for (auto _ : state) {
        // The chords and hits that fall into this run.
        for (;; ++beat) {
            const uint64_t at = hostFrame(beat * 5512);
            if (at >= position + kRunFrames) break;
            const uint32_t offset = uint32_t(at - position);
            plugin.midi(offset, {0x99, uint8_t(beat % 2 ? 38 : 36), 110});
            plugin.midi(offset, {0x99, 42, 80});
            if (beat % 2 != 0) continue;
            for (uint8_t c = 0; c < 16; ++c) {
                if (c == 9) continue;
                for (uint8_t k = 0; k < 4; ++k) {
                    uint8_t& held = chords[c][k];
                    if (held != 0) plugin.midi(offset, {uint8_t(0x80 | c), held, 0});
                    held = uint8_t(48 + c + 3 * k + (beat / 2) % 5);
                    plugin.midi(offset, {uint8_t(0x90 | c), held, 90});
                }
            }
        }
        plugin.run(kRunFrames);
        benchmark::DoNotOptimize(plugin.left());
        position += kRunFrames;
        frames += kRunFrames;
    }
    reportRealTime(state, frames, rate);
}
BENCHMARK(GeneralMidi)->Arg(44100)->Arg(48000)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

// A patch:Set of the song and the worker's load (in the caller's thread
// here): while it lasts the plugin plays silence.
// An empty path clears the song: the General MIDI set.
enum class Switch { container, songFile, generalMidi };

void SwitchSong(benchmark::State& state, Switch to) {
    support::TempFolder folder("bench-switch");
    const std::string container = folder.file("builtin.bin", support::builtinBytes());
    const std::string source = std::string(QUILLET_SOURCE_DIR) + "/data/song.toml";
    const std::string path = to == Switch::songFile ? source : to == Switch::container ? container : "";
    host::Lv2Host plugin;
    for (auto _ : state) {
        plugin.setSong(path);
        plugin.run(0);
    }
    plugin.run(0);
    if (plugin.lastNotified(plugin.songUri()) != path) state.SkipWithError("the song does not load");
}
BENCHMARK_CAPTURE(SwitchSong, container, Switch::container)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(SwitchSong, songFile, Switch::songFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(SwitchSong, generalMidi, Switch::generalMidi)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
