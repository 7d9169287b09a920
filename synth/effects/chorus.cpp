#include "synth/effects/chorus.h"

#include <cstring>

#include "synth/layer/layer.h"  // QUILLET_COMPACT_LAYER

namespace {

constexpr float kMinDistance = 0.00036281178f;  // 16 / 44100 of the line
constexpr uint32_t kPieceFrames = 256;          // frames of the sweep worked out at once

// The read distance, in frames, at a sweep value. Settings outside
// 0..0.9998 (or NaN) are bounded to a distance of 0 to 4096 frames, so that
// the read stays inside the line.
inline float readDistance(float sweep, float delayLow, float delayHigh) {
    const float u = 0.5f + 0.5f * sweep;
    const float v = (1.0f - u) * delayLow + u * delayHigh + kMinDistance;
    float distance = float(kChorusLineFrames) * v;
    if (!(distance >= 0.0f)) distance = 0.0f;
    if (distance > float(kChorusLineFrames)) distance = float(kChorusLineFrames);
    return distance;
}

// One frame through the line: the frame is written before the read.
inline float stepLine(float* line, int32_t& cursor, float x, float distance, float mix) {
    if (cursor == kChorusLineFrames) cursor = 0;
    int32_t read = cursor - int32_t(distance);
    if (read < 0) read += kChorusLineFrames;
    line[cursor] = x;
    const float y = x + mix * line[read];
    ++cursor;
    return y;
}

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
#if QUILLET_COMPACT_LAYER
    // Built for size: frame by frame.
    for (uint32_t i = 0; i < frameCount; ++i) {
        const float x = in[i];
        stepOscillator(chorus.lfo);
        const float distance = readDistance(chorus.lfo.output, chorus.delayLow, chorus.delayHigh);
        out[i] = stepLine(chorus.line, cursor, x, distance, chorus.mix);
    }
#else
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
        for (uint32_t i = 0; i < n; ++i) distance[i] = readDistance(distance[i], delayLow, delayHigh);
        for (uint32_t i = 0; i < n; ++i) out[done + i] = stepLine(line, cursor, in[done + i], distance[i], mix);
        done += n;
    }
    chorus.lfo = lfo;
#endif
    chorus.cursor = cursor;
}
