// Cost of loading the largest song a container holds: one Synth whose 65535
// Events fill its event data from stream 372 on into stream 377, and a full
// stream 322 of Sample bytes (255 wavelet-coded blocks, 65280 bytes, and a
// PCM Sample of the remaining 255 bytes; a wavelet-coded length is a multiple
// of 256, so 65280 is the most wavelet-coded bytes the stream holds).
// The load benchmark reports milliseconds per loadSong; the other two show
// what sample decoding and event decoding take of it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/memory.h"
#include "song/events.h"
#include "song/load.h"
#include "song/sample.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"
#include "synth/synth.h"
#include "writer/writer.h"

namespace {

constexpr uint32_t kWaveletBytes = 65280;
constexpr uint32_t kPcmBytes = 65535 - kWaveletBytes;
constexpr uint32_t kEvents = 65535;
// Delta times of 2^21 ticks take 4 bytes, of 2^14 ticks 3: with this mix the
// event data (a little under 393210 bytes) reaches stream 377.
constexpr uint32_t kShortDeltas = 535;

// Deterministic bytes: wavelet coefficients that shrink towards the finer
// levels, as a coded sound's do, and a PCM ramp.
std::vector<uint8_t> waveletBytes() {
    std::vector<uint8_t> bytes(kWaveletBytes);
    uint32_t state = 1;
    for (uint32_t i = 0; i < kWaveletBytes; ++i) {
        state = state * 1103515245u + 12345u;
        const int level = int(i % 256) < 2 ? 1 : 32 - __builtin_clz(i % 256);
        bytes[i] = uint8_t(int8_t(int(state >> 24) / (level + 1) - 64 / (level + 1)));
    }
    return bytes;
}

struct LargestSong {
    std::unique_ptr<Synth> synth = std::make_unique<Synth>();
    std::vector<float> frames[2];
    SongSource source;
    std::vector<uint8_t> container;

    LargestSong() {
        resetSynth(*synth);
        const std::vector<uint8_t> coded = waveletBytes();
        std::vector<uint8_t> pcm(kPcmBytes);
        for (uint32_t i = 0; i < kPcmBytes; ++i) pcm[i] = uint8_t(i);
        addSample(coded, 1, 0.8f);
        addSample(pcm, 0, 1.0f);
        synth->channels[0].patches[0].layers[0].samplePlayer.sampleData = source.samples[0].data;
        synth->channels[0].patches[0].layers[0].samplePlayer.sampleLength = kWaveletBytes;

        ScoreSource score;
        score.framesPerTick = 1.0;
        uint32_t tick = 0;
        for (uint32_t i = 0; i < kEvents; ++i) {
            // Ticks wrap modulo 2^32, so the sort has real work to do.
            tick += i < kShortDeltas ? 1u << 14 : 1u << 21;
            score.events.push_back(TickEvent{tick, uint8_t(0x90 | (i % 16)), uint8_t(i % 128), 100});
        }
        source.synths.push_back(synth.get());
        source.scores.push_back(score);
        std::string error;
        if (!writeContainer(source, container, error)) {
            std::fprintf(stderr, "bench_load: the song cannot be written: %s\n", error.c_str());
            std::exit(1);
        }
        // The song is the largest one only if stream 322 is full and the
        // event data reaches stream 377.
        if (streamLength(kSampleBytesStream) != 65535 || streamLength(kEventOverflowLastStream) == 0) {
            std::fprintf(stderr, "bench_load: stream 322 holds %u bytes and stream 377 %u; expected 65535 and some\n",
                         streamLength(kSampleBytesStream), streamLength(kEventOverflowLastStream));
            std::exit(1);
        }
    }

    uint32_t streamLength(int k) const { return container[2 * k] | uint32_t(container[2 * k + 1]) << 8; }

    void addSample(const std::vector<uint8_t>& bytes, uint32_t waveletCoded, float gain) {
        Sample sample{};
        sample.length = uint32_t(bytes.size());
        sample.waveletCoded = waveletCoded;
        sample.bitsPerSample = 8;
        sample.gain = gain;
        std::vector<float>& data = frames[source.samples.size()];
        data.resize(bytes.size());
        sample.data = data.data();
        decodeSample(sample, bytes.data());
        source.samples.push_back(sample);
        source.sampleBytes.push_back(bytes);
    }
};

const LargestSong& largestSong() {
    static const LargestSong song;
    return song;
}

void BM_LoadLargestSong(benchmark::State& state) {
    const std::vector<uint8_t>& container = largestSong().container;
    for (auto _ : state) {
        AllocationScope scope;
        SongHeader header{};
        LoadError error{};
        if (!loadSong(header, container.data(), container.size(), &error)) {
            state.SkipWithError(error.message);
            break;
        }
        benchmark::DoNotOptimize(header.synthArray);
    }
    state.counters["container_bytes"] = double(container.size());
}

void BM_DecodeSamples(benchmark::State& state) {
    const SongSource& source = largestSong().source;
    std::vector<float> data(kWaveletBytes);
    for (auto _ : state) {
        for (size_t i = 0; i < source.samples.size(); ++i) {
            Sample sample = source.samples[i];
            sample.data = data.data();
            decodeSample(sample, source.sampleBytes[i].data());
        }
        benchmark::DoNotOptimize(data.data());
    }
}

void BM_DecodeTracks(benchmark::State& state) {
    const LargestSong& song = largestSong();
    std::vector<uint8_t> data;
    std::string error;
    encodeTracks(song.source.scores[0], data, error);
    for (auto _ : state) {
        AllocationScope scope;
        EventQueue queue{};
        const DecodeResult result = decodeTracks(data.data(), data.size(), queue);
        if (!result.ok) {
            state.SkipWithError(result.message);
            break;
        }
        benchmark::DoNotOptimize(queue.events);
    }
    state.counters["event_bytes"] = double(data.size());
}

}  // namespace

BENCHMARK(BM_LoadLargestSong)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeSamples)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeTracks)->Unit(benchmark::kMillisecond);
