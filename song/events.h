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
// Sorts by time compared as unsigned 32-bit values; Events with equal times
// keep their order (channel ascending; note-offs, note-ons, controllers,
// pitch bends; stored order within a track).
void sortEvents(Event* events, uint32_t count);
void pushEvent(EventQueue& queue, const Event& event);

// A decoded score before it becomes a queue: ticks as stored, in append order.
struct TickEvent {
    uint32_t tick;
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
};

enum class DecodeFault : uint8_t {
    none,
    truncated,           // a track or number runs past the available bytes
    tooManyEvents,       // more than 65535 Events
    badFramesPerTick,    // framesPerTick is not a finite number
    badTickTime,         // a tick times framesPerTick is not a finite number
};

struct DecodeResult {
    bool ok;
    DecodeFault fault;
    size_t bytes;        // bytes the event data occupied (when ok)
    size_t offset;       // truncated: the offset the data would have to reach
    uint32_t eventCount; // Events decoded (when ok)
    char message[160];   // what went wrong, when !ok
};

// Decodes one Synth's event data of at most `available` bytes into queue:
// frame times, a stable sort by unsigned time, then a queue with exactly as
// many slots as Events. Rejects data that runs past `available`, holds more
// than 65535 Events, a non-finite framesPerTick or a tick whose frame time is
// not finite; on failure the queue is left as it was.
DecodeResult decodeTracks(const uint8_t* data, size_t available, EventQueue& queue);

// The same parse, keeping ticks and append order (channel ascending; note-offs,
// note-ons, controllers 0..12, pitch bends; stored order within a track), for
// tools. `events` may be null to only measure; otherwise it has room for
// kMaxQueueEvents entries. framesPerTick may be null.
DecodeResult readScore(const uint8_t* data, size_t available, double* framesPerTick,
                       TickEvent* events);

// Frame time of a tick: tick x framesPerTick in double, truncated toward zero,
// the low 32 bits of the result as a signed value. The product must be finite
// (the decoder refuses a score where it is not).
int32_t frameTimeOfTick(uint32_t tick, double framesPerTick);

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
