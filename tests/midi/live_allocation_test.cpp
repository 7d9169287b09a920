// The live step allocates nothing: every heap allocation of this program is
// counted while a stream of every kind of message goes through a translator
// that was set up beforehand.
#include <gtest/gtest.h>

#include <memory>

#include "allocation_counter.h"
#include "midi/midi_fixture.h"

namespace {

TEST(MidiLiveStep, TranslatingAStreamAllocatesNothing) {
    {
        Armed scope;
        auto probe = std::make_unique<int>(1);
        EXPECT_EQ(allocations, 1);  // the counter sees this program's allocations
    }
    const MidiSet set = midifix::makeSet();
    auto translator = std::make_unique<MidiTranslator>();
    auto out = std::make_unique<MidiStepOutput>();
    setupMidiTranslator(*translator, set, nullptr);
    long counted = -1;
    uint32_t state = 1;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7FFF;
    };
    uint64_t events = 0;
    {
        Armed scope;
        for (uint32_t frame = 0; frame < 400000; frame += 37) {
            const int m = int(next() % 16);
            const int kind = int(next() % 10);
            const uint8_t a = uint8_t(next() % 128), b = uint8_t(next() % 128);
            static const uint8_t statuses[] = {0x90, 0x90, 0x90, 0x80, 0x80, 0xB0, 0xC0, 0xE0, 0xD0, 0xA0};
            uint8_t d1 = a, d2 = b;
            if (statuses[kind] == 0xB0) d1 = uint8_t((const uint8_t[]){0, 7, 10, 11, 64, 66, 120, 121, 123, 1}[a % 10]);
            stepMidiTranslator(*translator, {frame, uint8_t(statuses[kind] | m), d1, d2}, *out);
            events += out->eventCount;
            if (frame % 1000 < 37) {
                stepMidiClock(*translator, frame, *out);
                events += out->eventCount;
            }
        }
        finishMidiTranslator(*translator, *out);
        counted = allocations;
    }
    EXPECT_EQ(counted, 0);
    EXPECT_GT(events, 1000u);  // the stream played notes on many Channels
}

}  // namespace
