#include "synth/layer/envelope.h"

#include <cmath>

namespace {

constexpr float kGuard = 1e-20f;  // keeps decaying states out of denormal range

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

bool stepEnvelope(Envelope& env) {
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

void setupVoiceFilter(VoiceFilter& filter, float damping, float frequency, float knee) {
    filter.damping = float((0.9 - expCurve(damping) * 0.9) * 0.35 + 0.01);
    const double c = expCurve(frequency);
    filter.freqBase = float(c * 0.1 + 0.01);
    filter.freqTrack = float(c + 0.01);
    filter.knee = float(expCurve(knee) * 0.5 + 0.01);
}

void stepVoiceFilter(VoiceFilter& filter, float input, float tracking) {
    filter.freq = tracking * filter.freqTrack + filter.freqBase;

    // First stage: feedback beyond the knee is expanded, so large band-pass
    // values are damped harder and the resonance stays bounded.
    float b = filter.damping * filter.band1;
    if (b > filter.knee) {
        const float over = 2.0f * (b - filter.knee);
        b = float(double(b) + std::pow(double(over), 2.0));
    } else if (b < -filter.knee) {
        const float over = 2.0f * (b + filter.knee);
        b = float(double(b) - std::pow(double(over), 2.0));
    }
    filter.high1 = (input + kGuard) - (b + kGuard) - filter.low1;
    filter.band1 = filter.band1 + filter.freq * filter.high1;
    filter.low1 = filter.low1 + filter.freq * filter.band1 + kGuard;
    filter.band1 = filter.band1 + kGuard;
    filter.high1 = filter.high1 + kGuard;

    // Second stage: damping 1, fed by the first stage's low-pass.
    filter.high2 = filter.low1 - filter.band2 - filter.low2;
    filter.band2 = filter.band2 + filter.freq * filter.high2;
    filter.low2 = filter.low2 + filter.freq * filter.band2 + kGuard;
    filter.band2 = filter.band2 + kGuard;
    filter.high2 = filter.high2 + kGuard;
}
