// The Distortion's arctangent curve alone, one Channel's blocks of 256
// frames, a second of audio per iteration, reported as seconds of audio per
// second of one core ("realtime"): through processDistortion (the quick path,
// the formula for the frames it leaves) beside the formula for every frame.
//
//   bench_distortion --benchmark_filter=ArcTangentCurve/          processDistortion
//   bench_distortion --benchmark_filter=ArcTangentCurvePortable/  the same on the
//                                                                 plain x86-64 path
//   bench_distortion --benchmark_filter=ArcTangentFormula/        the formula alone
//
// The argument is the amount in thousandths. The signal is a sum of two sines
// at full scale, so that no frame repeats the one before.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "base/frame_rate.h"
#include "synth/effects/distortion.h"
#include "synth/layer/lanes.h"

namespace {

constexpr uint32_t kBlockFrames = 256;

std::vector<float> signal() {
    std::vector<float> out(kFrameRate);
    for (uint32_t i = 0; i < kFrameRate; ++i) {
        out[i] = float(0.6 * std::sin(i * 0.0313) + 0.4 * std::sin(i * 0.00717 + 1.0));
    }
    return out;
}

float amountOf(const benchmark::State& state) { return float(state.range(0)) / 1000.0f; }

void report(benchmark::State& state) {
    const double frames = double(state.iterations()) * kFrameRate;
    state.counters["realtime"] = benchmark::Counter(frames / kFrameRate, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(int64_t(frames));
}

void ArcTangentCurve(benchmark::State& state) {
    const std::vector<float> input = signal();
    std::vector<float> block(kBlockFrames);
    Distortion distortion{0, amountOf(state), 1};
    for (auto _ : state) {
        for (uint32_t done = 0; done + kBlockFrames <= kFrameRate; done += kBlockFrames) {
            std::copy(input.begin() + done, input.begin() + done + kBlockFrames, block.begin());
            processDistortion(distortion, block.data(), kBlockFrames);
            benchmark::DoNotOptimize(block.data());
        }
    }
    report(state);
}
BENCHMARK(ArcTangentCurve)->Arg(900)->Arg(500)->Arg(100)->Unit(benchmark::kMicrosecond);

void ArcTangentCurvePortable(benchmark::State& state) {
    const LanePath before = selectedLanePath();
    selectLanePath(LanePath::Portable);
    ArcTangentCurve(state);
    selectLanePath(before);
}
BENCHMARK(ArcTangentCurvePortable)->Arg(900)->Arg(500)->Arg(100)->Unit(benchmark::kMicrosecond);

void ArcTangentFormula(benchmark::State& state) {
    const std::vector<float> input = signal();
    std::vector<float> block(kBlockFrames);
    const float amount = amountOf(state);
    const double a = double(amount);
    const double b = double(1.0f - amount);
    for (auto _ : state) {
        for (uint32_t done = 0; done + kBlockFrames <= kFrameRate; done += kBlockFrames) {
            for (uint32_t i = 0; i < kBlockFrames; ++i) block[i] = shapeArcTangentFrame(input[done + i], a, b);
            benchmark::DoNotOptimize(block.data());
        }
    }
    report(state);
}
BENCHMARK(ArcTangentFormula)->Arg(900)->Arg(500)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
