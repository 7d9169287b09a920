#pragma once
// A waveshaper of four curves. Last effect of a Channel's chain.
#include <cstdint>

// The shaping curve; any other code leaves the block unchanged.
enum class DistortionCurve : int32_t { Arctangent = 0, Rational = 1, SoftKnee = 2, Cubic = 3 };

struct Distortion {
    int32_t mode;  // a DistortionCurve code; read through curveOf
    float amount;
    int32_t enabled;
};

// The stored curve code, as the waveshaper reads it. The record keeps the
// code the song stores, whatever its value.
inline DistortionCurve curveOf(const Distortion& distortion) { return DistortionCurve(distortion.mode); }

void resetDistortion(Distortion& distortion);
void processDistortion(Distortion& distortion, float* buffer, uint32_t frameCount);
