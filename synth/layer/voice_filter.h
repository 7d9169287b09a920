#pragma once
// The two-stage state-variable low-pass filter of a Layer, whose first stage
// has a resonance that is damped harder at large amplitudes.
#include <cstdint>

#include "synth/layer/curves.h"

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

// Sets damping, freqBase, freqTrack and knee; the six states are kept.
void setupVoiceFilter(VoiceFilter& filter, float damping, float frequency, float knee);

// Filters one frame; the Layer then reads low1 or low2. Inline: it runs once
// per frame for every Layer.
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
