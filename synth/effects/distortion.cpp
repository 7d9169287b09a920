#include "synth/effects/distortion.h"

#include <cmath>
#include <cstring>

namespace {

#if !defined(__OPTIMIZE_SIZE__)
#define QUILLET_QUICK_ARCTANGENT 1
#else
#define QUILLET_QUICK_ARCTANGENT 0
#endif

#if QUILLET_QUICK_ARCTANGENT
// The quick path works out f = atan(|x|^a)^b in double with its own
// functions, to within a relative error E of the exact value, and keeps the
// float of f only where every value within E (plus the formula's own error)
// of it rounds to that same float; the formula's float is then the same.
//
// With u = 2^-53 and |ln |x|| <= 104 for every finite float, step by step:
//   L = ln |x|                absolute error <= 3u (|L| + 1)     <= 315u
//   s = a L                   absolute error <= 315u + 104u      <= 419u
//   t = exp(-|s|)             relative error <= 419u + 2.5u      <= 422u
//   atan t (condition <= 1)   relative error <= 422u + 5u        <= 427u
//   z = atan(|x|^a), which is atan t for s <= 0 and pi/2 - atan t beyond
//                             relative error <= 427u + 2u        <= 429u
//   ln z (|ln z| <= 105)      absolute error <= 429u + 318u      <= 747u
//   b ln z                    absolute error <= 747u + 105u      <= 852u
//   f = exp(b ln z)           relative error <= 852u + 2.5u      <  2^-43.2
// The formula's own result (a power, an arc tangent and a power, each within
// an ulp) is within 7u of f. Both together lie well inside the margin of
// 2^-41 that the check below leaves on each side.
constexpr double kMargin = 0x1p-41;

constexpr double kLn2Hi = 0x1.62e42fefa3800p-1;  // 11 low bits clear: e kLn2Hi is exact
constexpr double kLn2Lo = 0x1.ef35793c76730p-45;
constexpr double kInvLn2By64 = 0x1.71547652b82fep+6;
constexpr double kLn2By64Hi = 0x1.62e42fefa0000p-7;  // 17 low bits clear: n kLn2By64Hi is exact
constexpr double kLn2By64Lo = 0x1.cf79abc9e3b3ap-46;
constexpr double kRoundShift = 0x1.8p52;
constexpr double kHalfPi = 0x1.921fb54442d18p+0;

#include "synth/effects/distortion_tables.h"

inline uint64_t bitsOf(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

inline double doubleOf(uint64_t bits) {
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// ln z for a positive normal z: z = 2^e m, m in [1, 2) within 2^-8 of the
// centre c of its table interval; ln m = ln c + ln(1 + r), r = (m - c) / c.
// m - c is exact, r within 2u; the series to r^7 leaves less than 2^-66.
inline double logOf(double z) {
    const uint64_t bits = bitsOf(z);
    const double e = double(int64_t(bits >> 52) - 1023);
    const uint32_t i = uint32_t(bits >> 45) & 127u;
    const double m = doubleOf((bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull);
    const double c = 1.0 + double(2 * i + 1) * 0x1p-8;
    const double r = (m - c) * kLogTable[i].invc;
    const double series =
        r + r * r * (-0.5 + r * (1.0 / 3.0 + r * (-0.25 + r * (0.2 + r * (-1.0 / 6.0 + r * (1.0 / 7.0))))));
    return (e * kLn2Hi + kLogTable[i].logc) + (e * kLn2Lo + series);
}

// exp y for y in [-160, 1]: y = n ln2/64 + r, |r| <= ln2/128 taken exactly
// (n ln2/64 in two parts, the first exact, y minus it exact by Sterbenz);
// exp y = 2^(n div 64) 2^((n mod 64)/64) exp r, the series to r^6 leaving less
// than 2^-64.
inline double expOf(double y) {
    const double n = (y * kInvLn2By64 + kRoundShift) - kRoundShift;
    const int64_t k = int64_t(n);
    const double r = (y - n * kLn2By64Hi) - n * kLn2By64Lo;
    const double series =
        r + r * r * (0.5 + r * (1.0 / 6.0 + r * (1.0 / 24.0 + r * (1.0 / 120.0 + r * (1.0 / 720.0)))));
    const double power = kExpTable[k & 63];
    const double scale = doubleOf(uint64_t((k >> 6) + 1023) << 52);
    return (power + power * series) * scale;
}

// atan t for t in (0, 1]: c = j/16 nearest t, atan t = atan c + atan q with
// q = (t - c) / (1 + t c), |q| <= 1/32 (t - c exact); the series to q^11
// leaves less than 2^-64 relative.
inline double atanOf(double t) {
    const int j = int(t * 16.0 + 0.5);
    const double c = double(j) * 0.0625;
    const double q = (t - c) / (1.0 + t * c);
    const double q2 = q * q;
    const double series =
        q + q * q2 * (-1.0 / 3.0 + q2 * (0.2 + q2 * (-1.0 / 7.0 + q2 * (1.0 / 9.0 + q2 * (-1.0 / 11.0)))));
    return kAtanTable[j] + series;
}
#endif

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
        if (!approximateArcTangentFrame(x, a, b, last)) last = shapeArcTangentFrame(x, a, b);
        lastBits = bits;
        known = true;
        buffer[i] = last;
    }
}

}  // namespace

float shapeArcTangentFrame(float x, double a, double b) {
    const double sign = x >= 0.0f ? 1.0 : -1.0;
    const double shaped = std::pow(std::atan(std::pow(double(std::fabs(x)), a)), b);
    return float(sign * shaped);
}

double approximateArcTangentMagnitude(double m, double a, double b) {
#if QUILLET_QUICK_ARCTANGENT
    const double s = a * logOf(m);
    const double angle = atanOf(expOf(-std::fabs(s)));
    return expOf(b * logOf(s <= 0.0 ? angle : kHalfPi - angle));
#else
    return std::pow(std::atan(std::pow(m, a)), b);
#endif
}

bool approximateArcTangentFrame(float x, double a, double b, float& shaped) {
#if QUILLET_QUICK_ARCTANGENT
    const double m = double(std::fabs(x));
    if (!(m <= 0x1.fffffep127)) return false;  // NaN and infinities
    if (m == 0.0) {                            // both zeros: +0
        shaped = 0.0f;
        return true;
    }
    const double f = approximateArcTangentMagnitude(m, a, b);
    const float low = float(f - f * kMargin);
    if (low != float(f + f * kMargin)) return false;
    shaped = x >= 0.0f ? low : -low;
    return true;
#else
    (void)x;
    (void)a;
    (void)b;
    (void)shaped;
    return false;
#endif
}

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
