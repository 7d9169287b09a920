#pragma once
// The event queue: a Synth's time-sorted Events, handed to the Synth block by
// block.
#include <cstdint>

struct Event {
    int32_t time;  // frames from the start of the song
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
};

// The indices wrap at 65536, so a queue holds at most 65535 Events (one of
// 65536 would look empty).
constexpr uint32_t kQueueSlots = 65536;
constexpr uint32_t kMaxQueueEvents = kQueueSlots - 1;

struct EventQueue {
    Event* events;
    uint32_t writeIndex;
    uint32_t readIndex;
    int32_t clock;  // frame time of the start of the next block
};

// Room for `count` Events (none for 0); empty, clock 0.
void initEventQueue(EventQueue& queue, uint32_t count);
void pushEvent(EventQueue& queue, const Event& event);

// Hands every Event whose time falls in the next frameCount frames to
// handleEvent(receiver, status, data1, data2, frameOffset), then advances the
// clock. The receiver is a Synth in the player and a recorder in tests.
template <class Receiver>
void dispatchEvents(EventQueue& queue, Receiver& receiver, uint32_t frameCount) {
    const int32_t end = int32_t(uint32_t(queue.clock) + frameCount);
    while (queue.readIndex != queue.writeIndex) {
        const Event& e = queue.events[queue.readIndex];
        if (queue.clock <= e.time && e.time < end) {
            handleEvent(receiver, e.status, e.data1, e.data2, uint32_t(e.time - queue.clock));
        }
        if (e.time >= end) break;
        queue.readIndex = (queue.readIndex + 1) % kQueueSlots;
    }
    queue.clock = end;
}
