#pragma once
// The synthesizer's tables: note frequencies, shared by every instance and
// written once, and the string excitation noise, which each Synth builds
// from its own random generator.
#include <cstdint>

#include "synth/layer/random.h"

constexpr int kPitchTableSize = 128;
constexpr int kNoiseTableSize = 2048;

// 128 note frequencies in Hz, 8.1758 x 1.0594631^i by repeated
// multiplication, shared by every Synth in the process.
struct PitchTable {
    float values[kPitchTableSize];
    float operator[](int i) const { return values[i]; }
};

// Builds the pitch table unless it is built: the first reset of a Layer in
// the process does (resetSamplePlayer), on whichever thread, and a reset on
// another thread meanwhile waits for it. Never written after.
void preparePitchTable();
// The table; read only after a reset on this thread, or on the thread that
// handed this one its Synth, has prepared it.
const PitchTable& pitchTable();

// 2048 noise values in [-1, 1] that excite every PluckedString of a Synth.
struct NoiseTable {
    float values[kNoiseTableSize];
};

// Fills the table with 2048 draws from `random`.
void buildNoiseTable(NoiseTable& table, RandomGenerator& random);
