#pragma once
// The Layer's code in four lanes: its four sound oscillators stepped as one
// bank, and the frame ends of up to four Layers stepped together. Each lane
// does exactly what the scalar steps (stepOscillator, stepEnvelope,
// stepVoiceFilter) do for one Oscillator or one Layer. Only layer.cpp
// includes it: its code stays internal to that file, where the compiler sees
// every call (how many Layers, how the pass is laid out), as the four-lane
// frame ends need to be as fast as the scalar ones.
#include <cstdint>
#include <cstring>

#include "synth/layer/lanes.h"
#include "synth/layer/layer.h"

namespace {

// The four sound oscillators of a Layer, stepped together: lane k holds
// Oscillator k. They share one mode, and the pitch offset is the same for
// all four, so each lane does exactly what stepOscillator does to its
// Oscillator; the wraps, with their random draws, are taken lane by lane in
// Oscillator order, as the Oscillators would take them one after another.
struct OscillatorBank {
    Lanes rate;
    Lanes phase;
    Lanes output;
    Lanes polarity;
    Lanes randomFrom;
    Lanes randomTo;
    Lanes pulse;
    Lanes pulseWidth;
    LaneMask on;    // all bits set in the lanes of enabled Oscillators
    Waveform mode;  // the Layer's generator, the mode of all four
};

OscillatorBank loadBank(const Layer& layer) {
    OscillatorBank bank;
    for (int k = 0; k < 4; ++k) {
        const Oscillator& osc = layer.oscillators[k];
        bank.rate[k] = osc.rate;
        bank.phase[k] = osc.phase;
        bank.output[k] = osc.output;
        bank.polarity[k] = osc.polarity;
        bank.randomFrom[k] = osc.randomFrom;
        bank.randomTo[k] = osc.randomTo;
        bank.pulse[k] = osc.pulse;
        bank.pulseWidth[k] = osc.pulseWidth;
        bank.on[k] = layer.oscEnabled[k] != 0 ? -1 : 0;
    }
    bank.mode = Waveform(layer.generator);
    return bank;
}

// Writes the enabled lanes back; `rateOffset` is the pitch offset of the
// block's last frame. Disabled Oscillators were not advanced.
void storeBank(const OscillatorBank& bank, Layer& layer, float rateOffset) {
    for (int k = 0; k < 4; ++k) {
        if (bank.on[k] == 0) continue;
        Oscillator& osc = layer.oscillators[k];
        osc.phase = bank.phase[k];
        osc.output = bank.output[k];
        osc.polarity = bank.polarity[k];
        osc.randomFrom = bank.randomFrom[k];
        osc.randomTo = bank.randomTo[k];
        osc.pulse = bank.pulse[k];
        osc.rateOffset = rateOffset;
    }
}

// The mode of a frame loop that chooses each frame's formula by the bank's
// own mode, for every oscillator mode at once.
constexpr Waveform kAnyMode = Waveform(-2);

// The bank's value at a step, for a mode known in advance or, with kAnyMode,
// for the bank's `mode`.
template <Waveform mode>
inline Lanes bankValue(const OscillatorBank& bank) {
    if constexpr (mode == kAnyMode) {
        switch (bank.mode) {
        case Waveform::Triangle: return bankValue<Waveform::Triangle>(bank);
        case Waveform::Square: return bankValue<Waveform::Square>(bank);
        case Waveform::Saw: return bankValue<Waveform::Saw>(bank);
        case Waveform::Random: return bankValue<Waveform::Random>(bank);
        case Waveform::Pulse: return bankValue<Waveform::Pulse>(bank);
        case Waveform::Ramp: return bankValue<Waveform::Ramp>(bank);
        default: return bankValue<kNoWaveform>(bank);
        }
    } else {
        return oscillatorValue<mode>(bank.phase, bank.output, bank.polarity, bank.randomFrom, bank.randomTo, bank.pulse,
                                     bank.rate);
    }
}

// The weights of Oscillators 0 to 3 in their Layer's signal.
constexpr Lanes kWeights = {1.0f, 1.0f, 0.5f, 0.3f};

// The end of a step of a bank of Oscillators, after its wraps: each lane's
// pulse, and the new output, phase and pulse of the lanes that are on (all
// of them with `allOn`; the others are kept as they were); `weighted` takes
// the values times their weights, +0.0 in the lanes that are off. For any
// lane type; always inlined.
template <bool allOn, class Bank, class F, class M>
QUILLET_LANES_INLINE void keepBankStep(Bank& bank, const F& value, const F& phase, const M& on, const F& weights,
                                       F& weighted) {
    const F pulse = phase > bank.pulseWidth ? bank.polarity : bank.pulse;
    weighted = value * weights;
    if constexpr (allOn) {
        bank.output = value;
        bank.phase = phase;
        bank.pulse = pulse;
    } else {
        bank.output = on ? value : bank.output;
        bank.phase = on ? phase : bank.phase;
        bank.pulse = on ? pulse : bank.pulse;
        weighted = (F)((M)weighted & on);
    }
}

// Lanes first to first + 3 added in their order from 0.0.
template <class F>
QUILLET_LANES_INLINE float sumOfFour(const F& lanes, int first) {
    float s = 0.0f;
    s = s + lanes[first];
    s = s + lanes[first + 1];
    s = s + lanes[first + 2];
    s = s + lanes[first + 3];
    return s;
}

// One frame of the enabled Oscillators; returns their weighted sum, added in
// Oscillator order from 0.0 (a disabled Oscillator adds +0.0, which leaves
// the sum as it is: the sum starts at +0.0 and so is never -0.0). With
// `allOn`, the bank's four Oscillators are all enabled, and no lane needs
// to be kept as it was.
template <Waveform mode, bool allOn = false>
inline float stepBank(OscillatorBank& bank, float rateOffset, RandomGenerator& random) {
    const LaneMask on = bank.on;
    const Lanes value = bankValue<mode>(bank);
    Lanes phase = bank.phase + bank.rate + rateOffset;
    LaneMask wrap = phase >= 1.0f;
    if constexpr (!allOn) wrap = wrap & on;
    if (anyLane(wrap)) {
        for (int k = 0; k < 4; ++k) {
            if (wrap[k] == 0) continue;
            bank.randomFrom[k] = bank.randomTo[k];
            phase[k] = phase[k] - 1.0f;
            bank.polarity[k] = -bank.polarity[k];
            bank.pulse[k] = 1.0f;
            bank.randomTo[k] = cycleEndOf(float(nextRandom(random)));
        }
    }
    Lanes weighted;
    keepBankStep<allOn>(bank, value, phase, on, kWeights, weighted);
    return sumOfFour(weighted, 0);
}

// The draws of a frame's wrapped Oscillators, one per wrap in Oscillator
// order, for each set of wraps (bit k for Oscillator k): lane k's jump from
// the state before them to its own draw (nothing for a lane that did not
// wrap), and the jump over all of them.
struct alignas(16) BankDraws {
    uint32_t mul[4];
    uint32_t add[4];
    RandomJump all;
};

struct BankDrawTable {
    BankDraws wraps[16];
};

constexpr BankDrawTable makeBankDrawTable() {
    BankDrawTable table = {};
    for (int wrapped = 0; wrapped < 16; ++wrapped) {
        BankDraws& draws = table.wraps[wrapped];
        int count = 0;
        for (int k = 0; k < 4; ++k) {
            if ((wrapped & (1 << k)) == 0) continue;
            const RandomJump jump = randomJump(++count);
            draws.mul[k] = jump.mul;
            draws.add[k] = jump.add;
        }
        draws.all = randomJump(count);
    }
    return table;
}

constexpr BankDrawTable kBankDrawTable = makeBankDrawTable();

// stepBank with the wraps' draws made without a branch on each wrap, from
// the generator's state `state`, which takes the state after them: every
// wrapped lane's draw comes from its own jump off the state, by its place
// among the frame's wraps, and the state makes one jump over all of them.
// The draws and values are those of the draws in Oscillator order, so this
// is stepBank to the bit; it only keeps the generator's state in `state`.
// With AVX2, whose selects are single instructions, it is faster than
// stepBank where wraps come often and irregularly; without AVX2 it is not.
// Where they seldom come, or in a short, steady pattern (one oscillator at
// a low rate), a test on the frame's wraps that is mostly right is faster
// still: `often` leaves it out.
template <Waveform mode, bool allOn = false, bool often = false>
inline float stepDrawnBank(OscillatorBank& bank, float rateOffset, uint32_t& state) {
    const Lanes ones = {1.0f, 1.0f, 1.0f, 1.0f};
    const LaneMask on = bank.on;
    const Lanes value = bankValue<mode>(bank);
    const Lanes advanced = bank.phase + bank.rate + rateOffset;
    LaneMask wrap = advanced >= 1.0f;
    if constexpr (!allOn) wrap = wrap & on;
    const int wrapped = laneBits(wrap);
    Lanes phase = advanced;
    if (often || wrapped != 0) {
        const BankDraws& draws = kBankDrawTable.wraps[wrapped];
        LaneTypes<4>::U mul, add;
        std::memcpy(&mul, draws.mul, sizeof mul);
        std::memcpy(&add, draws.add, sizeof add);
        const LaneTypes<4>::U drawnStates = mul * state + add;
        const Lanes drawn = cycleEndOf(__builtin_convertvector((LaneMask)randomValueOf(drawnStates), Lanes));
        state = draws.all.mul * state + draws.all.add;
        bank.randomFrom = wrap ? bank.randomTo : bank.randomFrom;
        bank.randomTo = wrap ? drawn : bank.randomTo;
        phase = wrap ? advanced - 1.0f : advanced;
        bank.polarity = wrap ? -bank.polarity : bank.polarity;
        bank.pulse = wrap ? ones : bank.pulse;
    }
    Lanes weighted;
    keepBankStep<allOn>(bank, value, phase, on, kWeights, weighted);
    return sumOfFour(weighted, 0);
}

// What the first passes of the (up to four) Layers of a block leave for the
// second: each frame's signal and amplitude-LFO output, lane k for the k-th
// rendering Layer.
struct PatchPass {
    alignas(16) float signal[kBlockFrames][4];
    alignas(16) float lfoOutput[kBlockFrames][4];
};

// The envelope states as lane values.
constexpr int32_t kAttack = int32_t(EnvelopeState::Attack);
constexpr int32_t kDecay = int32_t(EnvelopeState::Decay);
constexpr int32_t kSustain = int32_t(EnvelopeState::Sustain);
constexpr int32_t kRelease = int32_t(EnvelopeState::Release);

// The part of a frame after its source and its LFOs, for up to W Layers at
// once, lane k for the k-th: the envelope, the amplitude (velocity,
// envelope, smoothed amplitude LFO, guard), the VoiceFilter (or none) and the
// Layer's volume. Every lane does exactly the single-precision operations of
// stepEnvelope and stepVoiceFilter for its Layer, in their order; the
// branches become selects between values each computed as its branch
// computes it. None of it draws a random value. W is 4 (one Patch) or 8 (the
// Layers of several Patches); the steps are always inlined, so that a frame
// loop built for AVX2 steps eight lanes in one register.
template <int W>
struct LaneFrameEnds {
    typedef typename LaneTypes<W>::F F;
    typedef typename LaneTypes<W>::I M;

