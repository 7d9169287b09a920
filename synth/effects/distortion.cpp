#include "synth/effects/distortion.h"

#include <cmath>
#include <cstring>

namespace {

// Curve 0: sgn x times atan(|x|^amount)^(1 - amount), in double, two powers
// and an arc tangent per frame. At the ends of the range one power has the
// exponent 0, which gives exactly 1 whatever its base (NaN included): at
// amount 0 every frame takes the same magnitude, at amount 1 the magnitude is
// 1. In between a frame that has the bits of the frame before it (silence, a
// held level) takes the value of the frame before.
void shapeArcTangent(float* buffer, uint32_t frameCount, float amount) {
    const double a = double(amount);
    const double b = double(1.0f - amount);
    if (amount == 0.0f || amount == 1.0f) {
        const double magnitude = amount == 0.0f ? std::pow(std::atan(1.0), b) : 1.0;
        const float positive = float(magnitude);
        const float negative = float(-1.0 * magnitude);
        for (uint32_t i = 0; i < frameCount; ++i) buffer[i] = buffer[i] >= 0.0f ? positive : negative;
        return;
    }
    uint32_t lastBits = 0;
    float last = 0.0f;
    bool known = false;
    for (uint32_t i = 0; i < frameCount; ++i) {
        const float x = buffer[i];
        uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        if (known && bits == lastBits) {
            buffer[i] = last;
            continue;
        }
        const double sign = x >= 0.0f ? 1.0 : -1.0;
        const double shaped = std::pow(std::atan(std::pow(double(std::fabs(x)), a)), b);
        last = float(sign * shaped);
        lastBits = bits;
        known = true;
        buffer[i] = last;
    }
}

}  // namespace

void resetDistortion(Distortion& distortion) {
    distortion.mode = int32_t(DistortionCurve::Arctangent);
    distortion.amount = 0.9f;
}

void processDistortion(Distortion& distortion, float* buffer, uint32_t frameCount) {
    if (distortion.enabled == 0) return;

    // An amount outside 0..1 is taken as the nearer bound (NaN as 0): beyond
    // it the arctangent curve maps silence to infinity and the rational one
    // can divide by zero.
    float amount = distortion.amount;
    if (!(amount >= 0.0f)) amount = 0.0f;
    if (amount > 1.0f) amount = 1.0f;
    const float hardLevel = (amount + 1.0f) * 0.5f;
    const float k = 1.0f / (1.0f - amount);

    switch (curveOf(distortion)) {
    case DistortionCurve::Arctangent: shapeArcTangent(buffer, frameCount, amount); break;
    case DistortionCurve::Rational:
        for (uint32_t i = 0; i < frameCount; ++i) {
            const float x = buffer[i];
            const float m = std::fabs(x);
            buffer[i] = x * (m + amount) / (x * x + (amount - 1.0f) * m + 1.0f);
        }
        break;
    case DistortionCurve::SoftKnee:  // shapes the positive side only
        for (uint32_t i = 0; i < frameCount; ++i) {
            const float x = buffer[i];
            if (x > amount && x <= 1.0f) {
                const float d = x - amount;
                const float dk = d * k;
                buffer[i] = amount + d / (1.0f + dk * dk);
            } else if (x > 1.0f) {
                buffer[i] = hardLevel;
            }
        }
        break;
    case DistortionCurve::Cubic:  // not clamped: beyond 1 in magnitude the curve folds back
        for (uint32_t i = 0; i < frameCount; ++i) {
            const float x = buffer[i];
            buffer[i] = 1.5f * x - 0.5f * x * x * x;
        }
        break;
    default: break;
    }
}
