#include "synth/effects/chorus.h"

#include <cstring>

void resetChorus(Chorus& chorus) {
    std::memset(chorus.line, 0, sizeof chorus.line);
    chorus.delayHigh = 0.5f;
    chorus.delayLow = 0.3f;
    chorus.mix = 0.5f;
    chorus.cursor = 0;
    resetOscillator(chorus.lfo);
    chorus.lfo.rate = 4.5351476e-6f;  // 0.2 / 44100
}
