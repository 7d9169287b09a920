#include "synth/effects/distortion.h"

#include <cmath>
#include <cstring>

#include "synth/layer/lanes.h"

namespace {

#if (defined(__GNUC__) || defined(__clang__)) && !defined(__OPTIMIZE_SIZE__)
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
// (each function's own error counts its rounding and its series' remainder)
//   L = ln |x|                absolute error <= 3u (|L| + 1) + 6u   <= 321u
//   s = a L                   absolute error <= 321u + 104u         <= 425u
//   t = exp(-|s|)             relative error <= 425u + 3u           <= 428u
//   atan t (condition <= 1)   relative error <= 428u + 6u           <= 434u
//   z = atan(|x|^a), which is atan t for s <= 0 and pi/2 - atan t beyond
//                             relative error <= 434u + 2u           <= 436u
//   ln z (|ln z| <= 105)      absolute error <= 436u + 318u + 6u    <= 760u
//   b ln z                    absolute error <= 760u + 105u         <= 865u
//   f = exp(b ln z)           relative error <= 865u + 3u           <  2^-43.2
// The formula's own result (a power, an arc tangent and a power, each within
// an ulp) is within 7u of the exact value. Both together lie well inside the
// margin of 2^-41 that the check below leaves on each side, the rounding of
// f plus or minus the margin included.
constexpr double kMargin = 0x1p-41;

constexpr double kLn2Hi = 0x1.62e42fefa3800p-1;  // 11 low bits clear: e kLn2Hi is exact
constexpr double kLn2Lo = 0x1.ef35793c76730p-45;
constexpr double kInvLn2By64 = 0x1.71547652b82fep+6;
constexpr double kLn2By64Hi = 0x1.62e42fefa0000p-7;  // 17 low bits clear: n kLn2By64Hi is exact
constexpr double kLn2By64Lo = 0x1.cf79abc9e3b3ap-46;
constexpr double kRoundShift = 0x1.8p52;
constexpr double kHalfPi = 0x1.921fb54442d18p+0;

#include "synth/effects/distortion_tables.h"

// Several frames at a time in the lanes of a vector, every lane through the
// same IEEE operations in the same order; the arithmetic operators act on
// each lane, a plain double on all. The compiler splits the vector into SSE2
// registers (AVX2 ones on that path), so that the chains of operations of
// sixteen frames interleave.
// (The vectors never cross a call: see QUILLET_LANES_INLINE.)
#pragma GCC diagnostic ignored "-Wpsabi"
constexpr int kLanes = 16;
constexpr uint32_t kBatch = 64;     // frames gathered before their magnitudes are worked out, whole vectors
constexpr uint32_t kFewFrames = 6;  // fewer distinct frames in a batch take the formula
typedef LaneTypes<kLanes>::D Doubles;
typedef LaneTypes<kLanes>::B DoubleBits;

// ln z for a positive normal z: z = 2^e m, m in [1, 2) within 2^-8 of the
// centre c of its table interval; ln m = ln c + ln(1 + r), r = (m - c) / c.
// m - c is exact, r within 2u; the series to r^5 leaves less than 2^-50.5.
QUILLET_LANES_INLINE Doubles logOf(Doubles z) {
    const DoubleBits bits = DoubleBits(z);
    // e in double, exactly: 2^52 + the biased exponent, less 2^52 + 1023.
    const Doubles e = Doubles((bits >> 52) | 0x4330000000000000ull) - (0x1p52 + 1023.0);
    const DoubleBits index = (bits >> 45) & 127u;
    Doubles invc, logc;
    for (int lane = 0; lane < kLanes; ++lane) {
        invc[lane] = kLogTable[index[lane]].invc;
        logc[lane] = kLogTable[index[lane]].logc;
    }
    const Doubles m = Doubles((bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull);
    // c = 1 + (2i + 1)/256: the index bits of m and the bit of 1/256.
    const Doubles c = Doubles((bits & 0x000fe00000000000ull) | 0x3ff0100000000000ull);
    const Doubles r = (m - c) * invc;
    const Doubles series = r + r * r * (-0.5 + r * (1.0 / 3.0 + r * (-0.25 + r * 0.2)));
    return (e * kLn2Hi + logc) + (e * kLn2Lo + series);
}

// exp y for y in [-160, 1]: y = n ln2/64 + r, |r| <= ln2/128 taken exactly
// (n ln2/64 in two parts, the first exact, y minus it exact by Sterbenz);
// exp y = 2^(n div 64) 2^((n mod 64)/64) exp r, the series to r^5 leaving less
// than 2^-54.5.
QUILLET_LANES_INLINE Doubles expOf(Doubles y) {
    // n rounded to an integer in the low bits of shifted.
    const Doubles shifted = y * kInvLn2By64 + kRoundShift;
    const Doubles n = shifted - kRoundShift;
    const Doubles r = (y - n * kLn2By64Hi) - n * kLn2By64Lo;
    const Doubles series = r + r * r * (0.5 + r * (1.0 / 6.0 + r * (1.0 / 24.0 + r * (1.0 / 120.0))));
    const DoubleBits k = DoubleBits(shifted);
    Doubles power;
    for (int lane = 0; lane < kLanes; ++lane) power[lane] = kExpTable[k[lane] & 63u];
    // 2^(n div 64): the bits of n above the low six, shifted into the
    // exponent field, plus the bias.
    const Doubles scale = Doubles(((k << 46) & 0xfff0000000000000ull) + (1023ull << 52));
    return (power + power * series) * scale;
}

// atan t for t in (0, 1]: c = j/16 nearest t, atan t = atan c + atan q with
// q = (t - c) / (1 + t c), |q| <= 1/32 (t - c exact); the series to q^9
// leaves less than 2^-53.5 relative.
QUILLET_LANES_INLINE Doubles atanOf(Doubles t) {
    const LaneTypes<kLanes>::I j = __builtin_convertvector(t * 16.0 + 0.5, LaneTypes<kLanes>::I);
    const Doubles c = __builtin_convertvector(j, Doubles) * 0.0625;
    const Doubles q = (t - c) / (1.0 + t * c);
    const Doubles q2 = q * q;
    const Doubles series = q + q * q2 * (-1.0 / 3.0 + q2 * (0.2 + q2 * (-1.0 / 7.0 + q2 * (1.0 / 9.0))));
    Doubles base;
    for (int lane = 0; lane < kLanes; ++lane) base[lane] = kAtanTable[j[lane]];
    return base + series;
}

// atan(m^a)^b for positive finite m.
QUILLET_LANES_INLINE Doubles quickMagnitudes(Doubles m, double a, double b) {
    const Doubles s = a * logOf(m);
    const Doubles angle = atanOf(expOf(-Doubles(DoubleBits(s) & 0x7fffffffffffffffull)));
    const DoubleBits below = DoubleBits(s <= 0.0);
    return expOf(b * logOf(Doubles((below & DoubleBits(angle)) | (~below & DoubleBits(kHalfPi - angle)))));
}

// The magnitudes of the frames buffer[starts[k]] for k below count, rounded
// up to whole vectors (starts holds that many), zeros, NaN and infinities
// taken as 1.
QUILLET_LANES_INLINE void findMagnitudesOf(const float* buffer, const uint32_t* starts, uint32_t count, double a,
                                           double b, double* magnitudes) {
    for (uint32_t k = 0; k < count; k += kLanes) {
        Doubles m;
        for (int lane = 0; lane < kLanes; ++lane) m[lane] = double(std::fabs(buffer[starts[k + lane]]));
        const DoubleBits finite = DoubleBits(m > 0.0 && m <= 0x1.fffffep127);
        const Doubles sound = Doubles((finite & DoubleBits(m)) | (~finite & DoubleBits(Doubles{} + 1.0)));
        const Doubles magnitude = quickMagnitudes(sound, a, b);
        for (int lane = 0; lane < kLanes; ++lane) magnitudes[k + lane] = magnitude[lane];
    }
}

void findMagnitudesPortable(const float* buffer, const uint32_t* starts, uint32_t count, double a, double b,
                            double* magnitudes) {
    findMagnitudesOf(buffer, starts, count, a, b, magnitudes);
}

#if QUILLET_HAS_AVX2_PATH
// The same operations in AVX2 registers, one vector a register.
__attribute__((target("avx2"))) void findMagnitudesAvx2(const float* buffer, const uint32_t* starts, uint32_t count,
                                                        double a, double b, double* magnitudes) {
    findMagnitudesOf(buffer, starts, count, a, b, magnitudes);
}
#endif

// On the lane path the Layers take.
void findMagnitudes(const float* buffer, const uint32_t* starts, uint32_t count, double a, double b,
                    double* magnitudes) {
#if QUILLET_HAS_AVX2_PATH
    if (selectedLanePath() == LanePath::Avx2) {
        findMagnitudesAvx2(buffer, starts, count, a, b, magnitudes);
        return;
    }
#endif
    findMagnitudesPortable(buffer, starts, count, a, b, magnitudes);
}

// The float of frame x from its quick magnitude f, if every value within the
// margin of f rounds to it; +0 for both zeros; never for NaN and infinities.
inline bool settleFrame(float x, double f, float& shaped) {
    const float m = std::fabs(x);
    if (m == 0.0f) {
        shaped = 0.0f;
        return true;
    }
    if (!(m <= 0x1.fffffep127f)) return false;
    const float low = float(f - f * kMargin);
    if (low != float(f + f * kMargin)) return false;
    shaped = x >= 0.0f ? low : -low;
    return true;
}

// The frames of a block that differ from the frame before them are gathered
// in batches, their magnitudes worked out in one loop without branches (the
// frames overlap in the processor), and then settled one by one; zeros, NaN
// and infinities go through that loop as 1 and are settled apart.
void shapeArcTangentQuick(float* buffer, uint32_t frameCount, double a, double b) {
    uint32_t starts[kBatch + kLanes];
    double magnitudes[kBatch + kLanes];
    uint32_t lastBits = 0;
    bool known = false;
    float last = 0.0f;
    uint32_t i = 0;
    while (i < frameCount) {
        uint32_t count = 0;
        for (; i < frameCount; ++i) {
            uint32_t bits;
            std::memcpy(&bits, &buffer[i], sizeof bits);
            if (known && bits == lastBits) continue;  // one more of the run before
            if (count == kBatch) break;
            starts[count++] = i;
            lastBits = bits;
            known = true;
        }
        // A few frames (silence, a held level) cost less by the formula than
        // a whole vector.
        const bool few = count < kFewFrames;
        if (!few) {
            for (uint32_t k = count; k % kLanes != 0; ++k) starts[k] = starts[count - 1];  // the last frame again
            findMagnitudes(buffer, starts, count, a, b, magnitudes);
        }
        for (uint32_t k = 0; k < count; ++k) {
            const float x = buffer[starts[k]];
            if (few || !settleFrame(x, magnitudes[k], last)) last = shapeArcTangentFrame(x, a, b);
            const uint32_t end = k + 1 < count ? starts[k + 1] : i;
            for (uint32_t j = starts[k]; j < end; ++j) buffer[j] = last;
        }
    }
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
#if QUILLET_QUICK_ARCTANGENT
    shapeArcTangentQuick(buffer, frameCount, a, b);
#else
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
        last = shapeArcTangentFrame(x, a, b);
        lastBits = bits;
        known = true;
        buffer[i] = last;
    }
#endif
}

}  // namespace

