#include "synth/effects/delay.h"

#include <cstring>

void resetDelay(Delay& delay) {
    std::memset(delay.line, 0, sizeof delay.line);
    delay.writeIndex = 0;
    delay.delayTime = 0.4f;
    delay.feedback = 0.6f;
    delay.mix = 0.7f;
}
