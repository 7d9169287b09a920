#include "synth/effects/channel_filter.h"

#include <cmath>
#include <cstring>

#include "synth/layer/curves.h"

namespace {

constexpr float kGuard = kDenormalGuard;

// Bounds that keep both sections stable and finite when a controller or the
// song drives cutoff or resonance to 0 (or beyond their range). They lie below
// the smallest non-zero controller setting (1/127 gives w = 0.00547 and
// q = 0.0547), so every regular setting is untouched. Below kMinW the cosine
// rounds so close to 1 that a pole sits on the unit circle; q at or below 0
// gives an infinite or negative alpha.
constexpr double kMinW = 1e-3;
constexpr double kMaxW = 3.0;  // short of pi, where the designs degenerate again
constexpr double kMinQ = 1e-3;
constexpr double kMaxQ = 1e3;

double boundTo(double value, double low, double high) {
    if (!(value >= low)) return low;  // also NaN
    if (value > high) return high;
    return value;
}

struct Coefficients {
    float b0, b1, b2, a1, a2;
};

}  // namespace

void resetChannelFilter(ChannelFilter& filter) {
    std::memset(&filter, 0, sizeof filter);
    filter.cutoff = 0.5f;
    filter.resonance = 0.3f;
}

void processChannelFilter(ChannelFilter& filter, float* out, const float* in, uint32_t frameCount) {
    if (filter.enabled == 0) return;
    // A response outside the four designs passes the block unchanged and
    // leaves the history where it is.
    const FilterResponse response = responseOf(filter);
    if (response != FilterResponse::LowPass && response != FilterResponse::HighPass &&
        response != FilterResponse::BandPass && response != FilterResponse::Notch) {
        if (out != in) std::memmove(out, in, frameCount * sizeof(float));
        return;
    }

    // Coefficients, once per block.
    const float w = float(boundTo(exponentCurve(filter.cutoff), kMinW, kMaxW));
    const float q = float(boundTo(exponentCurve(filter.resonance) * 10.0, kMinQ, kMaxQ));
    const float s = float(std::sin(double(w)));
    const float c = float(std::cos(double(w)));
    const float alpha = s / (2.0f * q);
    const float a0 = 1.0f / (1.0f + alpha);
    Coefficients k;
    k.a1 = -2.0f * c * a0;
    k.a2 = (1.0f - alpha) * a0;
    switch (response) {
    case FilterResponse::LowPass:
        k.b0 = (1.0f - c) / 2.0f * a0;
        k.b1 = (1.0f - c) * a0;
        k.b2 = (1.0f - c) / 2.0f * a0;
        break;
    case FilterResponse::HighPass:
        k.b0 = (1.0f + c) / 2.0f * a0;
        k.b1 = -(1.0f + c) * a0;
        k.b2 = (1.0f + c) / 2.0f * a0;
        break;
    case FilterResponse::BandPass:  // 0 dB peak
        k.b0 = alpha * a0;
        k.b1 = 0.0f;
        k.b2 = -alpha * a0;
        break;
    default:  // FilterResponse::Notch
        k.b0 = a0;
        k.b1 = -2.0f * c * a0;
        k.b2 = a0;
        break;
    }

    BiquadHistory h1 = filter.stage1;
    BiquadHistory h2 = filter.stage2;
    for (uint32_t i = 0; i < frameCount; ++i) {
        const float x = in[i] + kGuard;
        const float y = k.b0 * x + k.b1 * h1.x1 + k.b2 * h1.x2 - k.a1 * h1.y1 - k.a2 * h1.y2 + kGuard;
        h1.x2 = h1.x1;
        h1.x1 = x;
        h1.y2 = h1.y1;
        h1.y1 = y;
        const float z = k.b0 * y + k.b1 * h2.x1 + k.b2 * h2.x2 - k.a1 * h2.y1 - k.a2 * h2.y2 + kGuard;
        h2.x2 = h2.x1;
        h2.x1 = y;
        h2.y2 = h2.y1;
        h2.y1 = z;
        out[i] = z;
    }
    filter.stage1 = h1;
    filter.stage2 = h2;
}