float shapeArcTangentFrame(float x, double a, double b) {
    const double sign = x >= 0.0f ? 1.0 : -1.0;
    const double shaped = std::pow(std::atan(std::pow(double(std::fabs(x)), a)), b);
    return float(sign * shaped);
}

double approximateArcTangentMagnitude(float x, double a, double b) {
#if QUILLET_QUICK_ARCTANGENT
    const uint32_t starts[kLanes] = {};
    double magnitudes[kLanes];
    findMagnitudes(&x, starts, 1, a, b, magnitudes);
    return magnitudes[0];
#else
    return std::pow(std::atan(std::pow(double(std::fabs(x)), a)), b);
#endif
}

uint32_t approximateArcTangentFrames(const float* input, uint32_t frameCount, double a, double b, float* shaped,
                                     bool* taken) {
    uint32_t takenCount = 0;
#if QUILLET_QUICK_ARCTANGENT
    uint32_t starts[kBatch + kLanes];
    double magnitudes[kBatch + kLanes];
    for (uint32_t from = 0; from < frameCount; from += kBatch) {
        const uint32_t count = frameCount - from < kBatch ? frameCount - from : kBatch;
        for (uint32_t k = 0; k < count; ++k) starts[k] = k;
        for (uint32_t k = count; k % kLanes != 0; ++k) starts[k] = count - 1;
        findMagnitudes(input + from, starts, count, a, b, magnitudes);
        for (uint32_t k = 0; k < count; ++k) {
            taken[from + k] = settleFrame(input[from + k], magnitudes[k], shaped[from + k]);
            takenCount += taken[from + k] ? 1 : 0;
        }
    }
#else
    (void)input;
    (void)a;
    (void)b;
    (void)shaped;
    for (uint32_t i = 0; i < frameCount; ++i) taken[i] = false;
#endif
    return takenCount;
}

bool approximateArcTangentFrame(float x, double a, double b, float& shaped) {
    bool taken;
    approximateArcTangentFrames(&x, 1, a, b, &shaped, &taken);
    return taken;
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
