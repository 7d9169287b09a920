#include "synth/layer/layer.h"
#include "base/frame_rate.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "synth/layer/layer_lanes.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"

namespace {

constexpr float kFramePeriod = 1.0f / float(kFrameRate);
constexpr float kLfoRateUnit = 1.0f / float(60 * kFrameRate);  // cycles per minute to per frame
constexpr float kDetune = 0.15f;                               // semitones of the second oscillator
constexpr float kFilterKnee = 0.3f;

// Plain values: a Voice takes its Patch, running state and string tables
// included, with one memory copy, and no member owns memory.
template <class T>
constexpr bool kPlainRecord = std::is_trivially_copyable_v<T>&& std::is_standard_layout_v<T>;
static_assert(kPlainRecord<Oscillator> && kPlainRecord<Envelope> && kPlainRecord<VoiceFilter> &&
              kPlainRecord<SamplePlayer> && kPlainRecord<PluckedString> && kPlainRecord<Layer> && kPlainRecord<Patch>);

}  // namespace

void resetLayer(Layer& layer) {
    std::memset(&layer, 0, sizeof layer);
    layer.enabled = 0;
    layer.generator = int32_t(Generator::Pulse);
    layer.shape = 0.0f;
    layer.glide = 0.2f;
    layer.fineTune = 0.0f;
    layer.attack = 0.7f;
    layer.decay = 0.2f;
    layer.sustain = 0.3f;
    layer.release = 0.1f;
    layer.volume = 0.4f;
    layer.ampLfoEnabled = 0;
    layer.ampLfoShape = int32_t(Waveform::Triangle);
    layer.ampLfoRate = 480;
    layer.pitchLfoEnabled = 0;
    layer.pitchLfoShape = int32_t(Waveform::Ramp);
    layer.pitchLfoRate = 480;
    layer.pitchLfoDepth = 0.01f;
    layer.filterResonance = 0.2f;
    layer.filterCutoff = 0.5f;
    layer.filterMode = int32_t(VoiceFilterMode::SecondStage);
    layer.filterTracksAmp = 1;
    layer.transpose = 0;
    layer.oscEnabled[0] = 1;
    resetSamplePlayer(layer.samplePlayer);
    resetLayerState(layer);
}

void resetLayerState(Layer& layer) {
    SamplePlayer& sampler = layer.samplePlayer;
    const size_t samplerState = offsetof(SamplePlayer, output);
    std::memset(reinterpret_cast<char*>(&sampler) + samplerState, 0, sizeof sampler - samplerState);
    sampler.direction = 1.0f;
    const size_t layerState = offsetof(Layer, oscillators);
    std::memset(reinterpret_cast<char*>(&layer) + layerState, 0, sizeof layer - layerState);
    for (Oscillator& osc : layer.oscillators) resetOscillator(osc);
    resetOscillator(layer.ampLfo);
    resetOscillator(layer.pitchLfo);
}

void resetPatch(Patch& patch) {
    for (Layer& layer : patch.layers) resetLayer(layer);
    patch.layers[0].enabled = 1;
}

void restartLayer(Layer& layer, const NoiseTable& noise) {
    for (Oscillator& osc : layer.oscillators) restartOscillator(osc);
    restartSamplePlayer(layer.samplePlayer);
    restartOscillator(layer.ampLfo);
    restartOscillator(layer.pitchLfo);
    if (generatorOf(layer) == Generator::String) restartString(layer.pluckedString, noise);
    if (generatorOf(layer) == Generator::Sampler) layer.envelope.level = 0.0f;
}

void restartPatch(Patch& patch, const NoiseTable& noise) {
    for (Layer& layer : patch.layers) restartLayer(layer, noise);
}

float lookupPitch(const Layer& layer, const LayerNote& note, float semitones) {
    int64_t n = int64_t(note.note) + int64_t(layer.transpose);
    if (n < 0) n = 0;
    if (n > 127) n = 127;
    float x = float(n) + semitones;
    if (!(x >= 0.0f)) x = 0.0f;  // also NaN
    if (x > 127.0f) x = 127.0f;
    const int i = int(x);
    if (i >= kPitchTableSize - 1) return pitchTable()[kPitchTableSize - 1];
    const float t = x - float(i);
    return pitchTable()[i] * (1.0f - t) + pitchTable()[i + 1] * t;
}

namespace {

enum class Source { Oscillators, Sampler, String };

// The part of a frame after its source and its LFOs: the envelope, the
// amplitude (velocity, envelope, smoothed amplitude LFO, guard), the
// VoiceFilter (or none) and the Layer's volume. None of it draws a random
// value.
struct FrameEnd {
    Envelope env;
    VoiceFilter filter;
    float ampLfoLevel;
    float gain;
    float volume;
    VoiceFilterMode filterMode;
    bool ampLfoOn;
    bool tracksAmp;

    void load(const Layer& layer, const LayerBlock& block) {
        env = layer.envelope;
        filter = layer.voiceFilter;
        ampLfoLevel = layer.ampLfoLevel;
        gain = block.gain;
        volume = layer.volume;
        filterMode = filterModeOf(layer);
        ampLfoOn = layer.ampLfoEnabled != 0;
        tracksAmp = layer.filterTracksAmp != 0;
    }

    // What the frame adds into the buffer, from its signal s and the output
    // of its amplitude-LFO step (not read when that LFO is off). `sounding`
    // takes the envelope's answer.
    float step(float s, float lfoOutput, bool& sounding) {
        sounding = stepEnvelope(env);
        float a = gain * env.level;
        if (ampLfoOn) {
            ampLfoLevel = ampLfoLevel + ((lfoOutput * 0.5f + 0.5f) - ampLfoLevel) * 0.3f;
            a = ampLfoLevel * a;
        }
        a = a + kDenormalGuard;
        float y = s;
        if (filterMode != VoiceFilterMode::Off) {
            stepVoiceFilter(filter, s, tracksAmp ? a : 1.0f);
            y = filterMode == VoiceFilterMode::FirstStage ? filter.low1 : filter.low2;
        }
        return (y + kDenormalGuard) * volume * a;
    }

    void store(Layer& layer) const {
        layer.envelope = env;
        layer.voiceFilter = filter;
        layer.ampLfoLevel = ampLfoLevel;
    }
};

// One FrameEnd per Layer, each its own member rather than an entry of an
// array, so that the compiler keeps all of them in registers.
template <int n, int lane = 0>
struct FrameEnds {
    FrameEnd end;
    bool sounding;
    FrameEnds<n - 1, lane + 1> rest;