    // Envelope
    F level, attackFactor, attackStep, decayFactor, releaseFactor, sustainLevel;
    M state;
    // VoiceFilter
    F freqBase, freqTrack, high1, band1, low1, high2, band2, low2, freq, damping, knee;
    // Amplitude and mix
    F ampLfoLevel, gain, volume;
    M ampLfoOn, filterOn, lowOne, tracksAmp, used;
    bool anyAmpLfo;  // a lane's amplitude LFO is on
    M ended;         // lanes whose release ended at the last frame

    static QUILLET_LANES_INLINE bool anyOf(const M& mask) { return anyLane(mask); }
    static QUILLET_LANES_INLINE void splat(F& v, float x) {
        for (int k = 0; k < W; ++k) v[k] = x;
    }
    static QUILLET_LANES_INLINE void splat(M& v, int32_t x) {
        for (int k = 0; k < W; ++k) v[k] = x;
    }

    // Lanes from n onwards hold a silent, settled Layer whose values the mix
    // does not take.
    QUILLET_LANES_INLINE void load(Layer* const* layers, const LayerBlock* blocks, int n) {
        anyAmpLfo = false;
        for (int k = 0; k < W; ++k) {
            Envelope env = {};
            env.state = EnvelopeState(-1);  // no state: the level stays
            VoiceFilter filter = {};
            float lfoLevel = 0.0f, g = 0.0f, vol = 0.0f;
            VoiceFilterMode mode = VoiceFilterMode::Off;
            bool lfoOn = false, tracks = false;
            if (k < n) {
                const Layer& layer = *layers[k];
                env = layer.envelope;
                filter = layer.voiceFilter;
                lfoLevel = layer.ampLfoLevel;
                g = blocks[k].gain;
                vol = layer.volume;
                mode = filterModeOf(layer);
                lfoOn = layer.ampLfoEnabled != 0;
                tracks = layer.filterTracksAmp != 0;
            }
            level[k] = env.level;
            attackFactor[k] = env.attackFactor;
            attackStep[k] = env.attackStep;
            decayFactor[k] = env.decayFactor;
            releaseFactor[k] = env.releaseFactor;
            sustainLevel[k] = env.sustainLevel;
            state[k] = int32_t(env.state);
            freqBase[k] = filter.freqBase;
            freqTrack[k] = filter.freqTrack;
            high1[k] = filter.high1;
            band1[k] = filter.band1;
            low1[k] = filter.low1;
            high2[k] = filter.high2;
            band2[k] = filter.band2;
            low2[k] = filter.low2;
            freq[k] = filter.freq;
            damping[k] = filter.damping;
            knee[k] = filter.knee;
            ampLfoLevel[k] = lfoLevel;
            gain[k] = g;
            volume[k] = vol;
            ampLfoOn[k] = lfoOn ? -1 : 0;
            filterOn[k] = mode != VoiceFilterMode::Off ? -1 : 0;
            lowOne[k] = mode == VoiceFilterMode::FirstStage ? -1 : 0;
            tracksAmp[k] = tracks ? -1 : 0;
            used[k] = k < n ? -1 : 0;
            ended[k] = 0;
            if (lfoOn) anyAmpLfo = true;
        }
    }

