#include "audio/render.h"

#include "synth/event_queue.h"
#include "synth/synth.h"

namespace {

constexpr float kOutputGain = 1.0f;

}  // namespace

int16_t convertSample(float value) {
    float v = value * kOutputGain;
    if (v > 1.0f) v = 1.0f;
    if (!(v >= -1.0f)) v = -1.0f;  // NaN included
    return int16_t(v * 32767.0f);  // truncated toward zero
}

void renderRegion(Synth& synth, EventQueue& queue, int16_t* out, uint32_t frames) {
    float left[kBlockFrames];
    float right[kBlockFrames];
    for (uint32_t done = 0; done < frames;) {
        const uint32_t remaining = frames - done;
        const uint32_t n = remaining < uint32_t(kBlockFrames) ? remaining : uint32_t(kBlockFrames);
        // The block's Events first: each takes effect from the block's start.
        dispatchEvents(queue, synth, n);
        renderSynth(synth, left, right, n);
        int16_t* frame = out + 2 * size_t(done);
        for (uint32_t i = 0; i < n; ++i) {
            frame[2 * i] = convertSample(left[i]);
            frame[2 * i + 1] = convertSample(right[i]);
        }
        done += n;
    }
}
