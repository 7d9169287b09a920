#pragma once
// The periodic and random signal unit: sound oscillator, LFO and chorus sweep.
#include <cstdint>

#include "synth/layer/random.h"
#include "synth/layer/tables.h"

// The waveform of an Oscillator: its `mode`, the code the song stores for a
// Layer's generator and LFO shapes. Any other code has no waveform: the
// output holds.
enum class Waveform : int32_t { Triangle = 0, Square = 1, Saw = 2, Random = 3, Pulse = 4, Ramp = 7 };

struct Oscillator {
    float rate;        // phase increment per frame, cycles per frame
    float phase;       // position in the current cycle
    float output;      // value produced by the last step
    float polarity;    // +1 or -1, flips at every wrap
    float randomFrom;  // Random: value at the start of the cycle
    float randomTo;    // Random: value at the end of the cycle
    float pulse;       // Pulse: current pulse value
    float rateOffset;  // added to rate at every step (pitch modulation)
    Waveform mode;
    float pulseWidth;  // phase threshold of the pulse
};

void resetOscillator(Oscillator& osc);
void restartOscillator(Oscillator& osc);

// The value an Oscillator produces at a step, from the state left by the
// previous step, for a mode known in advance (kNoWaveform for any mode
// without a waveform). Written once for any lane type V: a float for one
// Oscillator, or a vector of floats for the Layer's four sound oscillators
// stepped together (a comparison then gives a lane mask, and `?:` picks per
// lane). Each lane's arithmetic is that of the single Oscillator.
constexpr Waveform kNoWaveform = Waveform(-1);

// It takes and gives its lanes by reference, which keeps eight-lane vectors
// out of any calling convention in code not built for them.
template <Waveform mode, class V>
inline void setOscillatorValue(V& value, const V& phase, const V& output, const V& polarity, const V& randomFrom,
                               const V& randomTo, const V& pulse, const V& rate) {
    if constexpr (mode == Waveform::Triangle) {  // triangle over two cycles
        value = polarity > 0.0f ? 1.0f - 2.0f * phase : 2.0f * phase - 1.0f;
    } else if constexpr (mode == Waveform::Square) {  // square, 95 % of the way to the polarity per frame
        value = output + (polarity - output) * 0.95f;
    } else if constexpr (mode == Waveform::Saw) {  // sawtooth over two cycles
        value = polarity > 0.0f ? phase - 1.0f : phase;
    } else if constexpr (mode == Waveform::Random) {  // straight line between two random values per cycle
        value = (1.0f - phase) * randomFrom + phase * randomTo;
    } else if constexpr (mode == Waveform::Pulse) {  // pulse, smoothed like the square
        value = output + (pulse - output) * 0.95f;
    } else if constexpr (mode == Waveform::Ramp) {  // falling ramp, unbounded; the rate offset does not enter it
        value = output - rate;
    } else {  // no waveform: the output holds
        value = output;
    }
}

template <Waveform mode, class V>
inline V oscillatorValue(V phase, V output, V polarity, V randomFrom, V randomTo, V pulse, V rate) {
    V value;
    setOscillatorValue<mode>(value, phase, output, polarity, randomFrom, randomTo, pulse, rate);
    return value;
}

// The value at a step for the Oscillator's own mode. Only the value depends
// on the mode; the advance below is the same for all of them, so a step is
// one small choice of formula and no branch around the state.
inline float oscillatorValueOf(const Oscillator& osc) {
    switch (osc.mode) {
    case Waveform::Triangle:
        return oscillatorValue<Waveform::Triangle>(osc.phase, osc.output, osc.polarity, osc.randomFrom, osc.randomTo,
                                                   osc.pulse, osc.rate);
    case Waveform::Square:
        return oscillatorValue<Waveform::Square>(osc.phase, osc.output, osc.polarity, osc.randomFrom, osc.randomTo,
                                                 osc.pulse, osc.rate);
    case Waveform::Saw:
        return oscillatorValue<Waveform::Saw>(osc.phase, osc.output, osc.polarity, osc.randomFrom, osc.randomTo,
                                              osc.pulse, osc.rate);
    case Waveform::Random:
        return oscillatorValue<Waveform::Random>(osc.phase, osc.output, osc.polarity, osc.randomFrom, osc.randomTo,
                                                 osc.pulse, osc.rate);
    case Waveform::Pulse:
        return oscillatorValue<Waveform::Pulse>(osc.phase, osc.output, osc.polarity, osc.randomFrom, osc.randomTo,
                                                osc.pulse, osc.rate);
    case Waveform::Ramp:
        return oscillatorValue<Waveform::Ramp>(osc.phase, osc.output, osc.polarity, osc.randomFrom, osc.randomTo,
                                               osc.pulse, osc.rate);
    default: return osc.output;
    }
}

// The end value a wrap's draw d (a 15-bit value as a float, or lanes of
// them) gives a cycle.
template <class F>
inline F cycleEndOf(const F& d) {
    return randomRangeOf(d, -1.0f, 1.0f);
}

// What a wrap draws: the cycle's end value becomes its start, and a new end
// value is drawn.
inline void drawCycleEnd(Oscillator& osc, RandomGenerator& random) {
    osc.randomFrom = osc.randomTo;
    osc.randomTo = cycleEndOf(float(nextRandom(random)));
}

// A step without its draw: true when the phase wrapped, and the wrap's draw
// (drawCycleEnd) is still to be made. In every mode but Random the steps
// read no drawn value, so the draws of such an Oscillator may come later, in
// their order.
inline bool advanceOscillator(Oscillator& osc) {
    // The value of this step belongs to the phase before the advance.
    osc.output = oscillatorValueOf(osc);

    // Every mode advances the phase and draws at every wrap, so the shared
    // random sequence does not depend on the waveforms in use.
    osc.phase = osc.phase + osc.rate + osc.rateOffset;
    const bool wrapped = osc.phase >= 1.0f;
    if (wrapped) {  // at most one wrap per step
        osc.phase = osc.phase - 1.0f;
        osc.polarity = -osc.polarity;
        osc.pulse = 1.0f;
    }
    if (osc.phase > osc.pulseWidth) osc.pulse = osc.polarity;
    return wrapped;
}

// Advances one frame; the result is left in `output`. Inline: it runs once
// per frame for every LFO and the chorus sweep.
inline void stepOscillator(Oscillator& osc, RandomGenerator& random) {
    if (advanceOscillator(osc)) drawCycleEnd(osc, random);
}
