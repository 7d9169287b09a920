#pragma once
// The Layer's code in four lanes: its four sound oscillators stepped as one
// bank, and the frame ends of up to four Layers stepped together. Each lane
// does exactly what the scalar steps (stepOscillator, stepEnvelope,
// stepVoiceFilter) do for one Oscillator or one Layer. Only layer.cpp
// includes it: its code stays internal to that file, where the compiler sees
// every call (how many Layers, how the pass is laid out), as the four-lane
// frame ends need to be as fast as the scalar ones.
#include <cstdint>
#include <cstring>

#include "synth/layer/layer.h"

// Built for size (-Os), a Layer has one frame loop for all oscillator modes,
// which chooses each frame's formula as it goes, and the frame ends of any
// number of Layers step as lanes; otherwise each mode has a frame loop of its
// own and one or two Layers step as scalars, which is faster. Every value is
// computed by the same operations in both.
#if defined(__OPTIMIZE_SIZE__)
#define QUILLET_COMPACT_LAYER 1
#else
#define QUILLET_COMPACT_LAYER 0
#endif

namespace {

// The four sound oscillators of a Layer, stepped together: lane k holds
// Oscillator k. They share one mode, and the pitch offset is the same for
// all four, so each lane does exactly what stepOscillator does to its
// Oscillator; the wraps, with their random draws, are taken lane by lane in
// Oscillator order, as the Oscillators would take them one after another.
typedef float Lanes __attribute__((vector_size(16)));
typedef int32_t LaneMask __attribute__((vector_size(16)));

struct OscillatorBank {
    Lanes rate;
    Lanes phase;
    Lanes output;
    Lanes polarity;
    Lanes randomFrom;
    Lanes randomTo;
    Lanes pulse;
    Lanes pulseWidth;
    LaneMask on;    // all bits set in the lanes of enabled Oscillators
    Waveform mode;  // the Layer's generator, the mode of all four
};

OscillatorBank loadBank(const Layer& layer) {
    OscillatorBank bank;
    for (int k = 0; k < 4; ++k) {
        const Oscillator& osc = layer.oscillators[k];
        bank.rate[k] = osc.rate;
        bank.phase[k] = osc.phase;
        bank.output[k] = osc.output;
        bank.polarity[k] = osc.polarity;
        bank.randomFrom[k] = osc.randomFrom;
        bank.randomTo[k] = osc.randomTo;
        bank.pulse[k] = osc.pulse;
        bank.pulseWidth[k] = osc.pulseWidth;
        bank.on[k] = layer.oscEnabled[k] != 0 ? -1 : 0;
    }
    bank.mode = Waveform(layer.generator);
    return bank;
}

// Writes the enabled lanes back; `rateOffset` is the pitch offset of the
// block's last frame. Disabled Oscillators were not advanced.
void storeBank(const OscillatorBank& bank, Layer& layer, float rateOffset) {
    for (int k = 0; k < 4; ++k) {
        if (bank.on[k] == 0) continue;
        Oscillator& osc = layer.oscillators[k];
        osc.phase = bank.phase[k];
        osc.output = bank.output[k];
        osc.polarity = bank.polarity[k];
        osc.randomFrom = bank.randomFrom[k];
        osc.randomTo = bank.randomTo[k];
        osc.pulse = bank.pulse[k];
        osc.rateOffset = rateOffset;
    }
}

// The mode of a frame loop that chooses each frame's formula by the bank's
// own mode, for every oscillator mode at once.
constexpr Waveform kAnyMode = Waveform(-2);

// The bank's value at a step, for a mode known in advance or, with kAnyMode,
// for the bank's `mode`.
template <Waveform mode>
inline Lanes bankValue(const OscillatorBank& bank) {
    if constexpr (mode == kAnyMode) {
        switch (bank.mode) {
        case Waveform::Triangle: return bankValue<Waveform::Triangle>(bank);
        case Waveform::Square: return bankValue<Waveform::Square>(bank);
        case Waveform::Saw: return bankValue<Waveform::Saw>(bank);
        case Waveform::Random: return bankValue<Waveform::Random>(bank);
        case Waveform::Pulse: return bankValue<Waveform::Pulse>(bank);
        case Waveform::Ramp: return bankValue<Waveform::Ramp>(bank);
        default: return bankValue<kNoWaveform>(bank);
        }
    } else {
        return oscillatorValue<mode>(bank.phase, bank.output, bank.polarity, bank.randomFrom, bank.randomTo, bank.pulse,
                                     bank.rate);
    }
}

// One frame of the enabled Oscillators; returns their weighted sum, added in
// Oscillator order from 0.0 (a disabled Oscillator adds +0.0, which leaves
// the sum as it is: the sum starts at +0.0 and so is never -0.0).
template <Waveform mode>
inline float stepBank(OscillatorBank& bank, float rateOffset) {
    constexpr Lanes kWeights = {1.0f, 1.0f, 0.5f, 0.3f};
    const LaneMask on = bank.on;
    const Lanes value = bankValue<mode>(bank);
    Lanes phase = bank.phase + bank.rate + rateOffset;
    const LaneMask wrap = (phase >= 1.0f) & on;
    if ((wrap[0] | wrap[1] | wrap[2] | wrap[3]) != 0) {
        for (int k = 0; k < 4; ++k) {
            if (wrap[k] == 0) continue;
            bank.randomFrom[k] = bank.randomTo[k];
            phase[k] = phase[k] - 1.0f;
            bank.polarity[k] = -bank.polarity[k];
            bank.pulse[k] = 1.0f;
            bank.randomTo[k] = randomRange(-1.0f, 1.0f);
        }
    }
    const Lanes pulse = phase > bank.pulseWidth ? bank.polarity : bank.pulse;
    bank.output = on ? value : bank.output;
    bank.phase = on ? phase : bank.phase;
    bank.pulse = on ? pulse : bank.pulse;

    const Lanes weighted = (Lanes)((LaneMask)(value * kWeights) & on);
    float s = 0.0f;
    s = s + weighted[0];
    s = s + weighted[1];
    s = s + weighted[2];
    s = s + weighted[3];
    return s;
}

// What the first passes of the (up to four) Layers of a block leave for the
// second: each frame's signal and amplitude-LFO output, lane k for the k-th
// rendering Layer.
struct PatchPass {
    alignas(16) float signal[kBlockFrames][4];
    alignas(16) float lfoOutput[kBlockFrames][4];
};

// The envelope states as lane values.
constexpr int32_t kAttack = int32_t(EnvelopeState::Attack);
constexpr int32_t kDecay = int32_t(EnvelopeState::Decay);
constexpr int32_t kSustain = int32_t(EnvelopeState::Sustain);
constexpr int32_t kRelease = int32_t(EnvelopeState::Release);

inline Lanes splat(float x) { return Lanes{x, x, x, x}; }

// The part of a frame after its source and its LFOs, for up to four Layers
// at once, lane k for the k-th: the envelope, the amplitude (velocity,
// envelope, smoothed amplitude LFO, guard), the VoiceFilter (or none) and the
// Layer's volume. Every lane does exactly the single-precision operations of
// stepEnvelope and stepVoiceFilter for its Layer, in their order; the
// branches become selects between values each computed as its branch
// computes it. None of it draws a random value.
struct LaneFrameEnds {
    // Envelope
    Lanes level, attackFactor, attackStep, decayFactor, releaseFactor, sustainLevel;
    LaneMask state;
    // VoiceFilter
    Lanes freqBase, freqTrack, high1, band1, low1, high2, band2, low2, freq, damping, knee;
    // Amplitude and mix
    Lanes ampLfoLevel, gain, volume;
    LaneMask ampLfoOn, filterOn, lowOne, tracksAmp, used;
    LaneMask ended;  // lanes whose release ended at the last frame