    void load(Layer* const* layers, const LayerBlock* blocks) {
        end.load(*layers[0], blocks[0]);
        sounding = true;
        rest.load(layers + 1, blocks + 1);
    }
    // With PatchLanes, each Layer's value is also left in place of its
    // signal.
    template <class Pass>
    float step(float sum, Pass& pass, uint32_t i) {
        const float value = end.step(pass.signal[i][lane], pass.lfoOutput[i][lane], sounding);
        if constexpr (std::is_same_v<Pass, PatchLanes>) pass.signal[i][lane] = value;
        sum = sum + value;
        return rest.step(sum, pass, i);
    }
    void store(Layer* const* layers, bool* answers) const {
        end.store(*layers[0]);
        answers[0] = sounding;
        rest.store(layers + 1, answers + 1);
    }
};

template <int lane>
struct FrameEnds<0, lane> {
    void load(Layer* const*, const LayerBlock*) {}
    template <class Pass>
    float step(float sum, Pass&, uint32_t) {
        return sum;
    }
    void store(Layer* const*, bool*) const {}
};

// The second pass of the blocks of n Layers (see startFrames), frame by
// frame, each frame's values added into the buffer in the order of the
// Layers: each entry of the buffer takes exactly the sums it would take from
// the Layers one after another, and each Layer's values are its own. Run
// together, the Layers' filter chains overlap instead of waiting on each
// other. With PatchLanes, the values are left in the lanes and no buffer is
// read. sounding[k] takes Layer k's answer. Kept out of line, like
// startFrames: inlined into renderPatch, they crowd out the inlining of
// the per-frame steps.
template <int n, class Pass>
__attribute__((noinline)) void finishFrames(Layer* const* layers, const LayerBlock* blocks, Pass& pass, float* buffer,
                                            uint32_t frameCount, bool* sounding) {
    FrameEnds<n> ends;
    ends.load(layers, blocks);
    if constexpr (std::is_same_v<Pass, PatchLanes>) {
        for (uint32_t i = 0; i < frameCount; ++i) ends.step(0.0f, pass, i);
    } else {
        for (uint32_t i = 0; i < frameCount; ++i) buffer[i] = ends.step(buffer[i], pass, i);
    }
    ends.store(layers, sounding);
}

// The frame loop, one instance per kind of source (and, for the sound
// oscillators, per mode: all four run in the Layer's generator mode; one
// instance for every mode, kAnyMode, when built for size). The
// running state is worked on in local copies, written back at the end of the
// block: the buffer might otherwise alias any of it and force every value
// through memory at every frame. Copies change no arithmetic.
//
// The first of a Layer's two passes: each frame's pitch LFO, source and
// amplitude LFO, keeping the signal and the amplitude LFO's output for the
// second (finishFrames, FrameEnd). Draw order: docs/synth.md.
// The signal of frame i goes to signal[i * stride], the amplitude LFO's
// output to lfoOutput[i * stride]: one lane of a PatchPass or of PatchLanes.
struct PassLane {
    float* signal;
    float* lfoOutput;
    uint32_t stride;
};

template <Source source, Waveform oscMode, bool allOn>
__attribute__((noinline)) void startFrames(Layer& layer, uint32_t frameCount, const LayerBlock& block, PassLane lane,
                                           RandomGenerator& random) {
    OscillatorBank bank;
    if constexpr (source == Source::Oscillators) bank = loadBank(layer);
    Oscillator pitchLfo = layer.pitchLfo;
    Oscillator ampLfo = layer.ampLfo;
    SamplePlayer sampler = layer.samplePlayer;
    PluckedString& string = layer.pluckedString;
    RandomGenerator generator = random;

    const bool pitchLfoOn = layer.pitchLfoEnabled != 0;
    const bool ampLfoOn = layer.ampLfoEnabled != 0;

    float p = 0.0f;
    for (uint32_t i = 0; i < frameCount; ++i) {
        float s = 0.0f;
        p = 0.0f;
        // The pitch LFO runs whenever enabled, whatever the source, so its
        // random draws do not depend on the generator.
        if (pitchLfoOn) {
            stepOscillator(pitchLfo, generator);
            p = block.pitchDepth * pitchLfo.output;
        }

        if constexpr (source == Source::Sampler) {
            stepSamplePlayer(sampler);
            s = sampler.output;
        } else if constexpr (source == Source::String) {
            stepString(string, generator);
            s = string.output;
        } else {
            s = stepBank<oscMode, allOn>(bank, p, generator);
        }

        // The amplitude LFO steps after the source (its draws come after
        // the source's); the envelope between them draws nothing.
        if (ampLfoOn) stepOscillator(ampLfo, generator);

        lane.signal[i * lane.stride] = s;
        lane.lfoOutput[i * lane.stride] = ampLfo.output;
    }

    if constexpr (source == Source::Oscillators) {
        if (frameCount > 0) storeBank(bank, layer, p);
    }
    random = generator;
    layer.pitchLfo = pitchLfo;
    layer.ampLfo = ampLfo;
    layer.samplePlayer = sampler;
}

#if !QUILLET_COMPACT_LAYER
// startFrames for a string Layer whose LFOs read no drawn value (off, or in
// any mode but Random), in three steps that keep every draw in its place.
// The LFOs step first, their draws put off (they do not depend on the
// string), noting the frames where they wrap. Then the draws, in frame
// order: a frame's pitch-LFO draw before its string draw, its amplitude-LFO
// draw after; the string's draws between wraps are computed side by side.
// Then the string steps over its table with the weights drawn.
template <int width>
QUILLET_LANES_INLINE void startStringFrames(Layer& layer, uint32_t frameCount, PassLane lane, RandomGenerator& random) {
    PluckedString& string = layer.pluckedString;
    Oscillator pitchLfo = layer.pitchLfo;
    Oscillator ampLfo = layer.ampLfo;
    const bool pitchLfoOn = layer.pitchLfoEnabled != 0;
    const bool ampLfoOn = layer.ampLfoEnabled != 0;

    constexpr int kPitchWrap = 1, kAmpWrap = 2;
    uint16_t wrapFrames[kBlockFrames];
    uint8_t wraps[kBlockFrames];
    uint32_t wrapCount = 0;
    float lfoOutputs[kBlockFrames];
    if (pitchLfoOn || ampLfoOn) {
        for (uint32_t i = 0; i < frameCount; ++i) {
            int wrapped = 0;
            if (pitchLfoOn && advanceOscillator(pitchLfo)) wrapped |= kPitchWrap;
            if (ampLfoOn && advanceOscillator(ampLfo)) wrapped |= kAmpWrap;
            lfoOutputs[i] = ampLfo.output;
            wrapFrames[wrapCount] = uint16_t(i);
            wraps[wrapCount] = uint8_t(wrapped);
            wrapCount += wrapped != 0 ? 1 : 0;
        }
    } else {
        for (uint32_t i = 0; i < frameCount; ++i) lfoOutputs[i] = ampLfo.output;
    }

    float weights[kBlockFrames + width];
    uint32_t from = 0;
    for (uint32_t e = 0; e < wrapCount; ++e) {
        const uint32_t frame = wrapFrames[e];
        drawStringWeights<width>(random, string.damping, weights + from, frame - from);
        if ((wraps[e] & kPitchWrap) != 0) drawCycleEnd(pitchLfo, random);
        drawStringWeights<width>(random, string.damping, weights + frame, 1);
        if ((wraps[e] & kAmpWrap) != 0) drawCycleEnd(ampLfo, random);
        from = frame + 1;
    }
    drawStringWeights<width>(random, string.damping, weights + from, frameCount - from);

    float outputs[kBlockFrames];
    runString<width>(string, weights, outputs, frameCount);
    for (uint32_t i = 0; i < frameCount; ++i) {
        lane.signal[i * lane.stride] = outputs[i];
        lane.lfoOutput[i * lane.stride] = lfoOutputs[i];
    }
    layer.pitchLfo = pitchLfo;
    layer.ampLfo = ampLfo;
}

__attribute__((noinline)) void startStringPortable(Layer& layer, uint32_t frameCount, PassLane lane,
                                                   RandomGenerator& random) {
    startStringFrames<4>(layer, frameCount, lane, random);
}

#if QUILLET_HAS_AVX2_PATH
__attribute__((noinline, target("avx2"))) void startStringAvx2(Layer& layer, uint32_t frameCount, PassLane lane,
                                                               RandomGenerator& random) {
    startStringFrames<8>(layer, frameCount, lane, random);
}
#endif
#endif

// The first pass of a string Layer's block.
void startString(Layer& layer, uint32_t frameCount, const LayerBlock& block, PassLane lane, RandomGenerator& random) {
#if !QUILLET_COMPACT_LAYER
    const bool lfoReadsDraws = (layer.pitchLfoEnabled != 0 && layer.pitchLfo.mode == Waveform::Random) ||
                               (layer.ampLfoEnabled != 0 && layer.ampLfo.mode == Waveform::Random);
    if (!lfoReadsDraws) {
#if QUILLET_HAS_AVX2_PATH
        if (lanePath == LanePath::Avx2) return startStringAvx2(layer, frameCount, lane, random);
#endif
        return startStringPortable(layer, frameCount, lane, random);
    }
#endif
    startFrames<Source::String, kNoWaveform, false>(layer, frameCount, block, lane, random);
}

#if QUILLET_HAS_AVX2_PATH
// First passes with their draws put off, for a Layer whose first pass reads
// no drawn value (sound oscillators in any mode but Random, and LFOs that
// are off or not in Random): it steps without drawing, notes which steps of
// each frame wrapped and draws for them later (why that is exact: "The draw
// order" in docs/synth.md).
// Free of the generator, two such Layers whose oscillators run in the same
// mode (most often one Layer of two Voices of a Channel) run their first
// passes in one frame loop, their eight oscillators as the lanes of one
// AVX2 register and their LFOs' chains overlapping.
bool drawsFreely(const Layer& layer) {
    switch (generatorOf(layer)) {
    case Generator::Random:
    case Generator::Sampler:
    case Generator::String: return false;
    default: break;
    }
    if (layer.pitchLfoEnabled != 0 && layer.pitchLfo.mode == Waveform::Random) return false;
    if (layer.ampLfoEnabled != 0 && layer.ampLfo.mode == Waveform::Random) return false;
    return true;
}

// The bits of a frame's wraps: the pitch LFO, Oscillators 0 to 3, the
// amplitude LFO, in the order the frame steps them.
constexpr int kPitchLfoWrap = 1;
constexpr int kBankWrapShift = 1;
constexpr int kAmpLfoWrap = 1 << 5;

// The draws of a Layer's noted wraps, in their order.
void drawNotedWraps(Layer& layer, const uint16_t* wraps, int wrapCount, RandomGenerator& random) {
    for (int e = 0; e < wrapCount; ++e) {
        const int wrapped = wraps[e];
        if ((wrapped & kPitchLfoWrap) != 0) drawCycleEnd(layer.pitchLfo, random);
        for (int k = 0; k < 4; ++k) {
            if ((wrapped & (1 << (kBankWrapShift + k))) != 0) drawCycleEnd(layer.oscillators[k], random);
        }
        if ((wrapped & kAmpLfoWrap) != 0) drawCycleEnd(layer.ampLfo, random);
    }
}

// One Layer of a pair: where its first pass goes, and the wraps it notes,
// frames without a wrap left out.
struct UndrawnPass {
    Layer* layer;
    const LayerBlock* block;
    PassLane lane;
    uint16_t* wraps;
    int wrapCount;
};

// The first passes of two Layers whose oscillators run in one mode, with
// `allOn` when all eight are enabled. Each frame steps each Layer as
// startFrames does, without the draws.
template <Waveform mode, bool allOn, bool lfosOn>
__attribute__((noinline, target("avx2"))) void startUndrawnPair(UndrawnPass& x, UndrawnPass& y, uint32_t frameCount) {
    Layer& a = *x.layer;
    Layer& b = *y.layer;
    WideBank bank;
    loadWideBank(bank, a, b);
    LfoLanes lfos;
    loadLfoLanes(lfos, a, b);
    // Only the formulas of the modes of the LFOs that are on.
    const int present = (a.pitchLfoEnabled != 0 ? laneModeBit(a.pitchLfo.mode) : 0) |
                        (b.pitchLfoEnabled != 0 ? laneModeBit(b.pitchLfo.mode) : 0) |
                        (a.ampLfoEnabled != 0 ? laneModeBit(a.ampLfo.mode) : 0) |
                        (b.ampLfoEnabled != 0 ? laneModeBit(b.ampLfo.mode) : 0);
    // The pitch offsets: the pitch LFO's output scaled, or +0.0 when it is
    // off (lanes 0 and 1; lanes 2 and 3 are not read).
    const float depthA = x.block->pitchDepth, depthB = y.block->pitchDepth;
    const Lanes depth = {depthA, depthB, depthA, depthB};
    const LaneMask pitchOn = lfos.on;
    const PassLane laneA = x.lane, laneB = y.lane;
    uint16_t* const wrapsA = x.wraps;
    uint16_t* const wrapsB = y.wraps;
    int countA = 0, countB = 0;
    float pA = 0.0f, pB = 0.0f;
    for (uint32_t i = 0; i < frameCount; ++i) {
        // Both LFOs step before the oscillators: with no draws, the order of
        // the steps within a frame does not matter, only that of the noted
        // wraps.
        int lfoWraps = 0;
        if constexpr (lfosOn) {
            lfoWraps = stepLfoLanes(lfos, present);
            const Lanes p = (Lanes)((LaneMask)(depth * lfos.output) & pitchOn);
            pA = p[0];
            pB = p[1];
        }
        float sA, sB;
        const int bankWraps = stepWideBank<mode, allOn>(bank, pA, pB, sA, sB);
        // The LFO lanes' wraps and the bank's halves, as each Layer's bits.
        const int wrappedA = ((lfoWraps & 1) != 0 ? kPitchLfoWrap : 0) | (bankWraps & 15) << kBankWrapShift |
                             ((lfoWraps & 4) != 0 ? kAmpLfoWrap : 0);
        const int wrappedB = ((lfoWraps & 2) != 0 ? kPitchLfoWrap : 0) | (bankWraps >> 4) << kBankWrapShift |
                             ((lfoWraps & 8) != 0 ? kAmpLfoWrap : 0);
        laneA.signal[i * laneA.stride] = sA;
        laneA.lfoOutput[i * laneA.stride] = lfos.output[2];
        laneB.signal[i * laneB.stride] = sB;
        laneB.lfoOutput[i * laneB.stride] = lfos.output[3];
        wrapsA[countA] = uint16_t(wrappedA);
        countA += wrappedA != 0 ? 1 : 0;
        wrapsB[countB] = uint16_t(wrappedB);
        countB += wrappedB != 0 ? 1 : 0;
    }
    if (frameCount > 0) storeWideBank(bank, a, b, pA, pB);
    storeLfoLanes(lfos, a, b);
    x.wrapCount = countA;
    y.wrapCount = countB;
}

// Which of startUndrawnPair's loops a Layer of drawsFreely takes with
// another of the same kind: its mode, and whether all four oscillators are
// on.
int undrawnKind(const Layer& layer) {
    const int32_t* on = layer.oscEnabled;
    const bool allOn = on[0] != 0 && on[1] != 0 && on[2] != 0 && on[3] != 0;
    int mode = 6;  // no waveform
    switch (generatorOf(layer)) {
    case Generator::Triangle: mode = 0; break;
    case Generator::Square: mode = 1; break;
    case Generator::Saw: mode = 2; break;
    case Generator::Pulse: mode = 3; break;
    case Generator::Ramp: mode = 4; break;
    default: break;
    }
    return mode * 2 + (allOn ? 1 : 0);
}
constexpr int kUndrawnKinds = 14;

template <Waveform mode, bool allOn>
void startUndrawnPairOn(UndrawnPass& x, UndrawnPass& y, uint32_t frameCount, bool lfosOn) {
    if (lfosOn) return startUndrawnPair<mode, allOn, true>(x, y, frameCount);
    startUndrawnPair<mode, allOn, false>(x, y, frameCount);
}

template <Waveform mode>
void startUndrawnPairIn(UndrawnPass& x, UndrawnPass& y, uint32_t frameCount, bool allOn, bool lfosOn) {
    if (allOn) return startUndrawnPairOn<mode, true>(x, y, frameCount, lfosOn);
    startUndrawnPairOn<mode, false>(x, y, frameCount, lfosOn);
}

// The pair's loop for its kind, and for whether any of its four LFOs is on.
void startUndrawnPair(int kind, UndrawnPass& x, UndrawnPass& y, uint32_t frameCount) {
    const bool allOn = kind % 2 != 0;
    const Layer& a = *x.layer;
    const Layer& b = *y.layer;
    const bool lfosOn =
        a.pitchLfoEnabled != 0 || a.ampLfoEnabled != 0 || b.pitchLfoEnabled != 0 || b.ampLfoEnabled != 0;
    switch (kind / 2) {
    case 0: return startUndrawnPairIn<Waveform::Triangle>(x, y, frameCount, allOn, lfosOn);
    case 1: return startUndrawnPairIn<Waveform::Square>(x, y, frameCount, allOn, lfosOn);
    case 2: return startUndrawnPairIn<Waveform::Saw>(x, y, frameCount, allOn, lfosOn);
    case 3: return startUndrawnPairIn<Waveform::Pulse>(x, y, frameCount, allOn, lfosOn);
    case 4: return startUndrawnPairIn<Waveform::Ramp>(x, y, frameCount, allOn, lfosOn);
    default: return startUndrawnPairIn<kNoWaveform>(x, y, frameCount, allOn, lfosOn);
    }
}

// startFrames for an oscillator Layer on the AVX2 path: its two LFOs step
// together, in lanes 0 and 2 of LfoLanes, without a switch on their modes.
// Their draws come where the frame order has them: the pitch LFO's before
// the oscillators', the amplitude LFO's after (its value at this step was
// taken before its draw, as in stepOscillator).
template <Waveform oscMode, bool allOn, bool lfosOn, bool often = false>
__attribute__((noinline, target("avx2"))) void startLfoLanes(Layer& layer, uint32_t frameCount, const LayerBlock& block,
                                                             PassLane lane, RandomGenerator& random) {
    OscillatorBank bank = loadBank(layer);
    LfoLanes lfos;
    loadLfoLanes(lfos, layer, layer);
    lfos.on[1] = 0;
    lfos.on[3] = 0;
    const bool pitchLfoOn = layer.pitchLfoEnabled != 0;
    // Only the formulas of the LFOs' own modes; the tests on them go the
    // same way all through the block.
    const int present = (pitchLfoOn ? laneModeBit(layer.pitchLfo.mode) : 0) |
                        (layer.ampLfoEnabled != 0 ? laneModeBit(layer.ampLfo.mode) : 0);
    uint32_t state = random.state;
    float p = 0.0f;
    for (uint32_t i = 0; i < frameCount; ++i) {
        float s;
        p = 0.0f;
        if constexpr (lfosOn) {
            const int wraps = stepLfoLanes<true>(lfos, present);
            if ((wraps & 1) != 0) drawLfoLane(lfos, 0, state);
            if (pitchLfoOn) p = block.pitchDepth * lfos.output[0];
            s = stepDrawnBank<oscMode, allOn, often>(bank, p, state);
            if ((wraps & 4) != 0) drawLfoLane(lfos, 2, state);
        } else {
            s = stepDrawnBank<oscMode, allOn, often>(bank, p, state);
        }
        lane.signal[i * lane.stride] = s;
        lane.lfoOutput[i * lane.stride] = lfos.output[2];
    }
    random.state = state;
    if (frameCount > 0) storeBank(bank, layer, p);
    storeLfoLane(lfos, 0, layer.pitchLfo);
    storeLfoLane(lfos, 2, layer.ampLfo);
}

// Whether a Layer's enabled oscillators wrap often: at 0.1 wraps per frame
// or more, as their rates give them, in a pattern too irregular for a test
// on each frame's wraps to be mostly right.
bool wrapsOften(const Layer& layer) {
    float wraps = 0.0f;
    for (int k = 0; k < 4; ++k) {
        if (layer.oscEnabled[k] != 0) wraps = wraps + layer.oscillators[k].rate;
    }
    return wraps >= 0.1f;
}

template <Waveform oscMode, bool allOn, bool often>
void startLfoLanesOften(Layer& layer, uint32_t frameCount, const LayerBlock& block, PassLane lane,
                        RandomGenerator& random) {
    if (layer.pitchLfoEnabled != 0 || layer.ampLfoEnabled != 0) {
        return startLfoLanes<oscMode, allOn, true, often>(layer, frameCount, block, lane, random);
    }
    startLfoLanes<oscMode, allOn, false, often>(layer, frameCount, block, lane, random);
}

// The random generator's ten times higher rates mostly wrap often; the
// other modes' seldom.
template <Waveform oscMode, bool allOn>
void startLfoLanesOn(Layer& layer, uint32_t frameCount, const LayerBlock& block, PassLane lane,
                     RandomGenerator& random) {
    if constexpr (oscMode == Waveform::Random) {
        if (wrapsOften(layer)) return startLfoLanesOften<oscMode, allOn, true>(layer, frameCount, block, lane, random);
    }
    startLfoLanesOften<oscMode, allOn, false>(layer, frameCount, block, lane, random);
}
#endif

// The first pass of an oscillator Layer's block in the mode of its
// oscillators, with a frame loop of its own where all four are enabled.
template <Waveform oscMode>
void startOscillatorsIn(Layer& layer, uint32_t frameCount, const LayerBlock& block, PassLane lane,
                        RandomGenerator& random) {
    const int32_t* on = layer.oscEnabled;
#if QUILLET_HAS_AVX2_PATH
    if (lanePath == LanePath::Avx2) {
        if (on[0] != 0 && on[1] != 0 && on[2] != 0 && on[3] != 0) {
            return startLfoLanesOn<oscMode, true>(layer, frameCount, block, lane, random);
        }
        return startLfoLanesOn<oscMode, false>(layer, frameCount, block, lane, random);
    }
#endif
    if (on[0] != 0 && on[1] != 0 && on[2] != 0 && on[3] != 0) {
        return startFrames<Source::Oscillators, oscMode, true>(layer, frameCount, block, lane, random);
    }
    startFrames<Source::Oscillators, oscMode, false>(layer, frameCount, block, lane, random);
}

// The first pass of an oscillator Layer's block, by its mode.
void startOscillators(Layer& layer, uint32_t frameCount, const LayerBlock& block, PassLane lane,
                      RandomGenerator& random) {
#if QUILLET_COMPACT_LAYER
    startFrames<Source::Oscillators, kAnyMode, false>(layer, frameCount, block, lane, random);
#else
    switch (generatorOf(layer)) {
    case Generator::Triangle: return startOscillatorsIn<Waveform::Triangle>(layer, frameCount, block, lane, random);
    case Generator::Square: return startOscillatorsIn<Waveform::Square>(layer, frameCount, block, lane, random);
    case Generator::Saw: return startOscillatorsIn<Waveform::Saw>(layer, frameCount, block, lane, random);
    case Generator::Random: return startOscillatorsIn<Waveform::Random>(layer, frameCount, block, lane, random);
    case Generator::Pulse: return startOscillatorsIn<Waveform::Pulse>(layer, frameCount, block, lane, random);
    case Generator::Ramp: return startOscillatorsIn<Waveform::Ramp>(layer, frameCount, block, lane, random);
    default: return startOscillatorsIn<kNoWaveform>(layer, frameCount, block, lane, random);
    }
#endif
}

// The first pass of a Layer's block, by its generator.
void startLayer(Layer& layer, uint32_t frameCount, const LayerBlock& block, PassLane lane, RandomGenerator& random) {
    switch (generatorOf(layer)) {
    case Generator::Sampler:
        return startFrames<Source::Sampler, kNoWaveform, false>(layer, frameCount, block, lane, random);
    case Generator::String: return startString(layer, frameCount, block, lane, random);
    default: return startOscillators(layer, frameCount, block, lane, random);
    }
}

// True when `from` holds the bits of the n values, and sets it to them
// otherwise. Bits, not values: a NaN or a -0.0 is a change like any other.
template <int n>
bool sameBits(uint32_t (&from)[n], const float (&values)[n]) {
    uint32_t bits[n];
    std::memcpy(bits, values, sizeof bits);
    if (std::memcmp(bits, from, sizeof bits) == 0) return true;
    std::memcpy(from, bits, sizeof bits);
    return false;
}

// The envelope's settings for the block, derived again only when a
// parameter changed; its level and state run on.
void setupEnvelopeSettings(Layer& layer) {
    LayerSettings& settings = layer.settings;
    const float from[4] = {layer.attack, layer.decay, layer.sustain, layer.release};
    if (!sameBits(settings.envelopeFrom, from) || settings.envelopeValid == 0) {
        setupEnvelope(settings.envelope, from[0], from[1], from[2], from[3]);
        settings.envelopeValid = 1;
    }
    Envelope& env = layer.envelope;
    env.attackFactor = settings.envelope.attackFactor;
    env.attackStep = settings.envelope.attackStep;
    env.decayFactor = settings.envelope.decayFactor;
    env.releaseFactor = settings.envelope.releaseFactor;
    env.sustainLevel = settings.envelope.sustainLevel;
}

// The same for the VoiceFilter; its stages run on.
void setupFilterSettings(Layer& layer) {
    LayerSettings& settings = layer.settings;
    const float from[3] = {layer.filterResonance, layer.filterCutoff, kFilterKnee};
    if (!sameBits(settings.filterFrom, from) || settings.filterValid == 0) {
        setupVoiceFilter(settings.filter, from[0], from[1], from[2]);
        settings.filterValid = 1;
    }
    VoiceFilter& filter = layer.voiceFilter;
    filter.damping = settings.filter.damping;
    filter.freqBase = settings.filter.freqBase;
    filter.freqTrack = settings.filter.freqTrack;
    filter.knee = settings.filter.knee;
}

}  // namespace

