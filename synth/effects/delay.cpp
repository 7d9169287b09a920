#include "synth/effects/delay.h"

#include <cstring>

void resetDelay(Delay& delay) {
    std::memset(delay.line, 0, sizeof delay.line);
    delay.writeIndex = 0;
    delay.delayTime = 0.4f;
    delay.feedback = 0.6f;
    delay.mix = 0.7f;
}

void processDelay(Delay& delay, float* out, const float* in, uint32_t frameCount) {
    if (delay.enabled == 0) return;
    if (delay.writeIndex < 0 || delay.writeIndex >= kDelayLineFrames) delay.writeIndex = 0;

    // Echo distance in frames, once per block. A delayTime outside 0..1 (or
    // NaN) is bounded so that the read stays inside the line.
    double frames = double(delay.delayTime) * 44100.0;
    if (!(frames >= 0.0)) frames = 0.0;
    if (frames > double(kDelayLineFrames)) frames = double(kDelayLineFrames);
    const int32_t d = int32_t(frames);

    int32_t r = delay.writeIndex - d;
    if (r < 0) r += kDelayLineFrames;
    int32_t w = delay.writeIndex;
    const float feedback = delay.feedback;
    const float mix = delay.mix;
    for (uint32_t i = 0; i < frameCount; ++i) {
        const float x = in[i];
        if (w == kDelayLineFrames) w = 0;
        if (r >= kDelayLineFrames) r = 0;
        const float e = x + feedback * delay.line[r];  // read before the write
        delay.line[w] = e;
        out[i] = (1.0f - mix) * x + mix * e;
        ++w;
        ++r;
    }
    delay.writeIndex = w == kDelayLineFrames ? 0 : w;
}