    // Lanes from n onwards hold a silent, settled Layer whose values the mix
    // does not take.
    void load(Layer* const* layers, const LayerBlock* blocks, int n) {
        for (int k = 0; k < 4; ++k) {
            Envelope env = {};
            env.state = EnvelopeState(-1);  // no state: the level stays
            VoiceFilter filter = {};
            float lfoLevel = 0.0f, g = 0.0f, vol = 0.0f;
            VoiceFilterMode mode = VoiceFilterMode::Off;
            bool lfoOn = false, tracks = false;
            if (k < n) {
                const Layer& layer = *layers[k];
                env = layer.envelope;
                filter = layer.voiceFilter;
                lfoLevel = layer.ampLfoLevel;
                g = blocks[k].gain;
                vol = layer.volume;
                mode = filterModeOf(layer);
                lfoOn = layer.ampLfoEnabled != 0;
                tracks = layer.filterTracksAmp != 0;
            }
            level[k] = env.level;
            attackFactor[k] = env.attackFactor;
            attackStep[k] = env.attackStep;
            decayFactor[k] = env.decayFactor;
            releaseFactor[k] = env.releaseFactor;
            sustainLevel[k] = env.sustainLevel;
            state[k] = int32_t(env.state);
            freqBase[k] = filter.freqBase;
            freqTrack[k] = filter.freqTrack;
            high1[k] = filter.high1;
            band1[k] = filter.band1;
            low1[k] = filter.low1;
            high2[k] = filter.high2;
            band2[k] = filter.band2;
            low2[k] = filter.low2;
            freq[k] = filter.freq;
            damping[k] = filter.damping;
            knee[k] = filter.knee;
            ampLfoLevel[k] = lfoLevel;
            gain[k] = g;
            volume[k] = vol;
            ampLfoOn[k] = lfoOn ? -1 : 0;
            filterOn[k] = mode != VoiceFilterMode::Off ? -1 : 0;
            lowOne[k] = mode == VoiceFilterMode::FirstStage ? -1 : 0;
            tracksAmp[k] = tracks ? -1 : 0;
            used[k] = k < n ? -1 : 0;
            ended[k] = 0;
        }
    }

