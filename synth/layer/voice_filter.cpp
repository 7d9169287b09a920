/*
 * Turns three control settings into the coefficients stepVoiceFilter reads.
 */
#include "synth/layer/voice_filter.h"

void setupVoiceFilter(VoiceFilter& filter, float damping, float frequency, float knee) {
    // Inverted: curve value 0 gives 0.325, 1 gives 0.01, so a larger one damps less.
    filter.damping = float((0.9 - exponentCurve(damping) * 0.9) * 0.35 + 0.01);
    const double c = exponentCurve(frequency);
    filter.freqBase = float(c * 0.1 + 0.01);
    filter.freqTrack = float(c + 0.01);
    filter.knee = float(exponentCurve(knee) * 0.5 + 0.01);
}
