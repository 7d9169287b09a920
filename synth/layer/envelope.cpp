#include "synth/layer/envelope.h"

#include <cmath>

namespace {

// Exponent-style parameters enter as 2^x - 1, in double.
double expCurve(float x) { return std::pow(2.0, double(x)) - 1.0; }

}  // namespace

void setupEnvelope(Envelope& env, float attack, float decay, float sustain, float release) {
    const double a = expCurve(attack);
    env.attackFactor = float(1.0 + a * 0.003);
    env.attackStep = attack > 0.9f ? 1.0f : float(a * 0.0002);
    env.decayFactor = float(1.0 - expCurve(decay) * 0.0005);
    env.releaseFactor = float(1.0 - expCurve(release) * 0.001);
    env.sustainLevel = sustain;
}

void setupVoiceFilter(VoiceFilter& filter, float damping, float frequency, float knee) {
    filter.damping = float((0.9 - expCurve(damping) * 0.9) * 0.35 + 0.01);
    const double c = expCurve(frequency);
    filter.freqBase = float(c * 0.1 + 0.01);
    filter.freqTrack = float(c + 0.01);
    filter.knee = float(expCurve(knee) * 0.5 + 0.01);
}