LayerBlock setupLayerBlock(Layer& layer, const LayerNote& note) {
    LayerBlock block;
    const float f0 = lookupPitch(layer, note, layer.fineTune) * kFramePeriod;
    const float f1 = lookupPitch(layer, note, layer.fineTune + kDetune) * kFramePeriod;
    const float rates[4] = {f0, f1, 2.0f * f0, 4.0f * f0};
    for (int k = 0; k < 4; ++k) {
        Oscillator& osc = layer.oscillators[k];
        osc.mode = Waveform(layer.generator);
        osc.pulseWidth = layer.shape;
        osc.rate = rates[k];
        if (generatorOf(layer) == Generator::Random) osc.rate = osc.rate * 10.0f;
    }

    SamplePlayer& sampler = layer.samplePlayer;
    sampler.rate = f0 * sampler.samplePeriod;
    setupSampleLoop(sampler);

    PluckedString& string = layer.pluckedString;
    string.targetPeriod = float(kFrameRate) / (f0 * float(kFrameRate));
    string.damping = layer.shape;

    layer.ampLfo.rate = float(layer.ampLfoRate) * kLfoRateUnit;
    layer.ampLfo.mode = Waveform(layer.ampLfoShape);
    layer.pitchLfo.mode = Waveform(layer.pitchLfoShape);
    layer.pitchLfo.rate = float(layer.pitchLfoRate) * kLfoRateUnit;
    block.pitchDepth = layer.pitchLfoDepth * 0.005f;

    Envelope& env = layer.envelope;
    setupEnvelopeSettings(layer);
    if (note.retrigger) env.state = EnvelopeState::Attack;
    if (note.released) env.state = EnvelopeState::Release;  // release wins over a retrigger

    block.gain = note.velocity;
    setupFilterSettings(layer);
    return block;
}

