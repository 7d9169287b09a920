#pragma once
// The periodic and random signal unit: sound oscillator, LFO and chorus sweep.
#include <cstdint>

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
void stepOscillator(Oscillator& osc);
