#include "synth/layer/oscillator.h"

#include <cstring>

#include "synth/layer/tables.h"

void resetOscillator(Oscillator& osc) {
    std::memset(&osc, 0, sizeof osc);
    osc.polarity = 1.0f;
}

void restartOscillator(Oscillator& osc) {
    osc.polarity = 1.0f;
    osc.phase = 0.0f;
    osc.output = 0.0f;
}

void stepOscillator(Oscillator& osc) {
    // The value of this step belongs to the phase before the advance.
    switch (osc.mode) {
    case 0:  // triangle over two cycles
        osc.output = osc.polarity > 0.0f ? 1.0f - 2.0f * osc.phase : 2.0f * osc.phase - 1.0f;
        break;
    case 1:  // square, 95 % of the way to the polarity per frame
        osc.output = osc.output + (osc.polarity - osc.output) * 0.95f;
        break;
    case 2:  // sawtooth over two cycles
        osc.output = osc.polarity > 0.0f ? osc.phase - 1.0f : osc.phase;
        break;
    case 3:  // straight line between two random values per cycle
        osc.output = (1.0f - osc.phase) * osc.randomFrom + osc.phase * osc.randomTo;
        break;
    case 4:  // pulse, smoothed like the square
        osc.output = osc.output + (osc.pulse - osc.output) * 0.95f;
        break;
    case 7:  // falling ramp, unbounded; the rate offset does not enter it
        osc.output = osc.output - osc.rate;
        break;
    default:  // no waveform: the output holds
        break;
    }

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
