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

// Curve 0 of one frame x by its formula, with a = amount and b = 1 - amount
// in double (0 < amount < 1): sgn x times atan(|x|^a)^b, libm's two powers and
// arc tangent, rounded to float. The curve's value whenever the quick path
// below cannot tell it.
float shapeArcTangentFrame(float x, double a, double b);

// The same frame through the quick path: its own logarithm, exponential and
// arc tangent. True with the formula's float in shaped, or false, shaped
// untouched, where the frame lies too near the middle between two floats to
// tell which one the formula rounds to (about one frame in 60000), for NaN
// and infinities, and always where the quick path is not built (in builds
// for size).
bool approximateArcTangentFrame(float x, double a, double b, float& shaped);
// The same for frameCount frames: taken[i] tells whether shaped[i] holds frame
// i's float; gives the number taken.
uint32_t approximateArcTangentFrames(const float* input, uint32_t frameCount, double a, double b, float* shaped,
                                     bool* taken);

// The quick path's atan(|x|^a)^b for a finite x other than 0, in double, on
// the lane path the Layers take (see LanePath): within a relative 2^-43 of
// the exact value (in builds for size, the formula's).
double approximateArcTangentMagnitude(float x, double a, double b);
