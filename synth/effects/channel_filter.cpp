#include "synth/effects/channel_filter.h"

#include <cmath>
#include <cstring>

#include "synth/layer/curves.h"
#include "synth/layer/lanes.h"

namespace {

constexpr float kGuard = kDenormalGuard;

// The settings where the designs degenerate, and only those, are replaced: a
// cutoff of 0 or below or NaN (w <= 0: s is 0 or negative); a resonance of 0
// or below or NaN (q <= 0: alpha is infinite or negative); and the positive
// values so small that the rounded coefficients are those of the degenerate
// designs themselves. For w, that is a1 = -2 with a2 = 1, both poles at 1, a
// recursion without damping: the cosine rounds to 1 and alpha vanishes
// beside 1 (w up to 6e-7 at q = 10, a cutoff up to about 8.6e-7). For q, an
// alpha that overflows or puts a2 at -1 or below, a pole on the unit circle
// (q up to 2.5e-8 at w = 1, a resonance up to about 3.6e-9). Such a w
// becomes kMinW and such a q kMinQ, both below the smallest non-zero
// controller setting (1/127 gives w = 0.00547 and q = 0.0547). Every other
// setting, however small, is designed as written.
constexpr double kMinW = 1e-3;
constexpr double kMaxW = 3.0;  // short of pi, where the designs degenerate again
constexpr double kMinQ = 1e-3;
constexpr double kMaxQ = 1e3;

double boundAbove(double value, double high) { return value > high ? high : value; }

struct Coefficients {
    float b0, b1, b2, a1, a2;
};

}  // namespace

namespace {

bool designsRun(const ChannelFilter& filter) {
    const FilterResponse response = responseOf(filter);
    return filter.enabled != 0 && (response == FilterResponse::LowPass || response == FilterResponse::HighPass ||
                                   response == FilterResponse::BandPass || response == FilterResponse::Notch);
}

// The common part of the design: alpha, a0 and the feedback coefficients.
struct Feedback {
    float s, c, alpha, a0, a1, a2;
};

Feedback designFeedback(float w, float q) {
    Feedback f;
    f.s = float(std::sin(double(w)));
    f.c = float(std::cos(double(w)));
    f.alpha = f.s / (2.0f * q);
    f.a0 = 1.0f / (1.0f + f.alpha);
    f.a1 = -2.0f * f.c * f.a0;
    f.a2 = (1.0f - f.alpha) * f.a0;
    return f;
}

bool alphaOverflows(const Feedback& f) { return !std::isfinite(f.alpha) || f.a2 <= -1.0f; }
bool dampingVanishes(const Feedback& f) { return f.a1 == -2.0f && f.a2 == 1.0f; }

// Both sections' coefficients, once per block, for a filter that runs.
Coefficients setupCoefficients(const ChannelFilter& filter) {
    const FilterResponse response = responseOf(filter);
    float w = float(boundAbove(exponentCurve(filter.cutoff), kMaxW));
    float q = float(boundAbove(exponentCurve(filter.resonance) * 10.0, kMaxQ));
    if (!(w > 0.0f)) w = float(kMinW);
    if (!(q > 0.0f)) q = float(kMinQ);
    // At most three rounds: each bound is set once (a w raised to kMinW can
    // make alpha overflow at a tiny q).
    Feedback f;
    for (;;) {
        f = designFeedback(w, q);
        if (alphaOverflows(f) && q != float(kMinQ)) {
            q = float(kMinQ);
        } else if (dampingVanishes(f) && w != float(kMinW)) {
            w = float(kMinW);
        } else {
            break;
        }
    }
    const float c = f.c;
    const float alpha = f.alpha;
    const float a0 = f.a0;
    Coefficients k;
    k.a1 = f.a1;
    k.a2 = f.a2;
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
    return k;
}

// The frames of both sections, on one float or on a vector of floats, one
// filter per lane: each lane does what the one filter does, operation for
// operation. (A vector's `*`, `+` and `-` work lane by lane, with the same
// rounding.)
template <class V>
struct Sections {
    V b0, b1, b2, a1, a2;
    V x1, x2, y1, y2;  // first section
    V u1, u2, z1, z2;  // second section

