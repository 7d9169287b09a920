/*
 * Checks how a Layer renders a block: tests set parameters, render a few frames and compare the
 * settings, state or samples that come out with worked values. LayerFixture gives a test an
 * enabled Layer, a note and a buffer, and PatchFixture adds a Patch of four Layers, whose render
 * is held to the same bytes as renderLayer called on its Layers in turn. The random generator
 * testRandom and the table testNoise live outside the fixtures, so SetUp seeds the one and
 * rebuilds the other. A test that compares random draws saves or seeds testRandom.state, runs one
 * side, then puts the state back before the other.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "support.h"
#include "synth/layer/layer.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"

namespace {

// The length of the fixture's buffer, and so the most frames a test may ask render for.
constexpr uint32_t kBlock = 256;

// Rendering adds into the buffer, so successive render calls pile up in it. A test that checks
// exact samples reads them after its first render or compares two buffers filled by the same
// calls.
struct LayerFixture : ::testing::Test {
    std::unique_ptr<Layer> layer = std::make_unique<Layer>();
    std::unique_ptr<LayerNote> voice = std::make_unique<LayerNote>();
    std::vector<float> buffer = std::vector<float>(kBlock, 0.0f);

    // Some tests call this again inside a loop to start each case afresh. That resets the Layer,
    // the seed and the note fields set below, but leaves the buffer and voice->released as they
    // were.
    void SetUp() override {
        testRandom.state = 1;
        // Seeded first, because the table is filled from the generator: the same seed gives the
        // same noise and leaves the same draws to follow in each test.
        buildNoiseTable(testNoise, testRandom);
        resetLayer(*layer);
        layer->enabled = 1;
        voice->note = 60;
        // 0.78125, which a float holds exactly, so products worked by hand from it stay close.
        voice->velocity = 100.0f / 128.0f;
        // The flag stays set until a test clears it, so a second render call goes back to the
        // attack, from the level reached.
        voice->retrigger = 1;
    }
    bool render(uint32_t frames) { return renderLayer(*layer, buffer.data(), *voice, frames, testRandom); }
};

TEST_F(LayerFixture, Defaults) {
    Layer& l = *layer;
    // SetUp has enabled the Layer, so it is reset once more to see the default of 0.
    resetLayer(l);
    EXPECT_EQ(l.enabled, 0);
    EXPECT_EQ(l.generator, 4);
    EXPECT_EQ(l.glide, 0.2f);
    EXPECT_EQ(l.attack, 0.7f);
    EXPECT_EQ(l.decay, 0.2f);
    EXPECT_EQ(l.sustain, 0.3f);
    EXPECT_EQ(l.release, 0.1f);
    EXPECT_EQ(l.volume, 0.4f);
    EXPECT_EQ(l.ampLfoRate, 480u);
    EXPECT_EQ(l.pitchLfoShape, 7);
    EXPECT_EQ(l.pitchLfoRate, 480u);
    EXPECT_EQ(l.pitchLfoDepth, 0.01f);
    EXPECT_EQ(l.filterResonance, 0.2f);
    EXPECT_EQ(l.filterCutoff, 0.5f);
    EXPECT_EQ(l.filterMode, 2);
    EXPECT_EQ(l.filterTracksAmp, 1);
    EXPECT_EQ(l.oscEnabled[0], 1);
    EXPECT_EQ(l.oscEnabled[1] | l.oscEnabled[2] | l.oscEnabled[3], 0);
    // 44100 / 261.6263, the length in frames of one cycle of note 60. With it a sample plays at
    // its own speed at that note.
    EXPECT_NEAR(l.samplePlayer.samplePeriod, 168.561f, 1e-3f);
    EXPECT_EQ(l.samplePlayer.direction, 1.0f);
    for (const Oscillator* osc : {&l.oscillators[0], &l.oscillators[3], &l.ampLfo, &l.pitchLfo}) {
        EXPECT_EQ(osc->polarity, 1.0f);
        EXPECT_EQ(osc->phase, 0.0f);
    }
    EXPECT_EQ(l.envelope.state, EnvelopeState::Attack);
    EXPECT_EQ(l.envelope.level, 0.0f);
    EXPECT_EQ(l.ampLfoLevel, 0.0f);
}

TEST(Patch, ResetEnablesLayerZeroOnly) {
    auto patch = std::make_unique<Patch>();
    // Filling the record with junk first makes a field that resetPatch forgets show up. The last
    // Layer's filter and the last table entry checked below tell whether the reset reaches that
    // far.
    std::memset(patch.get(), 0xAB, sizeof *patch);
    resetPatch(*patch);
    EXPECT_EQ(patch->layers[0].enabled, 1);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(patch->layers[i].enabled, 0) << i;
    EXPECT_EQ(patch->layers[3].voiceFilter.low2, 0.0f);
    EXPECT_EQ(patch->layers[3].pluckedString.table[2047], 0.0f);
}

// One call of lookupPitch: a note and transpose in semitones, an offset in fractions of a
// semitone, and the frequency they should give.
struct PitchCase {
    int32_t note, transpose;
    float offset;
    float expected;
};

// The note plus transpose is clamped to 0..127, then the offset is added, and the result is
// clamped again and read between two table entries. 60 + 5 - 0.25 is 64.75, so three quarters of
// entry 65 and one quarter of entry 64. 5 - 12 clamps to 0 before 2.5 is added; without that first
// clamp the sum would be -4.5 and give entry 0. The rows with INT32_MAX and INT32_MIN demand a sum
// that does not wrap, and a NaN must land on entry 0.
TEST_F(LayerFixture, LookupPitchClampsAndInterpolates) {
    const float* p = pitchTable().values;
    const PitchCase cases[] = {
        {5, -12, 0.0f, p[0]},
        {120, 12, 0.0f, p[127]},
        {60, 0, 0.0f, p[60]},
        {60, 0, 0.5f, float((double(p[60]) + double(p[61])) / 2)},
        {60, 5, -0.25f, 0.75f * p[65] + 0.25f * p[64]},
        {0, 0, -3.0f, p[0]},
        {127, 0, 0.15f, p[127]},
        {126, 0, 1.0f, p[127]},
        {60, 0, 100.0f, p[127]},
        {60, 0, NAN, p[0]},
        {60, 0, -INFINITY, p[0]},
        {60, 0, INFINITY, p[127]},
        {10, -200, 0.0f, p[0]},
        {100, INT32_MAX, 0.0f, p[127]},
        {3, INT32_MIN, 0.0f, p[0]},
        {5, -12, 2.5f, 0.5f * p[2] + 0.5f * p[3]},  // the note clamps before the offset
    };
    for (const PitchCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.note << " " << c.transpose << " " << c.offset);
        voice->note = c.note;
        layer->transpose = c.transpose;
        // The tolerance is relative, since frequencies grow from about 8 to over 12000 along the
        // table and the interpolation may round differently from the expected expression.
        EXPECT_NEAR(lookupPitch(*layer, *voice, c.offset), c.expected, c.expected * 1e-6f);
    }
}

TEST_F(LayerFixture, OscillatorRates) {
    for (int32_t k = 1; k < 4; ++k) layer->oscEnabled[k] = 1;
    render(1);
    const float f0 = layer->oscillators[0].rate;
    // The factor is 1 / 44100, turning Hz into cycles per frame. Equality is exact here, while the
    // next check compares with a frequency that does not come from the table.
    EXPECT_EQ(f0, lookupPitch(*layer, *voice, 0.0f) * 2.2675737e-5f);
    EXPECT_NEAR(f0, 261.6263f / 44100.0f, 1e-8f);
    // Oscillator 1 is detuned by looking up the pitch 0.15 semitones higher, not by scaling the
    // rate. Oscillators 2 and 3 are plain multiples, one and two octaves up.
    EXPECT_EQ(layer->oscillators[1].rate, lookupPitch(*layer, *voice, 0.15f) * 2.2675737e-5f);
    EXPECT_EQ(layer->oscillators[2].rate, 2.0f * f0);
    EXPECT_EQ(layer->oscillators[3].rate, 4.0f * f0);
    for (const Oscillator& osc : layer->oscillators) {
        EXPECT_EQ(osc.mode, Waveform::Pulse);
        EXPECT_EQ(osc.pulseWidth, layer->shape);
    }
}

TEST_F(LayerFixture, GeneratorThreeRunsTenTimesFaster) {
    for (int32_t k = 1; k < 4; ++k) layer->oscEnabled[k] = 1;
    layer->fineTune = 0.3f;
    layer->pitchLfoEnabled = 1;
    layer->pitchLfoDepth = 30.0f;
    // The same Layer renders first with an ordinary generator, and its rates serve as the measure
    // for generator 3.
    layer->generator = 0;
    render(1);
    float slow[4];
    for (int k = 0; k < 4; ++k) slow[k] = layer->oscillators[k].rate;
    layer->generator = 3;
    render(1);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(layer->oscillators[k].rate, slow[k] * 10.0f) << k;
        // The pitch offset is shared, not scaled.
        EXPECT_EQ(layer->oscillators[k].rateOffset, 30.0f * 0.005f * layer->pitchLfo.output) << k;
    }
    // With a zero LFO output the comparison in the loop would hold whatever the scaling did, so
    // the offset must be seen to be non-zero.
    EXPECT_NE(layer->oscillators[0].rateOffset, 0.0f);
}

// 120 + 7 is already the last entry, 127, so the detune of 0.15 is clamped away and both
// oscillators run at one rate.
TEST_F(LayerFixture, TopNoteDetunesToTheSameRate) {
    layer->oscEnabled[1] = 1;
    voice->note = 120;
    layer->transpose = 7;
    render(1);
    EXPECT_EQ(layer->oscillators[1].rate, layer->oscillators[0].rate);
    EXPECT_NEAR(layer->oscillators[0].rate, pitchTable()[127] * 2.2675737e-5f, 0.0f);
}

TEST_F(LayerFixture, SourceSettingsOfTheBlock) {
    struct Case {
        int32_t note;
        // Compared after a cast that drops the fraction: at note 60 a cycle is 44100 / 261.63 =
        // 168.56 frames, hence 168.
        uint32_t stringLoop;
        // Relative to note 60, the sample's own pitch: an octave down halves it, and note 0, five
        // octaves down, gives 1/32 = 0.03125.
        float samplerRate;
    };
    const Case cases[] = {{127, 3, 47.99f}, {60, 168, 1.0f}, {48, 337, 0.5f}, {0, 5393, 0.03125f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        voice->note = c.note;
        render(1);
        EXPECT_EQ(uint32_t(layer->pluckedString.targetPeriod), c.stringLoop);
        EXPECT_NEAR(layer->samplePlayer.rate, c.samplerRate, c.samplerRate * 1e-3f);
    }
    layer->shape = 0.35f;
    // LFO rates count cycles per minute: 60 is one cycle a second, or 1/44100 a frame, and 6000 is
    // a hundred times that.
    layer->ampLfoRate = 60;
    layer->pitchLfoRate = 6000;
    layer->ampLfoShape = 2;
    layer->pitchLfoShape = 3;
    render(1);
    EXPECT_EQ(layer->pluckedString.damping, 0.35f);
    EXPECT_NEAR(layer->ampLfo.rate, 1.0f / 44100.0f, 1e-11f);
    EXPECT_NEAR(layer->pitchLfo.rate, 100.0f / 44100.0f, 1e-9f);
    EXPECT_EQ(layer->ampLfo.mode, Waveform::Saw);
    EXPECT_EQ(layer->pitchLfo.mode, Waveform::Random);
    // The shape of 0.35 goes to the string's damping but must not reach the LFOs, whose pulse
    // width stays 0.
    EXPECT_EQ(layer->ampLfo.pulseWidth, 0.0f);
    EXPECT_EQ(layer->pitchLfo.pulseWidth, 0.0f);
}

TEST_F(LayerFixture, RetriggerAndReleasePrecedence) {
    // The flags and envelope a block starts with, then the state expected after it and whether the
    // level has risen. A level that falls or holds counts as not rising.
    struct Case {
        uint8_t retrigger, released;
        EnvelopeState state;
        float level;
        EnvelopeState expectedState;
        bool rising;
    };
    using S = EnvelopeState;
    const Case cases[] = {
        {1, 0, S::Sustain, 0.3f, S::Attack, true},    // attack from the level reached
        {0, 1, S::Sustain, 0.3f, S::Release, false},  // release wins
        {1, 1, S::Sustain, 0.3f, S::Release, false}, {1, 1, S::Attack, 0.3f, S::Release, false},
        {0, 0, S::Decay, 0.8f, S::Decay, false},  // no flag: the state runs on
        {0, 0, S::Attack, 0.3f, S::Attack, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.retrigger) << int(c.released) << int(c.state));
        voice->retrigger = c.retrigger;
        voice->released = c.released;
        layer->envelope.state = c.state;
        layer->envelope.level = c.level;
        // Sixteen frames are enough to see the direction but too few to reach the next state: at
        // the default attack's step of about 0.000125 a frame, 0.3 rises by only about 0.002.
        EXPECT_TRUE(render(16));
        EXPECT_EQ(layer->envelope.state, c.expectedState);
        EXPECT_EQ(layer->envelope.level > c.level, c.rising);
    }
}

TEST_F(LayerFixture, ReleasedVoiceEndsAndStaysSilent) {
    voice->released = 1;
    layer->envelope.state = EnvelopeState::Sustain;
    layer->envelope.level = 0.3f;
    // Counts the blocks that still sound. The release from 0.3 takes about 43300 frames, so about
    // 169 blocks of 256; the bound of 1000 in the loop makes a release that never ends fail
    // instead of hanging.
    int blocks = 0;
    while (render(kBlock)) ASSERT_LT(++blocks, 1000);
    EXPECT_NEAR(blocks, 43300 / 256, 2);
    EXPECT_EQ(layer->envelope.level, 0.0f);
    voice->retrigger = 1;  // a retrigger does not revive a released voice
    EXPECT_FALSE(render(kBlock));
}

TEST_F(LayerFixture, DisabledLayerChangesNothing) {
    // A few frames move the Layer away from its reset values, so that a disabled render which
    // reset something would be noticed.
    render(10);
    layer->enabled = 0;
    const std::vector<float> before = buffer;
    auto copy = std::make_unique<Layer>(*layer);
    const uint32_t state = testRandom.state;
    EXPECT_FALSE(render(kBlock));
    EXPECT_EQ(buffer, before);
    EXPECT_EQ(std::memcmp(copy.get(), layer.get(), sizeof(Layer)), 0);
    EXPECT_EQ(testRandom.state, state);
}

TEST_F(LayerFixture, AddsIntoExactlyFrameCountEntries) {
    layer->generator = 0;
    // Full level from the first frame keeps the added values well above the rounding step of a
    // float near 2, where a tiny addition would vanish.
    layer->attack = 1.0f;
    std::fill(buffer.begin(), buffer.end(), 2.0f);
    render(100);
    for (uint32_t i = 0; i < 100; ++i) EXPECT_NE(buffer[i], 2.0f) << i;
    for (uint32_t i = 100; i < kBlock; ++i) EXPECT_EQ(buffer[i], 2.0f) << i;
}

TEST_F(LayerFixture, FirstFrameOfAnUnfilteredTriangle) {
    layer->generator = 0;
    layer->filterMode = 0;
    render(1);
    // Triangle starts at 1; the attack's first level is its step.
    const float a = voice->velocity * layer->envelope.attackStep + 1e-20f;
    // Equality is exact, so the products must be grouped as in the renderer; float multiplication
    // in another order can differ in the last bit. The 1e-20 disappears beside 1. In numbers the
    // result is 0.4 * 0.78125 * 0.0001249, about 0.000039.
    EXPECT_EQ(buffer[0], (1.0f + 1e-20f) * 0.4f * a);
    EXPECT_NEAR(buffer[0], 0.4f * 0.78125f * 0.00012490f, 1e-9f);
}

// Each one-frame render moves the level three tenths of the way to the LFO's value, taken from
// -1..1 to 0..1. For a target of 1 that gives 0.3, then 0.3 + 0.3 * 0.7 = 0.51, then 0.657. For a
// target of 0.5 the steps are half as large.
TEST_F(LayerFixture, AmplitudeLfoFadesIn) {
    struct Case {
        int32_t shape;
        std::vector<float> levels;
    };
    const Case cases[] = {
        {0, {0.3f, 0.51f, 0.657f, 0.7599f}},  // triangle starts at 1
        {5, {0.15f, 0.255f, 0.3285f}},        // no waveform: 0, used as 0.5
        {7, {0.15f, 0.254996f}},              // falling ramp from 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        SetUp();
        layer->ampLfoEnabled = 1;
        layer->ampLfoShape = c.shape;
        for (float expected : c.levels) {
            render(1);
            EXPECT_NEAR(layer->ampLfoLevel, expected, 1e-3f);  // the LFO itself moves a little
        }
    }
}

TEST_F(LayerFixture, AmplitudeLfoScalesTheOutput) {
    layer->generator = 0;
    layer->filterMode = 0;
    layer->attack = 1.0f;  // level 1 from the first frame
    // Copied before the LFO is switched on, so the two Layers differ in nothing else. The LFO's
    // level starts at 0 and reaches 0.3 in the first frame, which is the ratio expected between
    // the outputs.
    auto plain = std::make_unique<Layer>(*layer);
    std::vector<float> plainOut(kBlock, 0.0f);
    renderLayer(*plain, plainOut.data(), *voice, 1, testRandom);
    layer->ampLfoEnabled = 1;
    render(1);
    EXPECT_NEAR(buffer[0], 0.3f * plainOut[0], 1e-7f);
}

TEST_F(LayerFixture, SamplerAndStringIgnoreTheOscillators) {
    static const std::vector<float> sample(5000, 0.25f);
    for (int32_t generator : {5, 6}) {
        SCOPED_TRACE(generator);
        SetUp();
        layer->generator = generator;
        layer->samplePlayer.sampleData = sample.data();
        layer->samplePlayer.sampleLength = uint32_t(sample.size());
        for (int32_t k = 0; k < 4; ++k) layer->oscEnabled[k] = 1;
        layer->pitchLfoEnabled = 1;
        layer->oscillators[2].phase = 0.5f;
        restartLayer(*layer, testNoise);
        // restartLayer puts the oscillators' phases back to 0, so the mark that shows whether
        // oscillator 2 moves is set after it.
        layer->oscillators[2].phase = 0.5f;
        render(kBlock);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(layer->oscillators[k].phase, k == 2 ? 0.5f : 0.0f) << k;
            EXPECT_EQ(layer->oscillators[k].rateOffset, 0.0f) << k;
        }
        // The pitch LFO still runs.
        EXPECT_NEAR(layer->pitchLfo.phase, 256 * 480 / (60.0f * 44100.0f), 1e-6f);
    }
}

TEST_F(LayerFixture, SamplerLayerPlaysItsSample) {
    std::vector<float> sample(1000);
    for (size_t i = 0; i < sample.size(); ++i) sample[i] = float(i % 7) * 0.1f;
    layer->generator = 5;
    layer->filterMode = 0;
    layer->attack = 1.0f;
    layer->decay = 0.0f;
    layer->samplePlayer.sampleData = sample.data();
    layer->samplePlayer.sampleLength = 1000;
    // Frame i reads at position 2.001 * i, which for the eight frames stays just above 2 * i
    // (14.007 for the last). The fraction is dropped, so the sample at 2 * i is heard, and the
    // small excess keeps rounding from landing one sample early.
    layer->samplePlayer.samplePeriod = 44100.0f / pitchTable()[60] * 2.001f;  // note 60: rate just above 2
    voice->velocity = 1.0f;
    // For the sampler a restart also clears the envelope level, and the attack of 1 brings it to
    // full in the first frame. Velocity is 1 as well, so only the volume of 0.4 scales the sample.
    restartLayer(*layer, testNoise);
    render(8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(buffer[i], sample[2 * i] * 0.4f, 1e-6f) << i;
    }
}

// The answer of a render tells whether the envelope is still running, not whether anything is
// audible. With no oscillator on, what is left in the buffer is the tiny constant the renderer
// adds, scaled down by volume and level.
TEST_F(LayerFixture, SilentOscillatorsStillSound) {
    layer->generator = 0;
    layer->oscEnabled[0] = 0;
    EXPECT_TRUE(render(kBlock));
    for (float v : buffer) EXPECT_LT(std::fabs(v), 1e-20f);
    EXPECT_EQ(layer->oscillators[0].phase, 0.0f);
}

TEST_F(LayerFixture, UnknownGeneratorIsSilentButSounds) {
    layer->generator = 12;
    EXPECT_TRUE(render(kBlock));
    for (float v : buffer) EXPECT_LT(std::fabs(v), 1e-20f);
}

TEST_F(LayerFixture, FilterModes) {
    layer->generator = 2;
    layer->attack = 1.0f;
    // Each mode runs on a fresh copy of the Layer with the same seed, so a difference in the
    // output can come only from the filter. Modes other than 0 and 1, such as 5 and -1, must act
    // as mode 2.
    auto renderWith = [&](int32_t mode) {
        auto copy = std::make_unique<Layer>(*layer);
        copy->filterMode = mode;
        std::vector<float> out(kBlock, 0.0f);
        testRandom.state = 7;
        renderLayer(*copy, out.data(), *voice, kBlock, testRandom);
        return out;
    };
    const std::vector<float> two = renderWith(2);
    EXPECT_EQ(renderWith(5), two);
    EXPECT_EQ(renderWith(-1), two);
    EXPECT_NE(renderWith(1), two);
    EXPECT_NE(renderWith(0), two);
}

// While tracking, the filter's frequency follows the note's amplitude between its base and base
// plus track; without tracking the amplitude counts as 1. One-frame blocks are used because the
// level left after the render is then the one its only frame used.
TEST_F(LayerFixture, FilterTracksTheAmplitude) {
    layer->generator = 0;
    render(1);
    const float a = voice->velocity * layer->envelope.level + 1e-20f;
    EXPECT_EQ(layer->voiceFilter.freq, a * layer->voiceFilter.freqTrack + layer->voiceFilter.freqBase);
    layer->filterTracksAmp = 0;
    render(1);
    EXPECT_EQ(layer->voiceFilter.freq, layer->voiceFilter.freqTrack + layer->voiceFilter.freqBase);
}

// An oscillator draws a new random target at its wrap even when its waveform does not use it.
// Within a frame the pitch LFO draws first, then oscillators 0 to 3, then the amplitude LFO.
TEST_F(LayerFixture, RandomDrawsFollowTheFrameOrder) {
    // Every oscillator is one frame from its wrap.
    layer->generator = 0;
    for (int32_t k = 0; k < 4; ++k) layer->oscEnabled[k] = 1;
    layer->pitchLfoEnabled = 1;
    layer->ampLfoEnabled = 1;
    for (Oscillator& osc : layer->oscillators) osc.phase = 0.9999f;
    // The LFOs are the slowest to wrap: 480 a minute advances the phase by about 0.00018 a frame,
    // enough to pass 1 from 0.9999.
    layer->pitchLfo.phase = 0.9999f;
    layer->ampLfo.phase = 0.9999f;
    const uint32_t state = testRandom.state;
    std::vector<float> draws;
    // The six values are drawn ahead, then the state is put back so that the render draws the same
    // ones.
    for (int i = 0; i < 6; ++i) draws.push_back(randomRange(testRandom, -1.0f, 1.0f));
    testRandom.state = state;
    render(1);
    EXPECT_EQ(layer->pitchLfo.randomTo, draws[0]);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(layer->oscillators[k].randomTo, draws[1 + k]) << k;
    EXPECT_EQ(layer->ampLfo.randomTo, draws[5]);
}

TEST_F(LayerFixture, StringDrawsBetweenTheLfos) {
    layer->generator = 6;
    layer->pitchLfoEnabled = 1;
    layer->ampLfoEnabled = 1;
    restartLayer(*layer, testNoise);
    // Set after the restart, which would return both phases to 0 and keep the LFOs from wrapping
    // in this frame.
    layer->pitchLfo.phase = 0.9999f;
    layer->ampLfo.phase = 0.9999f;
    const uint32_t state = testRandom.state;
    const float first = randomRange(testRandom, -1.0f, 1.0f);
    // The string's own draw, between those of the two LFOs. Its value is not checked, but it has
    // to be taken here for the third draw to match.
    randomRange(testRandom, 0.0f, 1.0f);
    const float third = randomRange(testRandom, -1.0f, 1.0f);
    testRandom.state = state;
    render(1);
    EXPECT_EQ(layer->pitchLfo.randomTo, first);
    EXPECT_EQ(layer->ampLfo.randomTo, third);
    EXPECT_EQ(drawsSince(state), 3);
}

TEST_F(LayerFixture, RestartByGenerator) {
    // What a restart does beyond the part common to the generators: the sampler (5) loses its
    // envelope level and the string (6) gets its table refilled from the noise, with its position
    // back at 0.
    struct Case {
        int32_t generator;
        bool levelCleared;
        bool tableRefilled;
    };
    const Case cases[] = {{0, false, false}, {5, true, false}, {6, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.generator);
        SetUp();
        Layer& l = *layer;
        l.generator = c.generator;
        l.envelope.level = 0.6f;
        l.envelope.state = EnvelopeState::Sustain;
        l.voiceFilter.low2 = 0.125f;
        l.ampLfoLevel = 0.5f;
        l.pluckedString.table[5] = 42.0f;
        l.pluckedString.position = 9;
        l.pluckedString.period = 100.0f;
        l.pluckedString.output = 0.75f;
        l.samplePlayer.position = 77.0f;
        l.samplePlayer.direction = -1.0f;
        for (Oscillator* osc : {&l.oscillators[1], &l.ampLfo, &l.pitchLfo}) {
            osc->phase = 0.5f;
            osc->polarity = -1.0f;
            osc->output = 0.3f;
            osc->randomTo = 0.2f;
            osc->pulse = -1.0f;
        }
        // The sample position, its direction and the phase, polarity and output of the oscillators
        // start again. The envelope's state, the filter, the amplitude LFO's level, the string's
        // period and the random targets carry on, so the values set above must survive.
        restartLayer(l, testNoise);
        EXPECT_EQ(l.envelope.level, c.levelCleared ? 0.0f : 0.6f);
        EXPECT_EQ(l.envelope.state, EnvelopeState::Sustain);
        EXPECT_EQ(l.pluckedString.table[5], c.tableRefilled ? testNoise.values[5] : 42.0f);
        EXPECT_EQ(l.pluckedString.position, c.tableRefilled ? 0u : 9u);
        EXPECT_EQ(l.pluckedString.period, 100.0f);
        EXPECT_EQ(l.pluckedString.output, 0.75f);
        EXPECT_EQ(l.voiceFilter.low2, 0.125f);
        EXPECT_EQ(l.ampLfoLevel, 0.5f);
        EXPECT_EQ(l.samplePlayer.position, 0.0f);
        EXPECT_EQ(l.samplePlayer.direction, 1.0f);
        for (Oscillator* osc : {&l.oscillators[1], &l.ampLfo, &l.pitchLfo}) {
            EXPECT_EQ(osc->phase, 0.0f);
            EXPECT_EQ(osc->polarity, 1.0f);
            EXPECT_EQ(osc->output, 0.0f);
            EXPECT_EQ(osc->randomTo, 0.2f);
            EXPECT_EQ(osc->pulse, -1.0f);
        }
    }
}

TEST_F(LayerFixture, RenderingIsReproducible) {
    layer->generator = 3;
    for (int32_t k = 0; k < 4; ++k) layer->oscEnabled[k] = 1;
    layer->pitchLfoEnabled = 1;
    layer->ampLfoEnabled = 1;
    auto copy = std::make_unique<Layer>(*layer);
    testRandom.state = 5;
    // Twenty blocks of 128 frames are added into the same first half of the buffer, so the final
    // comparison covers their sum, and the memcmp covers the state they leave.
    for (int i = 0; i < 20; ++i) render(kBlock / 2);
    std::vector<float> second(kBlock, 0.0f);
    testRandom.state = 5;
    for (int i = 0; i < 20; ++i) renderLayer(*copy, second.data(), *voice, kBlock / 2, testRandom);
    EXPECT_EQ(second, buffer);
    EXPECT_EQ(std::memcmp(copy.get(), layer.get(), sizeof(Layer)), 0);
}

// A block's envelope and VoiceFilter settings are those its parameters give,
// bit for bit, whatever the Layer's earlier blocks derived: after a change of
// any one parameter (also one that compares equal, like -0.0 for +0.0, or a
// NaN), after a copy of another Layer's record, and in a record whose running
// state was zeroed (a silenced Voice) or that was never set up at all.
TEST_F(LayerFixture, BlockSettingsFollowEveryChange) {
    auto other = std::make_unique<Layer>();
    resetLayer(*other);
    other->attack = 0.25f;
    other->filterCutoff = 0.9f;
    renderLayer(*other, buffer.data(), *voice, kBlock, testRandom);
    // The cases run in a row on one Layer, each change on top of those before: the attack goes
    // from 0.5 to NaN and back to 0.5, and the sustain from -0.0 to +0.0, which differ only in the
    // sign bit.
    struct Case {
        const char* what;
        void (*change)(Layer& layer, const Layer& other);
    } cases[] = {
        {"unchanged", [](Layer&, const Layer&) {}},
        {"attack", [](Layer& l, const Layer&) { l.attack = 0.5f; }},
        {"decay", [](Layer& l, const Layer&) { l.decay = 1.5f; }},
        {"sustain -0.0", [](Layer& l, const Layer&) { l.sustain = -0.0f; }},
        {"sustain +0.0", [](Layer& l, const Layer&) { l.sustain = 0.0f; }},
        {"release", [](Layer& l, const Layer&) { l.release = 0.0f; }},
        {"resonance", [](Layer& l, const Layer&) { l.filterResonance = 0.8f; }},
        {"cutoff", [](Layer& l, const Layer&) { l.filterCutoff = 0.1f; }},
        {"attack NaN", [](Layer& l, const Layer&) { l.attack = std::nanf(""); }},
        {"attack back", [](Layer& l, const Layer&) { l.attack = 0.5f; }},
        {"copy of another Layer", [](Layer& l, const Layer& o) { std::memcpy(&l, &o, sizeof l); }},
        {"running state zeroed",
         [](Layer& l, const Layer&) {
             // Clears everything from the oscillators to the end of the record and leaves the
             // fields before them, so this depends on the order of Layer's members.
             const size_t state = offsetof(Layer, oscillators);
             std::memset(reinterpret_cast<char*>(&l) + state, 0, sizeof l - state);
         }},
        {"all zero", [](Layer& l, const Layer&) { std::memset(&l, 0, sizeof l); }},
    };
    for (const Case& c : cases) {
        render(kBlock);
        c.change(*layer, *other);
        setupLayerBlock(*layer, *voice);
        // The copies start from the Layer's own state, so members the two setup functions do not
        // write compare equal and only the derived settings are tested.
        Envelope env = layer->envelope;
        VoiceFilter filter = layer->voiceFilter;
        setupEnvelope(env, layer->attack, layer->decay, layer->sustain, layer->release);
        setupVoiceFilter(filter, layer->filterResonance, layer->filterCutoff, 0.3f);
        // Bytes are compared because == would call -0.0 and +0.0 equal and a NaN different from
        // itself.
        EXPECT_EQ(std::memcmp(&env, &layer->envelope, sizeof env), 0) << c.what;
        EXPECT_EQ(std::memcmp(&filter, &layer->voiceFilter, sizeof filter), 0) << c.what;
    }
}

// After SetUp only Layer 0 is enabled, as resetPatch leaves it; a test switches on the others it
// needs.
struct PatchFixture : LayerFixture {
    std::unique_ptr<Patch> patch = std::make_unique<Patch>();
    void SetUp() override {
        LayerFixture::SetUp();
        resetPatch(*patch);
        for (Layer& l : patch->layers) l.generator = 0;
    }

    // Renders blocks of every set of enabled Layers of the patch with
    // renderPatch and with renderLayer on each Layer in turn: the buffers, the
    // answers, the random draws and the Patches after must be the same.
    void expectRendersAsItsLayersOneAfterAnother() {
        // Bit k of the mask enables Layer k: mask 5 renders Layers 0 and 2, and mask 0 none.
        for (int mask = 0; mask < 16; ++mask) {
            auto together = std::make_unique<Patch>(*patch);
            for (int k = 0; k < 4; ++k) together->layers[k].enabled = (mask >> k) & 1;
            // Restarted before the second copy is made, so both Patches begin with the same bytes.
            restartPatch(*together, testNoise);
            auto apart = std::make_unique<Patch>(*together);
            // A start value other than 0 shows whether a render adds to the buffer or overwrites
            // it.
            std::vector<float> expected(kBlock, 0.25f);
            std::vector<float> got(kBlock, 0.25f);
            LayerNote v = *voice;
            // The blocks follow one another in the same two Patches, so state carried over is
            // compared too. The lengths include a single frame and none at all.
            for (uint32_t frames : {256u, 1u, 100u, 256u, 0u, 37u}) {
                v.released = frames == 0u;  // the release starts in the next blocks
                testRandom.state = 11 + uint32_t(mask);
                bool apartSounds = false;
                for (Layer& l : apart->layers) {
                    // The call stands in the condition on its own, so each Layer renders even
                    // after an earlier one has sounded.
                    if (renderLayer(l, expected.data(), v, frames, testRandom)) apartSounds = true;
                }
                const uint32_t draws = testRandom.state;
                // The same seed as for the Layers rendered apart, so both sides must take their
                // draws in the same order to end in the same state.
                testRandom.state = 11 + uint32_t(mask);
                const bool sounds = renderPatch(*together, got.data(), v, frames, testRandom);
                EXPECT_EQ(sounds, apartSounds) << mask << " " << frames;
                EXPECT_EQ(testRandom.state, draws) << mask << " " << frames;
                EXPECT_EQ(std::memcmp(got.data(), expected.data(), kBlock * sizeof(float)), 0) << mask << " " << frames;
                EXPECT_EQ(std::memcmp(together.get(), apart.get(), sizeof(Patch)), 0) << mask << " " << frames;
                v.retrigger = 0;
            }
        }
    }
};

TEST_F(PatchFixture, RendersEveryLayerIntoOneBuffer) {
    patch->layers[2].enabled = 1;
    patch->layers[2].generator = 2;
    // Layer 0 has finished its release; Layer 2 still sounds.
    patch->layers[0].envelope.state = EnvelopeState::Release;
    auto zero = std::make_unique<Layer>(patch->layers[0]);
    auto two = std::make_unique<Layer>(patch->layers[2]);
    // A retrigger would send Layer 0 back to its attack and it would sound again; without it, its
    // release at level 0 is already over.
    voice->retrigger = 0;
    std::vector<float> expected(kBlock, 0.0f);
    testRandom.state = 3;
    const bool zeroSounds = renderLayer(*zero, expected.data(), *voice, 64, testRandom);
    const bool twoSounds = renderLayer(*two, expected.data(), *voice, 64, testRandom);
    EXPECT_FALSE(zeroSounds);
    EXPECT_TRUE(twoSounds);
    testRandom.state = 3;
    EXPECT_TRUE(renderPatch(*patch, buffer.data(), *voice, 64, testRandom));
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(std::memcmp(two.get(), &patch->layers[2], sizeof(Layer)), 0);
}

// renderPatch runs the Layers' frame ends together; the buffer, every Layer
// and the random generator end exactly as with renderLayer on each enabled
// Layer in turn, for every set of enabled Layers, oscillators next to a
// sampler and a string, over blocks of several lengths.
TEST_F(PatchFixture, RendersAsItsLayersOneAfterAnother) {
    std::vector<float> sample(3000);
    for (size_t i = 0; i < sample.size(); ++i) sample[i] = float(int(i % 37) - 18) * 0.05f;
    // Random waveforms and a random pitch LFO here, and the string in the next Layer, take draws
    // of their own, so drawing in another Layer order would change the output.
    Layer& osc = patch->layers[0];
    osc.generator = 3;
    for (int32_t& on : osc.oscEnabled) on = 1;
    osc.ampLfoEnabled = 1;
    osc.pitchLfoEnabled = 1;
    osc.pitchLfoShape = 3;
    osc.filterMode = 1;
    Layer& string = patch->layers[1];
    string.generator = 6;
    string.shape = 0.3f;
    string.ampLfoEnabled = 1;
    Layer& sampler = patch->layers[2];
    sampler.generator = 5;
    sampler.samplePlayer.sampleData = sample.data();
    sampler.samplePlayer.sampleLength = uint32_t(sample.size());
    sampler.samplePlayer.loopMode = 2;
    sampler.samplePlayer.loopEnd = 2500;
    sampler.pitchLfoEnabled = 1;
    Layer& pulse = patch->layers[3];
    pulse.generator = 4;
    pulse.oscEnabled[2] = 1;
    pulse.filterTracksAmp = 0;
    pulse.release = 0.0f;
    expectRendersAsItsLayersOneAfterAnother();
}

TEST_F(PatchFixture, RendersAsItsLayersOneAfterAnotherThroughEveryEnvelopeStateAndTheKnee) {
    // Envelopes that pass attack, decay and sustain within the blocks,
    // releases that end (Layers 0, 1 and 3 together fall silent), loud
    // resonant filters whose feedback goes beyond the knee, a Layer without a
    // filter and mixed amplitude LFOs.
    const struct {
        int32_t generator, filterMode, filterTracksAmp, ampLfoEnabled;
        float level, attack, decay, sustain, release, filterResonance, filterCutoff;
    } cases[4] = {
        {0, 2, 1, 0, 0.0f, 0.95f, 10.0f, 0.00005f, 0.1f, 0.0f, 0.7f},  // its release ends at once
        {1, 0, 1, 1, 0.99f, 0.5f, 10.0f, 0.00005f, 0.0f, 0.0f, 0.5f},  // so does this one's
        {2, 1, 0, 1, 0.0f, 0.95f, 1.0f, 0.7f, 0.0f, 0.0f, 0.9f},
        {0, 2, 0, 0, 0.9f, 0.3f, 10.0f, 0.00005f, 0.0f, 0.1f, 0.6f},  // and this one's
    };
    for (int k = 0; k < 4; ++k) {
        Layer& l = patch->layers[k];
        l.generator = cases[k].generator;
        for (int32_t& on : l.oscEnabled) on = 1;
        l.filterMode = cases[k].filterMode;
        l.filterTracksAmp = cases[k].filterTracksAmp;
        l.ampLfoEnabled = cases[k].ampLfoEnabled;
        // Generators 0 to 2 keep their envelope level through the restart in the helper, so the
        // rows with 0.99 and 0.9 begin near the top and soon leave the attack.
        l.envelope.level = cases[k].level;
        l.attack = cases[k].attack;
        l.decay = cases[k].decay;
        l.sustain = cases[k].sustain;
        l.release = cases[k].release;
        l.filterResonance = cases[k].filterResonance;
        l.filterCutoff = cases[k].filterCutoff;
        l.volume = 1.0f;
    }
    expectRendersAsItsLayersOneAfterAnother();
}

// Layer 0 sounds first; if the render stopped at the first sounding Layer, Layer 3's level would
// still be 0.
TEST_F(PatchFixture, LaterLayersRenderAfterASoundingOne) {
    patch->layers[3].enabled = 1;
    EXPECT_TRUE(renderPatch(*patch, buffer.data(), *voice, 32, testRandom));
    EXPECT_GT(patch->layers[3].envelope.level, 0.0f);
}

TEST_F(PatchFixture, DisabledPatchIsSilent) {
    patch->layers[0].enabled = 0;
    EXPECT_FALSE(renderPatch(*patch, buffer.data(), *voice, kBlock, testRandom));
    for (float v : buffer) EXPECT_EQ(v, 0.0f);
}

// Only Layer 0 is enabled here, so this also shows that disabled Layers are restarted, each by the
// rules of its own generator.
TEST_F(PatchFixture, RestartPatchRestartsEveryLayer) {
    patch->layers[1].generator = 6;
    patch->layers[3].generator = 5;
    patch->layers[3].envelope.level = 0.5f;
    patch->layers[2].oscillators[0].phase = 0.5f;
    restartPatch(*patch, testNoise);
    EXPECT_EQ(patch->layers[1].pluckedString.table[0], testNoise.values[0]);
    EXPECT_EQ(patch->layers[3].envelope.level, 0.0f);
    EXPECT_EQ(patch->layers[2].oscillators[0].phase, 0.0f);
}

}  // namespace
