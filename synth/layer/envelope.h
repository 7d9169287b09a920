#pragma once
// The four-state amplitude envelope and the two-stage voice filter of a Layer.
#include <cstdint>

struct Envelope {
    float level;
    float attackFactor;
    float attackStep;
    float decayFactor;
    float releaseFactor;
    float sustainLevel;
    int32_t state;  // 0 attack, 1 decay, 2 sustain, 3 release
};

struct VoiceFilter {
    float freqBase;
    float freqTrack;
    float high1;
    float band1;
    float low1;
    float high2;
    float band2;
    float low2;
    float freq;
    float damping;
    float knee;
};

// Added at fixed points of the filter and the Layer's amplitude so that
// decaying values never become denormal.
constexpr float kDenormalGuard = 1e-20f;

void setupEnvelope(Envelope& env, float attack, float decay, float sustain, float release);
void setupVoiceFilter(VoiceFilter& filter, float damping, float frequency, float knee);

// The per-frame steps are inline: they run once per frame for every Layer.

// Advances one frame; false once the release has ended.
inline bool stepEnvelope(Envelope& env) {
    switch (env.state) {
    case 0:
        env.level = env.level * env.attackFactor + env.attackStep;
        if (env.level >= 1.0f) {
            env.level = 1.0f;
            env.state = 1;
        }
        return true;
    case 1:
        env.level = env.level * env.decayFactor;
        if (env.level <= env.sustainLevel) {
            env.level = env.sustainLevel;
            env.state = 2;
        }
        return true;
    case 2:
        env.level = env.sustainLevel;
        return true;
    case 3:
        // The constant step ends the release in finite time even at factor 1.
        env.level = env.level * env.releaseFactor - 0.000001f;
        if (env.level <= 0.0001f) {
            env.level = 0.0f;
            return false;
        }
        return true;
    default:
        return true;
    }
}

inline void stepVoiceFilter(VoiceFilter& filter, float input, float tracking) {
    constexpr float e = kDenormalGuard;
    filter.freq = tracking * filter.freqTrack + filter.freqBase;

    // First stage: feedback beyond the knee is expanded, so large band-pass
    // values are damped harder and the resonance stays bounded. Like the rest
    // of the step, the square and the sum are single-precision operations.
    float b = filter.damping * filter.band1;
    if (b > filter.knee) {
        const float over = 2.0f * (b - filter.knee);
        b = b + over * over;
    } else if (b < -filter.knee) {
        const float over = 2.0f * (b + filter.knee);
        b = b - over * over;
    }
    filter.high1 = (input + e) - (b + e) - filter.low1;
    filter.band1 = filter.band1 + filter.freq * filter.high1;
    filter.low1 = filter.low1 + filter.freq * filter.band1 + e;
    filter.band1 = filter.band1 + e;
    filter.high1 = filter.high1 + e;

    // Second stage: damping 1, fed by the first stage's low-pass.
    filter.high2 = filter.low1 - filter.band2 - filter.low2;
    filter.band2 = filter.band2 + filter.freq * filter.high2;
    filter.low2 = filter.low2 + filter.freq * filter.band2 + e;
    filter.band2 = filter.band2 + e;
    filter.high2 = filter.high2 + e;
}
