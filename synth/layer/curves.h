#pragma once
// What the synthesizer's units share: the guard against denormal numbers and
// the curve through which exponent-style parameters enter.
#include <cmath>

// Added at fixed points of recursive filters and of the Layer's amplitude so
// that decaying values never become denormal.
constexpr float kDenormalGuard = 1e-20f;

// An exponent-style parameter x enters as 2^x - 1, in double.
inline double exponentCurve(float x) { return std::pow(2.0, double(x)) - 1.0; }
