#pragma once
// The four-state amplitude envelope of a Layer.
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

void setupEnvelope(Envelope& env, float attack, float decay, float sustain, float release);

// Advances one frame; false once the release has ended. Inline: it runs once
// per frame for every Layer.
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
    case 2: env.level = env.sustainLevel; return true;
    case 3:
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