namespace {

// Zeroes the lanes of a pass from n onwards, which no Layer fills.
void clearLanes(PatchPass& pass, int n, uint32_t frameCount) {
    for (uint32_t i = 0; i < frameCount; ++i) {
        for (int k = n; k < 4; ++k) {
            pass.signal[i][k] = 0.0f;
            pass.lfoOutput[i][k] = 0.0f;
        }
    }
}

// The second passes of the blocks of n Layers (0 to 4), whose first passes
// filled lanes 0 to n - 1 of the pass; sounding[k] takes Layer k's answer.
void finishLayers(Layer* const* layers, const LayerBlock* blocks, int n, PatchPass& pass, float* buffer,
                  uint32_t frameCount, bool* sounding) {
#if QUILLET_COMPACT_LAYER
    if (n == 0) return;
    clearLanes(pass, n, frameCount);
    finishLanes(layers, blocks, n, pass, buffer, frameCount, sounding);
#else
    switch (n) {
    case 1: finishFrames<1>(layers, blocks, pass, buffer, frameCount, sounding); break;
    case 2: finishFrames<2>(layers, blocks, pass, buffer, frameCount, sounding); break;
    case 3:
        clearLanes(pass, 3, frameCount);
        finishLanes(layers, blocks, 3, pass, buffer, frameCount, sounding);
        break;
    case 4: finishLanes(layers, blocks, 4, pass, buffer, frameCount, sounding); break;
    default: break;
    }
#endif
}

}  // namespace

