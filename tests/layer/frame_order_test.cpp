// The block renderer against the frame order written out plainly, one unit
// step after another, over many random settings: the renderer may arrange
// its work as it likes, but every bit of its output and state must match.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "each_lane_path.h"
#include "plain_frames.h"
#include "support.h"
#include "synth/layer/layer.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"

namespace {

template <class T>
T pick(std::mt19937& rng, std::initializer_list<T> values) {
    std::uniform_int_distribution<size_t> d(0, values.size() - 1);
    return *(values.begin() + d(rng));
}

float uniform(std::mt19937& rng, float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }

void randomise(Layer& l, std::mt19937& rng, const std::vector<float>& sample) {
    resetLayer(l);
    l.enabled = 1;
    l.generator = pick(rng, {0, 1, 2, 3, 4, 7, 5, 6, 9, -2});
    l.shape = uniform(rng, -0.2f, 1.0f);
    l.fineTune = uniform(rng, -2.0f, 2.0f);
    l.transpose = pick(rng, {-24, 0, 0, 7, 30});
    l.attack = pick(rng, {0.7f, 1.0f, 0.2f, 0.0f});
    l.decay = uniform(rng, 0.0f, 3.0f);
    l.sustain = uniform(rng, 0.0f, 1.2f);
    l.release = uniform(rng, 0.0f, 6.0f);
    l.volume = uniform(rng, 0.0f, 1.0f);
    l.ampLfoEnabled = pick(rng, {0, 1});
    l.ampLfoShape = pick(rng, {0, 1, 2, 3, 4, 7, 5});
    l.ampLfoRate = pick(rng, {480u, 20000u, 3000000u});
    l.pitchLfoEnabled = pick(rng, {0, 1});
    l.pitchLfoShape = pick(rng, {0, 1, 2, 3, 4, 7, 8});
    l.pitchLfoRate = pick(rng, {480u, 50000u, 2000000u});
    l.pitchLfoDepth = pick(rng, {0.01f, 3.0f, 200.0f});
    l.filterResonance = uniform(rng, 0.0f, 1.0f);
    l.filterCutoff = uniform(rng, 0.0f, 1.0f);
    l.filterMode = pick(rng, {0, 1, 2, 5});
    l.filterTracksAmp = pick(rng, {0, 1});
    for (int32_t& on : l.oscEnabled) on = pick(rng, {0, 1, 1});
    SamplePlayer& p = l.samplePlayer;
    p.sampleData = pick(rng, {0, 1, 1}) ? sample.data() : nullptr;
    p.sampleLength = uint32_t(sample.size());
    p.loopMode = pick(rng, {0, 1, 2});
    p.loopStart = pick(rng, {0u, 100u, 900u});
    p.loopEnd = pick(rng, {200u, 1000u, 50u});
    p.samplePeriod = uniform(rng, 10.0f, 400.0f);
    l.envelope.level = uniform(rng, 0.0f, 1.0f);
    l.envelope.state = EnvelopeState(pick(rng, {0, 1, 2, 3}));
    l.ampLfoLevel = uniform(rng, 0.0f, 1.0f);
    for (Oscillator* osc :
         {&l.oscillators[0], &l.oscillators[1], &l.oscillators[2], &l.oscillators[3], &l.ampLfo, &l.pitchLfo}) {
        osc->phase = uniform(rng, 0.0f, 0.999f);
        osc->polarity = pick(rng, {1.0f, -1.0f});
        osc->output = uniform(rng, -1.0f, 1.0f);
        osc->randomFrom = uniform(rng, -1.0f, 1.0f);
        osc->randomTo = uniform(rng, -1.0f, 1.0f);
        osc->pulse = pick(rng, {1.0f, -1.0f, 0.0f});
        osc->rateOffset = uniform(rng, -0.01f, 0.01f);
    }
    restartString(l.pluckedString, testNoise);
    l.pluckedString.period = uniform(rng, 0.0f, 3000.0f);
}

void checkRendererAgainstThePlainFrameOrder() {
    std::mt19937 rng(20261222);
    std::vector<float> sample(1200);
    for (size_t i = 0; i < sample.size(); ++i) sample[i] = uniform(rng, -1.0f, 1.0f);
    testRandom.state = 1;
    buildNoiseTable(testNoise, testRandom);
    auto voice = std::make_unique<LayerNote>();
    auto fast = std::make_unique<Layer>();
    auto plain = std::make_unique<Layer>();
    for (int trial = 0; trial < 400; ++trial) {
        SCOPED_TRACE(trial);
        randomise(*fast, rng, sample);
        std::memcpy(plain.get(), fast.get(), sizeof(Layer));
        voice->note = int32_t(rng() % 128);
        voice->velocity = uniform(rng, 0.0f, 1.0f);
        std::vector<float> fastOut(256), plainOut(256);
        for (int b = 0; b < 6; ++b) {
            voice->retrigger = b == 0 ? uint8_t(rng() % 2) : 0;
            voice->released = b >= 3 ? uint8_t(rng() % 2) : 0;
            const uint32_t frames = pick(rng, {256u, 1u, 37u, 200u});
            for (size_t i = 0; i < 256; ++i) fastOut[i] = plainOut[i] = uniform(rng, -1.0f, 1.0f);
            const uint32_t state = testRandom.state;
            const bool fastResult = renderLayer(*fast, fastOut.data(), *voice, frames, testRandom);
            const uint32_t fastState = testRandom.state;
            testRandom.state = state;
            const bool plainResult = referenceFrames(*plain, plainOut.data(), *voice, frames);
            ASSERT_EQ(testRandom.state, fastState) << "block " << b;
            ASSERT_EQ(fastResult, plainResult) << "block " << b;
            ASSERT_EQ(std::memcmp(fastOut.data(), plainOut.data(), 256 * sizeof(float)), 0)
                << "block " << b << " generator " << fast->generator;
            ASSERT_EQ(std::memcmp(fast.get(), plain.get(), sizeof(Layer)), 0)
                << "block " << b << " generator " << fast->generator;
        }
    }
}

TEST(FrameOrder, RendererMatchesThePlainFrameOrderOnEveryLanePath) {
    forEachLanePath([&] { checkRendererAgainstThePlainFrameOrder(); });
}

// renderPatches against each Patch's Layers in the plain frame order, one
// Patch after another, on every lane path the processor has: one to sixteen
// Patches of zero to four rendering Layers, as many as there are lanes, so
// that the second passes run as scalars side by side and as lanes in groups,
// full and part-filled. The sum,
// the random draws, every Patch's state, each Patch's answer and what each
// lane is said to have added must all match.
TEST(FrameOrder, PatchesTogetherMatchThePlainFrameOrderOnEveryLanePath) {
    forEachLanePath([&] {
        std::mt19937 rng(20261225);
        std::vector<float> sample(1200);
        for (size_t i = 0; i < sample.size(); ++i) sample[i] = uniform(rng, -1.0f, 1.0f);
        testRandom.state = 1;
        buildNoiseTable(testNoise, testRandom);
        auto lanes = std::make_unique<PatchLanes>();
        for (int trial = 0; trial < 60; ++trial) {
            SCOPED_TRACE(trial);
            const int count = 1 + int(rng() % kMaxPatches);
            const size_t patchCount = size_t(count);
            std::vector<Patch> fast(patchCount), plain(patchCount);
            std::vector<LayerNote> notes(patchCount);
            Patch* patches[kMaxPatches];
            const LayerNote* notePointers[kMaxPatches];
            int lanesLeft = kPatchLanes;
            for (int p = 0; p < count; ++p) {
                for (Layer& layer : fast[size_t(p)].layers) {
                    randomise(layer, rng, sample);
                    layer.enabled = lanesLeft > 0 ? pick(rng, {0, 1, 1}) : 0;
                    lanesLeft -= layer.enabled;
                }
                std::memcpy(&plain[size_t(p)], &fast[size_t(p)], sizeof(Patch));
                notes[size_t(p)].note = int32_t(rng() % 128);
                notes[size_t(p)].velocity = uniform(rng, 0.0f, 1.0f);
                patches[p] = &fast[size_t(p)];
                notePointers[p] = &notes[size_t(p)];
            }
            std::vector<float> fastOut(256), plainOut(256), start(256);
            for (int b = 0; b < 4; ++b) {
                for (LayerNote& note : notes) {
                    note.retrigger = b == 0 ? uint8_t(rng() % 2) : 0;
                    note.released = b >= 2 ? uint8_t(rng() % 2) : 0;
                }
                const uint32_t frames = pick(rng, {256u, 1u, 37u, 200u});
                for (size_t i = 0; i < 256; ++i) start[i] = fastOut[i] = plainOut[i] = uniform(rng, -1.0f, 1.0f);
                const uint32_t state = testRandom.state;
                renderPatches(patches, notePointers, count, *lanes, fastOut.data(), frames, testRandom);
                const uint32_t fastState = testRandom.state;
                testRandom.state = state;
                bool sounding[kMaxPatches] = {};
                for (int p = 0; p < count; ++p) {
                    for (Layer& layer : plain[size_t(p)].layers) {
                        if (referenceFrames(layer, plainOut.data(), notes[size_t(p)], frames)) sounding[p] = true;
                    }
                }
                ASSERT_EQ(testRandom.state, fastState) << "block " << b;
                ASSERT_EQ(std::memcmp(fastOut.data(), plainOut.data(), 256 * sizeof(float)), 0) << "block " << b;
                for (int p = 0; p < count; ++p) {
                    ASSERT_EQ(lanes->sounding[p], sounding[p]) << "block " << b << " patch " << p;
                    ASSERT_EQ(std::memcmp(&fast[size_t(p)], &plain[size_t(p)], sizeof(Patch)), 0)
                        << "block " << b << " patch " << p;
                }
                // The lanes' values, added again in lane order, give the sum.
                for (uint32_t i = 0; i < frames; ++i) {
                    float sum = start[i];
                    for (int p = 0; p < count; ++p) {
                        for (int k = 0; k < lanes->count[p]; ++k)
                            sum = sum + lanes->signal[i][lanes->lane[lanes->first[p] + k]];
                    }
                    ASSERT_EQ(std::memcmp(&sum, &fastOut[i], sizeof sum), 0) << "block " << b << " frame " << i;
                }
            }
        }
    });
}

// Patches whose Layers find no lane left are left out: no lane, not
// sounding, nothing drawn for them and their state as it was.
TEST(FrameOrder, PatchesBeyondTheLanesAreLeftOut) {
    testRandom.state = 1;
    buildNoiseTable(testNoise, testRandom);
    std::vector<Patch> patches(kMaxPatches);
    std::vector<LayerNote> notes(kMaxPatches, LayerNote{60, 0.5f, 1, 0});
    Patch* pointers[kMaxPatches];
    const LayerNote* notePointers[kMaxPatches];
    for (int p = 0; p < kMaxPatches; ++p) {
        resetPatch(patches[size_t(p)]);
        for (Layer& layer : patches[size_t(p)].layers) layer.enabled = 1;
        pointers[p] = &patches[size_t(p)];
        notePointers[p] = &notes[size_t(p)];
    }
    const std::vector<Patch> before = patches;
    auto lanes = std::make_unique<PatchLanes>();
    std::vector<float> out(256);
    renderPatches(pointers, notePointers, kMaxPatches, *lanes, out.data(), 256, testRandom);
    const int fitting = kPatchLanes / 4;
    for (int p = 0; p < kMaxPatches; ++p) {
        const bool fits = p < fitting;
        EXPECT_EQ(lanes->count[p], fits ? 4 : 0) << p;
        EXPECT_EQ(lanes->sounding[p], fits) << p;
        EXPECT_EQ(std::memcmp(&patches[size_t(p)], &before[size_t(p)], sizeof(Patch)) == 0, !fits) << p;
    }
}

// Layers whose first passes read no drawn value (oscillators in any mode but
// the random one, LFOs off or not random) may make their draws later than
// they step, as long as the draws come in the frame order. Mixes of such
// Layers (F) with Layers that read draws (R: random oscillators, P and A: a
// random pitch or amplitude LFO, S: the string) and with sampler Layers (M),
// in every position, Patch by Patch, on every lane path, against the plain
// frame order. O, o and Q are such Layers with one Oscillator on, which
// step eight at a time in neighbouring lanes: O with a VoiceFilter, o
// without and with both LFOs, Q with neither LFO; D has two Oscillators
// on and no VoiceFilter, and steps four at a time with other Layers of one
// or two; X is an R with a VoiceFilter, which puts an octet or a quad at
// the end of the lanes. The Layers' rates make every kind of step
// wrap in each mix.
TEST(FrameOrder, LayersWithDrawsPutOffMatchThePlainFrameOrderInMixes) {
    const std::vector<std::vector<const char*>> mixes = {
        {"FFFF"},
        {"RFFF"},
        {"FFFR"},
        {"FRFF", "FF"},
        {"F", "P", "F"},
        {"FAF", "SF"},
        {"FMFF", "F", "FFR"},
        {"FF", "FF", "FF", "FF", "FF", "FF", "FF", "FP"},
        {"FFFF", "RFFF", "FFFF", "FFSF", "FFFF", "FFFF", "AFFF", "FFFF"},
        {"QQQQ", "QQQQ", "oo"},
        {"OOOO", "ORFS", "OOOO", "FFFF"},
        {"oQoQ", "RoFo", "OOO"},
        {"OOOO", "OOOO", "OOOO", "OOOO", "OOOO", "OOOO", "OOoo", "oooo"},
        {"OOOO", "OOOO", "OOOO", "OOOO", "OOOO", "OOOO", "Xooo", "oooo"},
        {"DDDD", "FDRD"},
        {"DDOQ", "DoDR", "SDD"},
        {"DDD", "OOOO", "OD", "Do"},
        {"XXXX", "XXXX", "XXXX", "XXXX", "XXXX", "XXXX", "XXXX", "XDDD"},
    };
    forEachLanePath([&] {
        std::mt19937 rng(20261226);
        std::vector<float> sample(1200);
        for (size_t i = 0; i < sample.size(); ++i) sample[i] = uniform(rng, -1.0f, 1.0f);
        testRandom.state = 1;
        buildNoiseTable(testNoise, testRandom);
        auto lanes = std::make_unique<PatchLanes>();
        for (size_t m = 0; m < mixes.size(); ++m) {
            const std::vector<const char*>& mix = mixes[m];
            SCOPED_TRACE(m);
            const int count = int(mix.size());
            std::vector<Patch> fast(mix.size()), plain(mix.size());
            std::vector<LayerNote> notes(mix.size());
            Patch* patches[kMaxPatches];
            const LayerNote* notePointers[kMaxPatches];
            // The F Layers of a mix mostly share their waveform and their
            // enabled oscillators, as the Voices of a Channel share their
            // Patch, so that they can step in pairs.
            const int32_t shared = pick(rng, {0, 1, 2, 4, 7, 9});
            for (size_t p = 0; p < mix.size(); ++p) {
                for (int k = 0; k < 4; ++k) {
                    Layer& layer = fast[p].layers[k];
                    randomise(layer, rng, sample);
                    const char kind = k < int(std::strlen(mix[p])) ? mix[p][k] : '-';
                    layer.enabled = kind != '-' ? 1 : 0;
                    layer.generator = kind == 'R' || kind == 'X' ? 3
                                      : kind == 'S'              ? 6
                                      : kind == 'M'              ? 5
                                                    : pick(rng, {shared, shared, shared, 0, 1, 2, 4, 7, 9});
                    layer.transpose = 0;
                    const bool allOn = pick(rng, {0, 1}) != 0;
                    for (int32_t& on : layer.oscEnabled) on = allOn ? 1 : pick(rng, {0, 1, 1, 1});
                    const bool single = kind == 'O' || kind == 'o' || kind == 'Q';
                    if (single) {
                        const int only = pick(rng, {0, 1, 2, 3});
                        for (int o = 0; o < 4; ++o) layer.oscEnabled[o] = o == only ? 1 : 0;
                        layer.filterMode = kind == 'o' ? 0 : pick(rng, {1, 2});
                    }
                    if (kind == 'D') {
                        const int off = pick(rng, {0, 1, 2, 3, 4, 5});  // which two of the four stay off
                        const int offPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
                        for (int o = 0; o < 4; ++o) {
                            layer.oscEnabled[o] = o == offPairs[off][0] || o == offPairs[off][1] ? 0 : 1;
                        }
                        layer.filterMode = 0;
                    }
                    layer.pitchLfoEnabled = pick(rng, {0, 1, 1, 1});
                    layer.ampLfoEnabled = pick(rng, {0, 1, 1, 1});
                    layer.pitchLfoShape = pick(rng, {0, 1, 2, 4, 7, 8});
                    layer.ampLfoShape = pick(rng, {0, 1, 2, 4, 7, 5});
                    layer.pitchLfoRate = pick(rng, {50000u, 2000000u});
                    layer.ampLfoRate = pick(rng, {50000u, 2000000u});
                    layer.pitchLfoDepth = pick(rng, {0.01f, 3.0f});
                    if (kind == 'X') layer.filterMode = 2;
                    if (kind == 'Q' || kind == 'o') {
                        layer.pitchLfoEnabled = kind == 'o' ? 1 : 0;
                        layer.ampLfoEnabled = kind == 'o' ? 1 : 0;
                    }
                    if (kind == 'P') {
                        layer.pitchLfoEnabled = 1;
                        layer.pitchLfoShape = 3;
                    }
                    if (kind == 'A') {
                        layer.ampLfoEnabled = 1;
                        layer.ampLfoShape = 3;
                    }
                }
                std::memcpy(&plain[p], &fast[p], sizeof(Patch));
                notes[p].note = int32_t(72 + rng() % 40);  // every oscillator wraps within a block
                notes[p].velocity = uniform(rng, 0.0f, 1.0f);
                patches[p] = &fast[p];
                notePointers[p] = &notes[p];
            }
            int wraps[kWrappingSteps] = {};
            std::vector<float> fastOut(256), plainOut(256);
            for (int b = 0; b < 4; ++b) {
                for (LayerNote& note : notes) {
                    note.retrigger = b == 0 ? 1 : 0;
                    note.released = b == 3 ? uint8_t(rng() % 2) : 0;
                }
                const uint32_t frames = pick(rng, {256u, 256u, 37u, 1u});
                for (size_t i = 0; i < 256; ++i) fastOut[i] = plainOut[i] = uniform(rng, -1.0f, 1.0f);
                const uint32_t state = testRandom.state;
                renderPatches(patches, notePointers, count, *lanes, fastOut.data(), frames, testRandom);
                const uint32_t fastState = testRandom.state;
                testRandom.state = state;
                bool sounding[kMaxPatches] = {};
                for (size_t p = 0; p < mix.size(); ++p) {
                    for (size_t k = 0; k < 4; ++k) {
                        // The wraps counted are those of the Layers that put their draws off.
                        const char kind = k < std::strlen(mix[p]) ? mix[p][k] : '-';
                        const bool deferred = kind == 'F' || kind == 'O' || kind == 'o' || kind == 'Q' || kind == 'D';
                        int* counted = deferred ? wraps : nullptr;
                        if (referenceFrames(plain[p].layers[k], plainOut.data(), notes[p], frames, counted)) {
                            sounding[p] = true;
                        }
                    }
                }
                ASSERT_EQ(testRandom.state, fastState) << "block " << b;
                ASSERT_EQ(std::memcmp(fastOut.data(), plainOut.data(), 256 * sizeof(float)), 0) << "block " << b;
                for (size_t p = 0; p < mix.size(); ++p) {
                    ASSERT_EQ(lanes->sounding[p], sounding[p]) << "block " << b << " patch " << p;
                    ASSERT_EQ(std::memcmp(&fast[p], &plain[p], sizeof(Patch)), 0) << "block " << b << " patch " << p;
                }
            }
            for (int kind = 0; kind < kWrappingSteps; ++kind) EXPECT_GT(wraps[kind], 0) << "step " << kind;
        }
    });
}

}  // namespace
