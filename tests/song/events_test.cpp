// Event tracks: the parse, frame times, the stable sort into the queue; and
// the encoder that writes tracks back.
#include "song/events.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/memory.h"
#include "writer/writer.h"

namespace {

// Event data written byte by byte.
struct Data {
    // Holds the 10-byte header first, then whatever tracks the test appends. It stays public so
    // that tests can insert long columns directly and compare the decoder's byte count with its
    // size.
    std::vector<uint8_t> bytes;
    // Writes the header: 8 bytes of framesPerTick copied as the double lies in memory, then the
    // 16-bit channel mask. Bit n of the mask says that channel n has tracks, so the default of 1
    // stands for channel 0 alone, and the caller still has to append that channel's four tracks.
    explicit Data(double framesPerTick = 1.0, uint16_t mask = 1) {
        bytes.resize(8);
        std::memcpy(bytes.data(), &framesPerTick, 8);
        word(mask);
    }
    // Stores the low byte first, so 0x8002 becomes 02 80. Returning the object lets a test chain
    // the pieces of a track in the order they are stored.
    Data& word(uint16_t v) {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
        return *this;
    }
    Data& raw(std::initializer_list<uint8_t> b) {
        bytes.insert(bytes.end(), b);
        return *this;
    }
    Data& emptyTracks(int n) {  // n tracks of count 0 (or a controller track of presence 0)
        for (int i = 0; i < n; ++i) word(0);
        return *this;
    }
};

// What the parse alone yields: ticks in stored order, before any conversion to frames or sorting.
// After a failed parse events stays empty and result tells why.
struct Score {
    DecodeResult result;
    double framesPerTick = 0;
    std::vector<TickEvent> events;
};

// Runs readScore without the queue. The call passes no capacity, so the storage is made for
// kMaxQueueEvents before the parse and cut to eventCount afterwards.
Score read(const std::vector<uint8_t>& bytes) {
    Score score;
    std::vector<TickEvent> storage(kMaxQueueEvents);
    score.result = readScore(bytes.data(), bytes.size(), &score.framesPerTick, storage.data());
    // The comma joins both steps under the one condition: the storage is first shrunk to the
    // parsed Events, then copied. After a fault eventCount is not used at all.
    if (score.result.ok) storage.resize(score.result.eventCount), score.events = storage;
    return score;
}

// The bytes of one variable-length number and the value they must give.
struct VarintCase {
    std::vector<uint8_t> bytes;
    uint32_t value;
};

class Varints : public ::testing::TestWithParam<VarintCase> {};

// Uses the number under test as the delta time of a single note-off. The running tick starts at 0,
// so the Event's tick is the number itself.
TEST_P(Varints, BuildSevenBitsPerByteMostSignificantFirst) {
    const VarintCase& c = GetParam();
    Data data;
    data.word(1);  // note-off track of one Event
    data.bytes.insert(data.bytes.end(), c.bytes.begin(), c.bytes.end());
    // The 60 is the data1 column; the three empty tracks are note-ons, controllers and pitch
    // bends. If the number took one byte too many or too few, these would be read out of place.
    data.raw({60}).emptyTracks(3);
    const Score score = read(data.bytes);
    ASSERT_TRUE(score.result.ok) << score.result.message;
    ASSERT_EQ(score.events.size(), 1u);
    EXPECT_EQ(score.events[0].tick, c.value);
    // All bytes must be consumed, which shows that the number ended at its first byte below 0x80.
    EXPECT_EQ(score.result.bytes, data.bytes.size());
}

// Each byte adds its low 7 bits and a set top bit means more follow: 81 00 is 1 x 128 + 0 = 128,
// and FF 7F is 127 x 128 + 127 = 16383. In the last case the first byte gives 31 << 28, whose bit
// 32 is lost, so the result equals that of 8F, which gives 15 << 28.
INSTANTIATE_TEST_SUITE_P(Numbers, Varints,
                         ::testing::Values(VarintCase{{0x00}, 0}, VarintCase{{0x7F}, 127},
                                           VarintCase{{0x81, 0x00}, 128}, VarintCase{{0xFF, 0x7F}, 16383},
                                           VarintCase{{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFF},
                                           // no limit on the bytes; the value keeps its low 32 bits
                                           VarintCase{{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, 1},
                                           VarintCase{{0x9F, 0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFF}),
                         [](const ::testing::TestParamInfo<VarintCase>& info) {
                             // Two cases share both the value 0xFFFFFFFF and the length of 5
                             // bytes. The index at the end keeps their names apart, as gtest
                             // demands unique names.
                             return "Value" + std::to_string(info.param.value) + "_" +
                                    std::to_string(info.param.bytes.size()) + "Bytes_" + std::to_string(info.index);
                         });

TEST(Tracks, NoteOffTrackIsCountDeltasAndOneColumn) {
    Data data;
    // A track is stored by columns: the count, then all delta times (05, then 81 00 for 128), then
    // all data1 bytes. The second Event's tick is 5 + 128 = 133.
    data.word(2).raw({0x05, 0x81, 0x00}).raw({0x7F, 0x02});  // note-off: 2 + 3 + 2 bytes
    data.emptyTracks(3);
    const Score score = read(data.bytes);
    ASSERT_TRUE(score.result.ok);
    // 10 bytes of header, 7 of the note-off track and 2 for each of the three empty tracks.
    EXPECT_EQ(score.result.bytes, 10u + 7u + 6u);
    ASSERT_EQ(score.events.size(), 2u);
    EXPECT_EQ(score.events[0].tick, 5u);
    EXPECT_EQ(score.events[1].tick, 133u);  // deltas add up
    EXPECT_EQ(score.events[0].data1, 127);
    EXPECT_EQ(score.events[1].data1, 129);  // delta bytes add modulo 256, no masking
    // A note-off track has no data2 column, so the parse fills in 0.
    EXPECT_EQ(score.events[0].data2, 0);
    EXPECT_EQ(score.events[0].status, 0x80);
}

TEST(Tracks, NoteOnAndPitchBendTracksHaveASecondColumn) {
    // Mask bit 5 selects channel 5, which must show up as the low four bits of each status byte.
    Data data(1.0, 1 << 5);
    data.emptyTracks(1);
    // The columns are delta times, data1, data2. Both value columns hold differences: data2 goes
    // from 0x10 to 0x10 + 0xF0 = 0x100, which leaves 0 in a byte.
    data.word(2).raw({0, 0}).raw({0xFF, 0x02}).raw({0x10, 0xF0});  // note-on
    data.emptyTracks(1);                                           // no controllers
    data.word(1).raw({7}).raw({0x40}).raw({0x01});                 // pitch bend
    const Score score = read(data.bytes);
    ASSERT_TRUE(score.result.ok) << score.result.message;
    EXPECT_EQ(score.result.bytes, data.bytes.size());
    ASSERT_EQ(score.events.size(), 3u);
    EXPECT_EQ(score.events[0].status, 0x95);
    EXPECT_EQ(score.events[0].data1, 255);  // first delta byte from 0
    EXPECT_EQ(score.events[1].data1, 1);    // 255 + 2 modulo 256
    EXPECT_EQ(score.events[0].data2, 0x10);
    EXPECT_EQ(score.events[1].data2, 0x00);
    EXPECT_EQ(score.events[2].status, 0xE5);
    EXPECT_EQ(score.events[2].tick, 7u);
    EXPECT_EQ(score.events[2].data1, 0x40);
    EXPECT_EQ(score.events[2].data2, 0x01);
}

// A controller track opens with a presence word. When it is 0 the track ends there; otherwise 13
// sub-tracks follow, one for each controller 0..12, each with its own count.
TEST(Tracks, ControllerTrackSizes) {
    Data absent;
    absent.emptyTracks(4);
    Score score = read(absent.bytes);
    ASSERT_TRUE(score.result.ok);
    EXPECT_EQ(score.result.bytes, 10u + 2 + 2 + 2 + 2);

    Data empty;
    // The presence word is only tested against 0, not read as a mask: 0x1234 here and 1 below are
    // both followed by all 13 sub-tracks.
    empty.emptyTracks(2).word(0x1234).emptyTracks(13).emptyTracks(1);  // presence, 13 empty sub-tracks
    score = read(empty.bytes);
    ASSERT_TRUE(score.result.ok);
    // 4 bytes for the two empty note tracks, 2 + 13 x 2 = 28 for the controllers and 2 for the
    // pitch bends.
    EXPECT_EQ(score.result.bytes, 10u + 4 + 28 + 2);
    EXPECT_TRUE(score.events.empty());

    Data some;
    some.emptyTracks(2).word(1);
    // Only the last sub-track has Events. Its deltas 3 and 4 give ticks 3 and 7, and its values
    // are 100 and 100 + 255 = 355, which is 99 modulo 256.
    for (int k = 0; k < 13; ++k) {
        if (k == 12)
            some.word(2).raw({3, 4}).raw({100, 0xFF});
        else
            some.word(0);
    }
    some.emptyTracks(1);
    score = read(some.bytes);
    ASSERT_TRUE(score.result.ok);
    ASSERT_EQ(score.events.size(), 2u);
    EXPECT_EQ(score.events[0].status, 0xB0);
    EXPECT_EQ(score.events[0].data1, 12);  // the controller number
    EXPECT_EQ(score.events[0].data2, 100);
    EXPECT_EQ(score.events[1].data2, 99);
    EXPECT_EQ(score.events[1].tick, 7u);
}

TEST(Tracks, ChannelsOutsideTheMaskTakeNoBytes) {
    // With an empty mask the 10-byte header is the whole data.
    Data none(1.0, 0);
    Score score = read(none.bytes);
    ASSERT_TRUE(score.result.ok);
    EXPECT_EQ(score.result.bytes, 10u);
    EXPECT_TRUE(score.events.empty());

    Data two(1.0, 0x8002);  // channels 1 and 15
    // The tracks of the channels in the mask follow each other in rising channel order with no gap
    // for channels 2 to 14. Their position alone tells the channel, so a skipped channel that took
    // bytes would shift all that come after.
    two.word(1).raw({1, 60}).emptyTracks(3);
    two.word(1).raw({2, 61}).emptyTracks(3);
    score = read(two.bytes);
    ASSERT_TRUE(score.result.ok);
    ASSERT_EQ(score.events.size(), 2u);
    EXPECT_EQ(score.events[0].status, 0x81);
    EXPECT_EQ(score.events[1].status, 0x8F);
}

TEST(Tracks, RunningTickWrapsModulo2To32) {
    Data data;
    // The first delta is 0xFFFFFFFF and the second is 2, so the sum 0x100000001 keeps its low 32
    // bits, 1. A tick may therefore be lower than the one stored before it.
    data.word(2).raw({0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x02}).raw({1, 1}).emptyTracks(3);
    const Score score = read(data.bytes);
    ASSERT_TRUE(score.result.ok);
    EXPECT_EQ(score.events[0].tick, 0xFFFFFFFFu);
    EXPECT_EQ(score.events[1].tick, 1u);
}

// A tick, its factor and the signed 32-bit frame time their product must become.
struct FrameCase {
    uint32_t tick;
    double framesPerTick;
    int32_t frame;
};

class FrameTimes : public ::testing::TestWithParam<FrameCase> {};

// The product is cut toward zero, so 7 x -1.5 = -10.5 gives -10, not -11. Then only the low 32
// bits count: 0xFFFFFFFF x 2 is 0x1FFFFFFFE, which leaves 0xFFFFFFFE, or -2. At 1e30 the product
// is so large that as a double it is a multiple of 2 to the 32, hence 0.
TEST_P(FrameTimes, TruncateTowardZeroKeepingTheLow32Bits) {
    const FrameCase c = GetParam();
    EXPECT_EQ(frameTimeOfTick(c.tick, c.framesPerTick), c.frame);
}

INSTANTIATE_TEST_SUITE_P(Ticks, FrameTimes,
                         ::testing::Values(FrameCase{3, 44.8, 134}, FrameCase{10, 44.8, 448}, FrameCase{0, 44.8, 0},
                                           FrameCase{7, -1.5, -10}, FrameCase{0xFFFFFFFF, 2.0, -2},
                                           FrameCase{0x80000000, 1.0, INT32_MIN}, FrameCase{0xFFFFFFFF, 1e30, 0}));

// The queue after decoding.
struct Decoded {
    // Has to stay the first member: members are built in this order and destroyed in reverse, so
    // the scope is open before decodeTracks runs and closes after the queue is gone.
    AllocationScope scope;
    EventQueue queue{};
    DecodeResult result{};
    // Decodes at most available bytes. The minimum keeps the length within the vector, and the
    // default of SIZE_MAX thus means all of it.
    explicit Decoded(const std::vector<uint8_t>& bytes, size_t available = SIZE_MAX) {
        result = decodeTracks(bytes.data(), std::min(available, bytes.size()), queue);
    }
    // Copies the Events from slot 0 up to writeIndex. For an empty queue both pointers are null
    // and the copy is empty.
    std::vector<Event> events() const { return std::vector<Event>(queue.events, queue.events + queue.writeIndex); }
};

TEST(Decode, SortsByTimeKeepingTheStoredOrderAtEqualTimes) {
    ScoreSource score;
    // At 44.8 frames per tick, tick 3 becomes 134 (134.4 cut) and tick 10 becomes 448.
    score.framesPerTick = 44.8;
    // Appended out of the stored order on purpose: the stored order is channel,
    // then note-offs, note-ons, controllers by number, pitch bends.
    score.events = {
        {10, 0xE1, 0, 64},   {10, 0x92, 60, 100}, {10, 0xB1, 7, 1}, {10, 0xB1, 2, 1},
        {10, 0x91, 60, 100}, {10, 0x81, 62, 0},   {3, 0x92, 61, 1},
    };
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(encodeTracks(score, bytes, error)) << error;
    const Decoded decoded(bytes);
    ASSERT_TRUE(decoded.result.ok) << decoded.result.message;
    const std::vector<Event> events = decoded.events();
    // Channel 1 is stored before channel 2, so among the six Events at 448 the 0x92 comes last,
    // although it was appended second. The tick 3 Event, stored behind all of them, is the only
    // one the sort has to move.
    const std::vector<std::pair<int32_t, uint8_t>> expected = {{134, 0x92}, {448, 0x81}, {448, 0x91}, {448, 0xB1},
                                                               {448, 0xB1}, {448, 0xE1}, {448, 0x92}};
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].time, expected[i].first) << i;
        EXPECT_EQ(events[i].status, expected[i].second) << i;
    }
    EXPECT_EQ(events[3].data1, 2);  // controller 2 before controller 7
    EXPECT_EQ(events[4].data1, 7);
    EXPECT_EQ(decoded.queue.readIndex, 0u);
    EXPECT_EQ(decoded.queue.clock, 0);
}

TEST(Decode, NegativeTimesSortAfterAllOthers) {
    ScoreSource score;
    score.framesPerTick = 1.0;
    // At 1 frame per tick the times keep the bits of the ticks. Compared as unsigned numbers they
    // order as 5, 100, 0x80000005, 0xFFFFFFFF; data1 numbers the Events so the checks can tell
    // them apart.
    score.events = {{0x80000005, 0x90, 1, 1}, {100, 0x90, 2, 1}, {0xFFFFFFFF, 0x91, 3, 1}, {5, 0x91, 4, 1}};
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(encodeTracks(score, bytes, error)) << error;
    const Decoded decoded(bytes);
    ASSERT_TRUE(decoded.result.ok);
    const std::vector<Event> events = decoded.events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].data1, 4);
    EXPECT_EQ(events[1].data1, 2);
    EXPECT_EQ(events[2].data1, 1);  // 0x80000005: negative as a signed time
    EXPECT_EQ(events[3].data1, 3);
}