    // One frame of every lane (stepEnvelope, the amplitude, stepVoiceFilter);
    // `out` takes what each lane adds into the buffer, -0.0 in unused lanes
    // (adding -0.0 leaves any sum as it is). Without `filters`, no lane's
    // VoiceFilter runs (all are off), and the filter's steps are left out.
    // With `steady`, no lane is in attack or release, and none gets there
    // within the block: the envelope's steps come down to the decay's and the
    // sustain's.
    template <bool filters = true, bool steady = false>
    QUILLET_LANES_INLINE void step(const F& s, const F& lfoOutput, F& out) {
        F one, zero, minusZero;
        splat(one, 1.0f);
        splat(zero, 0.0f);
        splat(minusZero, -0.0f);
        M decayState, sustainState;
        splat(decayState, kDecay);
        splat(sustainState, kSustain);

        if constexpr (steady) {
            const M decay = state == kDecay;
            const M sustain = state == kSustain;
            const F product = level * decayFactor;
            const M settled = decay & (product <= sustainLevel);
            F l = decay ? product : level;
            l = (settled | sustain) ? sustainLevel : l;
            level = l;
            state = settled ? sustainState : state;
        } else {
            stepEnvelopes(one, zero, decayState, sustainState);
        }
        shape<filters>(s, lfoOutput, out, one, minusZero);
    }

