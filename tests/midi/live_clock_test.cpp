// The live translation counts frames in 64 bits while its translator counts
// in 32: notes that end by themselves end on time however long the host has
// played, across 2^32 frames (27 hours at 44100 Hz) and far beyond.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "midi/midi_fixture.h"
#include "plugin/event_order.h"
#include "plugin/live_midi.h"
#include "synth/synth.h"

namespace {

struct Given {
    uint64_t frame;
    uint8_t status, data1;
};

// Hi-hat 42 (100 frames long) struck at `start`, the clock stepped frame by
// frame until a little after it should end: what reaches the order, and
// when.
std::vector<Given> strike(uint64_t start, uint64_t playedBefore) {
    auto live = std::make_unique<LiveMidi>();
    live->set = midifix::makeSet();
    setupLiveMidi(*live, Oscillator{});
    auto synth = std::make_unique<Synth>();
    auto order = std::make_unique<SongEventOrder>();
    resetSongEventOrder(*order);
    // Some playing long before: a note that ends by itself (the bass fades
    // out in 500 frames), so that the translator has counted frames.
    stepLiveMidi(*live, *synth, *order, 0xC0, 32, 0, playedBefore);
    stepLiveMidi(*live, *synth, *order, 0x90, 40, 100, playedBefore);
    for (uint64_t f = playedBefore; f <= playedBefore + 600; f += 50) stepLiveClock(*live, *synth, *order, f);
    resetSongEventOrder(*order);
    stepLiveMidi(*live, *synth, *order, 0x99, 42, 100, start);
    for (uint64_t f = start; f <= start + 150; ++f) stepLiveClock(*live, *synth, *order, f);
    std::vector<Given> given;
    for (uint32_t i = 0; i < order->count; ++i) {
        const SongEventOrder::Item& e = order->items[i];
        given.push_back({e.frame, uint8_t(e.status >> 4), e.data1});
    }
    return given;
}

TEST(MidiLiveClock, AHitEndsAfterItsLengthAtAnyFrame) {
    const uint64_t k32 = uint64_t(1) << 32;
    const struct {
        const char* what;
        uint64_t start, before;
    } cases[] = {
        {"at the start", 0, 0},
        {"after an hour", 44100ull * 3600, 1000},
        {"sounding while the translator's count moves on", (uint64_t(1) << 30) - 50, 0},
        {"ending across 2^31 frames", (uint64_t(1) << 31) - 50, 1000},
        {"ending across 2^32 frames", k32 - 50, 1000},
        {"just after 2^32 frames", k32 + 10, k32 - 2000},
        {"after 2^32 frames with nothing before", k32 + 10, 0},
        {"after a week", 44100ull * 3600 * 24 * 7, 44100ull * 3600 * 24 * 6},
        {"after ten years", 44100ull * 3600 * 24 * 3650 + 7, 44100ull * 3600 * 24 * 3000},
    };
    for (const auto& c : cases) {
        const std::vector<Given> given = strike(c.start, c.before);
        ASSERT_EQ(given.size(), 2u) << c.what;
        EXPECT_EQ(given[0].frame, c.start) << c.what;
        EXPECT_EQ(given[0].status, 0x9) << c.what;
        EXPECT_EQ(given[0].data1, 60) << c.what;  // the set's hi-hat note
        EXPECT_EQ(given[1].frame, c.start + 100) << c.what;
        EXPECT_EQ(given[1].status, 0x8) << c.what;
        EXPECT_EQ(given[1].data1, 60) << c.what;
    }
}

}  // namespace
