/*
 * Turns the four parameters into stepEnvelope's per-frame factors, leaving level and state to run
 * on.
 */
#include "synth/layer/envelope.h"

#include "synth/layer/curves.h"

void setupEnvelope(Envelope& env, float attack, float decay, float sustain, float release) {
    const double a = exponentCurve(attack);
    env.attackFactor = float(1.0 + a * 0.003);
    // Above 0.9, the first attack frame already reaches full level.
    env.attackStep = attack > 0.9f ? 1.0f : float(a * 0.0002);
    env.decayFactor = float(1.0 - exponentCurve(decay) * 0.0005);
    env.releaseFactor = float(1.0 - exponentCurve(release) * 0.001);
    env.sustainLevel = sustain;
}
