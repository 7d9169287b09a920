#pragma once
// Shared tables of the synthesizer: note frequencies and the string excitation
// noise.
#include <cstdint>

constexpr int kPitchTableSize = 128;
constexpr int kNoiseTableSize = 2048;

// 128 note frequencies in Hz, 8.1758 x 1.0594631^i by repeated multiplication.
extern float pitchTable[kPitchTableSize];
// 2048 noise values in [-1, 1] that excite every PluckedString.
extern float noiseTable[kNoiseTableSize];

void buildPitchTable();
// Draws 2048 values from the random generator (synth/layer/random.h).
void buildNoiseTable();
