// Oscillator Layers whose first passes read their draws (the random
// generator, or an LFO in the random mode) against the plain frame order,
// on every lane path: the fast passes make a frame's draws without a branch
// per wrap, and must leave every bit as the draws one after another do.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "each_lane_path.h"
#include "plain_frames.h"
#include "support.h"
#include "synth/layer/layer.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"

namespace {

// How often the sound oscillators wrap in a case's first block.
enum class Wraps { Never, Some, EveryFrame };

struct Case {
    const char* name;
    int32_t generator;
    int oscillators;  // bit k: Oscillator k enabled
    int32_t note;
    int32_t transpose;
    float startPhase;  // of every oscillator; below 0 a random phase in [0, 1)
    uint32_t lfoRate;  // of both LFOs, cycles per minute
    float pitchDepth;  // pitchLfoDepth
    Wraps oscillatorWraps;
};

// Rates as the notes give them; the random generator's are ten times the
// others'. Note 0 from phase 0 does not reach a wrap within 300 frames on
// the first two oscillators (with a pitch offset far below the rates); the
// random generator at note 127, and Oscillator 3 of any other generator,
// step by more than one cycle per frame, so that they wrap at every frame.
// An LFO rate of 3000000 wraps at every frame, 480 seldom.
const Case kCases[] = {
    {"random, all four, middle", 3, 0b1111, 60, 0, -1.0f, 20000, 3.0f, Wraps::Some},
    {"random, one, high (percussion)", 3, 0b0001, 40, 56, -1.0f, 480, 0.01f, Wraps::Some},
    {"random, none on", 3, 0b0000, 60, 0, -1.0f, 20000, 3.0f, Wraps::Never},
    {"random, first and last", 3, 0b1001, 90, 0, -1.0f, 3000000, 3.0f, Wraps::Some},
    {"random, middle two", 3, 0b0110, 30, 0, -1.0f, 50000, 200.0f, Wraps::Some},
    {"random, all four, every frame", 3, 0b1111, 127, 0, 0.0f, 3000000, 3.0f, Wraps::EveryFrame},
    {"random, two, never", 3, 0b0011, 0, 0, 0.0f, 480, 0.01f, Wraps::Never},
    {"random, all four, lowest note", 3, 0b1111, 0, -24, -1.0f, 20000, 0.01f, Wraps::Some},
    {"sawtooth, all four, high", 2, 0b1111, 120, 0, -1.0f, 3000000, 3.0f, Wraps::Some},
    {"pulse, the last, every frame", 4, 0b1000, 127, 0, 0.0f, 2000000, 3.0f, Wraps::EveryFrame},
    {"no waveform, two", 9, 0b1010, 100, 0, -1.0f, 20000, 3.0f, Wraps::Some},
};

// The LFO modes: off (-1), each waveform and one without.
const int32_t kLfoModes[] = {-1, 0, 1, 2, 3, 4, 7, 8};

const uint32_t kBlocks[] = {1, 37, 256, 37, 1, 256};

float uniform(std::mt19937& rng, float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }

void setupCase(Layer& layer, const Case& c, int32_t pitchMode, int32_t ampMode, std::mt19937& rng) {
    resetLayer(layer);
    layer.enabled = 1;
    layer.generator = c.generator;
    layer.shape = uniform(rng, 0.0f, 1.0f);
    layer.transpose = c.transpose;
    layer.attack = 1.0f;
    layer.decay = 0.5f;
    layer.sustain = 0.7f;
    layer.release = 2.0f;
    layer.filterMode = int32_t(rng() % 3);
    for (int k = 0; k < 4; ++k) layer.oscEnabled[k] = (c.oscillators >> k) & 1;
    layer.pitchLfoEnabled = pitchMode >= 0 ? 1 : 0;
    layer.pitchLfoShape = pitchMode >= 0 ? pitchMode : 0;
    layer.pitchLfoRate = c.lfoRate;
    layer.pitchLfoDepth = c.pitchDepth;
    layer.ampLfoEnabled = ampMode >= 0 ? 1 : 0;
    layer.ampLfoShape = ampMode >= 0 ? ampMode : 0;
    layer.ampLfoRate = c.lfoRate;
    for (Oscillator* osc : {&layer.oscillators[0], &layer.oscillators[1], &layer.oscillators[2], &layer.oscillators[3],
                            &layer.pitchLfo, &layer.ampLfo}) {
        osc->phase = c.startPhase >= 0.0f ? c.startPhase : uniform(rng, 0.0f, 0.999f);
        osc->polarity = rng() % 2 != 0 ? 1.0f : -1.0f;
        osc->output = uniform(rng, -1.0f, 1.0f);
        osc->randomFrom = uniform(rng, -1.0f, 1.0f);
        osc->randomTo = uniform(rng, -1.0f, 1.0f);
        osc->pulse = rng() % 2 != 0 ? 1.0f : -1.0f;
    }
}

// Each case with the pitch and amplitude LFOs in every mode and off, blocks
// of 1, 37 and 256 frames in turn: the buffer, the answer, the Layer and the
// generator's state after each block, bit for bit; and, without a pitch
// LFO, the oscillators wrap in the first block of 256 frames as the case
// says.
TEST(RandomLayers, MatchThePlainFrameOrderOnEveryLanePath) {
    buildNoiseTable(testNoise, testRandom);
    forEachLanePath([&] {
        std::mt19937 rng(20261225);
        auto fast = std::make_unique<Layer>();
        auto plain = std::make_unique<Layer>();
        std::vector<float> fastOut(256), plainOut(256);
        for (const Case& c : kCases) {
            for (int32_t pitchMode : kLfoModes) {
                for (int32_t ampMode : kLfoModes) {
                    SCOPED_TRACE(std::string(c.name) + ", pitch LFO " + std::to_string(pitchMode) + ", amplitude LFO " +
                                 std::to_string(ampMode));
                    setupCase(*fast, c, pitchMode, ampMode, rng);
                    std::memcpy(plain.get(), fast.get(), sizeof(Layer));
                    testRandom.state = uint32_t(rng());
                    LayerNote note = {c.note, 0.8f, 1, 0};
                    for (size_t b = 0; b < std::size(kBlocks); ++b) {
                        const uint32_t frames = kBlocks[b];
                        note.released = b == std::size(kBlocks) - 1 ? 1 : 0;
                        for (size_t i = 0; i < 256; ++i) fastOut[i] = plainOut[i] = uniform(rng, -1.0f, 1.0f);
                        const uint32_t before = testRandom.state;
                        const bool fastAnswer = renderLayer(*fast, fastOut.data(), note, frames, testRandom);
                        const uint32_t fastState = testRandom.state;
                        testRandom.state = before;
                        int wraps[kWrappingSteps] = {};
                        const bool plainAnswer = referenceFrames(*plain, plainOut.data(), note, frames, wraps);
                        note.retrigger = 0;
                        ASSERT_EQ(fastState, testRandom.state) << "block " << b;
                        ASSERT_EQ(fastAnswer, plainAnswer) << "block " << b;
                        ASSERT_EQ(std::memcmp(fastOut.data(), plainOut.data(), 256 * sizeof(float)), 0)
                            << "block " << b;
                        ASSERT_EQ(std::memcmp(fast.get(), plain.get(), sizeof(Layer)), 0) << "block " << b;
                        // The rates of the first block of 256 frames, without a pitch offset.
                        if (b != 2 || pitchMode >= 0) continue;
                        int oscillatorWraps = 0;
                        for (int k = 1; k <= 4; ++k) oscillatorWraps += wraps[k];
                        const int enabled = __builtin_popcount(unsigned(c.oscillators));
                        switch (c.oscillatorWraps) {
                        case Wraps::Never: EXPECT_EQ(oscillatorWraps, 0); break;
                        case Wraps::Some:
                            EXPECT_GT(oscillatorWraps, 0);
                            EXPECT_LT(oscillatorWraps, enabled * int(frames));
                            break;
                        case Wraps::EveryFrame: EXPECT_EQ(oscillatorWraps, enabled * int(frames)); break;
                        }
                    }
                }
            }
        }
    });
}

// Two Random Layers and Layers that put their draws off, in several
// Patches rendered together: the draws of each Layer start where those of
// the Layer before it ended, whichever path each takes.
TEST(RandomLayers, HandTheGeneratorOnInPatchesRenderedTogether) {
    buildNoiseTable(testNoise, testRandom);
    forEachLanePath([&] {
        std::mt19937 rng(20261226);
        auto lanes = std::make_unique<PatchLanes>();
        constexpr int kCount = 5;
        std::vector<Patch> fast(kCount), plain(kCount);
        std::vector<LayerNote> notes(kCount);
        Patch* patches[kCount];
        const LayerNote* notePointers[kCount];
        for (int p = 0; p < kCount; ++p) {
            for (int k = 0; k < 4; ++k) {
                const Case& c = kCases[size_t(p * 4 + k) % std::size(kCases)];
                setupCase(fast[size_t(p)].layers[k], c, kLfoModes[rng() % 8], kLfoModes[rng() % 8], rng);
            }
            fast[size_t(p)].layers[3].generator = 0;  // puts its draws off where it can
            std::memcpy(&plain[size_t(p)], &fast[size_t(p)], sizeof(Patch));
            notes[size_t(p)] = LayerNote{int32_t(40 + 17 * p), 0.7f, 1, 0};
            patches[p] = &fast[size_t(p)];
            notePointers[p] = &notes[size_t(p)];
        }
        std::vector<float> fastOut(256), plainOut(256);
        testRandom.state = 7;
        for (size_t b = 0; b < std::size(kBlocks); ++b) {
            const uint32_t frames = kBlocks[b];
            for (size_t i = 0; i < 256; ++i) fastOut[i] = plainOut[i] = uniform(rng, -1.0f, 1.0f);
            const uint32_t before = testRandom.state;
            renderPatches(patches, notePointers, kCount, *lanes, fastOut.data(), frames, testRandom);
            const uint32_t fastState = testRandom.state;
            testRandom.state = before;
            for (int p = 0; p < kCount; ++p) {
                for (Layer& layer : plain[size_t(p)].layers)
                    referenceFrames(layer, plainOut.data(), notes[size_t(p)], frames);
            }
            for (LayerNote& note : notes) note.retrigger = 0;
            ASSERT_EQ(fastState, testRandom.state) << "block " << b;
            ASSERT_EQ(std::memcmp(fastOut.data(), plainOut.data(), 256 * sizeof(float)), 0) << "block " << b;
            for (int p = 0; p < kCount; ++p) {
                ASSERT_EQ(std::memcmp(&fast[size_t(p)], &plain[size_t(p)], sizeof(Patch)), 0)
                    << "block " << b << " patch " << p;
            }
        }
    });
}

}  // namespace
