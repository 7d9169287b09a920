#include "synth/layer/tables.h"

#include <atomic>

namespace {

PitchTable notePitches;
// 0 before the table is built, 1 while a thread builds it, 2 once built.
std::atomic<int> pitchTableState{0};

}  // namespace

void preparePitchTable() {
    if (pitchTableState.load(std::memory_order_acquire) == 2) return;
    int expected = 0;
    if (pitchTableState.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
        // The running product stays in double; only the entries are rounded.
        double x = double(8.1758f);
        const double ratio = double(1.0594631f);
        for (int i = 0; i < kPitchTableSize; ++i) {
            notePitches.values[i] = float(x);
            x = x * ratio;
        }
        pitchTableState.store(2, std::memory_order_release);
        return;
    }
    while (pitchTableState.load(std::memory_order_acquire) != 2) {
        // Another thread is a few hundred multiplications from done.
    }
}

const PitchTable& pitchTable() { return notePitches; }

void buildNoiseTable(NoiseTable& table, RandomGenerator& random) {
    for (int i = 0; i < kNoiseTableSize; ++i) {
        float v = randomRange(random, -1.0f, 1.0f) * 10.0f;
        if (v < -1.0f) v = -1.0f;
        if (v > 1.0f) v = 1.0f;
        table.values[i] = v;
    }
}
