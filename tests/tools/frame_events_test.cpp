// What the song library hands whatever places Events as songc does (the
// plugin's live MIDI): the [midi] mapping of a song file as read, the order
// of one frame's Events in the player's queue, and the note-off that falls on
// its note-on's frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "song/events.h"
#include "songlib/frame_events.h"
#include "songlib/midi_score.h"
#include "songlib/score_events.h"
#include "songlib/song_file.h"
#include "writer/writer.h"

namespace {

// Two named Channels, for a mapping to name.
constexpr const char* kChannels = "[[channel]]\nname = \"lead\"\n[[channel]]\nname = \"bass\"\n";

// Each case describes its mapping as changes to a default-constructed MidiMapping, and the whole
// result is compared with that. A mapping entry that leaks into a neighbouring slot therefore
// fails the case, as does a default that the reader alters.
TEST(SongLibraryMidiMapping, IsTheFirstSynthsMidiTableAsRead) {
    struct Case {
        const char* what;
        std::string text;
        std::function<void(MidiMapping&)> expect;  // the changes from a song file without a mapping
        bool dropBends = false;                    // SongOptions::dropBends
    };
    const Case cases[] = {
        {"no [midi] table", kChannels, [](MidiMapping&) {}},
        {"channels by name, number and drop",
         std::string(kChannels) + "[midi]\nchannels = { 1 = \"bass\", 2 = 5, 3 = \"drop\", 16 = \"lead\" }\n",
         [](MidiMapping& m) {
             // MIDI channels count from 1 in the song file and from 0 in the array, so key 1 lands
             // in channel[0]. A name becomes the Channel's index ("bass" is the second, so 1),
             // while a plain number such as 5 is stored as it is.
             m.channel[0] = 1;
             m.channel[1] = 5;
             m.channel[2] = kMidiDrop;
             m.channel[15] = 0;
         }},
        {"controllers onto 0..12 or dropped",
         std::string(kChannels) + "[midi]\nrules = \"as-written\"\ncontrollers = { 74 = 2, 7 = \"drop\", 1 = 12 }\n",
         [](MidiMapping& m) {
             // Controller numbers are not shifted as MIDI channels are: key 74 is index 74. A
             // dropped controller counts as mapped too. For controller 1 only the target changes,
             // so its controllerMapped entry is expected to equal the default.
             m.controller[74] = 2;
             m.controllerMapped[74] = true;
             m.controller[7] = kMidiDrop;
             m.controllerMapped[7] = true;
             m.controller[1] = 12;
         }},
        {"notes of one MIDI channel renumbered or dropped",
         std::string(kChannels) + "[midi.notes.10]\n36 = 40\n38 = \"drop\"\n42 = \"n45\"\n",
         [](MidiMapping& m) {
             // Only the MIDI channel is shifted here (10 becomes row 9). Note numbers index the
             // row directly, and "n45" gives the same value as the number 45 would.
             m.note[9][36] = 40;
             m.note[9][38] = kMidiDrop;
             m.note[9][42] = 45;
         }},
        {"bends dropped by the table", std::string(kChannels) + "[midi]\nbends = false\n",
         [](MidiMapping& m) { m.keepBends = false; }},
        {"bends dropped by the options", kChannels, [](MidiMapping& m) { m.keepBends = false; }, true},
        {"the first Synth's table, not a later one's",
         "[[synth]]\n[[synth.channel]]\n[synth.midi]\nchannels = { 1 = \"drop\" }\n"
         "[[synth]]\n[[synth.channel]]\n[synth.midi]\nchannels = { 2 = \"drop\" }\n",
         [](MidiMapping& m) { m.channel[0] = kMidiDrop; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built afresh for each case, so no change carries over into the next one.
        MidiMapping expected;
        c.expect(expected);
        MidiMapping got;
        got.channel[4] = 9;  // what was there before is not kept
        SongOptions options;
        options.dropBends = c.dropBends;
        // The mapping comes back through this pointer, not through the SongModel, so got has to
        // outlive the call.
        options.midiMapping = &got;
        SongModel song;
        Diagnostics diagnostics;
        SongReport report;
        // A failed ASSERT ends the whole test, not just this case, so got is never compared after
        // a refused read.
        ASSERT_TRUE(readSongText(c.text, "song.toml", ".", options, song, diagnostics, report));
        ASSERT_FALSE(diagnostics.hasErrors());
        // The arrays are compared element by element, because EXPECT_EQ on two arrays would
        // compare their addresses.
        EXPECT_TRUE(std::equal(got.channel, got.channel + 16, expected.channel));
        EXPECT_TRUE(std::equal(got.controller, got.controller + 128, expected.controller));
        EXPECT_TRUE(std::equal(got.controllerMapped, got.controllerMapped + 128, expected.controllerMapped));
        for (int m = 0; m < 16; ++m) {
            EXPECT_TRUE(std::equal(got.note[m], got.note[m] + 128, expected.note[m])) << "MIDI channel " << m + 1;
        }
        EXPECT_EQ(got.keepBends, expected.keepBends);
        EXPECT_FALSE(got.generalMidi);
    }
}

struct Given {
    uint8_t status, data1, data2;
};

// Lets whole lists of Events be compared with ==.
bool operator==(const Given& a, const Given& b) {
    return a.status == b.status && a.data1 == b.data1 && a.data2 == b.data2;
}

// The Events in the order of their places in a frame, equal places as given.
std::vector<Given> inFramePlaces(std::vector<Given> events) {
    // The sort has to be stable because different Events can share a place: note-ons of 67, 60 and
    // 64 on one Channel stay in that order. The place is computed without the velocity, so a
    // note-on of velocity 0 sorts with the note-ons and not with the note-offs.
    std::stable_sort(events.begin(), events.end(), [](const Given& a, const Given& b) {
        return frameEventPlace(a.status, a.data1) < frameEventPlace(b.status, b.data1);
    });
    return events;
}

// The Events of one tick stored by the writer and read back as the player's
// queue gets them.
std::vector<Given> asStored(const std::vector<Given>& events) {
    ScoreSource score;
    // All Events share tick 7, so time cannot decide their order when they are read back.
    for (const Given& e : events) score.events.push_back({7, e.status, e.data1, e.data2});
    std::vector<uint8_t> data;
    std::string error;
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(encodeTracks(score, data, error)) << error;
    // The call to readScore passes no capacity, so the buffer is made as large as the queue may
    // get; only the first eventCount entries are used below.
    std::vector<TickEvent> read(kMaxQueueEvents);
    const DecodeResult decoded = readScore(data.data(), data.size(), nullptr, read.data());
    EXPECT_TRUE(decoded.ok) << decoded.message;
    std::vector<Given> stored;
    for (uint32_t i = 0; i < decoded.eventCount; ++i) stored.push_back({read[i].status, read[i].data1, read[i].data2});
    return stored;
}

TEST(SongLibraryFrameOrder, IsTheOrderTheQueueHoldsAFramesEventsIn) {
    struct Case {
        const char* what;
        std::vector<Given> given;
        std::vector<Given> expected;
        bool storable;  // a score can hold these Events
    };
    // The Channel outranks the kind of Event: in "Channel by Channel", Channel 0's note-on (0x90)
    // comes before Channel 1's note-off (0x81), though within one Channel note-offs go first.
    const Case cases[] = {
        {"note-offs before note-ons", {{0x90, 60, 100}, {0x80, 60, 0}}, {{0x80, 60, 0}, {0x90, 60, 100}}, true},
        {"Channel by Channel",
         {{0x93, 60, 100}, {0x81, 62, 0}, {0x90, 64, 90}},
         {{0x90, 64, 90}, {0x81, 62, 0}, {0x93, 60, 100}},
         true},
        {"controllers by number after the note-ons, then pitch bends",
         {{0xE2, 0, 64}, {0xB2, 7, 100}, {0xB2, 1, 3}, {0x92, 50, 80}, {0xB2, 12, 9}},
         {{0x92, 50, 80}, {0xB2, 1, 3}, {0xB2, 7, 100}, {0xB2, 12, 9}, {0xE2, 0, 64}},
         true},
        {"Events of one place as they came",
         {{0x90, 67, 1}, {0x90, 60, 2}, {0xB0, 5, 9}, {0x90, 64, 3}, {0xB0, 5, 8}},
         {{0x90, 67, 1}, {0x90, 60, 2}, {0x90, 64, 3}, {0xB0, 5, 9}, {0xB0, 5, 8}},
         true},
        {"a note-on of velocity 0 among the note-ons",
         {{0x90, 60, 0}, {0x80, 61, 0}},
         {{0x80, 61, 0}, {0x90, 60, 0}},
         true},
        {"a host's All Notes Off after controllers 0..12, before the bends",
         {{0xE4, 0, 64}, {0xB4, 123, 0}, {0xB4, 12, 1}, {0x84, 60, 0}},
         {{0x84, 60, 0}, {0xB4, 12, 1}, {0xB4, 123, 0}, {0xE4, 0, 64}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same expected list is checked twice, once through frameEventPlace and once through a
        // stored score, so the two orders cannot drift apart unnoticed.
        const std::vector<Given> placed = inFramePlaces(c.given);
        EXPECT_TRUE(placed == c.expected);
        if (c.storable) {
            EXPECT_TRUE(asStored(c.given) == c.expected);
        }
    }
}

struct Timed {
    int64_t frame;
    uint8_t status, data1, data2;
};

TEST(SongLibraryNoteOffRule, MovesANoteOffOnItsNoteOnsFrameToTheNextAsSongcDoes) {
    struct Case {
        const char* what;
        std::vector<Timed> events;  // in time order
        // One frame for each entry of events, at the same index. In {5, 6, 5} the first note-off
        // moves to 6, which ends the note, so the second finds none sounding and stays at 5.
        std::vector<int64_t> placed;
    };
    // In "notes apart in time" the note-off at 9 belongs to the note-on at 0 and stays, while the
    // note struck at 9 has its own note-off moved to 10.
    const Case cases[] = {
        {"a note-off on its note-on's frame", {{5, 0x90, 60, 100}, {5, 0x80, 60, 0}}, {5, 6}},
        {"a note-on of velocity 0 there", {{5, 0x93, 60, 100}, {5, 0x93, 60, 0}}, {5, 6}},
        {"a note-off a frame later", {{5, 0x90, 60, 100}, {6, 0x80, 60, 0}}, {5, 6}},
        {"another note's note-off", {{5, 0x90, 60, 100}, {5, 0x80, 61, 0}}, {5, 5}},
        {"another Channel's note-off", {{5, 0x90, 60, 100}, {5, 0x81, 60, 0}}, {5, 5}},
        {"a note-off with no note sounding", {{5, 0x80, 60, 0}}, {5}},
        {"the second note-off of a note, once ended",
         {{5, 0x90, 60, 100}, {5, 0x80, 60, 0}, {5, 0x80, 60, 0}},
         {5, 6, 5}},
        {"a note struck again: from its latest note-on",
         {{3, 0x90, 60, 100}, {5, 0x90, 60, 90}, {5, 0x80, 60, 0}},
         {3, 5, 6}},
        {"controllers and bends keep their frames",
         {{5, 0x90, 60, 100}, {5, 0xB0, 60, 0}, {5, 0xE0, 60, 0}, {5, 0x80, 60, 0}},
         {5, 5, 5, 6}},
        {"notes apart in time",
         {{0, 0x90, 60, 100}, {9, 0x80, 60, 0}, {9, 0x90, 60, 100}, {9, 0x80, 60, 0}},
         {0, 9, 9, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NoteStarts starts;
        // The starts must be reset before the first Event is placed, and each case needs its own,
        // or a note left sounding would affect the next.
        resetNoteStarts(starts);
        std::vector<int64_t> placed;
        // Each call depends on what earlier ones left in starts, so Events go in by time. The
        // velocity is passed because a note-on of velocity 0 ends a note.
        for (const Timed& e : c.events) placed.push_back(placeNoteEvent(starts, e.status, e.data1, e.data2, e.frame));
        EXPECT_EQ(placed, c.placed);
        // songc places the same score so, a tick a frame.
        ScoreInput input;
        // With one frame to a tick, the ticks buildScore assigns can be compared directly with the
        // expected frames.
        input.fixedFramesPerTick = true;
        input.framesPerTick = 1.0;
        for (const Timed& e : c.events) input.timed.push_back({double(e.frame), e.status, e.data1, e.data2, {}});
        ScoreSource score;
        Diagnostics diagnostics;
        ASSERT_TRUE(buildScore(input, score, diagnostics, {"song.toml", 0, 0}));
        std::vector<int64_t> ticks;
        for (const TickEvent& e : score.events) ticks.push_back(e.tick);
        // This also requires buildScore to keep the Events in the order given, since an expected
        // list such as {5, 6, 5} is not sorted by time.
        EXPECT_EQ(ticks, c.placed);
    }
}

}  // namespace
