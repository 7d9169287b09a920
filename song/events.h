#pragma once
// Event tracks and the event queue: a Synth's score decoded into time-sorted
// Events, handed to the Synth block by block.
#include <cstddef>
#include <cstdint>

struct Event {
    int32_t time;  // frames from the start of the song
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
};

struct EventQueue {
    Event* events;
    uint32_t writeIndex;
    uint32_t readIndex;
    int32_t clock;  // frame time of the start of the next block
};

constexpr uint32_t kEventListCapacity = 100000;
constexpr uint32_t kMaxQueueEvents = 65535;

void initEventQueue(EventQueue& queue, uint32_t count);
void pushEvent(EventQueue& queue, const Event& event);

// A decoded score before it becomes a queue: ticks as stored, in append order.
struct TickEvent {
    uint32_t tick;
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
};

struct DecodeResult {
    bool ok;
    size_t bytes;        // bytes the event data occupied
    uint32_t eventCount;
    char message[160];   // what went wrong, when !ok
};

// Decodes one Synth's event data of at most `available` bytes into queue.
// Rejects data that runs past `available` or holds more than 65535 Events;
// on failure the queue is left as it was.
DecodeResult decodeTracks(const uint8_t* data, size_t available, EventQueue& queue);

// The same parse, keeping ticks and append order (for tools). `events` may be
// null to only measure; otherwise it has room for kEventListCapacity entries.
DecodeResult readScore(const uint8_t* data, size_t available, double* framesPerTick,
                       TickEvent* events);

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
        queue.readIndex = (queue.readIndex + 1) & 0xFFFF;
    }
    queue.clock = end;
}
