// Cost of renderLayer per layer and frame, for the three kinds of source,
// and of renderPatches on the Voices of a Channel (oscillator, random and
// string Patches).
// The real-time figure is how many such Layers one core renders at 44100 Hz.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "synth/layer/layer.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"

namespace {

constexpr uint32_t kBlock = 256;
constexpr int kLayers = 16;  // several Layers per pass, so their states do not stay in registers

enum class Source { Oscillators, Sampler, String };

// The generator and noise table the benchmarks' Layers draw from, as a
// Synth's own; setupTables builds them as a Synth's reset does.
RandomGenerator benchRandom{kRandomStart};
NoiseTable benchNoise;

void setupTables() {
    benchRandom.state = kRandomStart;
    buildNoiseTable(benchNoise, benchRandom);
}

struct Rig {
    std::vector<Layer> layers = std::vector<Layer>(kLayers);
    std::unique_ptr<LayerNote> voice = std::make_unique<LayerNote>();
    std::vector<float> sample = std::vector<float>(200000);
    float buffer[kBlock] = {};

    explicit Rig(Source source) {
        setupTables();
        for (size_t i = 0; i < sample.size(); ++i) sample[i] = float(int(i % 200) - 100) * 0.01f;
        voice->note = 60;
        voice->velocity = 0.75f;
        voice->retrigger = 1;
        for (int i = 0; i < kLayers; ++i) {
            Layer& l = layers[i];
            resetLayer(l);
            l.enabled = 1;
            l.attack = 1.0f;
            l.decay = 0.0f;  // holds full level: the envelope never ends
            l.filterMode = 2;
            l.transpose = i % 12;
            switch (source) {
            case Source::Oscillators:
                l.generator = 0;
                for (int32_t& on : l.oscEnabled) on = 1;
                l.ampLfoEnabled = 1;
                l.pitchLfoEnabled = 1;
                l.pitchLfoShape = 0;
                break;
            case Source::Sampler:
                l.generator = 5;
                l.samplePlayer.sampleData = sample.data();
                l.samplePlayer.sampleLength = uint32_t(sample.size());
                l.samplePlayer.loopMode = 1;
                l.samplePlayer.loopStart = 1000;
                l.samplePlayer.loopEnd = 150000;
                break;
            case Source::String:
                l.generator = 6;
                l.shape = 0.3f;
                break;
            }
            restartLayer(l, benchNoise);
        }
    }
};

// Layer-frames per second, from `layers` Layers rendered per block, and
// the Layers one core keeps up with at 44100 frames/s.
void countLayerFrames(benchmark::State& state, int layers) {
    const double layerFrames = double(state.iterations()) * layers * kBlock;
    state.SetItemsProcessed(int64_t(layerFrames));
    state.counters["ns_per_layer_frame"] =
        benchmark::Counter(layerFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_layers"] = benchmark::Counter(layerFrames / 44100.0, benchmark::Counter::kIsRate);
}

// Blocks of the Patches, each Voice with its note, through renderPatches
// for as long as the benchmark runs.
void timePatches(benchmark::State& state, std::vector<Patch>& patches, std::vector<LayerNote>& notes) {
    const int count = int(patches.size());
    Patch* patchPointers[kMaxPatches];
    const LayerNote* notePointers[kMaxPatches];
    for (int v = 0; v < count; ++v) {
        patchPointers[v] = &patches[size_t(v)];
        notePointers[v] = &notes[size_t(v)];
    }
    auto lanes = std::make_unique<PatchLanes>();
    float buffer[kBlock] = {};
    for (auto _ : state) {
        renderPatches(patchPointers, notePointers, count, *lanes, buffer, kBlock, benchRandom);
        for (LayerNote& note : notes) note.retrigger = 0;
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
        std::memset(buffer, 0, sizeof buffer);
    }
}

void renderLayers(benchmark::State& state, Source source) {
    Rig rig(source);
    for (auto _ : state) {
        for (Layer& layer : rig.layers) renderLayer(layer, rig.buffer, *rig.voice, kBlock, benchRandom);
        rig.voice->retrigger = 0;
        benchmark::DoNotOptimize(rig.buffer);
        benchmark::ClobberMemory();
        std::memset(rig.buffer, 0, sizeof rig.buffer);
    }
    countLayerFrames(state, kLayers);
}

// The first and second passes of eight Voices of one Channel together, as a
// Channel renders them: eight copies of a Patch of four oscillator Layers in
// different waveforms, both LFOs on, at different notes.
void BM_OscillatorPatches(benchmark::State& state) {
    constexpr int kVoices = 8;
    setupTables();
    std::vector<Patch> patches(kVoices);
    std::vector<LayerNote> notes(kVoices);
    static const int32_t kGenerators[4] = {0, 1, 4, 7};
    for (int v = 0; v < kVoices; ++v) {
        resetPatch(patches[v]);
        for (int l = 0; l < 4; ++l) {
            Layer& layer = patches[v].layers[l];
            layer.enabled = 1;
            layer.generator = kGenerators[l];
            for (int32_t& on : layer.oscEnabled) on = 1;
            layer.ampLfoEnabled = 1;
            layer.pitchLfoEnabled = 1;
            layer.attack = 1.0f;
            layer.decay = 0.0f;  // holds full level: the envelope never ends
        }
        restartPatch(patches[v], benchNoise);
        notes[v] = LayerNote{48 + 3 * v, 0.75f, 1, 0};
    }
    timePatches(state, patches, notes);
    countLayerFrames(state, kVoices * 4);
}

// Layers whose first passes read their draws, as renderPatches runs eight
// Voices of one Channel with one such Layer each, on lane path
// state.range(0) (0 portable, 1 AVX2), for the kind state.range(1): 0 the
// random generator with one oscillator and no LFO, high (a General MIDI
// percussion sound); 1 the random generator with all four oscillators and
// both LFOs, low (the worst case's); 2 a sawtooth Layer with a random
// amplitude LFO.
void BM_RandomLayers(benchmark::State& state) {
    constexpr int kVoices = 8;
    const LanePath path = state.range(0) == 0 ? LanePath::Portable : LanePath::Avx2;
    const LanePath before = selectedLanePath();
    if (!selectLanePath(path)) {
        state.SkipWithError("the processor lacks this lane path");
        return;
    }
    const int kind = int(state.range(1));
    setupTables();
    std::vector<Patch> patches(kVoices);
    std::vector<LayerNote> notes(kVoices);
    for (int v = 0; v < kVoices; ++v) {
        resetPatch(patches[v]);
        Layer& layer = patches[v].layers[0];
        layer.generator = kind == 2 ? 2 : 3;
        layer.attack = 1.0f;
        layer.decay = 0.0f;  // holds full level: the envelope never ends
        layer.filterMode = 0;
        layer.transpose = kind == 0 ? 56 : 0;
        for (int k = 0; k < 4; ++k) layer.oscEnabled[k] = kind == 0 && k > 0 ? 0 : 1;
        layer.ampLfoEnabled = kind == 0 ? 0 : 1;
        layer.pitchLfoEnabled = kind == 0 ? 0 : 1;
        if (kind == 2) layer.ampLfoShape = 3;
        if (kind == 2) layer.ampLfoRate = 20000;
        restartPatch(patches[v], benchNoise);
        notes[v] = LayerNote{kind == 1 ? 36 + 2 * v : 48 + 3 * v, 0.75f, 1, 0};
    }
    timePatches(state, patches, notes);
    selectLanePath(before);
    countLayerFrames(state, kVoices);
}

// The same for eight Voices of a plucked instrument: a Patch of two string
// Layers an octave apart, at different notes (loop lengths from 14 to 337
// frames), with the LFOs off (argument 0) or both on, in modes that draw
// only at their wraps (1).
void BM_StringPatches(benchmark::State& state) {
    constexpr int kVoices = 8;
    const bool lfosOn = state.range(0) != 0;
    setupTables();
    std::vector<Patch> patches(kVoices);
    std::vector<LayerNote> notes(kVoices);
    for (int v = 0; v < kVoices; ++v) {
        resetPatch(patches[v]);
        for (int l = 0; l < 2; ++l) {
            Layer& layer = patches[v].layers[l];
            layer.enabled = 1;
            layer.generator = 6;
            layer.shape = 0.5f;
            layer.transpose = 12 * l;
            layer.attack = 1.0f;
            layer.decay = 0.0f;  // holds full level: the envelope never ends
            layer.filterMode = 1;
            layer.filterCutoff = 0.9f;
            layer.ampLfoEnabled = lfosOn ? 1 : 0;
            layer.ampLfoShape = 0;
            layer.ampLfoRate = 20000;
            layer.pitchLfoEnabled = lfosOn ? 1 : 0;
            layer.pitchLfoShape = 7;
            layer.pitchLfoRate = 50000;
        }
        restartPatch(patches[v], benchNoise);
        notes[v] = LayerNote{48 + 6 * v, 0.75f, 1, 0};
    }
    timePatches(state, patches, notes);
    countLayerFrames(state, kVoices * 2);
}

void BM_OscillatorLayer(benchmark::State& state) { renderLayers(state, Source::Oscillators); }
void BM_SamplerLayer(benchmark::State& state) { renderLayers(state, Source::Sampler); }
void BM_StringLayer(benchmark::State& state) { renderLayers(state, Source::String); }

}  // namespace

BENCHMARK(BM_OscillatorLayer);
BENCHMARK(BM_OscillatorPatches);
BENCHMARK(BM_RandomLayers)->ArgsProduct({{0, 1}, {0, 1, 2}});
BENCHMARK(BM_SamplerLayer);
BENCHMARK(BM_StringLayer);
BENCHMARK(BM_StringPatches)->Arg(0)->Arg(1);
