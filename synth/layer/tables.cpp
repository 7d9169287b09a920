/*
 * Fills the shared tables; the noise build takes one random draw per entry, so running it shifts
 * all later draws.
 */
#include "synth/layer/tables.h"

#include "synth/layer/random.h"

float pitchTable[kPitchTableSize];
float noiseTable[kNoiseTableSize];

void buildPitchTable() {
    // The running product stays in double; only the entries are rounded.
    double x = double(8.1758f);
    const double ratio = double(1.0594631f);
    for (int i = 0; i < kPitchTableSize; ++i) {
        pitchTable[i] = float(x);
        x = x * ratio;
    }
}

void buildNoiseTable() {
    for (int i = 0; i < kNoiseTableSize; ++i) {
        // The gain of 10 leaves only values within 0.1 of zero unclipped: about nine entries in
        // ten end at exactly -1 or 1.
        float v = randomRange(-1.0f, 1.0f) * 10.0f;
        if (v < -1.0f) v = -1.0f;
        if (v > 1.0f) v = 1.0f;
        noiseTable[i] = v;
    }
}
