#include "synth/effects/delay.h"
#include "base/frame_rate.h"

#include <cstring>

#include "synth/layer/lanes.h"

#if !QUILLET_COMPACT_LAYER
namespace {

// A run of frames whose reads and writes of the line lie apart.
void echoRun(float* __restrict write, const float* __restrict read, float* out, const float* in, uint32_t n,
             float feedback, float mix) {
    for (uint32_t i = 0; i < n; ++i) {
        const float x = in[i];
        const float e = x + feedback * read[i];
        write[i] = e;
        out[i] = (1.0f - mix) * x + mix * e;
    }
}

}  // namespace
#endif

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
    double frames = double(delay.delayTime) * double(kFrameRate);
    if (!(frames >= 0.0)) frames = 0.0;
    if (frames > double(kDelayLineFrames)) frames = double(kDelayLineFrames);
    const int32_t d = int32_t(frames);

    int32_t r = delay.writeIndex - d;
    if (r < 0) r += kDelayLineFrames;
    int32_t w = delay.writeIndex;
    const float feedback = delay.feedback;
    const float mix = delay.mix;
#if !QUILLET_COMPACT_LAYER
    // An echo at least a block back, and at least a block short of the
    // whole line, reads nothing the block writes, and the block writes
    // nothing it reads later: the frames then go in runs that neither index
    // wraps within, each a plain loop over frames that do not depend on
    // each other.
    if (d >= int32_t(frameCount) && d <= kDelayLineFrames - int32_t(frameCount)) {
        for (uint32_t i = 0; i < frameCount;) {
            if (w == kDelayLineFrames) w = 0;
            if (r >= kDelayLineFrames) r = 0;
            uint32_t run = frameCount - i;
            if (uint32_t(kDelayLineFrames - w) < run) run = uint32_t(kDelayLineFrames - w);
            if (uint32_t(kDelayLineFrames - r) < run) run = uint32_t(kDelayLineFrames - r);
            echoRun(delay.line + w, delay.line + r, out + i, in + i, run, feedback, mix);
            i += run;
            w += int32_t(run);
            r += int32_t(run);
        }
        delay.writeIndex = w == kDelayLineFrames ? 0 : w;
        return;
    }
#endif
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
