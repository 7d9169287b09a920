/*
 * Fills the ring that dispatchEvents drains; push Events in time order, since dispatch stops at
 * the first later one.
 */
#include "synth/event_queue.h"

#include "base/memory.h"

void initEventQueue(EventQueue& queue, uint32_t count) {
    queue.events = allocRecords<Event>(count);
    queue.writeIndex = 0;
    queue.readIndex = 0;
    queue.clock = 0;
}

void pushEvent(EventQueue& queue, const Event& event) {
    queue.events[queue.writeIndex] = event;
    queue.writeIndex = (queue.writeIndex + 1) % kQueueSlots;
}
