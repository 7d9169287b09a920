#include "synth/effects/distortion.h"

#include <cmath>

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
    case DistortionCurve::Arctangent:
        for (uint32_t i = 0; i < frameCount; ++i) {
            const float x = buffer[i];
            const double sign = x >= 0.0f ? 1.0 : -1.0;
            const double shaped =
                std::pow(std::atan(std::pow(double(std::fabs(x)), double(amount))), double(1.0f - amount));
            buffer[i] = float(sign * shaped);
        }
        break;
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