// The quadratic procedure the order is defined by: passes over adjacent
// pairs, exchanging a pair only when the earlier time is strictly greater
// (unsigned), until a pass exchanges nothing.
void sortByPasses(std::vector<Event>& events) {
    // Starting from size() > 1 skips the passes for zero or one Event, where no pair exists.
    for (bool exchanged = events.size() > 1; exchanged;) {
        exchanged = false;
        for (size_t i = 0; i + 1 < events.size(); ++i) {
            // The casts put negative times last, as -1 compares as 0xFFFFFFFF. With >= instead of
            // > an equal pair would be exchanged in each pass and the loop would not end.
            if (uint32_t(events[i].time) > uint32_t(events[i + 1].time)) {
                std::swap(events[i], events[i + 1]);
                exchanged = true;
            }
        }
    }
}

TEST(Sort, GivesTheOrderOfThePairwisePasses) {
    // Few distinct times (many ties), negative ones among them; data1 numbers
    // the Events so that the order of ties is visible.
    uint32_t state = 99;
    // The state runs on from one count to the next, so each size sorts different Events, yet the
    // sequence is the same on each run.
    for (uint32_t count : {0u, 1u, 2u, 17u, 600u}) {
        std::vector<Event> events(count);
        for (uint32_t i = 0; i < count; ++i) {
            state = state * 1103515245u + 12345u;
            const int32_t times[] = {0, 5, 5, 256, -1, INT32_MIN, INT32_MAX, 70000};
            // The time is picked by the higher bits of the state, since the low bits of such a
            // generator repeat after few steps. Event numbers need two bytes for 600 Events:
            // number 599 is 0x257, stored as data1 0x57 and data2 2.
            events[i] = Event{times[(state >> 16) % 8], uint8_t(0x90 | (i % 16)), uint8_t(i), uint8_t(i >> 8)};
        }
        std::vector<Event> expected = events;
        sortByPasses(expected);
        sortEvents(events.data(), count);
        for (uint32_t i = 0; i < count; ++i) {
            ASSERT_EQ(events[i].time, expected[i].time) << count << " events, slot " << i;
            // Puts the Event's number together again from both bytes. Equal times alone would not
            // show that two tied Events had changed places.
            ASSERT_EQ(events[i].data1 | events[i].data2 << 8, expected[i].data1 | expected[i].data2 << 8)
                << count << " events, slot " << i;
        }
    }
}

