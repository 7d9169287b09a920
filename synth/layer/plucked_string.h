#pragma once
// A plucked string: a noise burst circulating through a delay loop of the
// note's period, neighbours averaged with a random weight.
#include <cstdint>
#include <cstring>

#include "synth/layer/lanes.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"

constexpr int kStringTableSize = 2048;

struct PluckedString {
    float output;
    uint32_t position;   // index of the entry updated by the last step
    float targetPeriod;  // loop length set by the Layer at every block
    float period;        // loop length in use
    float damping;       // bound of the random averaging weight
    float table[kStringTableSize];
};

// Refills the loop from the noise table and starts it at entry 0.
void restartString(PluckedString& string, const NoiseTable& noise);

// Loop length in use: the period truncated, confined to the table. Periods
// longer than the table (notes below about 21.5 Hz) use the whole table.
inline uint32_t stringLoopLength(float period) {
    if (period >= float(kStringTableSize)) return kStringTableSize;
    if (period > 0.0f) return uint32_t(period);
    return 0;  // also NaN
}

// The new value of the entry a step passes, from the entry itself, its
// successor and the step's weight r; written once for a float or a vector of
// floats.
template <class V>
inline void mixStringEntry(V& mixed, const V& here, const V& next, const V& r) {
    mixed = (1.0f - r) * next + r * here;
}

// One frame into `output` with its averaging weight r drawn already; damps
// the entry it passes.
inline void stepStringWith(PluckedString& string, float r) {
    const uint32_t n = stringLoopLength(string.period);
    string.position = string.position + 1;
    if (string.position >= n) string.position = 0;
    uint32_t next = string.position + 1;
    if (next >= n) next = 0;
    string.output = string.table[next];
    mixStringEntry(string.table[string.position], string.table[string.position], string.table[next], r);
    // The loop length follows the Layer's setting one step late.
    string.period = string.targetPeriod;
}

// A step's averaging weight from its draw (a float, or a vector of them):
// between the damping and 1 - damping.
template <class V>
inline void setStringWeight(V& weight, const V& drawn, float damping) {
    setRandomRange(weight, drawn, damping, 1.0f - damping);
}

// One frame into `output`; damps the entry it passes. One random draw.
inline void stepString(PluckedString& string, RandomGenerator& random) {
    float r;
    setStringWeight(r, float(nextRandom(random)), string.damping);
    stepStringWith(string, r);
}

// A block of steps in vectors of `width` (4 or 8) floats: the weights drawn
// ahead, then the table updated over runs of neighbouring entries. Each lane
// does what stepString does for its step, with the same operations, so both
// widths give the same bits. Always inlined into the caller, which chooses
// the instructions the vectors take.

// The jumps from a state to the states of the next `width` draws.
template <int width>
struct RandomLaneJumps {
    uint32_t multiplier[width];
    uint32_t increment[width];
    constexpr RandomLaneJumps() : multiplier(), increment() {
        for (int k = 0; k < width; ++k) {
            const RandomJump jump = randomJump(k + 1);
            multiplier[k] = jump.mul;
            increment[k] = jump.add;
        }
    }
};

// The weights of the next `count` draws, each as stepString takes it from
// its draw, into weights[0] to weights[count - 1]; the entries after them,
// up to the next multiple of `width`, are written too. The generator ends
// where `count` draws leave it. The draws depend only on the generator's
// state, so `width` of them are computed side by side.
template <int width>
QUILLET_LANES_INLINE void drawStringWeights(RandomGenerator& random, float damping, float* weights, uint32_t count) {
    typedef typename LaneTypes<width>::F F;
    typedef typename LaneTypes<width>::I I;
    typedef typename LaneTypes<width>::U U;
    if (count == 0) return;
    static constexpr RandomLaneJumps<width> kJumps;
    constexpr RandomJump kStride = randomJump(width);
    U multiplier, increment;
    std::memcpy(&multiplier, kJumps.multiplier, sizeof multiplier);
    std::memcpy(&increment, kJumps.increment, sizeof increment);
    U states = multiplier * random.state + increment;
    for (uint32_t i = 0;; i += width) {
        U values;
        setRandomValue(values, states);
        const F drawn = __builtin_convertvector(I(values), F);
        F weight;
        setStringWeight(weight, drawn, damping);
        std::memcpy(weights + i, &weight, sizeof weight);
        if (count - i <= uint32_t(width)) {
            random.state = states[count - i - 1];
            return;
        }
        states = states * kStride.mul + kStride.add;
    }
}

// `count` steps of the string, step i with weights[i], their outputs into
// outputs[0] to outputs[count - 1]: what stepStringWith gives step by step.
// After the first step the loop length is the block's, and the steps pass
// the entries in order, round the loop. A step reads the entry after its own
// before the next step replaces that one, so a run of steps over neighbouring
// entries (up to the loop's last, whose successor is entry 0) reads only
// entries the run has not yet written: its reads can all come first.
template <int width>
QUILLET_LANES_INLINE void runString(PluckedString& string, const float* weights, float* outputs, uint32_t count) {
    typedef typename LaneTypes<width>::F F;
    if (count == 0) return;
    stepStringWith(string, weights[0]);
    outputs[0] = string.output;
    uint32_t n = stringLoopLength(string.period);
    if (n == 0) n = 1;  // a loop of no entries steps as one of entry 0 alone
    float* const table = string.table;
    uint32_t position = string.position;
    for (uint32_t i = 1; i < count;) {
        position = position + 1;
        if (position >= n) position = 0;
        uint32_t run = n - position;
        if (run > count - i) run = count - i;
        const bool toLast = position + run == n;  // the run's last step reads entry 0
        const uint32_t inner = toLast ? run - 1 : run;
        const float* const r = weights + i;
        float* const out = outputs + i;
        float* const here = table + position;
        uint32_t k = 0;
        for (; k + width <= inner; k += width) {
            F entry, next, weight, mixed;
            std::memcpy(&entry, here + k, sizeof entry);
            std::memcpy(&next, here + k + 1, sizeof next);
            std::memcpy(&weight, r + k, sizeof weight);
            mixStringEntry(mixed, entry, next, weight);
            std::memcpy(out + k, &next, sizeof next);
            std::memcpy(here + k, &mixed, sizeof mixed);
        }
        for (; k < inner; ++k) {
            out[k] = here[k + 1];
            mixStringEntry(here[k], here[k], here[k + 1], r[k]);
        }
        if (toLast) {
            out[k] = table[0];
            mixStringEntry(here[k], here[k], table[0], r[k]);
        }
        position = position + run - 1;
        i += run;
    }
    string.position = position;
    string.output = outputs[count - 1];
}
