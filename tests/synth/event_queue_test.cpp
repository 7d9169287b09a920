// The event queue: appending with wrapping indices, and the dispatch of each
// block's Events.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "base/memory.h"
#include "synth/event_queue.h"

namespace {

// A receiver that records what dispatchEvents hands it.
struct Recorder {
    struct Call {
        uint8_t status, data1, data2;
        uint32_t frameOffset;
    };
    std::vector<Call> calls;
};

// dispatchEvents takes the receiver as an argument and finds this overload through the receiver's
// type, so the parameters must stay in step with what it passes.
void handleEvent(Recorder& recorder, uint8_t status, uint8_t data1, uint8_t data2, uint32_t frameOffset) {
    recorder.calls.push_back({status, data1, data2, frameOffset});
}

struct Queue {
    // Declared before the queue, so the scope is already open when the constructor body allocates
    // and closes only after the queue is gone.
    AllocationScope scope;
    EventQueue queue{};
    explicit Queue(std::initializer_list<int32_t> times) {
        initEventQueue(queue, 65536);
        uint8_t n = 0;
        // data1 numbers the Events in push order, which lets a test tell which one arrived.
        for (int32_t t : times) pushEvent(queue, Event{t, 0x90, n++, 100});
    }
};

TEST(Dispatch, HandsEachEventOfTheBlockWithItsOffset) {
    Queue q({0, 10, 255, 256, 600});
    Recorder recorder;
    dispatchEvents(q.queue, recorder, 256);
    ASSERT_EQ(recorder.calls.size(), 3u);
    EXPECT_EQ(recorder.calls[0].frameOffset, 0u);
    EXPECT_EQ(recorder.calls[1].frameOffset, 10u);
    EXPECT_EQ(recorder.calls[2].frameOffset, 255u);
    EXPECT_EQ(recorder.calls[2].data1, 2);
    EXPECT_EQ(recorder.calls[2].data2, 100);
    EXPECT_EQ(recorder.calls[2].status, 0x90);
    EXPECT_EQ(q.queue.clock, 256);
    // Times 0, 10 and 255 lie below 0 + 256 and are consumed; 256 and 600 stay queued.
    EXPECT_EQ(q.queue.readIndex, 3u);
    // The Event at clock + frameCount waits for the next block.
    recorder.calls.clear();
    dispatchEvents(q.queue, recorder, 100);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].data1, 3);
    // The offset counts from the advanced clock: 256 - 256 = 0. The Event at 600 stays queued,
    // being past 356.
    EXPECT_EQ(recorder.calls[0].frameOffset, 0u);
    EXPECT_EQ(q.queue.clock, 356);
}

TEST(Dispatch, EmptyQueueOnlyAdvancesTheClock) {
    AllocationScope scope;
    EventQueue queue{};
    initEventQueue(queue, 0);
    // With no room asked for there is no array, so dispatching must not read through the pointer.
    EXPECT_EQ(queue.events, nullptr);
    Recorder recorder;
    dispatchEvents(queue, recorder, 17);
    dispatchEvents(queue, recorder, 256);
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(queue.clock, 273);
}

TEST(Dispatch, EventsBeforeTheClockAreConsumedUnhandled) {
    Queue q({-5, 3, 300});
    Recorder recorder;
    dispatchEvents(q.queue, recorder, 256);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].data1, 1);
    // The index passes both -5 and 3 although only 3 was handed over; a late Event left in place
    // would block those behind it.
    EXPECT_EQ(q.queue.readIndex, 2u);
}

TEST(Dispatch, IndicesWrapAt65536) {
    Queue q({});
    // Equal indices mean an empty queue, so both move together to the last slot.
    q.queue.writeIndex = 65535;
    q.queue.readIndex = 65535;
    pushEvent(q.queue, Event{1, 0x90, 7, 1});
    EXPECT_EQ(q.queue.writeIndex, 0u);
    pushEvent(q.queue, Event{2, 0x90, 8, 1});
    EXPECT_EQ(q.queue.writeIndex, 1u);
    EXPECT_EQ(q.queue.events[0].data1, 8);
    Recorder recorder;
    // Reading starts at 65535 with writeIndex at 1, so the end must be found by the indices being
    // equal, not by which is larger.
    dispatchEvents(q.queue, recorder, 256);
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0].data1, 7);
    EXPECT_EQ(recorder.calls[1].data1, 8);
    EXPECT_EQ(q.queue.readIndex, 1u);
}

}  // namespace
