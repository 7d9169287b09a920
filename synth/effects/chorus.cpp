#include "synth/effects/chorus.h"

#include <cstring>

namespace {

constexpr float kMinDistance = 0.00036281178f;  // 16 / 44100 of the line
constexpr uint32_t kPieceFrames = 256;          // frames of the sweep worked out at once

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
    const float delayLow = chorus.delayLow;
    const float delayHigh = chorus.delayHigh;
    const float mix = chorus.mix;
    float* const line = chorus.line;
    // The sweep works on a local copy, stored back after the block.
    Oscillator lfo = chorus.lfo;

    // In pieces of up to a block: the sweep of the whole piece first (its
    // phase runs from frame to frame; its wraps make the only random draws),
    // then each frame's read distance, which depends on nothing else and so
    // runs in vector registers, then the line.
    float distance[kPieceFrames];
    for (uint32_t done = 0; done < frameCount;) {
        const uint32_t n = frameCount - done < kPieceFrames ? frameCount - done : kPieceFrames;
        for (uint32_t i = 0; i < n; ++i) {
            stepOscillator(lfo);
            distance[i] = lfo.output;
        }
        for (uint32_t i = 0; i < n; ++i) {
            const float u = 0.5f + 0.5f * distance[i];
            const float v = (1.0f - u) * delayLow + u * delayHigh + kMinDistance;
            // Settings outside 0..0.9998 (or NaN) are bounded to a read
            // distance of 0 to 4096 frames, so that the read stays inside
            // the line.
            float d = float(kChorusLineFrames) * v;
            if (!(d >= 0.0f)) d = 0.0f;
            if (d > float(kChorusLineFrames)) d = float(kChorusLineFrames);
            distance[i] = d;
        }
        const float* const x = in + done;
        float* const y = out + done;
        for (uint32_t i = 0; i < n; ++i) {
            const float value = x[i];
            if (cursor == kChorusLineFrames) cursor = 0;
            int32_t read = cursor - int32_t(distance[i]);
            if (read < 0) read += kChorusLineFrames;
            line[cursor] = value;  // written before the read
            y[i] = value + mix * line[read];
            ++cursor;
        }
        done += n;
    }
    chorus.lfo = lfo;
    chorus.cursor = cursor;
}
