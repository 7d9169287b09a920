// The arctangent curve's quick path against its formula: every one of the
// 2^32 float bit patterns for each amount given, on several threads, counting
// the frames the quick path gives, the frames it leaves to the formula and
// any frame whose bits differ; then, on a sample of floats over all exponents,
// the largest relative error of the quick path's double against the value in
// long double. The bench build's distortion_check, run by
// scripts/distortion-check.sh.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "synth/effects/distortion.h"
#include "synth/layer/lanes.h"

namespace {

// quick and formula together add up to the patterns checked, and different counts only among the
// quick ones. firstDifferent means something only while different is nonzero, since 0 is itself a
// valid bit pattern.
struct Tally {
    uint64_t quick = 0;
    uint64_t formula = 0;
    uint64_t different = 0;
    uint32_t firstDifferent = 0;
};

float floatOf(uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Any NaN matches an expected NaN, whatever its sign or payload. Everything else must agree bit
// for bit, so -0 and +0 differ here although == would call them equal.
bool sameFrame(float got, float expected) {
    if (std::isnan(expected)) return std::isnan(got);
    return std::memcmp(&got, &expected, sizeof got) == 0;
}

// Works in whole pieces of 4096, so end - begin must be a multiple of that or the last piece runs
// past end. The bounds are 64-bit because the final end is 2^32, which a uint32_t cannot hold.
Tally checkRange(uint64_t begin, uint64_t end, double a, double b) {
    constexpr uint32_t kPiece = 4096;
    float input[kPiece];
    float quick[kPiece];
    bool taken[kPiece];
    Tally tally;
    for (uint64_t from = begin; from < end; from += kPiece) {
        for (uint32_t i = 0; i < kPiece; ++i) input[i] = floatOf(uint32_t(from + i));
        const uint32_t takenCount = approximateArcTangentFrames(input, kPiece, a, b, quick, taken);
        tally.quick += takenCount;
        tally.formula += kPiece - takenCount;
        for (uint32_t i = 0; i < kPiece; ++i) {
            // Frames not marked in taken are skipped: their quick value is no result, as the
            // caller is to use the formula for them.
            if (taken[i] && !sameFrame(quick[i], shapeArcTangentFrame(input[i], a, b))) {
                if (tally.different++ == 0) tally.firstDifferent = uint32_t(from + i);
            }
        }
    }
    return tally;
}

// The largest relative error of the quick magnitude on `count` floats drawn
// with uniform bit patterns over the positive finite ones.
double largestError(double a, double b, uint32_t count, uint32_t seed) {
    std::mt19937 random(seed);
    // Starting at 1 leaves out zero, whose exact value is 0 and would make the relative error 0/0.
    // The upper bound is the largest finite float.
    std::uniform_int_distribution<uint32_t> pattern(1, 0x7f7fffffu);
    double worst = 0.0;
    for (uint32_t n = 0; n < count; ++n) {
        const float x = floatOf(pattern(random));
        const long double exact = powl(atanl(powl((long double)x, (long double)a)), (long double)b);
        const long double error = fabsl((long double)approximateArcTangentMagnitude(x, a, b) - exact) / exact;
        worst = std::max(worst, double(error));
    }
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: distortion-check THREADS portable|avx2 AMOUNT...\n");
        return 2;
    }
    // atoi gives 0 for text that is no number, so that and negative counts become one thread.
    const unsigned threads = unsigned(std::max(1, std::atoi(argv[1])));
    const std::string path = argv[2];
    if (path != "portable" && path != "avx2") {
        std::fprintf(stderr, "distortion-check: %s: the lane path is portable or avx2\n", argv[2]);
        return 2;
    }
    if (!selectLanePath(path == "avx2" ? LanePath::Avx2 : LanePath::Portable)) {
        std::fprintf(stderr, "distortion-check: %s: this processor does not have that lane path\n", argv[2]);
        return 1;
    }
    int status = 0;
    for (int arg = 3; arg < argc; ++arg) {
        const float amount = std::strtof(argv[arg], nullptr);
        // Written as a negated range so that NaN is refused too, since it fails both comparisons.
        if (!(amount > 0.0f && amount < 1.0f)) {
            std::fprintf(stderr, "distortion-check: %s: the amount must lie strictly between 0 and 1\n", argv[arg]);
            return 2;
        }
        const double a = double(amount);
        // The subtraction is done in float and only then widened: for 0.1 it gives about
        // 0.899999976, where subtracting in double would give about 0.899999999.
        const double b = double(1.0f - amount);
        const auto start = std::chrono::steady_clock::now();
        // Chunks of 2^24 patterns handed out in turn.
        constexpr uint64_t kChunk = uint64_t(1) << 24;
        // There are 256 chunks per amount. Each worker's last fetch_add goes beyond 2^32, which
        // the 64-bit counter holds without wrapping.
        std::atomic<uint64_t> next{0};
        std::vector<Tally> tallies(threads);
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            // t is captured by value because the loop goes on changing it; the rest is by
            // reference and outlives the workers, which are joined below.
            workers.emplace_back([&, t] {
                for (uint64_t chunk; (chunk = next.fetch_add(kChunk)) < (uint64_t(1) << 32);) {
                    const Tally part = checkRange(chunk, chunk + kChunk, a, b);
                    Tally& total = tallies[t];
                    total.quick += part.quick;
                    total.formula += part.formula;
                    // Must come before the addition below, which ends the test for a first
                    // difference. A worker's chunks ascend, so this keeps its lowest differing
                    // pattern.
                    if (part.different != 0 && total.different == 0) total.firstDifferent = part.firstDifferent;
                    total.different += part.different;
                }
            });
        }
        for (auto& worker : workers) worker.join();
        Tally total;
        for (const Tally& part : tallies) {
            total.quick += part.quick;
            total.formula += part.formula;
            if (part.different != 0 && total.different == 0) total.firstDifferent = part.firstDifferent;
            total.different += part.different;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Seeded with the argument's position, so a repeated command line draws the same sample.
        // The time above is already taken and covers only the sweep.
        const double worst = largestError(a, b, 2000000, uint32_t(arg));
        // The NaN and infinite count is a constant, not a tally: two signs times 2^23 mantissas
        // under the all-ones exponent make 2^24.
        std::printf("%s, amount %.9g: %" PRIu64 " quick, %" PRIu64 " by the formula (%" PRIu64
                    " of them NaN or infinite), %" PRIu64 " different",
                    path.c_str(), double(amount), total.quick, total.formula, uint64_t(1) << 24, total.different);
        if (total.different != 0) std::printf(" (first 0x%08" PRIx32 ")", total.firstDifferent);
        std::printf("; %.1f s on %u threads; largest error on 2e6 floats 2^%.2f\n", seconds, threads, std::log2(worst));
        std::fflush(stdout);
        // A difference does not stop the run; the remaining amounts are still checked.
        if (total.different != 0) status = 1;
    }
    return status;
}
