#include "synth/effects/chorus.h"
#include "base/frame_rate.h"

#include <cmath>
#include <cstring>

#include "synth/layer/lanes.h"

namespace {

constexpr float kMinDistance = 16.0f / float(kFrameRate);  // of the line
constexpr float kSweepRate = 0.2f / float(kFrameRate);
constexpr uint32_t kPieceFrames = 256;  // frames of the sweep worked out at once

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

#if !QUILLET_COMPACT_LAYER
constexpr uint32_t kMinusZeroBits = 0x80000000u;

inline uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The sweep's steps (stepOscillator) for its usual settings: the triangle,
// with no rate offset. Adding the offset +0.0 changes no phase, since a
// phase plus a rate other than -0.0 is never -0.0, so the step leaves it
// out, and the chain of additions from frame to frame is half as long.
// frame(i, value) takes each step's value.
template <class Frame>
QUILLET_LANES_INLINE void sweepTriangle(Oscillator& lfo, uint32_t n, RandomGenerator& random, Frame frame) {
    float phase = lfo.phase;
    float polarity = lfo.polarity;
    float pulse = lfo.pulse;
    float value = lfo.output;
    const float rate = lfo.rate;
    const float width = lfo.pulseWidth;
    for (uint32_t i = 0; i < n; ++i) {
        value = oscillatorValue<Waveform::Triangle>(phase, 0.0f, polarity, 0.0f, 0.0f, 0.0f, 0.0f);
        frame(i, value);
        phase = phase + rate;
        if (phase >= 1.0f) {  // at most one wrap per step
            lfo.randomFrom = lfo.randomTo;
            phase = phase - 1.0f;
            polarity = -polarity;
            pulse = 1.0f;
            lfo.randomTo = randomRange(random, -1.0f, 1.0f);
        }
        if (phase > width) pulse = polarity;
    }
    lfo.output = value;
    lfo.phase = phase;
    lfo.polarity = polarity;
    lfo.pulse = pulse;
}

// The values of the next n steps of a steady sweep (sweepTriangle) worked
// out all at once from the phase, when its phase stays within one binade
// [2^(e-1), 2^e) over them. There every float is a multiple of the binade's
// spacing u, so each step adds the rate rounded to a multiple of u, the same
// amount R each time, unless the rate lies exactly halfway between two
// multiples (where the rounding to even depends on the phase): the phase at
// step k is exactly phase + k R, which float arithmetic gives without
// rounding. No step wraps (the binade ends at 1 or below), so none draws,
// and the phase only grows, so the pulse follows the last one. False, with
// nothing changed, when that does not hold.
bool sweepAhead(Oscillator& lfo, float* value, uint32_t n) {
    const float phase = lfo.phase;
    if (!(phase >= 0x1p-100f && phase < 1.0f && lfo.rate > 0.0f)) return false;
    int e;
    std::frexp(phase, &e);
    const double u = std::ldexp(1.0, e - 24);
    const double steps = double(lfo.rate) / u;  // exact: u is a power of two
    const double whole = std::floor(steps);
    if (steps - whole == 0.5) return false;
    const double step = (steps - whole < 0.5 ? whole : whole + 1.0) * u;
    if (!(double(phase) + double(n) * step < std::ldexp(1.0, e))) return false;
    const float r = float(step);  // exact: fewer than 2^23 times u
    const float polarity = lfo.polarity;
    for (uint32_t k = 0; k < n; ++k) {
        const float at = phase + float(k) * r;
        value[k] = oscillatorValue<Waveform::Triangle>(at, 0.0f, polarity, 0.0f, 0.0f, 0.0f, 0.0f);
    }
    lfo.phase = phase + float(n) * r;
    if (lfo.phase > lfo.pulseWidth) lfo.pulse = polarity;
    lfo.output = value[n - 1];
    return true;
}

// Writes a piece of n frames to the line where stepLine would write them,
// and moves the cursor past them as stepLine would; gives where the first
// went. A frame i of the piece then reads (start + i - distance) modulo the
// line.
int32_t writeFirst(float* line, int32_t& cursor, const float* x, uint32_t n) {
    static_assert((kChorusLineFrames & (kChorusLineFrames - 1)) == 0);
    const int32_t start = cursor == kChorusLineFrames ? 0 : cursor;
    const uint32_t first = uint32_t(kChorusLineFrames - start) < n ? uint32_t(kChorusLineFrames - start) : n;
    std::memcpy(line + start, x, first * sizeof(float));
    std::memcpy(line, x + first, (n - first) * sizeof(float));
    cursor = (start + int32_t(n) - 1) % kChorusLineFrames + 1;
    return start;
}

// True when every read distance of the next piece stays short of where the
// piece writes: a steady sweep whose phase stays in 0..1 gives values in
// -1..1, so that the distance never passes the larger setting's, and
// settings up to 0.9 keep it below 3700 frames, 4096 less a piece.
bool readsBehindThePiece(const Chorus& chorus, const Oscillator& lfo) {
    static_assert(0.9 * kChorusLineFrames + 16 < kChorusLineFrames - kPieceFrames);
    return lfo.rate > 0.0f && lfo.rate < 1.0f && lfo.phase >= 0.0f && lfo.phase < 1.0f && chorus.delayLow <= 0.9f &&
           chorus.delayHigh <= 0.9f;
}
#endif

}  // namespace

