#include "synth/layer/plucked_string.h"

#include <cstring>

#include "synth/layer/tables.h"

static_assert(kStringTableSize == kNoiseTableSize, "a string is excited by the whole noise table");

void restartString(PluckedString& string) {
    std::memcpy(string.table, noiseTable, sizeof string.table);
    string.position = 0;
}

// Loop length in use: the period truncated, confined to the table. Periods
// longer than the table (notes below about 21.5 Hz) use the whole table.
static uint32_t stringLoopLength(float period) {
    if (period >= float(kStringTableSize)) return kStringTableSize;
    if (period > 0.0f) return uint32_t(period);
    return 0;  // also NaN
}

void stepString(PluckedString& string) {
    const uint32_t n = stringLoopLength(string.period);
    string.position = string.position + 1;
    if (string.position >= n) string.position = 0;
    uint32_t next = string.position + 1;
    if (next >= n) next = 0;
    const float r = randomRange(string.damping, 1.0f - string.damping);
    string.output = string.table[next];
    string.table[string.position] =
        (1.0f - r) * string.table[next] + r * string.table[string.position];
    string.period = string.targetPeriod;
}
