#pragma once
// Event tracks: a Synth's score decoded into time-sorted Events in its
// EventQueue.
#include <cstddef>
#include <cstdint>

#include "synth/event_queue.h"

constexpr uint32_t kEventListCapacity = 100000;
// Sorts by time compared as unsigned 32-bit values; Events with equal times
// keep their order (channel ascending; note-offs, note-ons, controllers,
// pitch bends; stored order within a track).
void sortEvents(Event* events, uint32_t count);

// A decoded score before it becomes a queue: ticks as stored, in append order.
struct TickEvent {
    uint32_t tick;
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
};

enum class DecodeFault : uint8_t {
    none,
    truncated,         // a track or number runs past the available bytes
    tooManyEvents,     // more than 65535 Events
    badFramesPerTick,  // framesPerTick is not a finite number
    badTickTime,       // a tick times framesPerTick is not a finite number
};

struct DecodeResult {
    bool ok;
    DecodeFault fault;
    size_t bytes;         // bytes the event data occupied (when ok)
    size_t offset;        // truncated: the offset the data would have to reach
    uint32_t eventCount;  // Events decoded (when ok)
    char message[160];    // what went wrong, when !ok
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
DecodeResult readScore(const uint8_t* data, size_t available, double* framesPerTick, TickEvent* events);

// Frame time of a tick: tick x framesPerTick in double, truncated toward zero,
// the low 32 bits of the result as a signed value. The product must be finite
// (the decoder refuses a score where it is not).
int32_t frameTimeOfTick(uint32_t tick, double framesPerTick);