bool renderLayer(Layer& layer, float* buffer, const LayerNote& note, uint32_t frameCount, RandomGenerator& random) {
    if (layer.enabled == 0) return false;
    if (frameCount > uint32_t(kBlockFrames)) frameCount = kBlockFrames;
    const LayerBlock block = setupLayerBlock(layer, note);
    PatchPass pass;
    startLayer(layer, frameCount, block, PassLane{&pass.signal[0][0], &pass.lfoOutput[0][0], 4}, random);
    Layer* layers[1] = {&layer};
    bool sounding;
    finishLayers(layers, &block, 1, pass, buffer, frameCount, &sounding);
    return sounding;
}

bool renderPatch(Patch& patch, float* buffer, const LayerNote& note, uint32_t frameCount, RandomGenerator& random) {
    // All four Layers render, whatever the earlier ones report: the first
    // passes Layer by Layer, then the second passes together (docs/synth.md).
    if (frameCount > uint32_t(kBlockFrames)) frameCount = kBlockFrames;
    Layer* layers[4];
    LayerBlock blocks[4];
    PatchPass pass;
    int n = 0;
    for (Layer& layer : patch.layers) {
        if (layer.enabled == 0) continue;
        blocks[n] = setupLayerBlock(layer, note);
        startLayer(layer, frameCount, blocks[n], PassLane{&pass.signal[0][n], &pass.lfoOutput[0][n], 4}, random);
        layers[n] = &layer;
        ++n;
    }
    bool on[4] = {};
    finishLayers(layers, blocks, n, pass, buffer, frameCount, on);
    bool sounding = false;
    for (int k = 0; k < n; ++k) {
        if (on[k]) sounding = true;
    }
    return sounding;
}

