/*
 * Refills a string's whole loop with noise, keeping its periods, damping and last output.
 */
#include "synth/layer/plucked_string.h"

#include <cstring>

static_assert(kStringTableSize == kNoiseTableSize, "a string is excited by the whole noise table");

void restartString(PluckedString& string, const NoiseTable& noise) {
    std::memcpy(string.table, noise.values, sizeof string.table);
    // A step advances first, so loops of two or more entries begin updating at entry 1.
    string.position = 0;
}