TEST(Decode, EveryTruncationIsRejectedAndLeavesTheQueue) {
    ScoreSource score;
    score.framesPerTick = 3.0;
    // The ticks are chosen so that delta times of one to four bytes occur; some of the cuts below
    // therefore fall inside a number, others inside a column or between tracks.
    score.events = {
        {0, 0x90, 60, 100}, {200, 0x80, 60, 0}, {300, 0xB3, 12, 5}, {40000, 0xE3, 1, 2}, {0x0FFFFFFF, 0x93, 61, 7}};
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(encodeTracks(score, bytes, error)) << error;
    for (size_t available = 0; available < bytes.size(); ++available) {
        AllocationScope scope;
        // Values that a decode would not produce, so any write to the queue shows. The pointer is
        // only compared and must not be followed.
        EventQueue queue{reinterpret_cast<Event*>(0x10), 7, 3, 99};
        const DecodeResult result = decodeTracks(bytes.data(), available, queue);
        ASSERT_FALSE(result.ok) << available;
        EXPECT_EQ(result.fault, DecodeFault::truncated) << available;
        // The offset names where the failed read would have ended, so it lies beyond the bytes
        // that were there.
        EXPECT_GT(result.offset, available) << available;
        EXPECT_EQ(queue.events, reinterpret_cast<Event*>(0x10));
        EXPECT_EQ(queue.writeIndex, 7u);
        EXPECT_EQ(queue.readIndex, 3u);
        EXPECT_EQ(queue.clock, 99);
    }
    // The uncut data must decode, or the rejections above would prove nothing about the cuts.
    const Decoded whole(bytes);
    ASSERT_TRUE(whole.result.ok);
    EXPECT_EQ(whole.result.bytes, bytes.size());
    EXPECT_EQ(whole.queue.writeIndex, 5u);
}