namespace {

// The lane of rendering Layer k of runPatches.
PassLane patchLane(PatchLanes& lanes, int k) {
    const int lane = lanes.lane[k];
    return PassLane{&lanes.signal[0][lane], &lanes.lfoOutput[0][lane], uint32_t(kPatchLanes)};
}

// The rendering Layers of the Patches, in order, with their blocks set up
// and each Patch's lanes noted; returns how many. Setting up draws nothing
// and touches only its own Layer, so all of it may come before the first
// passes.
int setupPatchLayers(Patch* const* patches, const LayerNote* const* notes, int count, PatchLanes& lanes, Layer** layers,
                     LayerBlock* blocks) {
    int n = 0;
    for (int p = 0; p < count; ++p) {
        lanes.first[p] = n;
        lanes.count[p] = 0;
        if (n + patchLayerCount(*patches[p]) > kPatchLanes) continue;  // no room: left out
        for (Layer& layer : patches[p]->layers) {
            if (layer.enabled == 0) continue;
            blocks[n] = setupLayerBlock(layer, *notes[p]);
            layers[n] = &layer;
            ++n;
        }
        lanes.count[p] = n - lanes.first[p];
    }
    return n;
}

#if QUILLET_HAS_AVX2_PATH
// The one sound Oscillator a Layer of drawsFreely has on, for a Layer that
// can step in an octet; -1 for any other.
int octetOscillator(const Layer& layer) {
    if (!drawsFreely(layer)) return -1;
    int only = -1;
    for (int k = 0; k < 4; ++k) {
        if (layer.oscEnabled[k] == 0) continue;
        if (only >= 0) return -1;
        only = k;
    }
    return only;
}

// One Layer's wraps, noted as startUndrawnPair notes them, from the words of
// wrap bits an octet or a quad keeps for each frame in which any of its lanes
// wrapped: bit `pitchBit` is the Layer's pitch LFO's, `ampBit` its
// amplitude LFO's, and oscillatorBits[i] that of an Oscillator whose wrap
// code is oscillatorCodes[i] (0 for none).
void noteLayerWraps(UndrawnPass& pass, const uint32_t* words, int count, int pitchBit, int ampBit,
                    const int (&oscillatorBits)[2], const int (&oscillatorCodes)[2]) {
    int noted = 0;
    for (int e = 0; e < count; ++e) {
        const uint32_t word = words[e];
        const int wrapped = ((word >> pitchBit & 1) != 0 ? kPitchLfoWrap : 0) |
                            ((word >> oscillatorBits[0] & 1) != 0 ? oscillatorCodes[0] : 0) |
                            ((word >> oscillatorBits[1] & 1) != 0 ? oscillatorCodes[1] : 0) |
                            ((word >> ampBit & 1) != 0 ? kAmpLfoWrap : 0);
        pass.wraps[noted] = uint16_t(wrapped);
        noted += wrapped != 0 ? 1 : 0;
    }
    pass.wrapCount = noted;
}

// The fewest Layers an octet is worth its loop for; fewer go into pairs.
constexpr int kOctetLeast = 4;

// The first passes of m (kOctetLeast to 8) Layers of octetOscillator, their
// lanes next to each other from the lane of the first: each frame steps
// each Layer as startFrames does, without the draws, and notes its wraps as
// startUndrawnPair does. With `wide`, the row of lanes holds eight from the
// first: the frame's eight values go in at once, those of the lanes after the
// m-th to be written again by their own Layers' first passes.
template <bool pitchLfos, bool ampLfos, bool wide>
__attribute__((noinline, target("avx2"))) void startUndrawnOctet(UndrawnPass* const* passes, int m, float* signal,
                                                                 float* lfoOutput, uint32_t frameCount) {
    OctetOscillators osc, pitch, amp;
    WideLanes weight = {}, depth = {};
    WideMask pitchOn = {};
    int oscillator[8] = {};
    const Oscillator idle = {};
    for (int j = 0; j < 8; ++j) {
        if (j >= m) {
            osc.set(j, idle, false);
            pitch.set(j, idle, false);
            amp.set(j, idle, false);
            continue;
        }
        const Layer& layer = *passes[j]->layer;
        oscillator[j] = octetOscillator(layer);
        osc.set(j, layer.oscillators[oscillator[j]], true);
        pitch.set(j, layer.pitchLfo, layer.pitchLfoEnabled != 0);
        amp.set(j, layer.ampLfo, layer.ampLfoEnabled != 0);
        weight[j] = kWeights[oscillator[j]];
        depth[j] = passes[j]->block->pitchDepth;
        pitchOn[j] = layer.pitchLfoEnabled != 0 ? -1 : 0;
    }
    uint32_t words[kBlockFrames];
    int count = 0;
    WideLanes p = {};
    const WideLanes zero = {};
    for (uint32_t i = 0; i < frameCount; ++i) {
        int pitchWraps = 0, ampWraps = 0;
        if constexpr (pitchLfos) {
            pitchWraps = __builtin_ia32_movmskps256(WideLanes(pitch.step(pitch.rateOffset)));
            p = (WideLanes)((WideMask)(depth * pitch.output) & pitchOn);
        }
        const int oscWraps = __builtin_ia32_movmskps256(WideLanes(osc.step(p)));
        const WideLanes s = zero + osc.output * weight;
        if constexpr (ampLfos) ampWraps = __builtin_ia32_movmskps256(WideLanes(amp.step(amp.rateOffset)));
        float* const row = signal + size_t(i) * kPatchLanes;
        float* const lfoRow = lfoOutput + size_t(i) * kPatchLanes;
        if constexpr (wide) {
            std::memcpy(row, &s, sizeof s);
            std::memcpy(lfoRow, &amp.output, sizeof amp.output);
        } else {
            for (int j = 0; j < m; ++j) {
                row[j] = s[j];
                lfoRow[j] = amp.output[j];
            }
        }
        const uint32_t word = uint32_t(pitchWraps) | uint32_t(oscWraps) << 8 | uint32_t(ampWraps) << 16;
        words[count] = word;
        count += word != 0 ? 1 : 0;
    }
    for (int j = 0; j < m; ++j) {
        Layer& layer = *passes[j]->layer;
        Oscillator& own = layer.oscillators[oscillator[j]];
        osc.store(j, own);
        if (frameCount > 0) own.rateOffset = p[j];
        pitch.store(j, layer.pitchLfo);
        amp.store(j, layer.ampLfo);
        const int bankWrap = 1 << (kBankWrapShift + oscillator[j]);
        noteLayerWraps(*passes[j], words, count, j, 16 + j, {8 + j, 8 + j}, {bankWrap, 0});
    }
}

template <bool pitchLfos, bool ampLfos>
void startUndrawnOctetOn(UndrawnPass* const* passes, int m, float* signal, float* lfoOutput, uint32_t frameCount,
                         bool wide) {
    if (wide) return startUndrawnOctet<pitchLfos, ampLfos, true>(passes, m, signal, lfoOutput, frameCount);
    startUndrawnOctet<pitchLfos, ampLfos, false>(passes, m, signal, lfoOutput, frameCount);
}

// The octet's loop for whether any of its pitch and amplitude LFOs is on.
void startUndrawnOctet(UndrawnPass* const* passes, int m, PatchLanes& lanes, int firstLane, uint32_t frameCount) {
    bool pitchLfos = false, ampLfos = false;
    for (int j = 0; j < m; ++j) {
        if (passes[j]->layer->pitchLfoEnabled != 0) pitchLfos = true;
        if (passes[j]->layer->ampLfoEnabled != 0) ampLfos = true;
    }
    float* const signal = &lanes.signal[0][firstLane];
    float* const lfoOutput = &lanes.lfoOutput[0][firstLane];
    const bool wide = firstLane + 8 <= kPatchLanes;
    if (pitchLfos) {
        if (ampLfos) return startUndrawnOctetOn<true, true>(passes, m, signal, lfoOutput, frameCount, wide);
        return startUndrawnOctetOn<true, false>(passes, m, signal, lfoOutput, frameCount, wide);
    }
    if (ampLfos) return startUndrawnOctetOn<false, true>(passes, m, signal, lfoOutput, frameCount, wide);
    startUndrawnOctetOn<false, false>(passes, m, signal, lfoOutput, frameCount, wide);
}

// The sound Oscillators a Layer of drawsFreely has on, for a Layer that can
// step in a quad (one or two): bit k for Oscillator k; 0 for any other.
int quadOscillators(const Layer& layer) {
    if (!drawsFreely(layer)) return 0;
    int bits = 0, count = 0;
    for (int k = 0; k < 4; ++k) {
        if (layer.oscEnabled[k] == 0) continue;
        bits |= 1 << k;
        ++count;
    }
    return count <= 2 ? bits : 0;
}

// The fewest Layers a quad is worth its loop for.
constexpr int kQuadLeast = 3;

// The first passes of m (kQuadLeast to 4) Layers of quadOscillators, their
// lanes next to each other from the lane of the first, as startUndrawnOctet
// steps its Layers: lanes 2j and 2j + 1 of the Oscillator register hold
// Layer j's Oscillators that are on, in their order (the second lane off
// for a Layer with one), and the LFO register its pitch LFO in lane j and
// its amplitude LFO in lane 4 + j. A Layer adds 0.0 + its first Oscillator's
// weighted value + its second's, what the weighted sum of all four gives
// when the others add +0.0. With `wide`, the row of lanes holds four from the
// first, and the frame's four values go in at once.
template <bool lfos, bool wide>
__attribute__((noinline, target("avx2"))) void startUndrawnQuad(UndrawnPass* const* passes, int m, float* signal,
                                                                float* lfoOutput, uint32_t frameCount) {
    OctetOscillators osc, lfo;
    WideLanes weight = {}, depth = {};
    WideMask pitchOn = {};
    int oscillator[8] = {};  // of each lane of the Oscillator register
    const Oscillator idle = {};
    for (int j = 0; j < 4; ++j) {
        int taken = 0;
        if (j < m) {
            const Layer& layer = *passes[j]->layer;
            const int bits = quadOscillators(layer);
            for (int k = 0; k < 4; ++k) {
                if ((bits & 1 << k) == 0) continue;
                const int lane = 2 * j + taken++;
                oscillator[lane] = k;
                osc.set(lane, layer.oscillators[k], true);
                weight[lane] = kWeights[k];
            }
            lfo.set(j, layer.pitchLfo, layer.pitchLfoEnabled != 0);
            lfo.set(4 + j, layer.ampLfo, layer.ampLfoEnabled != 0);
            depth[j] = passes[j]->block->pitchDepth;
            pitchOn[j] = layer.pitchLfoEnabled != 0 ? -1 : 0;
        } else {
            lfo.set(j, idle, false);
            lfo.set(4 + j, idle, false);
        }
        for (; taken < 2; ++taken) osc.set(2 * j + taken, idle, false);
    }
    uint32_t words[kBlockFrames];
    int count = 0;
    WideLanes p = {};  // the pitch offset of each Layer, in the lanes of its Oscillators
    const WideLanes zero = {};
    for (uint32_t i = 0; i < frameCount; ++i) {
        int lfoWraps = 0;
        if constexpr (lfos) {
            lfoWraps = __builtin_ia32_movmskps256(WideLanes(lfo.step(lfo.rateOffset)));
            const WideLanes offsets = (WideLanes)((WideMask)(depth * lfo.output) & pitchOn);
            p = __builtin_shufflevector(offsets, offsets, 0, 0, 1, 1, 2, 2, 3, 3);
        }
        const int oscWraps = __builtin_ia32_movmskps256(WideLanes(osc.step(p)));
        const WideLanes weighted = (WideLanes)((WideMask)(osc.output * weight) & osc.on);
        const WideLanes odd = __builtin_shufflevector(weighted, weighted, 1, 1, 3, 3, 5, 5, 7, 7);
        const WideLanes sums = (zero + weighted) + odd;
        const Lanes s = __builtin_shufflevector(sums, sums, 0, 2, 4, 6);
        const Lanes ampOutput = __builtin_shufflevector(lfo.output, lfo.output, 4, 5, 6, 7);
        float* const row = signal + size_t(i) * kPatchLanes;
        float* const lfoRow = lfoOutput + size_t(i) * kPatchLanes;
        if constexpr (wide) {
            std::memcpy(row, &s, sizeof s);
            std::memcpy(lfoRow, &ampOutput, sizeof ampOutput);
        } else {
            for (int j = 0; j < m; ++j) {
                row[j] = s[j];
                lfoRow[j] = ampOutput[j];
            }
        }
        const uint32_t word = uint32_t(lfoWraps) | uint32_t(oscWraps) << 8;
        words[count] = word;
        count += word != 0 ? 1 : 0;
    }
    for (int j = 0; j < m; ++j) {
        Layer& layer = *passes[j]->layer;
        for (int lane = 2 * j; lane < 2 * j + 2; ++lane) {
            if (osc.on[lane] == 0) continue;
            Oscillator& own = layer.oscillators[oscillator[lane]];
            osc.store(lane, own);
            if (frameCount > 0) own.rateOffset = p[lane];
        }
        lfo.store(j, layer.pitchLfo);
        lfo.store(4 + j, layer.ampLfo);
        const int first = osc.on[2 * j] != 0 ? 1 << (kBankWrapShift + oscillator[2 * j]) : 0;
        const int second = osc.on[2 * j + 1] != 0 ? 1 << (kBankWrapShift + oscillator[2 * j + 1]) : 0;
        noteLayerWraps(*passes[j], words, count, j, 4 + j, {8 + 2 * j, 9 + 2 * j}, {first, second});
    }
}

// The quad's loop for whether any of its LFOs is on.
void startUndrawnQuad(UndrawnPass* const* passes, int m, PatchLanes& lanes, int firstLane, uint32_t frameCount) {
    bool lfos = false;
    for (int j = 0; j < m; ++j) {
        if (passes[j]->layer->pitchLfoEnabled != 0 || passes[j]->layer->ampLfoEnabled != 0) lfos = true;
    }
    float* const signal = &lanes.signal[0][firstLane];
    float* const lfoOutput = &lanes.lfoOutput[0][firstLane];
    const bool wide = firstLane + 4 <= kPatchLanes;
    if (lfos) {
        if (wide) return startUndrawnQuad<true, true>(passes, m, signal, lfoOutput, frameCount);
        return startUndrawnQuad<true, false>(passes, m, signal, lfoOutput, frameCount);
    }
    if (wide) return startUndrawnQuad<false, true>(passes, m, signal, lfoOutput, frameCount);
    startUndrawnQuad<false, false>(passes, m, signal, lfoOutput, frameCount);
}

// renderPatches' first passes on the AVX2 path: first the octets, quads and
// pairs of Layers of drawsFreely, without their draws; then, Layer by Layer
// in their order, the others run theirs and the grouped ones make the draws
// they put off. Draw order: docs/synth.md.
void startPatchesUndrawn(Layer* const* layers, const LayerBlock* blocks, int n, PatchLanes& lanes, uint32_t frameCount,
                         RandomGenerator& random) {
    uint16_t wraps[kPatchLanes][kBlockFrames];
    UndrawnPass undrawn[kPatchLanes];
    bool paired[kPatchLanes] = {};
    // Octets first, in the order of their lanes: runs of Layers of
    // octetOscillator in neighbouring lanes, eight at most, kOctetLeast at
    // least. The values an octet puts into the lanes after its own are
    // written again by the first passes that follow.
    int byLane[kPatchLanes];
    for (int k = 0; k < n; ++k) byLane[lanes.lane[k]] = k;
    // Then, where no octet starts, quads of Layers of quadOscillators in
    // the same way, four at most, kQuadLeast at least.
    for (int first = 0; first < n;) {
        int end = first;
        while (end < n && end - first < 8 && octetOscillator(*layers[byLane[end]]) >= 0) ++end;
        bool octet = end - first >= kOctetLeast;
        if (!octet) {
            end = first;
            while (end < n && end - first < 4 && quadOscillators(*layers[byLane[end]]) != 0) ++end;
            if (end - first < kQuadLeast) {
                ++first;
                continue;
            }
        }
        UndrawnPass* group[8];
        for (int lane = first; lane < end; ++lane) {
            const int k = byLane[lane];
            undrawn[k] = UndrawnPass{layers[k], &blocks[k], patchLane(lanes, k), wraps[k], 0};
            group[lane - first] = &undrawn[k];
            paired[k] = true;
        }
        if (octet) {
            startUndrawnOctet(group, end - first, lanes, first, frameCount);
        } else {
            startUndrawnQuad(group, end - first, lanes, first, frameCount);
        }
        first = end;
    }
    int waiting[kUndrawnKinds];  // a Layer of each kind without a partner, or -1
    for (int& k : waiting) k = -1;
    for (int k = 0; k < n; ++k) {
        if (paired[k] || !drawsFreely(*layers[k])) continue;
        undrawn[k] = UndrawnPass{layers[k], &blocks[k], patchLane(lanes, k), wraps[k], 0};
        const int kind = undrawnKind(*layers[k]);
        const int partner = waiting[kind];
        if (partner < 0) {
            waiting[kind] = k;
            continue;
        }
        waiting[kind] = -1;
        startUndrawnPair(kind, undrawn[partner], undrawn[k], frameCount);
        paired[partner] = paired[k] = true;
    }
    for (int k = 0; k < n; ++k) {
        if (paired[k]) {
            drawNotedWraps(*layers[k], undrawn[k].wraps, undrawn[k].wrapCount, random);
        } else {
            startLayer(*layers[k], frameCount, blocks[k], patchLane(lanes, k), random);
        }
    }
}
#endif

}  // namespace