void resetChorus(Chorus& chorus) {
    std::memset(chorus.line, 0, sizeof chorus.line);
    chorus.delayHigh = 0.5f;
    chorus.delayLow = 0.3f;
    chorus.mix = 0.5f;
    chorus.cursor = 0;
    resetOscillator(chorus.lfo);
    chorus.lfo.rate = kSweepRate;  // one sweep in about ten seconds
}

void processChorus(Chorus& chorus, float* out, const float* in, uint32_t frameCount, RandomGenerator& random) {
    if (chorus.enabled == 0) return;
    int32_t cursor = chorus.cursor;
    if (cursor < 0 || cursor > kChorusLineFrames) cursor = 0;
#if QUILLET_COMPACT_LAYER
    // Built for size: frame by frame.
    for (uint32_t i = 0; i < frameCount; ++i) {
        const float x = in[i];
        stepOscillator(chorus.lfo, random);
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
    const bool steadySweep =
        lfo.mode == Waveform::Triangle && bitsOf(lfo.rateOffset) == 0 && bitsOf(lfo.rate) != kMinusZeroBits;
    // In pieces of up to a block: the sweep of the whole piece first (its
    // phase runs from frame to frame; its wraps make the only random draws),
    // then each frame's read distance, which depends on nothing else and so
    // runs in vector registers, then the line.
    float distance[kPieceFrames];
    for (uint32_t done = 0; done < frameCount;) {
        const uint32_t n = frameCount - done < kPieceFrames ? frameCount - done : kPieceFrames;
        const bool ahead = steadySweep && sweepAhead(lfo, distance, n);
        if (!ahead && steadySweep && readsBehindThePiece(chorus, lfo)) {
            // The whole piece at once: written to the line first, then
            // each frame's sweep step, read distance and read in one loop,
            // so that the sweep's chain overlaps the rest.
            const float* const x = in + done;
            float* const y = out + done;
            const int32_t start = writeFirst(line, cursor, x, n);
            sweepTriangle(lfo, n, random, [&](uint32_t i, float sweep) {
                const int32_t back = int32_t(readDistance(sweep, delayLow, delayHigh));
                y[i] = x[i] + mix * line[(start + int32_t(i) - back) & (kChorusLineFrames - 1)];
            });
            done += n;
            continue;
        }
        if (ahead) {
            // The sweep's values are in distance already.
        } else if (steadySweep) {
            sweepTriangle(lfo, n, random, [&](uint32_t i, float sweep) { distance[i] = sweep; });
        } else {
            for (uint32_t i = 0; i < n; ++i) {
                stepOscillator(lfo, random);
                distance[i] = lfo.output;
            }
        }
        for (uint32_t i = 0; i < n; ++i) distance[i] = readDistance(distance[i], delayLow, delayHigh);
        // A frame reads what the frame `back` frames before it wrote (or
        // itself, at 0 and at the whole line). When no read distance reaches
        // back to where a later frame of the piece writes, the piece is
        // written first and then read.
        int32_t back[kPieceFrames];
        int32_t reach = 0;
        for (uint32_t i = 0; i < n; ++i) {
            back[i] = int32_t(distance[i]);
            const int32_t r = back[i] == kChorusLineFrames ? 0 : back[i];
            reach = r > reach ? r : reach;
        }
        if (reach <= kChorusLineFrames - int32_t(n)) {
            const float* const x = in + done;
            float* const y = out + done;
            const int32_t start = writeFirst(line, cursor, x, n);
            for (uint32_t i = 0; i < n; ++i) {
                y[i] = x[i] + mix * line[(start + int32_t(i) - back[i]) & (kChorusLineFrames - 1)];
            }
        } else {
            for (uint32_t i = 0; i < n; ++i) out[done + i] = stepLine(line, cursor, in[done + i], distance[i], mix);
        }
        done += n;
    }
    chorus.lfo = lfo;
#endif
    chorus.cursor = cursor;
}