    // stepEnvelope in every lane.
    QUILLET_LANES_INLINE void stepEnvelopes(const F& one, const F& zero, const M& decayState, const M& sustainState) {
        const M attack = state == kAttack;
        const M decay = state == kDecay;
        const M sustain = state == kSustain;
        const M release = state == kRelease;
        const F factor = attack ? attackFactor : (decay ? decayFactor : releaseFactor);
        const F product = level * factor;
        const F rising = product + attackStep;
        const F falling = product - 0.000001f;
        const F next = attack ? rising : (release ? falling : product);
        const M full = attack & (next >= 1.0f);
        const M settled = decay & (next <= sustainLevel);
        ended = release & (next <= 0.0001f);
        F l = (attack | decay | release) ? next : level;
        l = full ? one : l;
        l = (settled | sustain) ? sustainLevel : l;
        l = ended ? zero : l;
        level = l;
        state = full ? decayState : state;
        state = settled ? sustainState : state;
    }

    // The rest of a frame after the envelope's step.
    template <bool filters>
    QUILLET_LANES_INLINE void shape(const F& s, const F& lfoOutput, F& out, const F& one, const F& minusZero) {
        F a = gain * level;
        if (anyAmpLfo) {  // the same for every frame of the block
            const F smoothed = ampLfoLevel + ((lfoOutput * 0.5f + 0.5f) - ampLfoLevel) * 0.3f;
            ampLfoLevel = ampLfoOn ? smoothed : ampLfoLevel;
            a = ampLfoOn ? ampLfoLevel * a : a;
        }
        a = a + kDenormalGuard;
        if constexpr (!filters) {
            const F value = (s + kDenormalGuard) * volume * a;
            out = used ? value : minusZero;
            return;
        }

        constexpr float e = kDenormalGuard;
        const F tracking = tracksAmp ? a : one;
        freq = tracking * freqTrack + freqBase;
        F b = damping * band1;
        const M above = b > knee;
        const M below = b < -knee;
        // The knee only when a lane is beyond it: the test, which the
        // branch predictor mostly gets right, keeps the knee's operations off
        // the chain from one frame's band-pass to the next.
        if (anyOf(above | below)) {
            const F over = above ? 2.0f * (b - knee) : 2.0f * (b + knee);
            const F square = over * over;
            b = above ? b + square : below ? b - square : b;
        }
        high1 = (s + e) - (b + e) - low1;
        band1 = band1 + freq * high1;
        low1 = low1 + freq * band1 + e;
        band1 = band1 + e;
        high1 = high1 + e;
        high2 = low1 - band2 - low2;
        band2 = band2 + freq * high2;
        low2 = low2 + freq * band2 + e;
        band2 = band2 + e;
        high2 = high2 + e;

        const F y = filterOn ? (lowOne ? low1 : low2) : s;
        const F value = (y + kDenormalGuard) * volume * a;
        out = used ? value : minusZero;
    }

