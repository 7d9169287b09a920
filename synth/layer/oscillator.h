#pragma once
// The periodic and random signal unit: sound oscillator, LFO and chorus sweep.
#include <cstdint>

#include "synth/layer/tables.h"

struct Oscillator {
    float rate;        // phase increment per frame, cycles per frame
    float phase;       // position in the current cycle
    float output;      // value produced by the last step
    float polarity;    // +1 or -1, flips at every wrap
    float randomFrom;  // mode 3: random value at the start of the cycle
    float randomTo;    // mode 3: random value at the end of the cycle
    float pulse;       // mode 4: current pulse value
    float rateOffset;  // added to rate at every step (pitch modulation)
    int32_t mode;      // waveform: 0 triangle, 1 square, 2 saw, 3 random, 4 pulse, 7 ramp
    float pulseWidth;  // phase threshold of the pulse
};

void resetOscillator(Oscillator& osc);
void restartOscillator(Oscillator& osc);

// One frame of an Oscillator whose mode is known in advance (kNoWaveform for
// any mode without a waveform). stepOscillator dispatches to it; the Layer
// uses it directly for its four sound oscillators, which share one mode.
constexpr int32_t kNoWaveform = -1;

template <int32_t mode>
inline void stepOscillatorIn(Oscillator& osc) {
    // The value of this step belongs to the phase before the advance.
    if constexpr (mode == 0) {  // triangle over two cycles
        osc.output = osc.polarity > 0.0f ? 1.0f - 2.0f * osc.phase : 2.0f * osc.phase - 1.0f;
    } else if constexpr (mode == 1) {  // square, 95 % of the way to the polarity per frame
        osc.output = osc.output + (osc.polarity - osc.output) * 0.95f;
    } else if constexpr (mode == 2) {  // sawtooth over two cycles
        osc.output = osc.polarity > 0.0f ? osc.phase - 1.0f : osc.phase;
    } else if constexpr (mode == 3) {  // straight line between two random values per cycle
        osc.output = (1.0f - osc.phase) * osc.randomFrom + osc.phase * osc.randomTo;
    } else if constexpr (mode == 4) {  // pulse, smoothed like the square
        osc.output = osc.output + (osc.pulse - osc.output) * 0.95f;
    } else if constexpr (mode == 7) {  // falling ramp, unbounded; the rate offset does not enter it
        osc.output = osc.output - osc.rate;
    }  // no waveform: the output holds

    // Every mode advances the phase and draws at every wrap, so the shared
    // random sequence does not depend on the waveforms in use.
    osc.phase = osc.phase + osc.rate + osc.rateOffset;
    if (osc.phase >= 1.0f) {  // at most one wrap per step
        osc.randomFrom = osc.randomTo;
        osc.phase = osc.phase - 1.0f;
        osc.polarity = -osc.polarity;
        osc.pulse = 1.0f;
        osc.randomTo = randomRange(-1.0f, 1.0f);
    }
    if (osc.phase > osc.pulseWidth) osc.pulse = osc.polarity;
}

// Advances one frame; the result is left in `output`. Inline: it runs once
// per frame for every sounding oscillator and LFO.
inline void stepOscillator(Oscillator& osc) {
    switch (osc.mode) {
    case 0: stepOscillatorIn<0>(osc); break;
    case 1: stepOscillatorIn<1>(osc); break;
    case 2: stepOscillatorIn<2>(osc); break;
    case 3: stepOscillatorIn<3>(osc); break;
    case 4: stepOscillatorIn<4>(osc); break;
    case 7: stepOscillatorIn<7>(osc); break;
    default: stepOscillatorIn<kNoWaveform>(osc); break;
    }
}
