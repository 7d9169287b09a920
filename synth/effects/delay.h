/*
 * Keeps line and write position between calls, so echoes carry across blocks.
 */
#pragma once
// A one-second echo line with feedback.
#include <cstdint>

#include "base/frame_rate.h"

constexpr int kDelayLineFrames = int(kFrameRate);

struct Delay {
    float delayTime;  // seconds, 0..1
    float feedback;
    float mix;
    int32_t enabled;
    float line[kDelayLineFrames];
    int32_t writeIndex;
};

// Leaves enabled as it was.
void resetDelay(Delay& delay);
// With enabled at 0, returns without writing out.
void processDelay(Delay& delay, float* out, const float* in, uint32_t frameCount);