TEST(Decode, AtMost65535Events) {
    for (uint32_t noteOns : {1u, 2u}) {  // after 65534 note-offs: 65535 or 65536 Events
        Data data;
        // One track's 16-bit count cannot go above 65535, so passing the limit takes a second
        // track.
        data.word(65534);
        // Zeros serve as one-byte delta times and as data1: 2 bytes for each note-off, and 3 for
        // each note-on below, which also has data2.
        data.bytes.insert(data.bytes.end(), 2 * size_t(65534), 0);
        data.word(uint16_t(noteOns));
        data.bytes.insert(data.bytes.end(), 3 * size_t(noteOns), 0);
        data.emptyTracks(2);
        const Decoded decoded(data.bytes);
        if (noteOns == 1) {
            ASSERT_TRUE(decoded.result.ok) << decoded.result.message;
            EXPECT_EQ(decoded.queue.writeIndex, 65535u);
            EXPECT_EQ(decoded.queue.readIndex, 0u);  // not an empty-looking queue
        } else {
            EXPECT_FALSE(decoded.result.ok);
            EXPECT_EQ(decoded.result.fault, DecodeFault::tooManyEvents);
        }
    }
}

TEST(Decode, FramesPerTickMustBeFinite) {
    for (double bad : {double(NAN), double(INFINITY), -double(INFINITY)}) {
        // An empty mask leaves no Event whose time could fail, so the fault can only come from the
        // header's own check.
        const Data data(bad, 0);
        const Decoded decoded(data.bytes);
        EXPECT_FALSE(decoded.result.ok);
        EXPECT_EQ(decoded.result.fault, DecodeFault::badFramesPerTick);
    }
}

