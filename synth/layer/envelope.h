#pragma once
// The four-state amplitude envelope of a Layer.
#include <cstdint>

// Any other state holds the level and reports true.
enum class EnvelopeState : int32_t { Attack = 0, Decay = 1, Sustain = 2, Release = 3 };

struct Envelope {
    float level;
    float attackFactor;
    float attackStep;
    float decayFactor;
    float releaseFactor;
    float sustainLevel;
    EnvelopeState state;
};

void setupEnvelope(Envelope& env, float attack, float decay, float sustain, float release);

// Advances one frame; false once the release has ended. Inline: it runs once
// per frame for every Layer.
inline bool stepEnvelope(Envelope& env) {
    switch (env.state) {
    case EnvelopeState::Attack:
        env.level = env.level * env.attackFactor + env.attackStep;
        if (env.level >= 1.0f) {
            env.level = 1.0f;
            env.state = EnvelopeState::Decay;
        }
        return true;
    case EnvelopeState::Decay:
        env.level = env.level * env.decayFactor;
        if (env.level <= env.sustainLevel) {
            env.level = env.sustainLevel;
            env.state = EnvelopeState::Sustain;
        }
        return true;
    case EnvelopeState::Sustain: env.level = env.sustainLevel; return true;
    case EnvelopeState::Release:
        // The constant step ends the release in finite time even at factor 1.
        env.level = env.level * env.releaseFactor - 0.000001f;
        if (env.level <= 0.0001f) {
            env.level = 0.0f;
            return false;
        }
        return true;
    default: return true;
    }
}
