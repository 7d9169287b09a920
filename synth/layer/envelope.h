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

void setupEnvelope(Envelope& env, float attack, float decay, float sustain, float release);
// Advances one frame; false once the release has ended.
bool stepEnvelope(Envelope& env);

void setupVoiceFilter(VoiceFilter& filter, float damping, float frequency, float knee);
void stepVoiceFilter(VoiceFilter& filter, float input, float tracking);
