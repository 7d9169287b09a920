// The string Layer's first pass draws its weights ahead and updates its
// table in vectors over runs of neighbouring entries. Its edges: loops
// shorter than a vector, as long as a block and longer than the table,
// loop lengths that change between blocks (the first step of a block still
// takes the old one), blocks of one frame, dampings inside and outside 0..1,
// and LFOs whose draws fall between the string's. Every bit of the output,
// the Layer and the random generator must match the plain frame order, on
// every lane path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "each_lane_path.h"
#include "plain_frames.h"
#include "support.h"
#include "synth/layer/layer.h"
#include "synth/layer/plucked_string.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"

namespace {

// A string Layer's notes and block lengths, block after block (each list
// taken round), its damping, and the period an earlier note left (0: a
// fresh Patch copy).
struct StringCase {
    const char* name;
    std::vector<int32_t> notes;
    std::vector<uint32_t> frames;
    float fineTune;
    int32_t transpose;
    float damping;
    float startPeriod;
    std::vector<uint32_t> loopLengths;  // the loop lengths the blocks must take, if given
};

// The Layer's LFOs: enabled, shape (a Waveform code) and rate of each.
struct LfoCase {
    const char* name;
    int32_t pitchOn, pitchShape;
    uint32_t pitchRate;
    int32_t ampOn, ampShape;
    uint32_t ampRate;
};

const float kNaN = std::nanf("");

const std::vector<StringCase> kStringCases = {
    {"loops shorter than a vector", {127, 120, 115, 108}, {256, 3, 4, 1, 255}, 0.0f, 0, 0.5f, 0.0f, {3, 5, 7, 10}},
    {"a loop of one vector", {111}, {256, 8, 9, 7, 1}, 0.716f, 0, 0.3f, 8.5f, {8}},
    {"loops below a block", {60, 72, 84, 96}, {256, 167, 168, 169, 1}, 0.0f, 0, 0.25f, 168.6f, {168, 84, 42, 21}},
    {"a loop of one block less one", {52}, {256, 254, 255, 256, 1}, 0.7994f, 0, 0.5f, 0.0f, {255}},
    {"a loop of one block", {52}, {256, 255, 256, 1, 256}, 0.7318f, 0, 0.5f, 0.0f, {256}},
    {"a loop of one block and one", {52}, {256, 256, 37, 256}, 0.6644f, 0, 0.1f, 0.0f, {257}},
    {"loops above a block", {48, 40, 20}, {256, 200, 256, 1}, 0.0f, 0, 0.6f, 0.0f, {337, 535, 1698}},
    {"the whole table", {0, 5, 16}, {256, 256, 255, 1}, 0.0f, -12, 0.5f, 5394.0f, {2048}},
    {"loop lengths changing every block",
     {0, 127, 60, 108, 20, 127, 40, 111},
     {256, 200, 1, 37, 256, 9},
     0.0f,
     0,
     0.5f,
     0.0f,
     {}},
    {"transposed out of range", {120, 3}, {256, 100}, 0.0f, 30, 0.5f, 0.0f, {3, 801}},
    {"damping 0", {72, 84, 48}, {256, 37}, 0.0f, 0, 0.0f, 0.0f, {}},
    {"damping 1", {72, 84, 48}, {256, 37}, 0.0f, 0, 1.0f, 0.0f, {}},
    {"damping below 0", {72, 84, 48}, {256, 37}, 0.0f, 0, -0.5f, 0.0f, {}},
    {"damping above 1", {72, 84, 48}, {256, 37}, 0.0f, 0, 1.7f, 0.0f, {}},
    {"damping not a number", {72, 100}, {256, 37}, 0.0f, 0, kNaN, 0.0f, {}},
};

// Rate 2000000 steps 0.76 cycles a frame, 3000000 more than one (a wrap at
// every frame), 50000 a wrap every 53 frames.
const std::vector<LfoCase> kLfoCases = {
    {"off", 0, 0, 0, 0, 0, 0},
    {"pitch triangle", 1, 0, 2000000, 0, 0, 0},
    {"pitch square", 1, 1, 50000, 0, 0, 0},
    {"pitch saw", 1, 2, 2000000, 0, 0, 0},
    {"pitch random", 1, 3, 2000000, 0, 0, 0},
    {"pitch pulse", 1, 4, 3000000, 0, 0, 0},
    {"pitch ramp", 1, 7, 50000, 0, 0, 0},
    {"pitch without a waveform", 1, 9, 2000000, 0, 0, 0},
    {"amplitude triangle", 0, 0, 0, 1, 0, 2000000},
    {"amplitude square", 0, 0, 0, 1, 1, 3000000},
    {"amplitude saw", 0, 0, 0, 1, 2, 50000},
    {"amplitude random", 0, 0, 0, 1, 3, 2000000},
    {"amplitude pulse", 0, 0, 0, 1, 4, 2000000},
    {"amplitude ramp", 0, 0, 0, 1, 7, 2000000},
    {"amplitude without a waveform", 0, 0, 0, 1, 5, 50000},
    {"both at every frame", 1, 2, 3000000, 1, 4, 3000000},
    {"both slow", 1, 7, 50000, 1, 0, 70000},
    {"both, the amplitude LFO random", 1, 0, 2000000, 1, 3, 50000},
    {"both, the pitch LFO random", 1, 3, 50000, 1, 1, 2000000},
};

constexpr int kBlocks = 14;

void setUpStringLayer(Layer& layer, const StringCase& c, const LfoCase& lfo) {
    resetLayer(layer);
    layer.enabled = 1;
    layer.generator = int32_t(Generator::String);
    layer.shape = c.damping;
    layer.fineTune = c.fineTune;
    layer.transpose = c.transpose;
    layer.attack = 1.0f;
    layer.decay = 0.05f;
    // No VoiceFilter: what is under test comes before it, and a filter that a
    // running-away amplitude LFO drives out of range only adds NaNs of its own.
    layer.filterMode = int32_t(VoiceFilterMode::Off);
    layer.pitchLfoEnabled = lfo.pitchOn;
    layer.pitchLfoShape = lfo.pitchShape;
    layer.pitchLfoRate = lfo.pitchRate;
    layer.ampLfoEnabled = lfo.ampOn;
    layer.ampLfoShape = lfo.ampShape;
    layer.ampLfoRate = lfo.ampRate;
    layer.pitchLfo.randomTo = 0.25f;  // a wrap's draw moves it to randomFrom
    layer.ampLfo.randomTo = -0.5f;
    restartLayer(layer, testNoise);
    layer.pluckedString.period = c.startPeriod;
}

TEST(StringPass, MatchesThePlainFrameOrderAtItsEdgesOnEveryLanePath) {
    forEachLanePath([&] {
        buildNoiseTable(testNoise, testRandom);
        auto fast = std::make_unique<Layer>();
        auto plain = std::make_unique<Layer>();
        std::vector<float> fastOut(kBlockFrames), plainOut(kBlockFrames);
        for (const LfoCase& lfo : kLfoCases) {
            SCOPED_TRACE(lfo.name);
            int wraps[kWrappingSteps] = {};
            for (const StringCase& c : kStringCases) {
                SCOPED_TRACE(c.name);
                setUpStringLayer(*fast, c, lfo);
                std::memcpy(plain.get(), fast.get(), sizeof(Layer));
                testRandom.state = uint32_t(0x9E3779B9u * uint32_t(&c - kStringCases.data() + 1));
                LayerNote note = {};
                note.velocity = 0.75f;
                for (int b = 0; b < kBlocks; ++b) {
                    note.note = c.notes[size_t(b) % c.notes.size()];
                    note.retrigger = b == 0 ? 1 : 0;
                    note.released = b >= kBlocks - 3 ? 1 : 0;
                    const uint32_t frames = c.frames[size_t(b) % c.frames.size()];
                    for (int i = 0; i < kBlockFrames; ++i)
                        fastOut[size_t(i)] = plainOut[size_t(i)] = 0.125f * float(i % 9);
                    const uint32_t state = testRandom.state;
                    const bool fastResult = renderLayer(*fast, fastOut.data(), note, frames, testRandom);
                    const uint32_t fastState = testRandom.state;
                    testRandom.state = state;
                    const bool plainResult = referenceFrames(*plain, plainOut.data(), note, frames, wraps);
                    ASSERT_EQ(fastState, testRandom.state) << "block " << b;
                    ASSERT_EQ(fastResult, plainResult) << "block " << b;
                    ASSERT_EQ(std::memcmp(fastOut.data(), plainOut.data(), kBlockFrames * sizeof(float)), 0)
                        << "block " << b;
                    ASSERT_EQ(std::memcmp(fast.get(), plain.get(), sizeof(Layer)), 0) << "block " << b;
                    if (!c.loopLengths.empty()) {
                        const uint32_t n = stringLoopLength(fast->pluckedString.period);
                        EXPECT_EQ(n, c.loopLengths[size_t(b) % c.loopLengths.size()]) << "block " << b;
                    }
                }
            }
            // The LFOs that run wrapped, so their draws came between the string's.
            EXPECT_TRUE(lfo.pitchOn == 0 || wraps[0] > 0);
            EXPECT_TRUE(lfo.ampOn == 0 || wraps[5] > 0);
        }
    });
}

// The block steps themselves, for every loop length up to a few vectors,
// every position the loop can start from (and one beyond it) and runs of 1
// to 70 steps, in both widths, against stepString step by step: the
// outputs, the table, the position and the generator.
template <int width>
void checkStringRuns() {
    buildNoiseTable(testNoise, testRandom);
    PluckedString fast, plain;
    for (uint32_t n = 0; n <= 26; ++n) {
        for (uint32_t start = 0; start <= n + 1; ++start) {
            for (uint32_t count = 1; count <= 70; count += count < 20 ? 1 : 7) {
                SCOPED_TRACE(testing::Message() << "loop " << n << " from " << start << " steps " << count);
                restartString(plain, testNoise);
                plain.position = start;
                plain.period = float(n + 5) + 0.5f;  // the first step takes another loop length
                plain.targetPeriod = float(n) + 0.25f;
                plain.damping = 0.125f * float(n % 5);
                plain.output = 0.0f;
                std::memcpy(&fast, &plain, sizeof fast);
                testRandom.state = n * 1000u + start * 71u + count;
                float weights[kBlockFrames + width];
                float outputs[kBlockFrames];
                drawStringWeights<width>(testRandom, fast.damping, weights, count);
                runString<width>(fast, weights, outputs, count);
                const uint32_t fastState = testRandom.state;
                testRandom.state = n * 1000u + start * 71u + count;
                for (uint32_t i = 0; i < count; ++i) {
                    stepString(plain, testRandom);
                    ASSERT_EQ(std::memcmp(&outputs[i], &plain.output, sizeof(float)), 0) << "step " << i;
                }
                ASSERT_EQ(fastState, testRandom.state);
                ASSERT_EQ(std::memcmp(&fast, &plain, sizeof fast), 0);
            }
        }
    }
}

TEST(StringPass, BlockStepsMatchTheSingleStepsInBothWidths) {
    checkStringRuns<4>();
    checkStringRuns<8>();
}

}  // namespace
