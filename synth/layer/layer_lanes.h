#pragma once
// The Layer's code in four lanes: its four sound oscillators stepped as one
// bank, and the frame ends of up to four Layers stepped together. Each lane
// does exactly what the scalar steps (stepOscillator, stepEnvelope,
// stepVoiceFilter) do for one Oscillator or one Layer. Only layer.cpp and
// layer_lanes.cpp use it.
#include <cstdint>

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

inline OscillatorBank loadBank(const Layer& layer) {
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
inline void storeBank(const OscillatorBank& bank, Layer& layer, float rateOffset) {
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

// The second pass of the blocks of up to four Layers (n, 1..4), their frame
// ends stepped as lanes: the lanes of a frame go into the buffer entry in
// Layer order, as the Layers one after another would add them. For one or
// two Layers, the selects that stand for the branches cost more than the
// branches they save, so only the build for size takes this for them. The
// pass must hold values (say zeros) in all four lanes. sounding[k] takes
// Layer k's answer.
void finishLanes(Layer* const* layers, const LayerBlock* blocks, int n, const PatchPass& pass, float* buffer,
                 uint32_t frameCount, bool* sounding);