    // One frame: the input in `value` becomes the output.
    QUILLET_LANES_INLINE void step(V& value) {
        const V x = value + kGuard;
        const V y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2 + kGuard;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        const V z = b0 * y + b1 * u1 + b2 * u2 - a1 * z1 - a2 * z2 + kGuard;
        u2 = u1;
        u1 = y;
        z2 = z1;
        z1 = z;
        value = z;
    }
};

void filterOne(ChannelFilter& filter, float* out, const float* in, uint32_t frameCount) {
    const Coefficients k = setupCoefficients(filter);
    Sections<float> f{k.b0,
                      k.b1,
                      k.b2,
                      k.a1,
                      k.a2,
                      filter.stage1.x1,
                      filter.stage1.x2,
                      filter.stage1.y1,
                      filter.stage1.y2,
                      filter.stage2.x1,
                      filter.stage2.x2,
                      filter.stage2.y1,
                      filter.stage2.y2};
    for (uint32_t i = 0; i < frameCount; ++i) {
        float value = in[i];
        f.step(value);
        out[i] = value;
    }
    filter.stage1 = BiquadHistory{f.x1, f.x2, f.y1, f.y2};
    filter.stage2 = BiquadHistory{f.u1, f.u2, f.z1, f.z2};
}

#if !QUILLET_COMPACT_LAYER
// W filters (count of them; the lanes beyond run on zeros and are dropped),
// their blocks turned into rows of W lanes and back.
template <class V, int W = int(sizeof(V) / sizeof(float))>
QUILLET_LANES_INLINE void filterGroup(ChannelFilter* const* filters, float* const* buffers, int count,
                                      uint32_t frameCount) {
    alignas(32) float rows[kBlockFrames][W];
    alignas(32) float lane[13][W] = {};
    if (count < W) std::memset(rows, 0, frameCount * sizeof rows[0]);
    for (int f = 0; f < count; ++f) {
        const Coefficients k = setupCoefficients(*filters[f]);
        const BiquadHistory& h1 = filters[f]->stage1;
        const BiquadHistory& h2 = filters[f]->stage2;
        const float values[13] = {k.b0, k.b1, k.b2, k.a1, k.a2, h1.x1, h1.x2, h1.y1, h1.y2, h2.x1, h2.x2, h2.y1, h2.y2};
        for (int v = 0; v < 13; ++v) lane[v][f] = values[v];
        for (uint32_t i = 0; i < frameCount; ++i) rows[i][f] = buffers[f][i];
    }
    V load[13];
    std::memcpy(load, lane, sizeof load);
    Sections<V> s{load[0], load[1], load[2], load[3],  load[4],  load[5], load[6],
                  load[7], load[8], load[9], load[10], load[11], load[12]};
    for (uint32_t i = 0; i < frameCount; ++i) {
        V value;
        std::memcpy(&value, rows[i], sizeof value);
        s.step(value);
        std::memcpy(rows[i], &value, sizeof value);
    }
    for (int f = 0; f < count; ++f) {
        filters[f]->stage1 = BiquadHistory{s.x1[f], s.x2[f], s.y1[f], s.y2[f]};
        filters[f]->stage2 = BiquadHistory{s.u1[f], s.u2[f], s.z1[f], s.z2[f]};
        for (uint32_t i = 0; i < frameCount; ++i) buffers[f][i] = rows[i][f];
    }
}

__attribute__((noinline)) void filterGroups4(ChannelFilter* const* filters, float* const* buffers, int count,
                                             uint32_t frameCount) {
    for (int first = 0; first < count; first += 4) {
        const int n = count - first < 4 ? count - first : 4;
        if (n == 1) {
            filterOne(*filters[first], buffers[first], buffers[first], frameCount);
        } else {
            filterGroup<Lanes>(filters + first, buffers + first, n, frameCount);
        }
    }
}

#if QUILLET_HAS_AVX2_PATH
// No fused multiply-add in the target: every lane rounds as above.
__attribute__((noinline, target("avx2"))) void filterGroups8(ChannelFilter* const* filters, float* const* buffers,
                                                             int count, uint32_t frameCount) {
    for (int first = 0; first < count; first += 8) {
        const int n = count - first < 8 ? count - first : 8;
        if (n <= 4) {
            filterGroups4(filters + first, buffers + first, n, frameCount);
        } else {
            filterGroup<WideLanes>(filters + first, buffers + first, n, frameCount);
        }
    }
}
#endif
#endif

}  // namespace

void resetChannelFilter(ChannelFilter& filter) {
    std::memset(&filter, 0, sizeof filter);
    filter.cutoff = 0.5f;
    filter.resonance = 0.3f;
}

bool channelFilterRuns(const ChannelFilter& filter) { return designsRun(filter); }

void processChannelFilter(ChannelFilter& filter, float* out, const float* in, uint32_t frameCount) {
    if (filter.enabled == 0) return;
    // A response outside the four designs passes the block unchanged and
    // leaves the history where it is.
    if (!designsRun(filter)) {
        if (out != in) std::memmove(out, in, frameCount * sizeof(float));
        return;
    }
    filterOne(filter, out, in, frameCount);
}

void processChannelFilters(ChannelFilter* const* filters, float* const* buffers, int count, uint32_t frameCount) {
#if !QUILLET_COMPACT_LAYER
#if QUILLET_HAS_AVX2_PATH
    if (selectedLanePath() == LanePath::Avx2) return filterGroups8(filters, buffers, count, frameCount);
#endif
    filterGroups4(filters, buffers, count, frameCount);
#else
    for (int f = 0; f < count; ++f) filterOne(*filters[f], buffers[f], buffers[f], frameCount);
#endif
}
