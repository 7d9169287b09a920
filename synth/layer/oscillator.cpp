/*
 * Clears an oscillator entirely, or just rewinds its cycle.
 */
#include "synth/layer/oscillator.h"

#include <cstring>

void resetOscillator(Oscillator& osc) {
    std::memset(&osc, 0, sizeof osc);
    // Wraps only negate polarity, so zero would stick.
    osc.polarity = 1.0f;
}

void restartOscillator(Oscillator& osc) {
    osc.polarity = 1.0f;
    osc.phase = 0.0f;
    osc.output = 0.0f;
}
