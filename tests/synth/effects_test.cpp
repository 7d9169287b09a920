// The four channel effects: filter responses and their degenerate settings,
// distortion curves, delay echoes, chorus read distances, disabled units.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "support.h"
#include "synth/effects/channel_filter.h"
#include "synth/effects/chorus.h"
#include "synth/effects/delay.h"
#include "synth/effects/distortion.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"

namespace {

// --- ChannelFilter ----------------------------------------------------------

ChannelFilter makeFilter(int32_t type, float cutoff = 0.5f, float resonance = 0.3f) {
    // The reset comes first so that both sections start from cleared history and the assignments
    // below aren't undone by it. The parameter defaults lie well away from the degenerate
    // settings: cutoff 0.5 gives a corner of 0.41421 radians per frame, and resonance 0.3 gives a
    // q of (2^0.3 - 1) * 10, about 2.31.
    ChannelFilter f;
    resetChannelFilter(f);
    f.enabled = 1;
    f.filterType = type;
    f.cutoff = cutoff;
    f.resonance = resonance;
    return f;
}

// Feeds a constant for many blocks and returns the last output.
float settle(ChannelFilter& f, float value, int blocks = 400) {
    // The filter runs in place, so the block has to be refilled before each pass; otherwise the
    // filter's output would become its next input. The history in f carries over from block to
    // block, and a caller gets f back in its settled state.
    float block[kBlockFrames];
    for (int b = 0; b < blocks; ++b) {
        for (float& v : block) v = value;
        processChannelFilter(f, block, block, kBlockFrames);
    }
    return block[kBlockFrames - 1];
}

// One row of the two response tests below. The name becomes part of the gtest case name, so it has
// to be unique within its suite and may hold only letters, digits and underscores.
struct SettleCase {
    const char* name;
    int32_t type;
    float expected;
};

class FilterAtDc : public testing::TestWithParam<SettleCase> {};

TEST_P(FilterAtDc, ConstantInputSettles) {
    ChannelFilter f = makeFilter(GetParam().type);
    EXPECT_NEAR(settle(f, 1.0f), GetParam().expected, 1e-5f);
}

// At a constant input a section's gain is (b0 + b1 + b2) / (1 + a1 + a2). With the coefficients of
// filterAsWritten the divisor is 2(1 - c)a0. The low-pass and notch numerators sum to that same
// value, which gives 1, while those of the high-pass and band-pass sum to 0. Two sections in a row
// square the gain, and 1 and 0 stay as they are.
INSTANTIATE_TEST_SUITE_P(Responses, FilterAtDc,
                         testing::Values(SettleCase{"LowPassPassesDc", 0, 1.0f},
                                         SettleCase{"HighPassBlocksDc", 1, 0.0f},
                                         SettleCase{"BandPassBlocksDc", 2, 0.0f}, SettleCase{"NotchPassesDc", 3, 1.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

// Steady-state gain of the cascade for a sine of w radians per frame.
float gainAt(int32_t type, double w, float cutoff) {
    // Input and output are separate buffers here, unlike in the settling helpers, so the sine
    // stays as it was made. The last block is cut to the frames that remain, because 44100 need
    // not be a multiple of the block size.
    ChannelFilter f = makeFilter(type, cutoff);
    const int frames = 44100;
    std::vector<float> in(frames);
    for (int i = 0; i < frames; ++i) in[i] = float(std::sin(w * i));
    std::vector<float> out(frames);
    for (int at = 0; at < frames; at += kBlockFrames) {
        const uint32_t n = uint32_t(std::min(kBlockFrames, frames - at));
        processChannelFilter(f, &out[at], &in[at], n);
    }
    // The first half is skipped because it still holds the transient from the cleared history. The
    // second half spans 22050 frames, enough for the samples of a sine at the tested frequencies
    // to land close to its crest, so the largest absolute value can stand for the gain.
    float peak = 0.0f;
    for (int i = frames / 2; i < frames; ++i) peak = std::max(peak, std::fabs(out[i]));
    return peak;
}

// The tests at the centre use exactly the w the filter derives from the cutoff, 2^0.5 - 1. A
// change to that mapping would move the peak and the notch away from the probe frequency and fail
// the first two checks.
TEST(ChannelFilter, BandPassPeaksAtItsCentreAndNotchRemovesIt) {
    const float cutoff = 0.5f;  // w = 0.41421 radians per frame
    const double centre = std::pow(2.0, 0.5) - 1.0;
    EXPECT_NEAR(gainAt(2, centre, cutoff), 1.0f, 0.02f);  // 0 dB peak, both sections
    EXPECT_LT(gainAt(3, centre, cutoff), 0.01f);
    EXPECT_LT(gainAt(0, 2.5, cutoff), 0.01f);   // far above the corner
    EXPECT_LT(gainAt(1, 0.02, cutoff), 0.01f);  // far below the corner
}

// Alternating +1, -1 is the highest frequency a block can hold: low-pass and
// band-pass (b1 = 0, b2 = -b0) remove it, high-pass and notch pass it.
float settleAlternating(ChannelFilter& f, int blocks = 400) {
    // Each block starts again at +1, so the signal alternates across block borders only while
    // kBlockFrames is even. With an odd size two equal frames would meet at every border and the
    // input would no longer be a pure alternation.
    float block[kBlockFrames];
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < kBlockFrames; ++i) block[i] = i % 2 == 0 ? 1.0f : -1.0f;
        processChannelFilter(f, block, block, kBlockFrames);
    }
    // The last frame of an even block has input -1, so a response that passes the signal ends near
    // -1. The absolute value lets the expected gain be written as a plain 1.
    return std::fabs(block[kBlockFrames - 1]);
}

class FilterAtNyquist : public testing::TestWithParam<SettleCase> {};

TEST_P(FilterAtNyquist, AlternatingInputSettles) {
    ChannelFilter f = makeFilter(GetParam().type);
    EXPECT_NEAR(settleAlternating(f), GetParam().expected, 1e-4f);
}

// For an alternating input the gain of a section is (b0 - b1 + b2) / (1 - a1 + a2), the mirror
// image of the constant case. The divisor is 2(1 + c)a0, which high-pass and notch match in their
// numerators, while the other two numerators cancel to 0.
INSTANTIATE_TEST_SUITE_P(Responses, FilterAtNyquist,
                         testing::Values(SettleCase{"LowPassBlocks", 0, 0.0f}, SettleCase{"HighPassPasses", 1, 1.0f},
                                         SettleCase{"BandPassBlocks", 2, 0.0f}, SettleCase{"NotchPasses", 3, 1.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

// The history gets non-zero values first, so that a filter that cleared or advanced it while
// disabled would show up in the byte comparison of the whole struct.
TEST(ChannelFilter, DisabledLeavesBlockAndHistoryBitIdentical) {
    ChannelFilter f = makeFilter(0);
    f.enabled = 0;
    f.stage1 = {0.1f, 0.2f, 0.3f, 0.4f};
    const ChannelFilter before = f;
    std::vector<float> block = testSignal(kBlockFrames);
    const std::vector<float> original = block;
    processChannelFilter(f, block.data(), block.data(), kBlockFrames);
    EXPECT_TRUE(sameBits(block.data(), original.data(), block.size() * sizeof(float)));
    EXPECT_TRUE(sameBits(&f, &before, sizeof f));
}

// The values sit just below and just above the valid range 0..3, plus one far outside. The filter
// stays enabled here, so it is the type alone that has to make the call leave block and history as
// they were.
TEST(ChannelFilter, UnknownResponsePassesBlockAndKeepsHistory) {
    for (int32_t type : {-1, 4, 99}) {
        ChannelFilter f = makeFilter(type);
        f.stage2 = {0.5f, -0.5f, 0.25f, -0.25f};
        const ChannelFilter before = f;
        std::vector<float> block = testSignal(kBlockFrames);
        const std::vector<float> original = block;
        processChannelFilter(f, block.data(), block.data(), kBlockFrames);
        EXPECT_TRUE(sameBits(block.data(), original.data(), block.size() * sizeof(float))) << type;
        EXPECT_TRUE(sameBits(&f, &before, sizeof f)) << type;
    }
}

// The settings tested here make the design formula break down: a q of 0 divides by zero, a cutoff
// of 0 leaves no corner, and a negative resonance gives a negative q and with it poles outside the
// unit circle.
struct DegenerateCase {
    const char* name;
    float cutoff;
    float resonance;
};

class FilterDegenerate : public testing::TestWithParam<DegenerateCase> {};

TEST_P(FilterDegenerate, StaysFiniteAndBounded) {
    for (int32_t type = 0; type < 4; ++type) {
        ChannelFilter f = makeFilter(type, GetParam().cutoff, GetParam().resonance);
        // The run is 2000 blocks long because a pole slightly outside the unit circle grows slowly
        // and would pass a short test. The finite check comes after each block, so a failure names
        // the block in which the values broke.
        std::vector<float> in = testSignal(kBlockFrames * 2000, 1.0f);
        float peak = 0.0f;
        for (size_t at = 0; at < in.size(); at += kBlockFrames) {
            processChannelFilter(f, &in[at], &in[at], kBlockFrames);
            ASSERT_TRUE(allFiniteValues(&in[at], kBlockFrames)) << "type " << type << " block " << at;
            for (size_t i = at; i < at + kBlockFrames; ++i) peak = std::max(peak, std::fabs(in[i]));
        }
        EXPECT_TRUE(allFiniteValues(&f.stage1.x1, 4) && allFiniteValues(&f.stage2.x1, 4));
        // The limit is deliberately wide: it tells a bounded response from a growing one and says
        // nothing about the exact gain at these settings. The peak is taken over the whole run of
        // one type.
        EXPECT_LT(peak, 1e6f) << "type " << type;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FilterDegenerate,
    testing::Values(DegenerateCase{"CutoffZero", 0.0f, 0.3f}, DegenerateCase{"ResonanceZero", 0.5f, 0.0f},
                    DegenerateCase{"BothZero", 0.0f, 0.0f}, DegenerateCase{"NegativeResonance", 0.5f, -0.5f},
                    DegenerateCase{"NegativeCutoff", -1.0f, 0.3f}, DegenerateCase{"CutoffFarAbove", 3.0f, 1.0f},
                    DegenerateCase{"NaNCutoff", std::numeric_limits<float>::quiet_NaN(), 0.3f},
                    DegenerateCase{"NaNResonance", 0.5f, std::numeric_limits<float>::quiet_NaN()}),
    [](const auto& info) { return std::string(info.param.name); });

// The design and both sections exactly as the filter is defined, in the
// same precision step by step: what every setting that does not degenerate
// must give, however small.
std::vector<float> filterAsWritten(int32_t type, float cutoff, float resonance, const std::vector<float>& in) {
    // The transcendental functions run in double and each result is rounded to float before its
    // next use. The tests compare bits, so keeping a value such as w or alpha in double, or
    // regrouping a product, would change the last bits and fail them.
    const float w = float(std::pow(2.0, double(cutoff)) - 1.0);
    const float q = float((std::pow(2.0, double(resonance)) - 1.0) * 10.0);
    const float s = float(std::sin(double(w)));
    const float c = float(std::cos(double(w)));
    const float alpha = s / (2.0f * q);
    // a0 already holds the reciprocal of the usual leading coefficient, so the others are
    // multiplied by it rather than divided.
    const float a0 = 1.0f / (1.0f + alpha);
    const float a1 = -2.0f * c * a0;
    const float a2 = (1.0f - alpha) * a0;
    // The rows follow the filter type: 0 low-pass, 1 high-pass, 2 band-pass, 3 notch. Each row
    // holds b0, b1 and b2 with a0 multiplied in. There is no range check, so type must be 0 to 3.
    const float b[4][3] = {{(1.0f - c) / 2.0f * a0, (1.0f - c) * a0, (1.0f - c) / 2.0f * a0},
                           {(1.0f + c) / 2.0f * a0, -(1.0f + c) * a0, (1.0f + c) / 2.0f * a0},
                           {alpha * a0, 0.0f, -alpha * a0},
                           {a0, -2.0f * c * a0, a0}};
    const float b0 = b[type][0], b1 = b[type][1], b2 = b[type][2];
    // This offset goes onto the input and onto the output of both sections. Next to a sample like
    // 0.5 it rounds away, but on silence it keeps the recursion working on values around 1e-20
    // instead of letting them decay into denormals. It has to be added at the same places as in
    // the filter for the bits to agree.
    const float e = 1e-20f;
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0, u1 = 0, u2 = 0, z1 = 0, z2 = 0;
    std::vector<float> out;
    for (float value : in) {
        const float x = value + e;
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2 + e;
        // The older value moves first in each pair; swapping the two assignments would lose it.
        // After this line y1 already holds the current y, which is why the second section keeps
        // its own input history in u1 and u2: there u1 is still the y of the frame before.
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        const float z = b0 * y + b1 * u1 + b2 * u2 - a1 * z1 - a2 * z2 + e;
        u2 = u1, u1 = y, z2 = z1, z1 = z;
        out.push_back(z);
    }
    return out;
}

// Settings that are small but still leave a usable design. For cutoff 1e-5, w is about 6.9e-6 and
// alpha about 1.5e-6, some 13 float steps above 1 when added to it, so damping survives the
// rounding. For resonance 1.4e-4, alpha is about 207 and a2 about -0.990, so the poles stay inside
// the unit circle.
struct TinyCase {
    const char* name;
    float cutoff;
    float resonance;
};

class FilterTinySetting : public testing::TestWithParam<TinyCase> {};

TEST_P(FilterTinySetting, IsDesignedAsWritten) {
    const TinyCase t = GetParam();
    const std::vector<float> in = testSignal(kBlockFrames * 8);
    // One filter at a time, and the four designs side by side in lanes.
    std::vector<ChannelFilter> filters;
    std::vector<std::vector<float>> lanes;
    for (int32_t type = 0; type < 4; ++type) {
        const std::vector<float> expected = filterAsWritten(type, t.cutoff, t.resonance, in);
        // Guards the reference itself: if the formula overflowed at a setting, comparing bits with
        // it would prove nothing, and the setting would belong among the degenerate ones.
        ASSERT_TRUE(allFiniteValues(expected.data(), expected.size()));
        ChannelFilter f = makeFilter(type, t.cutoff, t.resonance);
        std::vector<float> out = in;
        for (size_t at = 0; at < out.size(); at += kBlockFrames) {
            processChannelFilter(f, &out[at], &out[at], kBlockFrames);
        }
        EXPECT_TRUE(sameBits(out.data(), expected.data(), out.size() * sizeof(float))) << "type " << type;
        // A fresh filter goes into the lane run, because f has already advanced its history
        // through the signal. Its buffer likewise starts from the unfiltered input.
        filters.push_back(makeFilter(type, t.cutoff, t.resonance));
        lanes.push_back(in);
    }
    // Each lane gets its own response type, so the four-wide call has to keep coefficients and
    // history apart per lane. The pointers are set again for each block because the buffers
    // advance, while the filters keep their state between the calls.
    ChannelFilter* filterPointers[4];
    float* buffers[4];
    for (size_t at = 0; at < in.size(); at += kBlockFrames) {
        for (int f = 0; f < 4; ++f) {
            filterPointers[f] = &filters[f];
            buffers[f] = &lanes[f][at];
        }
        processChannelFilters(filterPointers, buffers, 4, kBlockFrames);
    }
    for (int32_t type = 0; type < 4; ++type) {
        const std::vector<float> expected = filterAsWritten(type, t.cutoff, t.resonance, in);
        EXPECT_TRUE(sameBits(lanes[type].data(), expected.data(), in.size() * sizeof(float))) << "lanes, type " << type;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, FilterTinySetting,
                         testing::Values(TinyCase{"Cutoff", 1e-5f, 0.3f}, TinyCase{"Resonance", 0.5f, 1.4e-4f}),
                         [](const auto& info) { return std::string(info.param.name); });

// Pairs a tiny setting with the zero setting it must match. For cutoff 1e-7 and resonance 1, w is
// about 6.9e-8, q is 10 and alpha about 3.5e-9. That is too small to change 1 in float, so 1 +
// alpha and 1 - alpha both round to 1 and a2 becomes exactly 1: no damping. For resonance 1e-9,
// alpha is about 2.9e7 and a2 comes out at about -1, which puts the poles at about +1 and -1.
struct DegenerateLikeZeroCase {
    const char* name;
    float cutoff, resonance;          // positive, but too small for the design
    float zeroCutoff, zeroResonance;  // the degenerate setting it stands for
};

class FilterNearlyDegenerate : public testing::TestWithParam<DegenerateLikeZeroCase> {};

TEST_P(FilterNearlyDegenerate, RendersAsTheDegenerateSetting) {
    // Where the rounded coefficients are those of a cutoff or a resonance of
    // 0 (no damping left, or a pole on the unit circle), the filter does what
    // it does for 0.
    const DegenerateLikeZeroCase d = GetParam();
    for (int32_t type = 0; type < 4; ++type) {
        // The reference is the filter itself at the zero setting, not filterAsWritten, whose
        // formula has no usable answer there. The test therefore fixes that both settings take the
        // same path, and FilterDegenerate covers that this path stays bounded.
        ChannelFilter tiny = makeFilter(type, d.cutoff, d.resonance);
        ChannelFilter zero = makeFilter(type, d.zeroCutoff, d.zeroResonance);
        std::vector<float> a = testSignal(kBlockFrames * 4);
        std::vector<float> b = a;
        for (size_t at = 0; at < a.size(); at += kBlockFrames) {
            processChannelFilter(tiny, &a[at], &a[at], kBlockFrames);
            processChannelFilter(zero, &b[at], &b[at], kBlockFrames);
        }
        EXPECT_TRUE(sameBits(a.data(), b.data(), a.size() * sizeof(float))) << "type " << type;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, FilterNearlyDegenerate,
                         testing::Values(DegenerateLikeZeroCase{"CutoffWithoutDamping", 1e-7f, 1.0f, 0.0f, 1.0f},
                                         DegenerateLikeZeroCase{"ResonanceWithAPoleOnTheCircle", 0.5f, 1e-9f, 0.5f,
                                                                0.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

// Together with FilterNearlyDegenerate this holds the threshold from both sides: raising it far
// enough to catch 1/127 would make the two outputs here equal. Twenty blocks are enough, as the
// outputs need only differ and not settle.
TEST(ChannelFilter, SmallestControllerSettingsAreNotBounded) {
    // Controllers 10 and 11 at value 1 (1/127) must keep their exact meaning:
    // the bound only acts on the degenerate values below them.
    ChannelFilter low = makeFilter(0, 0.007874016f, 0.007874016f);
    ChannelFilter lower = makeFilter(0, 0.0f, 0.0f);
    EXPECT_NE(settle(low, 0.3f, 20), settle(lower, 0.3f, 20));
}

// --- Distortion -------------------------------------------------------------

struct CurveCase {
    int32_t mode;
    float amount;
    float input;
    float expected;
};

class DistortionCurve : public testing::TestWithParam<CurveCase> {};

TEST_P(DistortionCurve, MapsInputToValue) {
    const CurveCase c = GetParam();
    Distortion d;
    resetDistortion(d);
    d.enabled = 1;
    d.mode = c.mode;
    d.amount = c.amount;
    float x = c.input;
    processDistortion(d, &x, 1);
    EXPECT_NEAR(x, c.expected, 1e-6f) << "mode " << c.mode << " amount " << c.amount << " input " << c.input;
}

INSTANTIATE_TEST_SUITE_P(Curves, DistortionCurve,
                         testing::Values(
                             // Cubic, unclamped: folds back beyond 1.
                             CurveCase{3, 0.9f, 1.0f, 1.0f}, CurveCase{3, 0.9f, 0.5f, 0.6875f},
                             CurveCase{3, 0.9f, -1.0f, -1.0f}, CurveCase{3, 0.9f, 2.0f, -1.0f},
                             // Positive-side soft knee.
                             CurveCase{2, 0.5f, 0.3f, 0.3f}, CurveCase{2, 0.5f, -0.9f, -0.9f},
                             CurveCase{2, 0.5f, 1.5f, 0.75f}, CurveCase{2, 0.5f, 0.75f, 0.7f},
                             CurveCase{2, 0.5f, 0.5f, 0.5f}, CurveCase{2, 0.5f, 1.0f, 0.75f},
                             // Arc tangent of a power.
                             CurveCase{0, 0.0f, 0.3f, 0.785398f}, CurveCase{0, 0.0f, 0.0f, 0.785398f},
                             CurveCase{0, 0.0f, -0.3f, -0.785398f}, CurveCase{0, 1.0f, 0.2f, 1.0f},
                             CurveCase{0, 1.0f, -0.2f, -1.0f}, CurveCase{0, 0.5f, 1.0f, 0.886227f},  // atan(1)^0.5
                             // Rational.
                             CurveCase{1, 0.0f, 1.0f, 1.0f}, CurveCase{1, 0.0f, 0.5f, 0.333333f},
                             CurveCase{1, 0.5f, 1.0f, 1.0f}, CurveCase{1, 0.5f, -1.0f, -1.0f},
                             // No curve.
                             CurveCase{4, 0.5f, 0.37f, 0.37f}, CurveCase{-1, 0.5f, 3.0f, 3.0f},
                             // Amounts outside 0..1 are taken as the nearer bound.
                             CurveCase{0, 1.5f, 0.0f, 1.0f}, CurveCase{0, -0.5f, 0.3f, 0.785398f},
                             CurveCase{1, -2.0f, 1.0f, 1.0f}));

TEST(Distortion, DisabledLeavesBlockBitIdentical) {
    Distortion d;
    resetDistortion(d);
    d.enabled = 0;
    std::vector<float> block = testSignal(kBlockFrames, 2.0f);
    const std::vector<float> original = block;
    processDistortion(d, block.data(), kBlockFrames);
    EXPECT_TRUE(sameBits(block.data(), original.data(), block.size() * sizeof(float)));
}

TEST(Distortion, EveryCurveStaysFiniteOnSilenceAndFullScale) {
    // The amounts include both ends, values beyond them and NaN, since a curve may divide by or
    // raise to something that becomes 0 at an end. The frames pair silence and full scale with
    // 1e-30, a value whose powers can underflow.
    for (int32_t mode = 0; mode < 4; ++mode) {
        for (float amount : {0.0f, 0.5f, 1.0f, 2.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
            Distortion d{mode, amount, 1};
            float block[5] = {0.0f, 1.0f, -1.0f, 1e-30f, -0.5f};
            processDistortion(d, block, 5);
            EXPECT_TRUE(allFiniteValues(block, 5)) << mode << " " << amount;
        }
    }
}

// Curve 0 takes shortcuts: at amount 0 and 1, and for a frame with the bits
// of the frame before. Each frame must still come out as the frame-by-frame
// formula gives it, bit for bit, whatever its neighbours: runs of equal
// values, +0.0 after -0.0, NaN and infinities among them. (A NaN's sign is
// the compiler's choice, and the Channel turns every NaN into silence.)
TEST(Distortion, ArcTangentCurveGivesTheBitsOfItsFormulaForEveryFrame) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Neighbours are chosen to tempt the repeat shortcut. +0.0 and -0.0 compare equal but have
    // different bits, 1e-40 is a denormal, and equal magnitudes with opposite signs stand side by
    // side. The list and the doubled signal make 625 frames, so the second call below gets 369.
    std::vector<float> input = {0.0f, 0.0f, -0.0f, -0.0f, 0.0f,  1e-20f, 1e-20f, 1e-40f, -1e-40f,
                                0.5f, 0.5f, 0.5f,  -0.5f, 1.0f,  -1.0f,  3.0f,   inf,    -inf,
                                nan,  nan,  -nan,  0.25f, 1e30f, -1e30f, 0.0f};
    for (float x : testSignal(300, 1.5f)) {
        input.push_back(x);
        input.push_back(x);  // a repeat of each
    }
    for (float amount : {0.0f, 1.0f, 0.9f, 0.5f, 1e-7f, 0.99999994f, 0.3f, -0.5f, 1.5f, nan}) {
        Distortion d{0, amount, 1};
        std::vector<float> block = input;
        // Blocks of 256 and the rest, as the Channel passes them.
        processDistortion(d, block.data(), 256);
        processDistortion(d, block.data() + 256, uint32_t(block.size() - 256));
        float a = amount;
        // Same clamp as the curve's, and its form matters: a NaN amount fails the >= test and
        // becomes 0, whereas a check written as a < 0 would let it through.
        if (!(a >= 0.0f)) a = 0.0f;
        if (a > 1.0f) a = 1.0f;
        for (size_t i = 0; i < input.size(); ++i) {
            const float x = input[i];
            // 1.0f - a is taken in float and only then widened, as rounding it in double would
            // give a different exponent. A NaN frame does not have to give NaN: at amount 0 the
            // inner power of NaN is 1, and at amount 1 the outer one is. The sign test fails for
            // NaN, so these frames expect -0.785398 and -1.
            const double shaped = std::pow(std::atan(std::pow(double(std::fabs(x)), double(a))), double(1.0f - a));
            const float expected = float((x >= 0.0f ? 1.0 : -1.0) * shaped);
            const bool same =
                std::isnan(expected) ? std::isnan(block[i]) : sameBits(&block[i], &expected, sizeof expected);
            ASSERT_TRUE(same) << "amount " << amount << " frame " << i << " input " << x << ": " << block[i] << " for "
                              << expected;
        }
    }
}

// --- Delay ------------------------------------------------------------------

Delay makeDelay(float time, float feedback = 0.6f, float mix = 0.7f) {
    // The object holds its whole echo line, which makes it large. The tests therefore move the
    // result into a heap allocation rather than keeping it as a local variable.
    auto d = Delay{};
    resetDelay(d);
    d.enabled = 1;
    d.delayTime = time;
    d.feedback = feedback;
    d.mix = mix;
    return d;
}

// Runs an impulse of 1.0 through the delay for `frames` frames in blocks of
// `block` frames.
std::vector<float> impulseResponse(Delay& d, size_t frames, uint32_t block = kBlockFrames) {
    // The buffer serves as input and output: it starts as the impulse followed by silence and is
    // overwritten block by block. The delay keeps its line and write position between the calls,
    // so the echoes cross block borders.
    std::vector<float> out(frames, 0.0f);
    out[0] = 1.0f;
    for (size_t at = 0; at < frames; at += block) {
        const uint32_t n = uint32_t(std::min<size_t>(block, frames - at));
        processDelay(d, &out[at], &out[at], n);
    }
    return out;
}

TEST(Delay, ImpulseReturnsWithFeedbackGains) {
    auto d = std::make_unique<Delay>(makeDelay(0.5f));
    const std::vector<float> out = impulseResponse(*d, 44101 + 22050);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[22050], 0.42f);
    EXPECT_FLOAT_EQ(out[44100], 0.252f);
    EXPECT_FLOAT_EQ(out[66150], 0.7f * 0.6f * 0.6f * 0.6f);
    for (size_t i = 1; i < out.size(); ++i) {
        if (i % 22050 != 0) {
            ASSERT_EQ(out[i], 0.0f) << i;
        }
    }
}

// The line is 44100 frames long, so distance 44100 wraps to the write position itself, the same
// slot as distance 0. The slot is read before it is overwritten and still holds the frame from one
// full turn earlier; both times thus echo after one second.
TEST(Delay, ZeroAndFullTimeEchoAfterOneSecond) {
    for (float time : {0.0f, 1.0f}) {
        auto d = std::make_unique<Delay>(makeDelay(time, 0.5f, 1.0f));
        const std::vector<float> out = impulseResponse(*d, 44101);
        EXPECT_FLOAT_EQ(out[44100], 0.5f) << time;
        for (size_t i = 1; i < 44100; ++i) ASSERT_EQ(out[i], 0.0f) << time << " " << i;
    }
}

TEST(Delay, TimeOutsideTheLineIsBoundedAndReadsStayInside) {
    // Beyond 1 second the echo stays at the longest distance; below 0 (or NaN)
    // at the shortest. Either way every read lies inside the line.
    struct Case {
        float time;
        size_t echoAt;
    };
    // The echo lands at 44100 for the shortest distance as well as for the longest, because both
    // read the slot about to be written. That is why NaN and -3 share the expected position of 2.5
    // and infinity.
    for (Case c : {Case{2.5f, 44100}, Case{-3.0f, 44100}, Case{std::numeric_limits<float>::quiet_NaN(), 44100},
                   Case{std::numeric_limits<float>::infinity(), 44100}}) {
        auto d = std::make_unique<Delay>(makeDelay(c.time, 0.5f, 1.0f));
        const std::vector<float> out = impulseResponse(*d, 44101);
        EXPECT_FLOAT_EQ(out[c.echoAt], 0.5f) << c.time;
        EXPECT_GE(d->writeIndex, 0);
        EXPECT_LT(d->writeIndex, kDelayLineFrames);
    }
}

// The block fills the last 100 slots exactly. The stored index must already be wrapped, because
// the next call uses it to address the line before any check. The chorus differs here: its cursor
// may rest at the line's length between calls.
TEST(Delay, BlockEndingAtTheLineEndStoresIndexZero) {
    auto d = std::make_unique<Delay>(makeDelay(0.4f));
    d->writeIndex = kDelayLineFrames - 100;
    float block[100] = {};
    processDelay(*d, block, block, 100);
    EXPECT_EQ(d->writeIndex, 0);
}

TEST(Delay, BlockScheduleDoesNotChangeTheEchoes) {
    auto a = std::make_unique<Delay>(makeDelay(0.3f));
    auto b = std::make_unique<Delay>(makeDelay(0.3f));
    // 256 and 77 share no common factor, so the block borders fall at different offsets in the
    // echo period of 13230 frames and in the line, which the 50000 frames run past once.
    const std::vector<float> x = impulseResponse(*a, 50000, 256);
    const std::vector<float> y = impulseResponse(*b, 50000, 77);
    EXPECT_TRUE(sameBits(x.data(), y.data(), x.size() * sizeof(float)));
}

TEST(Delay, DisabledLeavesBlockAndLineUntouched) {
    auto d = std::make_unique<Delay>(makeDelay(0.1f));
    d->line[5] = 0.5f;
    d->writeIndex = 1234;
    d->enabled = 0;
    auto before = std::make_unique<Delay>(*d);
    std::vector<float> block = testSignal(kBlockFrames);
    const std::vector<float> original = block;
    processDelay(*d, block.data(), block.data(), kBlockFrames);
    EXPECT_TRUE(sameBits(block.data(), original.data(), block.size() * sizeof(float)));
    EXPECT_TRUE(sameBits(d.get(), before.get(), sizeof(Delay)));
}

// The delay frame by frame, as its settings define it: each frame reads
// its echo, then writes itself with it.
void referenceDelay(Delay& d, float* block, uint32_t frames) {
    // The distance is cut down to whole frames and not clamped, so delayTime has to lie where the
    // result is 0 to 44100. Within that range adding the line length once is enough to bring a
    // negative read index back inside.
    const int32_t back = int32_t(double(d.delayTime) * 44100.0);
    for (uint32_t i = 0; i < frames; ++i) {
        int32_t read = d.writeIndex - back;
        if (read < 0) read += kDelayLineFrames;
        const float x = block[i];
        // The read precedes the write below. At distance 0 or 44100 both use the same slot, and
        // writing first would feed the frame into its own echo.
        const float e = x + d.feedback * d.line[read];
        d.line[d.writeIndex] = e;
        block[i] = (1.0f - d.mix) * x + d.mix * e;
        d.writeIndex = d.writeIndex + 1 == kDelayLineFrames ? 0 : d.writeIndex + 1;
    }
}

// Blocks of every size against the frame-by-frame delay: echoes shorter
// than a block (which read what the block writes), exactly a block, long
// ones, and ones within a block of the whole line (whose frames are written
// after the block read them), with the line's end inside blocks.
TEST(Delay, BlocksGiveTheBitsOfTheFrameByFrameDelay) {
    // The distances sit around the points where a block's reads and writes start to overlap. With
    // 100, frame 100 of a 256-frame block needs the echo that frame 0 has just written. With
    // 43844, which is 44100 - 256, a block reads the 256 slots right after those it writes, so
    // nothing overlaps. With 43845 its first frame reads the slot its last frame overwrites, so
    // that read has to come first.
    const struct {
        const char* name;
        int32_t frames;  // the echo's distance
        int32_t writeIndex;
    } cases[] = {
        {"none", 0, 5},
        {"short", 100, 44000},
        {"a block", 256, 43950},
        {"usual", 17640, 30000},
        {"long", 43844, 100},
        {"a block short of the line", 43845, 44050},
        {"almost the line", 44000, 44090},
        {"the whole line", 44100, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto d = std::make_unique<Delay>();
        resetDelay(*d);
        d->enabled = 1;
        // The half frame puts the distance in the middle between two whole numbers, so rounding
        // the time to float, an error far below half a frame, can't push the truncated result to a
        // neighbour. The assertion after it confirms this for each case.
        d->delayTime = float((double(k.frames) + 0.5) / 44100.0);
        ASSERT_EQ(int32_t(double(d->delayTime) * 44100.0), k.frames);
        d->feedback = 0.6f;
        d->mix = 0.4f;
        d->writeIndex = k.writeIndex;
        // Old content in the line makes the first turn count: with a silent line, a read from a
        // wrong slot would return the same 0 as the right one.
        const std::vector<float> old = testSignal(kDelayLineFrames, 0.5f, 3);
        std::copy(old.begin(), old.end(), d->line);
        auto plain = std::make_unique<Delay>(*d);
        std::vector<float> block = testSignal(100000, 0.9f, 5), expected = block;
        size_t at = 0;
        // The sizes add up to 1327 frames, and forty passes of each make 53080, more than a full
        // turn of the 44100-frame line. The line's end is therefore crossed in each case, at least
        // once.
        for (uint32_t frames : {256u, 1u, 255u, 100u, 256u, 3u, 256u, 200u}) {
            for (int b = 0; b < 40 && at + frames <= block.size(); ++b) {
                processDelay(*d, &block[at], &block[at], frames);
                referenceDelay(*plain, &expected[at], frames);
                ASSERT_TRUE(sameBits(&block[at], &expected[at], frames * sizeof(float))) << "at " << at;
                at += frames;
            }
        }
        EXPECT_TRUE(sameBits(d.get(), plain.get(), sizeof(Delay)));
    }
}

// --- Chorus -----------------------------------------------------------------

std::unique_ptr<Chorus> makeChorus(float low, float high, float mix = 0.5f) {
    // The reset comes before the settings, which it would otherwise overwrite. Tests that need a
    // particular sweep or cursor change the returned object afterwards.
    auto c = std::make_unique<Chorus>();
    resetChorus(*c);
    c->enabled = 1;
    c->delayLow = low;
    c->delayHigh = high;
    c->mix = mix;
    return c;
}

// The sweep starts at its top, where the distance is 4096 * (0.5 + 0.00036281178), about 2049.49,
// cut to 2049. Filling the line with its own indices makes the output name the slot that was read,
// here 2047.
TEST(Chorus, FirstFrameReadsAtTheHighSetting) {
    auto c = makeChorus(0.3f, 0.5f, 1.0f);
    for (int i = 0; i < kChorusLineFrames; ++i) c->line[i] = float(i);
    float x = 0.0f;
    processChorus(*c, &x, &x, 1, testRandom);
    // 2049 frames behind position 0 of the line is index 4096 - 2049.
    EXPECT_EQ(x, float(kChorusLineFrames - 2049));
    EXPECT_EQ(c->cursor, 1);
}

// With both settings at 0 the small constant in the distance formula is what remains: 4096 *
// 0.00036281178 is about 1.49, cut to 1. The wet part is added on top of the full input, unlike in
// the delay, which scales the input down by the mix.
TEST(Chorus, ZeroSettingsReadTheFrameBefore) {
    auto c = makeChorus(0.0f, 0.0f, 0.5f);
    const std::vector<float> in = testSignal(600);
    std::vector<float> out = in;
    processChorus(*c, out.data(), out.data(), 256, testRandom);
    processChorus(*c, out.data() + 256, out.data() + 256, 256, testRandom);
    processChorus(*c, out.data() + 512, out.data() + 512, 88, testRandom);
    EXPECT_EQ(out[0], in[0]);  // the line was silent
    for (size_t i = 1; i < in.size(); ++i) ASSERT_EQ(out[i], in[i] + 0.5f * in[i - 1]) << i;
}

TEST(Chorus, SettingsOutsideTheLineAreBounded) {
    for (float setting : {-1.0f, 1.5f, 40.0f, std::numeric_limits<float>::quiet_NaN()}) {
        auto c = makeChorus(setting, setting, 1.0f);
        std::vector<float> block = testSignal(kChorusLineFrames * 3);
        for (size_t at = 0; at < block.size(); at += kBlockFrames) {
            processChorus(*c, &block[at], &block[at], kBlockFrames, testRandom);
        }
        EXPECT_TRUE(allFiniteValues(block.data(), block.size())) << setting;
        EXPECT_GE(c->cursor, 0);
        // The cursor may equal the line length after a block that ends at the last slot; the wrap
        // then happens at the next frame, before the cursor is used. Tightening this to less-than
        // would reject a valid state.
        EXPECT_LE(c->cursor, kChorusLineFrames);
    }
}

TEST(Chorus, SweepReachesItsLowSettingAfterFiveSecondsWithOneDraw) {
    // From the high setting the triangle falls to the low one over one phase
    // cycle of a little more than 220500 frames, then wraps, drawing once.
    auto c = makeChorus(0.3f, 0.5f, 1.0f);
    // testRandom is shared by the tests, so its state is noted here instead of being assumed to
    // have a start value.
    const uint32_t state = testRandom.state;
    float x = 0.0f;
    int wrappedAt = -1;
    float lowest = 1.0f;
    for (int frame = 0; frame < 230000 && wrappedAt < 0; ++frame) {
        processChorus(*c, &x, &x, 1, testRandom);
        lowest = std::min(lowest, c->lfo.output);
        // The polarity turning negative serves as the mark of the wrap. The loop's limit of 230000
        // frames keeps the test from running on if that never happens; wrappedAt then stays -1 and
        // fails the first check.
        if (c->lfo.polarity < 0.0f) wrappedAt = frame;
    }
    EXPECT_GE(wrappedAt, 220500);
    EXPECT_LT(wrappedAt, 221500);
    EXPECT_LT(lowest, -0.9999f);
    // One step of the generator, in unsigned arithmetic that wraps at 2^32. No draw at all, or a
    // second one, would leave a different state.
    EXPECT_EQ(testRandom.state, state * 214013u + 2531011u);
}

TEST(Chorus, DisabledLeavesBlockLineAndSweepUntouched) {
    auto c = makeChorus(0.3f, 0.5f);
    c->line[10] = 0.25f;
    c->cursor = 77;
    c->enabled = 0;
    auto before = std::make_unique<Chorus>(*c);
    std::vector<float> block = testSignal(kBlockFrames);
    const std::vector<float> original = block;
    processChorus(*c, block.data(), block.data(), kBlockFrames, testRandom);
    EXPECT_TRUE(sameBits(block.data(), original.data(), block.size() * sizeof(float)));
    EXPECT_TRUE(sameBits(c.get(), before.get(), sizeof(Chorus)));
}

// The chorus frame by frame, as its settings define it: the sweep steps, the
// read distance follows from its value, the frame is written, then the line
// is read that many frames back.
void referenceChorus(Chorus& c, float* block, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) {
        // The sweep steps before its value is used, so the first frame already sees the advanced
        // phase. The output runs from -1 to 1, and u maps it to 0 at the low setting and 1 at the
        // high one.
        stepOscillator(c.lfo, testRandom);
        const float u = 0.5f + 0.5f * c.lfo.output;
        float distance = 4096.0f * ((1.0f - u) * c.delayLow + u * c.delayHigh + 0.00036281178f);
        // Written so that NaN fails the comparison and becomes 0 along with negative distances.
        // The conversion to an integer below would be undefined for a NaN.
        if (!(distance >= 0.0f)) distance = 0.0f;
        if (distance > 4096.0f) distance = 4096.0f;
        if (c.cursor == kChorusLineFrames) c.cursor = 0;
        int32_t read = c.cursor - int32_t(distance);
        if (read < 0) read += kChorusLineFrames;
        // The write goes before the read, the reverse of the delay. Distance 0 therefore returns
        // the current frame itself, and so does 4096, which wraps to the same slot.
        c.line[c.cursor] = block[i];
        block[i] = block[i] + c.mix * c.line[read];
        ++c.cursor;
    }
}

// Blocks of every size against the frame-by-frame chorus: read distances
// from none to the whole line (where a block's own later frames would be
// overwritten before they are read), the line's end inside a block, sweeps
// that end their cycle (and draw) inside a block, a rate offset and a rate
// of -0.0. Output, line, sweep and random draws must keep their bits.
TEST(Chorus, BlocksGiveTheBitsOfTheFrameByFrameChorus) {
    // Several cases aim at shortcuts in stepping the phase. From 0.5 to 1 floats lie 2^-24 apart,
    // so 0x3p-25, one and a half steps, lands halfway between two floats and is rounded to the
    // even one. From 0.25 to 0.5 the spacing is 2^-25, and 0x5p-26 is two and a half steps.
    // Starting at 0.4999 the phase crosses 0.5, where the spacing doubles. In "reaching a later
    // frame" a distance of 4000 would read 96 slots ahead of the cursor, which the same block is
    // about to write.
    const struct {
        const char* name;
        float low, high, rate, rateOffset, phase;
        int32_t cursor;
    } cases[] = {
        {"usual settings", 0.02f, 0.05f, 4.5351476e-6f, 0.0f, 0.0f, 0},
        {"at the line's end", 0.3f, 0.5f, 4.5351476e-6f, 0.0f, 0.3f, 4000},
        {"cursor at the end", 0.3f, 0.5f, 4.5351476e-6f, 0.0f, 0.3f, kChorusLineFrames},
        {"no distance", 0.0f, 0.0f, 4.5351476e-6f, 0.0f, 0.0f, 17},
        {"whole line", 1.0f, 1.0f, 4.5351476e-6f, 0.0f, 0.0f, 17},
        {"reaching a later frame", 0.95f, 0.9998f, 3e-3f, 0.0f, 0.1f, 4090},
        {"sweep wraps within blocks", 0.1f, 0.9f, 3e-3f, 0.0f, 0.9f, 100},
        {"rate offset", 0.1f, 0.6f, 1e-3f, 2.5e-4f, 0.5f, 3},
        {"rate -0.0", 0.1f, 0.6f, -0.0f, 0.0f, -0.0f, 3},
        {"phase crossing a power of two", 0.1f, 0.6f, 1e-4f, 0.0f, 0.4999f, 5},
        {"rate halfway between two steps of the phase", 0.1f, 0.6f, 0x3p-25f, 0.0f, 0.6f, 5},
        {"rate halfway, a step smaller", 0.1f, 0.6f, 0x5p-26f, 0.0f, 0.3f, 5},
        {"small phase", 0.1f, 0.6f, 4.5351476e-6f, 0.0f, 1e-7f, 5},
        {"phase near the end of the cycle", 0.1f, 0.6f, 4.5351476e-6f, 0.0f, 0.9995f, 5},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = makeChorus(k.low, k.high, 0.7f);
        c->lfo.rate = k.rate;
        c->lfo.rateOffset = k.rateOffset;
        c->lfo.phase = k.phase;
        c->cursor = k.cursor;
        const std::vector<float> signal = testSignal(kChorusLineFrames);
        for (int i = 0; i < kChorusLineFrames; ++i) c->line[i] = signal[size_t(i)] * 0.5f;
        // The copy is taken once sweep, cursor and line are all set, so both runs start from
        // identical bytes.
        auto plain = std::make_unique<Chorus>(*c);
        std::vector<float> block = testSignal(6000, 0.9f, 11), expected = block;
        size_t at = 0;
        // The whole list would take 7356 frames, more than the 6000 of the signal, so the bound on
        // at ends the run early, after 5932 frames. That is still more than one turn of the
        // 4096-frame line.
        for (uint32_t frames : {256u, 1u, 255u, 100u, 256u, 3u, 256u, 256u, 200u, 256u}) {
            for (size_t b = 0; b < 4 && at + frames <= block.size(); ++b) {
                const uint32_t state = testRandom.state;
                processChorus(*c, &block[at], &block[at], frames, testRandom);
                const uint32_t after = testRandom.state;
                // Both versions draw from the same generator. Putting its state back gives the
                // reference the same numbers, and comparing the two end states shows that the
                // block version drew equally often.
                testRandom.state = state;
                referenceChorus(*plain, &expected[at], frames);
                ASSERT_EQ(after, testRandom.state) << "at " << at;
                ASSERT_TRUE(sameBits(&block[at], &expected[at], frames * sizeof(float))) << "at " << at;
                // The line, cursor and sweep are compared after each block, not just at the end,
                // so a drift in the phase is reported at the block where it starts, even before it
                // is audible in the output.
                ASSERT_TRUE(sameBits(c.get(), plain.get(), sizeof(Chorus))) << "at " << at;
                at += frames;
            }
        }
    }
}

}  // namespace
