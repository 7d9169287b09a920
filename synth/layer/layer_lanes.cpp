#include "synth/layer/layer_lanes.h"

#include <cstring>

namespace {

// The envelope states as lane values.
constexpr int32_t kAttack = int32_t(EnvelopeState::Attack);
constexpr int32_t kDecay = int32_t(EnvelopeState::Decay);
constexpr int32_t kSustain = int32_t(EnvelopeState::Sustain);
constexpr int32_t kRelease = int32_t(EnvelopeState::Release);

inline Lanes splat(float x) { return Lanes{x, x, x, x}; }

// The part of a frame after its source and its LFOs, for up to four Layers
// at once, lane k for the k-th: the envelope, the amplitude (velocity,
// envelope, smoothed amplitude LFO, guard), the VoiceFilter (or none) and the
// Layer's volume. Every lane does exactly the single-precision operations of
// stepEnvelope and stepVoiceFilter for its Layer, in their order; the
// branches become selects between values each computed as its branch
// computes it. None of it draws a random value.
struct LaneFrameEnds {
    // Envelope
    Lanes level, attackFactor, attackStep, decayFactor, releaseFactor, sustainLevel;
    LaneMask state;
    // VoiceFilter
    Lanes freqBase, freqTrack, high1, band1, low1, high2, band2, low2, freq, damping, knee;
    // Amplitude and mix
    Lanes ampLfoLevel, gain, volume;
    LaneMask ampLfoOn, filterOn, lowOne, tracksAmp, used;
    LaneMask ended;  // lanes whose release ended at the last frame

    // Lanes from n onwards hold a silent, settled Layer whose values the mix
    // does not take.
    void load(Layer* const* layers, const LayerBlock* blocks, int n) {
        for (int k = 0; k < 4; ++k) {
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
        }
    }

    // One frame of every lane (stepEnvelope, the amplitude, stepVoiceFilter);
    // returns what each lane adds into the buffer, -0.0 in unused lanes
    // (adding -0.0 leaves any sum as it is).
    Lanes step(Lanes s, Lanes lfoOutput) {
        const LaneMask attack = state == kAttack;
        const LaneMask decay = state == kDecay;
        const LaneMask sustain = state == kSustain;
        const LaneMask release = state == kRelease;
        const Lanes factor = attack ? attackFactor : (decay ? decayFactor : releaseFactor);
        const Lanes product = level * factor;
        const Lanes rising = product + attackStep;
        const Lanes falling = product - 0.000001f;
        const Lanes next = attack ? rising : (release ? falling : product);
        const LaneMask full = attack & (next >= 1.0f);
        const LaneMask settled = decay & (next <= sustainLevel);
        ended = release & (next <= 0.0001f);
        Lanes l = (attack | decay | release) ? next : level;
        l = full ? splat(1.0f) : l;
        l = (settled | sustain) ? sustainLevel : l;
        l = ended ? splat(0.0f) : l;
        level = l;
        state = full ? LaneMask{kDecay, kDecay, kDecay, kDecay} : state;
        state = settled ? LaneMask{kSustain, kSustain, kSustain, kSustain} : state;

        Lanes a = gain * level;
        const Lanes smoothed = ampLfoLevel + ((lfoOutput * 0.5f + 0.5f) - ampLfoLevel) * 0.3f;
        ampLfoLevel = ampLfoOn ? smoothed : ampLfoLevel;
        a = ampLfoOn ? ampLfoLevel * a : a;
        a = a + kDenormalGuard;

        constexpr float e = kDenormalGuard;
        const Lanes tracking = tracksAmp ? a : splat(1.0f);
        freq = tracking * freqTrack + freqBase;
        Lanes b = damping * band1;
        const LaneMask above = b > knee;
        const LaneMask below = b < -knee;
        const LaneMask beyond = above | below;
        if ((beyond[0] | beyond[1] | beyond[2] | beyond[3]) != 0) {
            const Lanes over = above ? 2.0f * (b - knee) : 2.0f * (b + knee);
            const Lanes square = over * over;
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

        const Lanes y = filterOn ? (lowOne ? low1 : low2) : s;
        const Lanes out = (y + kDenormalGuard) * volume * a;
        return used ? out : splat(-0.0f);
    }

    // A Layer without a filter keeps its VoiceFilter, one without an
    // amplitude LFO its level.
    void store(Layer* const* layers, int n, bool* sounding) const {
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

}  // namespace

// Out of line, like finishFrames and startFrames.
__attribute__((noinline)) void finishLanes(Layer* const* layers, const LayerBlock* blocks, int n, const PatchPass& pass,
                                           float* buffer, uint32_t frameCount, bool* sounding) {
    LaneFrameEnds ends;
    ends.load(layers, blocks, n);
    for (uint32_t i = 0; i < frameCount; ++i) {
        Lanes s, lfo;
        std::memcpy(&s, pass.signal[i], sizeof s);
        std::memcpy(&lfo, pass.lfoOutput[i], sizeof lfo);
        const Lanes out = ends.step(s, lfo);
        float sum = buffer[i];
        sum = sum + out[0];
        sum = sum + out[1];
        sum = sum + out[2];
        sum = sum + out[3];
        buffer[i] = sum;
    }
    ends.store(layers, n, sounding);
}