TEST(Decode, TickTimesMustBeFinite) {
    // A finite framesPerTick whose product with a tick overflows to infinity;
    // the tick at 0 alone stays finite (0 x framesPerTick).
    struct Case {
        double framesPerTick;
        uint8_t delta;  // the one Event's tick
        bool ok;
    };
    // The largest double is about 1.8e308. So 1e307 x 100 and 1.7e306 x 127 (about 2.16e308)
    // overflow, while 1e304 x 100 = 1e306 does not.
    const Case cases[] = {
        {1e307, 0, true},    {1e307, 100, false},   {-1e307, 100, false},
        {DBL_MAX, 2, false}, {1.7e306, 127, false}, {1e304, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.framesPerTick);
        SCOPED_TRACE(int(c.delta));
        Data data(c.framesPerTick);
        // The delta is written as one raw byte, so a case has to stay at 127 or below; a higher
        // value would be taken as the start of a longer number.
        data.word(1).raw({c.delta, 60}).emptyTracks(3);
        const Decoded decoded(data.bytes);
        EXPECT_EQ(decoded.result.ok, c.ok) << decoded.result.message;
        if (!c.ok) {
            EXPECT_EQ(decoded.result.fault, DecodeFault::badTickTime);
            EXPECT_NE(std::string(decoded.result.message).find("tick " + std::to_string(c.delta)), std::string::npos)
                << decoded.result.message;
            // The parse itself reports the fault, before any frame time is put in a queue.
            EXPECT_EQ(read(data.bytes).result.fault, DecodeFault::badTickTime);
        }
    }
    // The writer refuses such a score before it is stored.
    ScoreSource score;
    score.framesPerTick = 1e307;
    score.events.push_back(TickEvent{100, 0x90, 60, 100});
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_FALSE(encodeTracks(score, bytes, error));
    EXPECT_NE(error.find("tick 100"), std::string::npos) << error;
}

