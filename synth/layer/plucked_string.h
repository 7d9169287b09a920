#pragma once
// A plucked string: a noise burst circulating through a delay loop of the
// note's period, neighbours averaged with a random weight.
#include <cstdint>

constexpr int kStringTableSize = 2048;

struct PluckedString {
    float output;
    uint32_t position;    // index of the entry updated by the last step
    float targetPeriod;   // loop length set by the Layer at every block
    float period;         // loop length in use
    float damping;        // bound of the random averaging weight
    float table[kStringTableSize];
};

void restartString(PluckedString& string);
void stepString(PluckedString& string);