    // A Layer without a filter keeps its VoiceFilter, one without an
    // amplitude LFO its level.
    QUILLET_LANES_INLINE void store(Layer* const* layers, int n, bool* sounding) const {
        for (int k = 0; k < n; ++k) {
            Layer& layer = *layers[k];
            layer.envelope.level = level[k];
            layer.envelope.state = EnvelopeState(state[k]);
            if (filterOn[k] != 0) {
                VoiceFilter& filter = layer.voiceFilter;
                filter.freq = freq[k];
                filter.high1 = high1[k];
                filter.band1 = band1[k];
                filter.low1 = low1[k];
                filter.high2 = high2[k];
                filter.band2 = band2[k];
                filter.low2 = low2[k];
            }
            if (ampLfoOn[k] != 0) layer.ampLfoLevel = ampLfoLevel[k];
            sounding[k] = ended[k] == 0;
        }
    }
};

// G groups of W lanes of runPatches from `first` (n of them rendering
// Layers, more than (G - 1) W), stepped in one frame loop, so that the
// chains of their filters overlap: each frame's values are left in place of
// the lanes' signal. Without `filters`, no lane's VoiceFilter is on.
template <int W, int G, bool filters, bool steady>
QUILLET_LANES_INLINE void finishGroups(Layer* const* layers, const LayerBlock* blocks, int n, PatchLanes& lanes,
                                       int first, uint32_t frameCount, bool* sounding) {
    typedef LaneFrameEnds<W> Ends;
    Ends ends[G];
    for (int g = 0; g < G; ++g) ends[g].load(layers + g * W, blocks + g * W, g < G - 1 ? W : n - g * W);
    for (uint32_t i = 0; i < frameCount; ++i) {
        for (int g = 0; g < G; ++g) {
            typename Ends::F s, lfo, out;
            std::memcpy(&s, &lanes.signal[i][first + g * W], sizeof s);
            std::memcpy(&lfo, &lanes.lfoOutput[i][first + g * W], sizeof lfo);
            ends[g].template step<filters, steady>(s, lfo, out);
            std::memcpy(&lanes.signal[i][first + g * W], &out, sizeof out);
        }
    }
    for (int g = 0; g < G; ++g) ends[g].store(layers + g * W, g < G - 1 ? W : n - g * W, sounding + g * W);
}

// finishGroups for 1 to G groups.
template <int W, int G, bool filters, bool steady>
QUILLET_LANES_INLINE void finishUpTo(int groups, Layer* const* layers, const LayerBlock* blocks, int n,
                                     PatchLanes& lanes, int first, uint32_t frameCount, bool* sounding) {
    if constexpr (G > 1) {
        if (groups < G)
            return finishUpTo<W, G - 1, filters, steady>(groups, layers, blocks, n, lanes, first, frameCount, sounding);
    }
    finishGroups<W, G, filters, steady>(layers, blocks, n, lanes, first, frameCount, sounding);
}

// True when none of the Layers is in attack or release: as the envelope runs,
// none gets there within the block.
inline bool steadyLayers(Layer* const* layers, int n) {
    for (int k = 0; k < n; ++k) {
        const EnvelopeState state = layers[k]->envelope.state;
        if (state == EnvelopeState::Attack || state == EnvelopeState::Release) return false;
    }
    return true;
}

// The lanes from `first` to n - 1 in groups of W, G at a time at most;
// lanes from `filtered` on have their VoiceFilters off, and groups entirely
// among them step without the filter.
template <int W, int G>
QUILLET_LANES_INLINE void finishGroupsFrom(Layer* const* layers, const LayerBlock* blocks, int first, int n,
                                           int filtered, PatchLanes& lanes, uint32_t frameCount, bool* sounding) {
    while (first < n) {
        // The groups that run together: all with filters, whose chains of
        // dependent steps are long, so that as many as can overlap, steady
        // (steadyLayers) when all are; or all without, all steady or not.
        const bool filters = first < filtered;
        const int until = filters ? filtered : n;
        const int firstEnd = first + W < n ? first + W : n;
        bool steady = steadyLayers(layers + first, firstEnd - first);
        int groups = 1;
        int end = firstEnd;
        while (groups < G && end < until) {
            const int next = end + W < n ? end + W : n;
            const bool nextSteady = steadyLayers(layers + end, next - end);
            if (!filters && nextSteady != steady) break;
            steady = steady && nextSteady;
            ++groups;
            end = next;
        }
        const int count = end - first;
        Layer* const* l = layers + first;
        const LayerBlock* b = blocks + first;
        bool* const on = sounding + first;
        if (filters) {
            if (steady) {
                finishUpTo<W, G, true, true>(groups, l, b, count, lanes, first, frameCount, on);
            } else {
                finishUpTo<W, G, true, false>(groups, l, b, count, lanes, first, frameCount, on);
            }
        } else if (steady) {
            finishUpTo<W, G, false, true>(groups, l, b, count, lanes, first, frameCount, on);
        } else {
            finishUpTo<W, G, false, false>(groups, l, b, count, lanes, first, frameCount, on);
        }
        first = end;
    }
}

// Plain x86-64: groups of four lanes, one SSE register each, two at a time.
__attribute__((noinline)) void finishPortable(Layer* const* layers, const LayerBlock* blocks, int n, int filtered,
                                              PatchLanes& lanes, uint32_t frameCount, bool* sounding) {
    finishGroupsFrom<4, 2>(layers, blocks, 0, n, filtered, lanes, frameCount, sounding);
}

#if QUILLET_HAS_AVX2_PATH
// Groups of eight lanes on 256-bit registers. The same operations: no fused
// multiply-add (not in the target), so every lane rounds as in the portable
// build.
__attribute__((noinline, target("avx2"))) void finishAvx2(Layer* const* layers, const LayerBlock* blocks, int n,
                                                          int filtered, PatchLanes& lanes, uint32_t frameCount,
                                                          bool* sounding) {
    finishGroupsFrom<8, 4>(layers, blocks, 0, n, filtered, lanes, frameCount, sounding);
}

// The sound oscillators of two Layers in one mode, stepped together on
// eight lanes: lanes 0-3 hold the first Layer's Oscillators, lanes 4-7 the
// second's. Only for modes that do not read drawn values: the bank makes no
// draw and keeps no random values. Always inlined, into AVX2 frame loops.

// The lanes' modes, one mask per mode with a waveform; a lane in none of
// them has no waveform.
// A mode's bit in a set of lane modes; a mode without a waveform has none.
constexpr int laneModeBit(Waveform mode) {
    switch (mode) {
    case Waveform::Triangle: return 1;
    case Waveform::Square: return 2;
    case Waveform::Saw: return 4;
    case Waveform::Random: return 8;
    case Waveform::Pulse: return 16;
    case Waveform::Ramp: return 32;
    default: return 0;
    }
}
constexpr int kEveryLaneMode = 63;

template <class M>
struct LaneModes {
    M triangle, square, saw, random, pulse, ramp;

