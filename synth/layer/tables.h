#pragma once
// The synthesizer's tables: note frequencies, shared by every instance and
// written once, and the string excitation noise, which each Synth builds
// from its own random generator.
#include <cstdint>

#include "synth/layer/random.h"

constexpr int kPitchTableSize = 128;
constexpr int kNoiseTableSize = 2048;

// Note i's frequency in Hz: 8.1758 x 1.0594631^i by repeated multiplication,
// the running product in double and only the entry rounded.
constexpr float notePitch(int i) {
    double x = double(8.1758f);
    for (int k = 0; k < i; ++k) x = x * double(1.0594631f);
    return float(x);
}

// The 128 note frequencies, shared by every Synth in the process.
struct PitchTable {
    float values[kPitchTableSize];
    float operator[](int i) const { return values[i]; }

    static PitchTable prepared;  // written by preparePitchTable alone, once
};

// Builds the pitch table unless it is built: the first reset of a Layer in
// the process does (resetSamplePlayer), on whichever thread, and a reset on
// another thread meanwhile waits for it. Never written after.
void preparePitchTable();
// The table; read only after a reset on this thread, or on the thread that
// handed this one its Synth, has prepared it.
inline const PitchTable& pitchTable() { return PitchTable::prepared; }

// 2048 noise values in [-1, 1] that excite every PluckedString of a Synth.
struct NoiseTable {
    float values[kNoiseTableSize];
};

// Fills the table with 2048 draws from `random`.
void buildNoiseTable(NoiseTable& table, RandomGenerator& random);