void runPatches(Patch* const* patches, const LayerNote* const* notes, int count, PatchLanes& lanes, uint32_t frameCount,
                RandomGenerator& random) {
    if (frameCount > uint32_t(kBlockFrames)) frameCount = uint32_t(kBlockFrames);
    if (count > kMaxPatches) count = kMaxPatches;
    Layer* layers[kPatchLanes] = {};
    LayerBlock blocks[kPatchLanes] = {};
    const int n = setupPatchLayers(patches, notes, count, lanes, layers, blocks);
    // Up to three Layers step as scalars side by side, each in its own lane;
    // more as lanes, those with VoiceFilters first, so that the lanes of
    // those without fill groups of their own, which step without the
    // filter.
    // On the AVX2 path, within each of the two parts, the Layers that can
    // step in octets come first, next to each other, then those that can
    // step in quads.
    int filtered = n;
    for (int k = 0; k < n; ++k) lanes.lane[k] = k;
    if (n > 3) {
        int rank[kPatchLanes] = {};  // 0: octets, 1: quads, 2: any other
#if QUILLET_HAS_AVX2_PATH
        if (lanePath == LanePath::Avx2) {
            for (int k = 0; k < n; ++k) {
                rank[k] = octetOscillator(*layers[k]) >= 0 ? 0 : quadOscillators(*layers[k]) != 0 ? 1 : 2;
            }
        } else
#endif
        {
            for (int k = 0; k < n; ++k) rank[k] = 2;
        }
        int next = 0;
        for (const bool filters : {true, false}) {
            for (int ready = 0; ready < 3; ++ready) {
                for (int k = 0; k < n; ++k) {
                    const bool on = filterModeOf(*layers[k]) != VoiceFilterMode::Off;
                    if (on == filters && rank[k] == ready) lanes.lane[k] = next++;
                }
            }
            if (filters) filtered = next;
        }
    }
    // The lanes after the last Layer, up to a multiple of eight, are zeros;
    // the first passes then fill the lanes of the Layers.
    if (n > 3 && n % 8 != 0) {
        const int last = n / 8 * 8;
        const float zeros[8] = {};
        for (uint32_t i = 0; i < frameCount; ++i) {
            std::memcpy(&lanes.signal[i][last], zeros, sizeof zeros);
            std::memcpy(&lanes.lfoOutput[i][last], zeros, sizeof zeros);
        }
    }

#if QUILLET_HAS_AVX2_PATH
    if (lanePath == LanePath::Avx2) {
        startPatchesUndrawn(layers, blocks, n, lanes, frameCount, random);
    } else
#endif
    {
        for (int k = 0; k < n; ++k) startLayer(*layers[k], frameCount, blocks[k], patchLane(lanes, k), random);
    }
    bool on[kPatchLanes] = {};
    switch (n) {
    case 0: break;
    case 1: finishFrames<1>(layers, blocks, lanes, nullptr, frameCount, on); break;
    case 2: finishFrames<2>(layers, blocks, lanes, nullptr, frameCount, on); break;
    case 3: finishFrames<3>(layers, blocks, lanes, nullptr, frameCount, on); break;
    default: {
        Layer* laneLayers[kPatchLanes];
        LayerBlock laneBlocks[kPatchLanes];
        for (int k = 0; k < n; ++k) {
            laneLayers[lanes.lane[k]] = layers[k];
            laneBlocks[lanes.lane[k]] = blocks[k];
        }
        bool laneOn[kPatchLanes] = {};
        finishPatchLanes(laneLayers, laneBlocks, n, filtered, lanes, frameCount, laneOn);
        for (int k = 0; k < n; ++k) on[k] = laneOn[lanes.lane[k]];
        break;
    }
    }
    for (int p = 0; p < count; ++p) {
        bool sounding = false;
        for (int k = 0; k < lanes.count[p]; ++k) {
            if (on[lanes.first[p] + k]) sounding = true;
        }
        lanes.sounding[p] = sounding;
    }
}

