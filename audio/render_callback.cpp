/*
 * Clears the region, then renders over it if there is something to play; otherwise the silence
 * stays.
 */
#include "audio/render_callback.h"

#include <cstring>

#include "audio/output.h"
#include "audio/render.h"

std::atomic<Synth*> currentSynth{nullptr};
std::atomic<EventQueue*> currentQueue{nullptr};

void renderCallback(void* region, uint32_t frames) {
    if (frames == 0) return;
    std::memset(region, 0, size_t(frames) * kFrameBytes);
    // Acquire pairs with the publisher's release, making the Synth's contents visible here.
    Synth* synth = currentSynth.load(std::memory_order_acquire);
    EventQueue* queue = currentQueue.load(std::memory_order_acquire);
    if (!synth || !queue || !playing.load(std::memory_order_acquire)) return;
    renderRegion(*synth, *queue, static_cast<int16_t*>(region), frames);
}
