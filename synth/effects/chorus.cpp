#include "synth/effects/chorus.h"

#include <cstring>

namespace {

constexpr float kMinDistance = 0.00036281178f;  // 16 / 44100 of the line

}  // namespace

void resetChorus(Chorus& chorus) {
    std::memset(chorus.line, 0, sizeof chorus.line);
    chorus.delayHigh = 0.5f;
    chorus.delayLow = 0.3f;
    chorus.mix = 0.5f;
    chorus.cursor = 0;
    resetOscillator(chorus.lfo);
    chorus.lfo.rate = 4.5351476e-6f;  // 0.2 / 44100: one sweep in about ten seconds
}

void processChorus(Chorus& chorus, float* out, const float* in, uint32_t frameCount) {
    if (chorus.enabled == 0) return;
    int32_t cursor = chorus.cursor;
    if (cursor < 0 || cursor > kChorusLineFrames) cursor = 0;
    // The sweep and the settings in locals, stored back after the block: the
    // line and the buffers are floats that might otherwise alias them and
    // force them through memory at every frame.
    Oscillator lfo = chorus.lfo;
    const float delayLow = chorus.delayLow;
    const float delayHigh = chorus.delayHigh;
    const float mix = chorus.mix;
    float* const line = chorus.line;
    for (uint32_t i = 0; i < frameCount; ++i) {
        const float x = in[i];
        if (cursor == kChorusLineFrames) cursor = 0;
        stepOscillator(lfo);
        const float u = 0.5f + 0.5f * lfo.output;
        const float v = (1.0f - u) * delayLow + u * delayHigh + kMinDistance;
        // Settings outside 0..0.9998 (or NaN) are bounded to a read distance
        // of 0 to 4096 frames, so that the read stays inside the line.
        float distance = float(kChorusLineFrames) * v;
        if (!(distance >= 0.0f)) distance = 0.0f;
        if (distance > float(kChorusLineFrames)) distance = float(kChorusLineFrames);
        int32_t read = cursor - int32_t(distance);
        if (read < 0) read += kChorusLineFrames;
        line[cursor] = x;  // written before the read
        out[i] = x + mix * line[read];
        ++cursor;
    }
    chorus.lfo = lfo;
    chorus.cursor = cursor;
}