void addPatchLanes(const PatchLanes& lanes, int from, int count, float* buffer, uint32_t frameCount) {
    if (count <= 0) return;
    if (frameCount > uint32_t(kBlockFrames)) frameCount = uint32_t(kBlockFrames);
    const int first = lanes.first[from];
    const int end = lanes.first[from + count - 1] + lanes.count[from + count - 1];
    // Eight frames at a time, each its own chain of sums.
    uint32_t i = 0;
    for (; i + 8 <= frameCount; i += 8) {
        float sum[8];
        std::memcpy(sum, buffer + i, sizeof sum);
        for (int k = first; k < end; ++k) {
            const float* lane = &lanes.signal[i][lanes.lane[k]];
            for (int f = 0; f < 8; ++f) sum[f] = sum[f] + lane[f * kPatchLanes];
        }
        std::memcpy(buffer + i, sum, sizeof sum);
    }
    for (; i < frameCount; ++i) {
        float sum = buffer[i];
        for (int k = first; k < end; ++k) sum = sum + lanes.signal[i][lanes.lane[k]];
        buffer[i] = sum;
    }
}

void renderPatches(Patch* const* patches, const LayerNote* const* notes, int count, PatchLanes& lanes, float* buffer,
                   uint32_t frameCount, RandomGenerator& random) {
    if (count > kMaxPatches) count = kMaxPatches;
    runPatches(patches, notes, count, lanes, frameCount, random);
    addPatchLanes(lanes, 0, count, buffer, frameCount);
}

bool lanePathAvailable(LanePath path) {
    switch (path) {
    case LanePath::Portable: return true;
    case LanePath::Avx2:
#if QUILLET_HAS_AVX2_PATH
        __builtin_cpu_init();  // may run before the static constructors
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    }
    return false;
}

bool selectLanePath(LanePath path) {
    if (!lanePathAvailable(path)) return false;
    lanePath = path;
    return true;
}

LanePath selectedLanePath() { return lanePath; }
