#pragma once
// A plucked string: a noise burst circulating through a delay loop of the
// note's period, neighbours averaged with a random weight.
#include <cstdint>

#include "synth/layer/random.h"
#include "synth/layer/tables.h"

constexpr int kStringTableSize = 2048;

struct PluckedString {
    float output;
    uint32_t position;   // index of the entry updated by the last step
    float targetPeriod;  // loop length set by the Layer at every block
    float period;        // loop length in use
    float damping;       // bound of the random averaging weight
    float table[kStringTableSize];
};

// Refills the loop from the noise table and starts it at entry 0.
void restartString(PluckedString& string);

// Loop length in use: the period truncated, confined to the table. Periods
// longer than the table (notes below about 21.5 Hz) use the whole table.
inline uint32_t stringLoopLength(float period) {
    if (period >= float(kStringTableSize)) return kStringTableSize;
    if (period > 0.0f) return uint32_t(period);
    return 0;  // also NaN
}

// One frame into `output`; damps the entry it passes. One random draw.
inline void stepString(PluckedString& string) {
    const uint32_t n = stringLoopLength(string.period);
    string.position = string.position + 1;
    if (string.position >= n) string.position = 0;
    uint32_t next = string.position + 1;
    if (next >= n) next = 0;
    const float r = randomRange(string.damping, 1.0f - string.damping);
    string.output = string.table[next];
    string.table[string.position] = (1.0f - r) * string.table[next] + r * string.table[string.position];
    // The loop length follows the Layer's setting one step late.
    string.period = string.targetPeriod;
}