    QUILLET_AVX2_INLINE void set(int k, Waveform mode) {
        triangle[k] = mode == Waveform::Triangle ? -1 : 0;
        square[k] = mode == Waveform::Square ? -1 : 0;
        saw[k] = mode == Waveform::Saw ? -1 : 0;
        random[k] = mode == Waveform::Random ? -1 : 0;
        pulse[k] = mode == Waveform::Pulse ? -1 : 0;
        ramp[k] = mode == Waveform::Ramp ? -1 : 0;
    }

    // Each lane's value in its own mode: every mode's formula computed, the
    // lane's picked, so that a step has no switch. Random only `withRandom`
    // (a lane in Random otherwise holds its output). `present` may leave out
    // the formulas of modes no lane is in (laneModeBit).
    template <bool withRandom, class F>
    QUILLET_AVX2_INLINE void setValue(F& value, const F& phase, const F& output, const F& polarity, const F& randomFrom,
                                      const F& randomTo, const F& pulseValue, const F& rate,
                                      int present = kEveryLaneMode) const {
        F v = output;  // no waveform: the output holds
        if ((present & laneModeBit(Waveform::Triangle)) != 0) {
            F t;
            setOscillatorValue<Waveform::Triangle>(t, phase, output, polarity, randomFrom, randomTo, pulseValue, rate);
            v = triangle ? t : v;
        }
        if ((present & laneModeBit(Waveform::Square)) != 0) {
            F q;
            setOscillatorValue<Waveform::Square>(q, phase, output, polarity, randomFrom, randomTo, pulseValue, rate);
            v = square ? q : v;
        }
        if ((present & laneModeBit(Waveform::Saw)) != 0) {
            F w;
            setOscillatorValue<Waveform::Saw>(w, phase, output, polarity, randomFrom, randomTo, pulseValue, rate);
            v = saw ? w : v;
        }
        if constexpr (withRandom) {
            if ((present & laneModeBit(Waveform::Random)) != 0) {
                F line;
                setOscillatorValue<Waveform::Random>(line, phase, output, polarity, randomFrom, randomTo, pulseValue,
                                                     rate);
                v = random ? line : v;
            }
        }
        if ((present & laneModeBit(Waveform::Pulse)) != 0) {
            F p;
            setOscillatorValue<Waveform::Pulse>(p, phase, output, polarity, randomFrom, randomTo, pulseValue, rate);
            v = pulse ? p : v;
        }
        if ((present & laneModeBit(Waveform::Ramp)) != 0) {
            F r;
            setOscillatorValue<Waveform::Ramp>(r, phase, output, polarity, randomFrom, randomTo, pulseValue, rate);
            v = ramp ? r : v;
        }
        value = v;
    }
};

struct WideBank {
    WideLanes rate;
    WideLanes phase;
    WideLanes output;
    WideLanes polarity;
    WideLanes pulse;
    WideLanes pulseWidth;
    WideMask on;
};

QUILLET_AVX2_INLINE void loadWideBank(WideBank& bank, const Layer& a, const Layer& b) {
    for (int k = 0; k < 8; ++k) {
        const Layer& layer = k < 4 ? a : b;
        const Oscillator& osc = layer.oscillators[k % 4];
        bank.rate[k] = osc.rate;
        bank.phase[k] = osc.phase;
        bank.output[k] = osc.output;
        bank.polarity[k] = osc.polarity;
        bank.pulse[k] = osc.pulse;
        bank.pulseWidth[k] = osc.pulseWidth;
        bank.on[k] = layer.oscEnabled[k % 4] != 0 ? -1 : 0;
    }
}

// As storeBank, for each half; the random values stay as they are.
QUILLET_AVX2_INLINE void storeWideBank(const WideBank& bank, Layer& a, Layer& b, float rateOffsetA, float rateOffsetB) {
    for (int k = 0; k < 8; ++k) {
        if (bank.on[k] == 0) continue;
        Oscillator& osc = (k < 4 ? a : b).oscillators[k % 4];
        osc.phase = bank.phase[k];
        osc.output = bank.output[k];
        osc.polarity = bank.polarity[k];
        osc.pulse = bank.pulse[k];
        osc.rateOffset = k < 4 ? rateOffsetA : rateOffsetB;
    }
}

// One frame of both halves, each lane as stepBank's, without the draws:
// sumA and sumB take the halves' weighted sums, each added in Oscillator
// order from 0.0; the result has bit k set for each lane that wrapped, whose
// draw the caller makes later (drawCycleEnd).
template <Waveform mode, bool allOn>
QUILLET_AVX2_INLINE int stepWideBank(WideBank& bank, float rateOffsetA, float rateOffsetB, float& sumA, float& sumB) {
    static_assert(mode != Waveform::Random && mode != kAnyMode);
    const WideLanes kWideWeights = {kWeights[0], kWeights[1], kWeights[2], kWeights[3],
                                    kWeights[0], kWeights[1], kWeights[2], kWeights[3]};
    const WideLanes noRandom = {};
    const WideLanes offset = {rateOffsetA, rateOffsetA, rateOffsetA, rateOffsetA,
                              rateOffsetB, rateOffsetB, rateOffsetB, rateOffsetB};
    const WideMask on = bank.on;
    WideLanes value;
    setOscillatorValue<mode>(value, bank.phase, bank.output, bank.polarity, noRandom, noRandom, bank.pulse, bank.rate);
    WideLanes phase = bank.phase + bank.rate + offset;
    WideMask wrap = phase >= 1.0f;
    if constexpr (!allOn) wrap = wrap & on;
    const int wraps = __builtin_ia32_movmskps256(WideLanes(wrap));
    // The wraps' changes as selects, without a branch on the lanes that
    // wrapped, which come irregularly.
    const WideLanes one = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    phase = wrap ? phase - 1.0f : phase;
    bank.polarity = wrap ? -bank.polarity : bank.polarity;
    bank.pulse = wrap ? one : bank.pulse;
    WideLanes weighted;
    keepBankStep<allOn>(bank, value, phase, on, kWideWeights, weighted);
    sumA = sumOfFour(weighted, 0);
    sumB = sumOfFour(weighted, 4);
    return wraps;
}

// The pitch and amplitude LFOs of two Layers, stepped together in four
// lanes: the first Layer's pitch LFO, the second's, the first's amplitude
// LFO, the second's, each in its own mode (LaneModes, no switch per step).
// Only for LFOs that are off or in a mode that does not read drawn values:
// the step makes no draw. Always inlined, into AVX2 frame loops.
struct LfoLanes {
    Lanes rate;
    Lanes rateOffset;
    Lanes phase;
    Lanes output;
    Lanes polarity;
    Lanes pulse;
    Lanes pulseWidth;
    Lanes randomFrom;
    Lanes randomTo;
    LaneMask on;  // enabled: the LFO steps
    LaneModes<LaneMask> modes;
};

QUILLET_AVX2_INLINE void loadLfoLanes(LfoLanes& lfos, const Layer& a, const Layer& b) {
    const Oscillator* oscs[4] = {&a.pitchLfo, &b.pitchLfo, &a.ampLfo, &b.ampLfo};
    const bool on[4] = {a.pitchLfoEnabled != 0, b.pitchLfoEnabled != 0, a.ampLfoEnabled != 0, b.ampLfoEnabled != 0};
    for (int k = 0; k < 4; ++k) {
        const Oscillator& osc = *oscs[k];
        lfos.rate[k] = osc.rate;
        lfos.rateOffset[k] = osc.rateOffset;
        lfos.phase[k] = osc.phase;
        lfos.output[k] = osc.output;
        lfos.polarity[k] = osc.polarity;
        lfos.pulse[k] = osc.pulse;
        lfos.pulseWidth[k] = osc.pulseWidth;
        lfos.randomFrom[k] = osc.randomFrom;
        lfos.randomTo[k] = osc.randomTo;
        lfos.on[k] = on[k] ? -1 : 0;
        lfos.modes.set(k, osc.mode);
    }
}

// Lane k back into its LFO.
QUILLET_AVX2_INLINE void storeLfoLane(const LfoLanes& lfos, int k, Oscillator& osc) {
    osc.phase = lfos.phase[k];
    osc.output = lfos.output[k];
    osc.polarity = lfos.polarity[k];
    osc.pulse = lfos.pulse[k];
    osc.randomFrom = lfos.randomFrom[k];
    osc.randomTo = lfos.randomTo[k];
}

QUILLET_AVX2_INLINE void storeLfoLanes(const LfoLanes& lfos, Layer& a, Layer& b) {
    storeLfoLane(lfos, 0, a.pitchLfo);
    storeLfoLane(lfos, 1, b.pitchLfo);
    storeLfoLane(lfos, 2, a.ampLfo);
    storeLfoLane(lfos, 3, b.ampLfo);
}

// One step of the enabled lanes, as stepOscillator's without the draw; the
// result has bit k set for each lane that wrapped. `present` (laneModeBit)
// holds at least the modes of the enabled lanes. With `withRandom`, lanes
// may be in Random, and the caller makes each wrap's draw (drawLfoLane)
// before the next step.
template <bool withRandom = false>
QUILLET_AVX2_INLINE int stepLfoLanes(LfoLanes& lfos, int present = kEveryLaneMode) {
    Lanes value;
    lfos.modes.setValue<withRandom>(value, lfos.phase, lfos.output, lfos.polarity, lfos.randomFrom, lfos.randomTo,
                                    lfos.pulse, lfos.rate, present);

    const LaneMask on = lfos.on;
    Lanes phase = lfos.phase + lfos.rate + lfos.rateOffset;
    const LaneMask wrap = (phase >= 1.0f) & on;
    const int wraps = laneBits(wrap);
    const Lanes one = {1.0f, 1.0f, 1.0f, 1.0f};
    phase = wrap ? phase - 1.0f : phase;
    lfos.polarity = wrap ? -lfos.polarity : lfos.polarity;
    lfos.pulse = wrap ? one : lfos.pulse;
    const Lanes pulse = phase > lfos.pulseWidth ? lfos.polarity : lfos.pulse;
    lfos.output = on ? value : lfos.output;
    lfos.phase = on ? phase : lfos.phase;
    lfos.pulse = on ? pulse : lfos.pulse;
    return wraps;
}

// Up to eight Layers of drawsFreely with one sound Oscillator on each,
// stepped together, lane j for the j-th: their Oscillators in one register,
// their pitch LFOs in another, their amplitude LFOs in a third, each lane in
// its own mode (LaneModes, no switch per step) and without the draws. A
// Layer with one Oscillator on adds 0.0 + its weighted value, exactly what
// the weighted sum of all four gives when the others add +0.0.
struct OctetOscillators : WideBank {
    WideLanes rateOffset;  // the LFOs' own; the sound Oscillators take the pitch offset instead
    LaneModes<WideMask> modes;
    int present = 0;  // the modes of the lanes that are on (laneModeBit)

