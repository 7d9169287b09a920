// The arctangent curve's quick path: the float it gives is the formula's for
// every frame it takes, its double keeps within its error bound, and it
// leaves to the formula exactly the frames that lie too near the middle
// between two floats; on each lane path the processor has.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "each_lane_path.h"
#include "synth/effects/distortion.h"

namespace {

float floatOf(uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

uint32_t bitsOf(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// NaN for NaN (its sign and payload are libm's), otherwise the same bits.
bool sameFrame(float got, float expected) {
    return std::isnan(expected) ? std::isnan(got) : bitsOf(got) == bitsOf(expected);
}

// Amounts across the range and the floats next to its ends.
const float kAmounts[] = {0x1p-149f, 1e-7f, 0.01f, 0.1f, 0.25f, 0.3f, 0.5f, 0.75f, 0.9f, 0.99f, 0.99999994f, 0.999f};

// The exact value in long double: powl and atanl are far closer than the
// quick path's bound.
long double exactMagnitude(float x, double a, double b) {
    return powl(atanl(powl((long double)std::fabs(x), (long double)a)), (long double)b);
}

// The distance, relative to the value, from the exact value of frame x to the
// nearest middle between two neighbouring floats.
long double distanceToMiddle(float x, double a, double b) {
    const long double exact = exactMagnitude(x, a, b);
    const float nearest = float(exact);
    const float other = (long double)nearest < exact ? std::nextafter(nearest, 2.0f) : std::nextafter(nearest, 0.0f);
    return fabsl(exact - ((long double)nearest + (long double)other) / 2) / exact;
}

// Every frame through processDistortion, in one block, is the formula's; and
// where the quick path takes a frame it gives the formula's float too.
void expectFormula(const std::vector<float>& input, float amount) {
    const double a = double(amount);
    const double b = double(1.0f - amount);
    std::vector<float> block = input;
    Distortion d{0, amount, 1};
    processDistortion(d, block.data(), uint32_t(block.size()));
    std::vector<float> quick(input.size());
    std::unique_ptr<bool[]> taken(new bool[input.size()]);
    approximateArcTangentFrames(input.data(), uint32_t(input.size()), a, b, quick.data(), taken.get());
    for (size_t i = 0; i < input.size(); ++i) {
        const float x = input[i];
        const float expected = shapeArcTangentFrame(x, a, b);
        ASSERT_TRUE(sameFrame(block[i], expected)) << "amount " << amount << " input " << x << " (0x" << std::hex
                                                   << bitsOf(x) << std::dec << "): " << block[i] << " for " << expected;
        if (taken[i]) {
            ASSERT_TRUE(sameFrame(quick[i], expected)) << "amount " << amount << " input " << x;
        }
    }
}

}  // namespace

// The floats around the hard places, every bit pattern within 2048 of them:
// both zeros and the smallest denormals, the boundary between denormals and
// normals, 1, the largest floats, the infinities and NaNs.
TEST(ArcTangentQuickPath, GivesTheFormulaAroundTheHardPlaces) {
    forEachLanePath([&] {
        const uint32_t centres[] = {0x00000000u, 0x00800000u, 0x3f800000u, 0x7f7fffffu, 0x7f800000u, 0x7fc00000u};
        std::vector<float> input;
        for (uint32_t sign : {0u, 0x80000000u}) {
            for (uint32_t centre : centres) {
                for (int64_t offset = -2048; offset <= 2048; ++offset) {
                    const int64_t bits = int64_t(centre) + offset;
                    if (bits >= 0 && bits <= 0x7fffffff) input.push_back(floatOf(uint32_t(bits) | sign));
                }
            }
        }
        for (float amount : kAmounts) expectFormula(input, amount);
    });
}

// Random bit patterns: every exponent alike, both signs, NaNs among them.
TEST(ArcTangentQuickPath, GivesTheFormulaOnRandomFloats) {
    forEachLanePath([&] {
        std::mt19937 random(20261225);
        std::vector<float> input(30000);
        for (float amount : kAmounts) {
            for (float& x : input) x = floatOf(uint32_t(random()));
            expectFormula(input, amount);
        }
    });
}

// The quick double against the exact value, within the bound the margin of
// its check is built on (2^-43), on random positive floats over every
// exponent.
TEST(ArcTangentQuickPath, KeepsWithinItsErrorBound) {
    forEachLanePath([&] {
        std::mt19937 random(7);
        std::uniform_int_distribution<uint32_t> pattern(1, 0x7f7fffffu);
        for (float amount : kAmounts) {
            const double a = double(amount);
            const double b = double(1.0f - amount);
            long double worst = 0;
            float worstInput = 0.0f;
            for (int n = 0; n < 20000; ++n) {
                const float x = floatOf(pattern(random));
                const long double exact = exactMagnitude(x, a, b);
                const long double error = fabsl((long double)approximateArcTangentMagnitude(x, a, b) - exact) / exact;
                if (error > worst) {
                    worst = error;
                    worstInput = x;
                }
            }
            EXPECT_LE(double(worst), 0x1p-43) << "amount " << amount << " input " << worstInput;
        }
    });
}

// Frames whose exact value lies within 2^-43 of the middle between two floats
// (the nearest among four million floats from 0.25 on, for each amount): the
// quick path cannot tell them and leaves them to the formula.
TEST(ArcTangentQuickPath, LeavesFramesNearTheMiddleToTheFormula) {
    forEachLanePath([&] {
        struct Near {
            float amount;
            uint32_t bits;
        };
        const Near cases[] = {
            {0.9f, 0x3e8acb99u},  {0.9f, 0x3ebc3725u},  {0.9f, 0x3eb7fc69u},  {0.9f, 0x3eb31ff6u},
            {0.5f, 0x3ebf1094u},  {0.5f, 0x3e9bbe28u},  {0.5f, 0x3ebe459cu},  {0.5f, 0x3eb8c252u},
            {0.25f, 0x3e884993u}, {0.25f, 0x3e82cac3u}, {0.25f, 0x3e9f14e7u}, {0.25f, 0x3eb051a3u},
        };
        for (const Near& c : cases) {
            const double a = double(c.amount);
            const double b = double(1.0f - c.amount);
            for (float x : {floatOf(c.bits), -floatOf(c.bits)}) {
                ASSERT_LT(double(distanceToMiddle(x, a, b)), 0x1p-43) << "not near the middle: " << x;
                float quick = 7.0f;
                EXPECT_FALSE(approximateArcTangentFrame(x, a, b, quick)) << "amount " << c.amount << " input " << x;
                EXPECT_EQ(quick, 7.0f) << "left untouched";
                expectFormula({x, x, 0.5f, x}, c.amount);
            }
        }
    });
}

// Over a run of consecutive floats the quick path leaves some frames to the
// formula, and only frames within its margin of the middle between two
// floats: the check is neither blind nor needlessly wary.
TEST(ArcTangentQuickPath, LeavesOnlyFramesWithinItsMargin) {
    forEachLanePath([&] {
        for (float amount : {0.9f, 0.5f, 0.1f}) {
            const double a = double(amount);
            const double b = double(1.0f - amount);
            const uint32_t count = 1u << 21;
            std::vector<float> run(count);
            for (uint32_t i = 0; i < count; ++i) run[i] = floatOf(0x3f000000u + i);
            std::vector<float> shaped(count);
            std::unique_ptr<bool[]> taken(new bool[count]);
            const uint32_t takenCount =
                approximateArcTangentFrames(run.data(), count, a, b, shaped.data(), taken.get());
            std::vector<float> declined;
            for (uint32_t i = 0; i < count; ++i) {
                if (taken[i]) continue;
                declined.push_back(run[i]);
                EXPECT_LT(double(distanceToMiddle(run[i], a, b)), 0x1p-39)
                    << "amount " << amount << " input " << run[i];
            }
            EXPECT_EQ(takenCount + declined.size(), count);
            EXPECT_GE(declined.size(), 8u) << "amount " << amount;
            expectFormula(declined, amount);
        }
    });
}

// Zeros, infinities and NaNs keep what the formula gives them: +0 for both
// zeros, the curve's top value for the infinities, NaN for NaN.
TEST(ArcTangentQuickPath, KeepsTheFormulasSpecialValues) {
    forEachLanePath([&] {
        const float inf = std::numeric_limits<float>::infinity();
        const float nan = std::numeric_limits<float>::quiet_NaN();
        for (float amount : kAmounts) {
            const double a = double(amount);
            const double b = double(1.0f - amount);
            std::vector<float> block = {0.0f, -0.0f, inf, -inf, nan, -nan, -0.0f, 0.0f};
            Distortion d{0, amount, 1};
            processDistortion(d, block.data(), uint32_t(block.size()));
            EXPECT_EQ(bitsOf(block[0]), 0u);
            EXPECT_EQ(bitsOf(block[1]), 0u) << "-0 becomes +0";
            EXPECT_EQ(block[2], shapeArcTangentFrame(inf, a, b));
            EXPECT_EQ(block[3], -block[2]);
            EXPECT_TRUE(std::isnan(block[4]) && std::isnan(block[5]));
            EXPECT_EQ(bitsOf(block[6]), 0u);
        }
    });
}