TEST(Decode, EmptyScoreGivesAnEmptyQueue) {
    const Data data(44.8, 0);
    const Decoded decoded(data.bytes);
    ASSERT_TRUE(decoded.result.ok);
    EXPECT_EQ(decoded.result.bytes, 10u);
    // Without Events the array pointer is null, so code that uses the queue has to go by
    // writeIndex.
    EXPECT_EQ(decoded.queue.events, nullptr);
    EXPECT_EQ(decoded.queue.writeIndex, 0u);
}

// An Event the format has no place for, and the exact message it must cause.
struct EncodeErrorCase {
    TickEvent event;
    const char* message;
};

class EncodeErrors : public ::testing::TestWithParam<EncodeErrorCase> {};

TEST_P(EncodeErrors, NameTheEventThatCannotBeStored) {
    ScoreSource score;
    // The bad Event stands second behind a valid one, so the message has to say event 1: the
    // numbers count from 0.
    score.events = {{0, 0x90, 60, 1}, GetParam().event};
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_FALSE(encodeTracks(score, bytes, error));
    EXPECT_EQ(error, GetParam().message);
}

// Each case would lose data if stored: there are sub-tracks for controllers 0..12 only, a note-off
// track has no data2 column, and status 0xA0 has no track.
INSTANTIATE_TEST_SUITE_P(
    Events, EncodeErrors,
    ::testing::Values(EncodeErrorCase{{0, 0xB0, 13, 0}, "event 1: controller 13 cannot be stored (0..12 only)"},
                      EncodeErrorCase{{0, 0x80, 60, 64}, "event 1: a note-off stores no data2, but it is 64"},
                      EncodeErrorCase{{0, 0xA0, 60, 64},
                                      "event 1: status 0xA0 is not a note-off, note-on, controller or pitch bend"}));