    QUILLET_AVX2_INLINE void set(int j, const Oscillator& osc, bool enabled) {
        rate[j] = osc.rate;
        rateOffset[j] = osc.rateOffset;
        phase[j] = osc.phase;
        output[j] = osc.output;
        polarity[j] = osc.polarity;
        pulse[j] = osc.pulse;
        pulseWidth[j] = osc.pulseWidth;
        on[j] = enabled ? -1 : 0;
        modes.set(j, osc.mode);
        if (enabled) present |= laneModeBit(osc.mode);
    }

    // Back into the Oscillator: what a step changes.
    QUILLET_AVX2_INLINE void store(int j, Oscillator& osc) const {
        osc.phase = phase[j];
        osc.output = output[j];
        osc.polarity = polarity[j];
        osc.pulse = pulse[j];
    }

    // One step of the lanes that are on, as stepOscillator's without the
    // draw, with the phase advanced by rate and then `offset`; returns the
    // lanes that wrapped.
    QUILLET_AVX2_INLINE WideMask step(const WideLanes& offset) {
        const WideLanes zero = {};
        const WideLanes one = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
        WideLanes value;
        modes.setValue<false>(value, phase, output, polarity, zero, zero, pulse, rate, present);
        WideLanes next = phase + rate + offset;
        const WideMask wrap = (next >= 1.0f) & on;
        next = wrap ? next - 1.0f : next;
        polarity = wrap ? -polarity : polarity;
        const WideLanes wrapped = wrap ? one : pulse;
        const WideLanes nextPulse = next > pulseWidth ? polarity : wrapped;
        output = on ? value : output;
        phase = on ? next : phase;
        pulse = on ? nextPulse : pulse;
        return wrap;
    }
};

// The draw of lane k's wrap, as drawCycleEnd's, from the generator's state
// `state`, which takes the state after it.
QUILLET_AVX2_INLINE void drawLfoLane(LfoLanes& lfos, int k, uint32_t& state) {
    lfos.randomFrom[k] = lfos.randomTo[k];
    state = stepRandomState(state);
    lfos.randomTo[k] = cycleEndOf(float(randomValueOf(state)));
}
#endif

// The lane path renderPatches takes: AVX2 by default where the processor has
// it; selectLanePath changes it.
LanePath lanePath = lanePathAvailable(LanePath::Avx2) ? LanePath::Avx2 : LanePath::Portable;

// The second passes of the n (4 or more) Layers of runPatches in lane
// order, whose first passes filled lanes 0 to n - 1 of `lanes`, those from
// `filtered` on with their VoiceFilters off: each frame's values are left
// in lanes.signal; sounding[k] takes lane k's answer. Lanes n and up to the
// next multiple of eight must hold values (say zeros).
inline void finishPatchLanes(Layer* const* layers, const LayerBlock* blocks, int n, int filtered, PatchLanes& lanes,
                             uint32_t frameCount, bool* sounding) {
#if QUILLET_HAS_AVX2_PATH
    if (lanePath == LanePath::Avx2) return finishAvx2(layers, blocks, n, filtered, lanes, frameCount, sounding);
#endif
    finishPortable(layers, blocks, n, filtered, lanes, frameCount, sounding);
}

// The second pass of the blocks of up to four Layers (n, 1..4), their frame
// ends stepped as lanes: the lanes of a frame go into the buffer entry in
// Layer order, as the Layers one after another would add them. For one or
// two Layers, the selects that stand for the branches cost more than the
// branches they save, so only the build for size takes this for them. The
// pass must hold values (say zeros) in all four lanes. sounding[k] takes
// Layer k's answer.
__attribute__((noinline)) void finishLanes(Layer* const* layers, const LayerBlock* blocks, int n, const PatchPass& pass,
                                           float* buffer, uint32_t frameCount, bool* sounding) {
    LaneFrameEnds<4> ends;
    ends.load(layers, blocks, n);
    for (uint32_t i = 0; i < frameCount; ++i) {
        Lanes s, lfo, out;
        std::memcpy(&s, pass.signal[i], sizeof s);
        std::memcpy(&lfo, pass.lfoOutput[i], sizeof lfo);
        ends.step(s, lfo, out);
        float sum = buffer[i];
        sum = sum + out[0];
        sum = sum + out[1];
        sum = sum + out[2];
        sum = sum + out[3];
        buffer[i] = sum;
    }
    ends.store(layers, n, sounding);
}

}  // namespace
