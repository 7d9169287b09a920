#include "synth/layer/tables.h"

#include <atomic>

PitchTable PitchTable::prepared;

namespace {

// 0 before the table is built, 1 while a thread builds it, 2 once built.
std::atomic<int> pitchTableState{0};

}  // namespace

void preparePitchTable() {
    if (pitchTableState.load(std::memory_order_acquire) == 2) return;
    int expected = 0;
    if (pitchTableState.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
        for (int i = 0; i < kPitchTableSize; ++i) PitchTable::prepared.values[i] = notePitch(i);
        pitchTableState.store(2, std::memory_order_release);
        return;
    }
    while (pitchTableState.load(std::memory_order_acquire) != 2) {
        // Another thread is a few hundred multiplications from done.
    }
}

void buildNoiseTable(NoiseTable& table, RandomGenerator& random) {
    for (int i = 0; i < kNoiseTableSize; ++i) {
        float v = randomRange(random, -1.0f, 1.0f) * 10.0f;
        if (v < -1.0f) v = -1.0f;
        if (v > 1.0f) v = 1.0f;
        table.values[i] = v;
    }
}