TEST(Encode, MoreThan65535EventsAreAnError) {
    ScoreSource score;
    // One Event above the limit, and all in a single track, whose 16-bit count would wrap to 0.
    score.events.assign(65536, TickEvent{0, 0x90, 60, 1});
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_FALSE(encodeTracks(score, bytes, error));
    EXPECT_EQ(error, "65536 Events; a Synth holds at most 65535");
}

TEST(Encode, ReadScoreGivesBackTheEventsInStoredOrder) {
    ScoreSource score;
    score.framesPerTick = 12.25;
    for (uint32_t i = 0; i < 500; ++i) {
        const uint8_t kinds[] = {0x80, 0x90, 0xB0, 0xE0};
        const uint8_t kind = kinds[i % 4];
        // Since 7 is odd, 16 consecutive values of i reach all 16 channels. The remainder of i by
        // 16 fixes both kind and channel: i = 1 is a note-on on channel 7.
        const uint8_t channel = uint8_t((i * 7) % 16);
        // Controller numbers must stay within 0..12 and note-offs must have data2 0, or
        // encodeTracks would refuse the score. The other bytes may take any value, so differences
        // that wrap are covered too.
        const uint8_t data1 = kind == 0xB0 ? uint8_t(i % 13) : uint8_t(i * 31);
        const uint8_t data2 = kind == 0x80 ? 0 : uint8_t(i * 17);
        // Ticks may fall: the running count wraps.
        score.events.push_back(TickEvent{uint32_t(i * 2654435761u), uint8_t(kind | channel), data1, data2});
    }
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(encodeTracks(score, bytes, error)) << error;
    const Score back = read(bytes);
    ASSERT_TRUE(back.result.ok) << back.result.message;
    EXPECT_EQ(back.result.bytes, bytes.size());
    EXPECT_EQ(back.framesPerTick, 12.25);
    ASSERT_EQ(back.events.size(), score.events.size());
    // Each (channel, track) keeps its append order.
    auto track = [](const TickEvent& e) {
        const int kind = e.status >> 4;
        // Numbers the tracks in stored order, 16 to a channel: note-offs 0, note-ons 1,
        // controllers 2..14, pitch bends 15. Controller 12 on channel 3 gets 3 x 16 + 14 = 62.
        return (e.status & 15) * 16 + (kind == 8 ? 0 : kind == 9 ? 1 : kind == 11 ? 2 + e.data1 : 15);
    };
    std::vector<TickEvent> expected = score.events;
    // Only the track is compared, not the tick, because readScore returns the stored order. The
    // sort must be stable so that Events of one track stay as appended.
    std::stable_sort(expected.begin(), expected.end(),
                     [&](const TickEvent& a, const TickEvent& b) { return track(a) < track(b); });
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(back.events[i].tick, expected[i].tick) << i;
        ASSERT_EQ(back.events[i].status, expected[i].status) << i;
        ASSERT_EQ(back.events[i].data1, expected[i].data1) << i;
        ASSERT_EQ(back.events[i].data2, expected[i].data2) << i;
    }
}

}  // namespace