    // One frame of every lane (stepEnvelope, the amplitude, stepVoiceFilter);
    // returns what each lane adds into the buffer, -0.0 in unused lanes
    // (adding -0.0 leaves any sum as it is).
    Lanes step(Lanes s, Lanes lfoOutput) {
        const LaneMask attack = state == kAttack;
        const LaneMask decay = state == kDecay;
        const LaneMask sustain = state == kSustain;
        const LaneMask release = state == kRelease;
        const Lanes factor = attack ? attackFactor : (decay ? decayFactor : releaseFactor);
        const Lanes product = level * factor;
        const Lanes rising = product + attackStep;
        const Lanes falling = product - 0.000001f;
        const Lanes next = attack ? rising : (release ? falling : product);
        const LaneMask full = attack & (next >= 1.0f);
        const LaneMask settled = decay & (next <= sustainLevel);
        ended = release & (next <= 0.0001f);
        Lanes l = (attack | decay | release) ? next : level;
        l = full ? splat(1.0f) : l;
        l = (settled | sustain) ? sustainLevel : l;
        l = ended ? splat(0.0f) : l;
        level = l;
        state = full ? LaneMask{kDecay, kDecay, kDecay, kDecay} : state;
        state = settled ? LaneMask{kSustain, kSustain, kSustain, kSustain} : state;

        Lanes a = gain * level;
        const Lanes smoothed = ampLfoLevel + ((lfoOutput * 0.5f + 0.5f) - ampLfoLevel) * 0.3f;
        ampLfoLevel = ampLfoOn ? smoothed : ampLfoLevel;
        a = ampLfoOn ? ampLfoLevel * a : a;
        a = a + kDenormalGuard;

        constexpr float e = kDenormalGuard;
        const Lanes tracking = tracksAmp ? a : splat(1.0f);
        freq = tracking * freqTrack + freqBase;
        Lanes b = damping * band1;
        const LaneMask above = b > knee;
        const LaneMask below = b < -knee;
        const LaneMask beyond = above | below;
        if ((beyond[0] | beyond[1] | beyond[2] | beyond[3]) != 0) {
            const Lanes over = above ? 2.0f * (b - knee) : 2.0f * (b + knee);
            const Lanes square = over * over;
            b = above ? b + square : below ? b - square : b;
        }
        high1 = (s + e) - (b + e) - low1;
        band1 = band1 + freq * high1;
        low1 = low1 + freq * band1 + e;
        band1 = band1 + e;
        high1 = high1 + e;
        high2 = low1 - band2 - low2;
        band2 = band2 + freq * high2;
        low2 = low2 + freq * band2 + e;
        band2 = band2 + e;
        high2 = high2 + e;

        const Lanes y = filterOn ? (lowOne ? low1 : low2) : s;
        const Lanes out = (y + kDenormalGuard) * volume * a;
        return used ? out : splat(-0.0f);
    }

    // A Layer without a filter keeps its VoiceFilter, one without an
    // amplitude LFO its level.
    void store(Layer* const* layers, int n, bool* sounding) const {
        for (int k = 0; k < n; ++k) {
            Layer& layer = *layers[k];
            layer.envelope.level = level[k];
            layer.envelope.state = EnvelopeState(state[k]);
            if (filterOn[k] != 0) {
                VoiceFilter& filter = layer.voiceFilter;
                filter.freq = freq[k];
                filter.high1 = high1[k];
                filter.band1 = band1[k];
                filter.low1 = low1[k];
                filter.high2 = high2[k];
                filter.band2 = band2[k];
                filter.low2 = low2[k];
            }
            if (ampLfoOn[k] != 0) layer.ampLfoLevel = ampLfoLevel[k];
            sounding[k] = ended[k] == 0;
        }
    }
};

// The second pass of the blocks of up to four Layers (n, 1..4), their frame
// ends stepped as lanes: the lanes of a frame go into the buffer entry in
// Layer order, as the Layers one after another would add them. For one or
// two Layers, the selects that stand for the branches cost more than the
// branches they save, so only the build for size takes this for them. The
// pass must hold values (say zeros) in all four lanes. sounding[k] takes
// Layer k's answer.
__attribute__((noinline)) void finishLanes(Layer* const* layers, const LayerBlock* blocks, int n, const PatchPass& pass,
                                           float* buffer, uint32_t frameCount, bool* sounding) {
    LaneFrameEnds ends;
    ends.load(layers, blocks, n);
    for (uint32_t i = 0; i < frameCount; ++i) {
        Lanes s, lfo;
        std::memcpy(&s, pass.signal[i], sizeof s);
        std::memcpy(&lfo, pass.lfoOutput[i], sizeof lfo);
        const Lanes out = ends.step(s, lfo);
        float sum = buffer[i];
        sum = sum + out[0];
        sum = sum + out[1];
        sum = sum + out[2];
        sum = sum + out[3];
        buffer[i] = sum;
    }
    ends.store(layers, n, sounding);
}

}  // namespace
