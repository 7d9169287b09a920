// Standard MIDI Files into scores: formats 0 and 1, running status, the tempo
// map, note-on velocity 0, controllers, pitch bends, and the one
// framesPerTick of the stored score.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/memory.h"
#include "song/events.h"
#include "songlib/midi_score.h"
#include "songlib/score_events.h"
#include "tests/midi/midi_fixture.h"
#include "tests/tools/midi_file.h"
#include "toolkit/input_kind.h"
#include "writer/writer.h"

namespace {

using midi::Bytes;
using midi::midiFile;
using midi::Track;

// Builds MIDI files in memory, passes them to readMidiScore and compares the timed events that
// come back with positions worked out by hand, in frames at 44,100 a second. Several tests go on
// through buildScore, which puts the events on ticks of one framesPerTick, and some of those
// through encodeTracks and a decoder, to see what a player would get. Diagnostics are compared as
// formatted text, so their wording and byte positions are part of what is tested. Well-formed
// files come from midiFile; header, chunk and rmid make the broken and wrapped ones. The last
// tests check the two upper limits, on song length and on event count, along both routes from a
// MIDI file to a score.
struct Expected {
    // A double, since an event may fall between two frames: 10 ticks at 0.4 s a quarter and 480
    // ticks a quarter are 367.5 frames.
    double frame;
    int status, data1, data2;
};

// The order of the events counts, also among those at the same frame. The size is asserted first
// so that the loop cannot index past score.timed. A failed ASSERT_EQ returns from this helper
// only: the calling test carries on after it.
void expectEvents(const ScoreInput& score, const std::vector<Expected>& expected) {
    ASSERT_EQ(score.timed.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const TimedEvent& e = score.timed[i];
        EXPECT_NEAR(e.frame, expected[i].frame, 1e-6) << "event " << i;
        EXPECT_EQ(e.status, expected[i].status) << "event " << i;
        EXPECT_EQ(e.data1, expected[i].data1) << "event " << i;
        EXPECT_EQ(e.data2, expected[i].data2) << "event " << i;
    }
}

TEST(MidiScore, FormatZeroWithRunningStatusTempoChangeAndVelocityZero) {
    Track t;
    t.tempo(0, 500000)  // 120 bpm: 480 ticks = 22050 frames
        .at(0, {0x90, 60, 100})
        .at(480, {62, 80})      // running status: note-on 62
        .at(0, {60, 0})         // running status, velocity 0: note-off 60
        .tempo(480, 1000000)    // 60 bpm from tick 960 (frame 44100): 480 ticks = 44100 frames
        .at(0, {0x80, 62, 64})  // the meta event ended running status; note-off velocity is dropped
        .at(480, {0x90, 64, 112})
        .at(240, {64, 0})
        .at(0, {0xFF, 0x01, 0x02, 'h', 'i'})  // a text event, then running status all the same
        .at(0, {62, 0});
    ScoreInput score;
    Diagnostics d;
    ASSERT_TRUE(readMidiScore(midiFile(0, 480, {t}), "a.mid", MidiMapping(), score, d));
    EXPECT_EQ(d.all().size(), 0u);
    // At frame 22050 the note-on for 62 stays ahead of the note-off for 60, as in the track: the
    // reader keeps file order and does not move note-offs forward. The last three events follow
    // from the slower tempo: tick 1440 is 44100 + 44100 = 88200, and 240 ticks more add 22050.
    expectEvents(score, {{0, 0x90, 60, 100},
                         {22050, 0x90, 62, 80},
                         {22050, 0x80, 60, 0},
                         {44100, 0x80, 62, 0},
                         {88200, 0x90, 64, 112},
                         {110250, 0x80, 64, 0},
                         {110250, 0x80, 62, 0}});
}

TEST(MidiScore, FormatOneTempoTrackTimesEveryTrack) {
    // This track holds no notes. Its tempo changes must govern the ticks of the other two tracks,
    // which carry no tempo of their own.
    Track tempo;
    tempo.tempo(0, 500000).tempo(48, 400000);  // 96 ticks per quarter; faster from tick 48
    Track lead;
    lead.at(0, {0x92, 67, 90}).at(96, {0x82, 67, 0});
    Track drums;
    drums.at(96, {0x99, 36, 127}).at(10, {0x89, 36, 0});
    ScoreInput score;
    Diagnostics d;
    ASSERT_TRUE(readMidiScore(midiFile(1, 96, {tempo, lead, drums}), "b.mid", MidiMapping(), score, d));
    // Tick 96: 48 ticks at 0.5 s per quarter (11025 frames), then 48 at 0.4 s (8820).
    const double tick96 = 11025 + 8820;
    // The two events at tick 96 (frame 19845) come from different tracks and keep the order of the
    // tracks: lead, then drums. The last one is 10 ticks later at the faster tempo, 1837.5 frames
    // on, at 21682.5.
    expectEvents(score, {{0, 0x92, 67, 90},
                         {tick96, 0x82, 67, 0},
                         {tick96, 0x99, 36, 127},
                         {tick96 + 10 * 0.4 / 96 * 44100, 0x89, 36, 0}});
}

TEST(MidiScore, ControllersPassThroughMapOrDropWithAWarning) {
    Track t;
    t.at(0, {0xB3, 7, 100})  // 0..12 pass through
        .at(0, {74, 32})     // mapped onto 2 (running status)
        .at(0, {64, 127})    // sustain pedal: not mapped, dropped
        .at(10, {7, 100})    // the same value again: nothing new
        .at(0, {12, 5})
        .at(0, {13, 5})        // above 12, not mapped
        .at(0, {0xC3, 5})      // a program change
        .at(0, {0xB5, 7, 1});  // MIDI channel 6, dropped by the mapping
    // The indices are the zero-based channel of the status byte and the controller number.
    // channel[3] = 9 therefore turns 0xB3 into 0xB9, and channel[5] is what drops the 0xB5
    // message.
    MidiMapping mapping;
    mapping.controller[74] = 2;
    mapping.controllerMapped[74] = true;
    mapping.channel[5] = kMidiDrop;
    mapping.channel[3] = 9;
    ScoreInput score;
    Diagnostics d;
    ASSERT_TRUE(readMidiScore(midiFile(0, 480, {t}), "c.mid", mapping, score, d));
    // The file sets no tempo, so 120 bpm applies: 22050 frames over 480 ticks are 45.9375 frames a
    // tick, which puts tick 10 at 459.375.
    expectEvents(score, {{0, 0xB9, 7, 100}, {0, 0xB9, 2, 32}, {10 * 45.9375, 0xB9, 12, 5}});
    std::string warnings;
    for (const Diagnostic& w : d.all()) {
        EXPECT_EQ(w.severity, Severity::warning);
        warnings += Diagnostics::format(w) + "\n";
    }
    EXPECT_NE(warnings.find("c.mid: warning: dropped 1 controller 64 changes"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("dropped 1 controller 13 changes"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("dropped 1 program changes"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("the MIDI file plays no notes"), std::string::npos) << warnings;
    // The exact count shows what stays silent: the four are controller 64, controller 13, the
    // program change and the lack of notes. Neither the repeated value of controller 7 nor the
    // channel dropped by the mapping gives a warning.
    EXPECT_EQ(d.warningCount(), 4u) << warnings;
}

TEST(MidiScore, PitchBendsAreStoredOnTheChannelsFourthTrack) {
    Track t;
    t.at(0, {0xE4, 0x00, 0x40}).at(480, {0x12, 0x50});  // centre, then up (running status)
    ScoreInput input;
    Diagnostics d;
    ASSERT_TRUE(readMidiScore(midiFile(0, 480, {t}), "d.mid", MidiMapping(), input, d));
    ScoreSource score;
    ASSERT_TRUE(buildScore(input, score, d, {"d.mid", 0, 0}));
    Bytes data;
    std::string error;
    ASSERT_TRUE(encodeTracks(score, data, error)) << error;
    // framesPerTick, the mask (channel 4 only), empty note-off and note-on
    // tracks, an absent controller track, then the bends.
    ASSERT_GE(data.size(), 18u);
    // The fields from byte 8 on are 16 bits wide, low byte first. Bit 4 of the mask stands for the
    // channel of status 0xE4, and the word at byte 16 is 2 for the two bends. A change to the
    // stored layout shows up here before the decoder below can hide it by agreeing with the
    // encoder.
    EXPECT_EQ(data[8] | data[9] << 8, 1 << 4);
    EXPECT_EQ(data[10] | data[11] << 8, 0);
    EXPECT_EQ(data[12] | data[13] << 8, 0);
    EXPECT_EQ(data[14] | data[15] << 8, 0);
    EXPECT_EQ(data[16] | data[17] << 8, 2);
    // readScore gets a bare pointer and no capacity, so the buffer must have its full size,
    // kMaxQueueEvents, before the call.
    std::vector<TickEvent> events(kMaxQueueEvents);
    const DecodeResult decoded = readScore(data.data(), data.size(), nullptr, events.data());
    ASSERT_TRUE(decoded.ok) << decoded.message;
    ASSERT_EQ(decoded.eventCount, 2u);
    EXPECT_EQ(events[0].status, 0xE4);
    EXPECT_EQ(events[0].data1, 0x00);
    EXPECT_EQ(events[0].data2, 0x40);
    EXPECT_EQ(events[1].status, 0xE4);
    EXPECT_EQ(events[1].data1, 0x12);
    EXPECT_EQ(events[1].data2, 0x50);
    // The bend at tick 480 of the file may be stored on another tick number; what has to hold is
    // the frame that it comes back to, half a second in.
    EXPECT_EQ(frameTimeOfTick(events[1].tick, score.framesPerTick), 22050);
}

TEST(MidiScore, NoEventMovesByMoreThanOneFrame) {
    struct Case {
        const char* what;
        int division;
        std::vector<uint32_t> tempos;  // one tempo change every 7 quarter notes
        double expectedFramesPerTick;  // 0: not fixed by the case
    };
    // Only the first case fixes framesPerTick: 0.5 s × 44100 / 480 = 45.9375. The other cases have
    // tempos that share no obvious tick, so only the distance of the events from their true times
    // is checked.
    const Case cases[] = {
        {"one tempo: the file's own tick", 480, {500000}, 500000 / 1e6 * 44100 / 480},
        {"odd tempo, coarse division", 96, {333333}, 0},
        {"three unrelated tempos", 384, {500000, 437500, 612244}, 0},
        {"fine division, fast tempo", 960, {250000, 270000}, 0},
    };
    for (const Case& c : cases) {
        Track t;
        uint32_t tick = 0;
        for (size_t i = 0; i < c.tempos.size(); ++i) {
            // The delta leads from the last note to the next multiple of seven quarters. With
            // division 384 a segment is 2688 ticks; the 39 notes of the first one end at tick
            // 1074, so the second tempo change gets a delta of 1614.
            t.tempo(i == 0 ? 0 : 7 * c.division - (tick % (7 * c.division)), c.tempos[i]);
            // Set back to the exact start of the segment, since the tempo event has just moved the
            // track there. Without this the next delta would be measured from the last note.
            tick = uint32_t(7 * c.division * i);
            // Notes on odd ticks through the segment.
            uint32_t local = 0;
            for (uint32_t k = 1; k < 40; ++k) {
                // Steps of 1 to 53 ticks in a scattered but repeatable order, beginning 38, 22, 6.
                // The notes thus fall on ticks 38, 60 and 66 of the segment rather than on a
                // regular grid that a coarse framesPerTick could hit by luck.
                const uint32_t step = (k * 37) % 53 + 1;
                local += step;
                // Leaves before the note is written and before tick grows, so tick still names the
                // last event in the track and the next tempo delta comes out right.
                if (local >= uint32_t(7 * c.division)) break;
                t.at(step, {0x90, 60 + int(k % 12), 100});
                tick += step;
            }
        }
        ScoreInput input;
        Diagnostics d;
        ASSERT_TRUE(readMidiScore(midiFile(0, c.division, {t}), "e.mid", MidiMapping(), input, d)) << c.what;
        // Guards against a loop below that compares next to nothing. The shortest track is the one
        // with division 96: its 672 ticks are passed at k = 24, which leaves 23 notes.
        ASSERT_GT(input.timed.size(), 20u) << c.what;
        ScoreSource score;
        ASSERT_TRUE(buildScore(input, score, d, {"e.mid", 0, 0})) << c.what;
        // The loop below pairs the events by index, so buildScore must neither add nor drop one.
        ASSERT_EQ(score.events.size(), input.timed.size()) << c.what;
        if (c.expectedFramesPerTick > 0) {
            // Compared exactly, not nearly: a file with one tempo is to keep its own tick without
            // any rounding.
            EXPECT_EQ(score.framesPerTick, c.expectedFramesPerTick) << c.what;
        }
        // The MIDI reader gives its Events in time order, which buildScore keeps.
        for (size_t i = 0; i < input.timed.size(); ++i) {
            const double stored = frameTimeOfTick(score.events[i].tick, score.framesPerTick);
            EXPECT_LE(std::fabs(stored - input.timed[i].frame), 1.0)
                << c.what << ": event " << i << " framesPerTick " << score.framesPerTick;
        }
    }
}

// The track has two notes, and the first ends on the tick where it starts. buildScore has to move
// that note-off and warn; decoding into an EventQueue then shows the order that results after the
// round trip through the stored tracks.
TEST(MidiScore, AZeroLengthNoteEndsAfterItStartsInThePlayersOrder) {
    Track t;
    t.at(0, {0x99, 36, 120}).at(0, {36, 0}).at(480, {38, 120}).at(480, {0x89, 38, 0});
    ScoreInput input;
    Diagnostics d;
    ASSERT_TRUE(readMidiScore(midiFile(0, 480, {t}), "z.mid", MidiMapping(), input, d));
    ScoreSource score;
    ASSERT_TRUE(buildScore(input, score, d, {"z.mid", 0, 0}));
    ASSERT_EQ(d.warningCount(), 1u);
    EXPECT_EQ(Diagnostics::format(d.all()[0]),
              "z.mid: warning: 1 note end where they start (the first at 0.000 s); their note-offs move to the next "
              "tick so that they do not sound on");
    Bytes data;
    std::string error;
    ASSERT_TRUE(encodeTracks(score, data, error)) << error;
    AllocationScope scope;
    EventQueue queue{};
    const DecodeResult decoded = decodeTracks(data.data(), data.size(), queue);
    ASSERT_TRUE(decoded.ok) << decoded.message;
    ASSERT_EQ(queue.writeIndex, 4u);
    // Note-on 36, its note-off one tick (46 frames) later, then the second note untouched.
    EXPECT_EQ(queue.events[0].status, 0x99);
    EXPECT_EQ(queue.events[0].time, 0);
    EXPECT_EQ(queue.events[1].status, 0x89);
    EXPECT_EQ(queue.events[1].data1, 36);
    // One tick is 45.9375 frames here, so the moved note-off comes after frame 0 and, rounded, no
    // later than 46. The second note shows that the shift is confined to the pair in question:
    // ticks 480 and 960 still give 22050 and 44100.
    EXPECT_GT(queue.events[1].time, 0);
    EXPECT_LE(queue.events[1].time, 46);
    EXPECT_EQ(queue.events[2].time, 22050);
    EXPECT_EQ(queue.events[3].time, 44100);
}

// A file's chunks, byte by byte, for the cases that the well-formed builder
// cannot write.
Bytes header(int format, int tracks, int division) {
    // Fourteen bytes, so the first chunk starts at byte 14 and its body at byte 22; the positions
    // in the expected messages rest on this. The division goes high byte first: 480 becomes 0x01,
    // 0xE0. Only the low bytes of format and tracks are written, so both must stay below 256.
    return {'M',
            'T',
            'h',
            'd',
            0,
            0,
            0,
            6,
            0,
            uint8_t(format),
            0,
            uint8_t(tracks),
            uint8_t(division >> 8),
            uint8_t(division & 0xFF)};
}
// The announced length is separate from the body so that a case can make the two disagree. It is
// written high byte first. The id must point to at least four characters, as exactly four are
// copied without a check.
Bytes chunk(const char* id, const Bytes& body, uint32_t announced) {
    Bytes out(id, id + 4);
    for (int shift : {24, 16, 8, 0}) out.push_back(uint8_t(announced >> shift));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
// The left operand is taken by value, so a sum such as header(...) + fine + chunk(...) leaves the
// named parts unchanged for the cases that use them again.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(MidiScore, RejectsWhatItCannotReadWithTrackAndByte) {
    Track notes;
    notes.at(0, {0x90, 60, 100});
    Track orphan;
    orphan.at(0, {60, 100});
    // The shortest valid track: only an end-of-track event. With its chunk header it takes 12
    // bytes, which puts a second track's header at byte 26 and its body at byte 34.
    const Bytes fine = chunk("MTrk", {0x00, 0xFF, 0x2F, 0x00}, 4);
    // 22 (the first track's header) + 8 bytes into the body of the second.
    Bytes many(1300, 0);
    // Writes 325 valid note-ons of four bytes each, so that the reader has to get through a long
    // stretch before it meets the bad status.
    for (size_t i = 0; i + 4 <= many.size(); i += 4) {
        many[i] = 0;
        many[i + 1] = 0x90;
        many[i + 2] = 60;
        many[i + 3] = 100;
    }
    many.push_back(0x00);
    // The body starts at byte 34 and the notes fill 1300 bytes, so the delta time is byte 1334 and
    // this status byte 1335. The message writes that number with a thousands separator.
    many.push_back(0xF4);
    struct Case {
        const char* what;
        Bytes bytes;
        const char* message;
    };
    // Positions count from the start of the file. An event that the track's end cuts short is
    // reported at its first byte, the delta time (22 in the first track), while a bad status or a
    // stray data byte is reported at its own place, one byte later here (23, or 35 in the second
    // track).
    const Case cases[] = {
        {"no header", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "bad.mid: byte 0: not a Standard MIDI File"},
        {"short header", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 4, 0, 0, 0, 1, 1, 0xE0},
         "bad.mid: byte 4: the MIDI header's length is 4 bytes"},
        {"header cut short", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0}, "bad.mid: byte 10: the file ends inside"},
        {"a delta time and nothing after", header(0, 1, 480) + chunk("MTrk", {0x00}, 1),
         "bad.mid: track 1, byte 22: the track ends inside an event"},
        {"format 3", midiFile(3, 480, {notes}), "bad.mid: byte 8: MIDI format 3 is not supported"},
        {"division 0", midiFile(0, 0, {notes}), "bad.mid: byte 12: the MIDI file's time division is 0"},
        {"bad SMPTE", header(0, 1, 0xE800) + fine, "bad.mid: byte 12: the MIDI file's SMPTE time division"},
        {"data byte first", midiFile(0, 480, {orphan}), "bad.mid: track 1, byte 23: a data byte before"},
        {"running status lost in the second track", header(1, 2, 480) + fine + chunk("MTrk", {0x00, 0xF2, 1, 2}, 4),
         "bad.mid: track 2, byte 35: status 0xF2 is not allowed"},
        {"a note cut by the track's end", header(0, 1, 480) + chunk("MTrk", {0x00, 0x90, 60}, 3),
         "bad.mid: track 1, byte 22: the track ends inside an event"},
        {"a delta time of five bytes", header(0, 1, 480) + chunk("MTrk", {0x81, 0x81, 0x81, 0x81, 0x01, 0x90}, 6),
         "bad.mid: track 1, byte 22: a variable-length number longer than 4 bytes"},
        {"a meta event longer than its track", header(0, 1, 480) + chunk("MTrk", {0x00, 0xFF, 0x01, 0x10, 'a'}, 5),
         "bad.mid: track 1, byte 22: the track ends inside an event"},
        {"a SysEx longer than its track", header(0, 1, 480) + chunk("MTrk", {0x00, 0xF0, 0x20, 1, 2}, 5),
         "bad.mid: track 1, byte 22: the track ends inside an event"},
        {"far into a file", header(1, 2, 480) + fine + chunk("MTrk", many, uint32_t(many.size())),
         "bad.mid: track 2, byte 1,335: status 0xF4 is not allowed"},
    };
    for (const Case& c : cases) {
        ScoreInput score;
        Diagnostics d;
        EXPECT_FALSE(readMidiScore(c.bytes, "bad.mid", MidiMapping(), score, d)) << c.what;
        // Exactly one error is expected: the reader stops at the first fault. It is an ASSERT
        // because the next line takes element 0.
        ASSERT_EQ(d.errorCount(), 1u) << c.what;
        const std::string text = Diagnostics::format(d.all()[0]);
        // rfind with position 0 can match only at the start, so this is a prefix test. The table
        // may therefore leave off the end of a long message.
        EXPECT_EQ(text.rfind(c.message, 0), 0u) << c.what << ": " << text;
    }
}

// A RIFF 'RMID' file around `smf`: an INFO list of odd length (padded)
// before the 'data' chunk.
Bytes rmid(const Bytes& smf) {
    // RIFF lengths are low byte first, unlike those of MIDI chunks, and do not count the padding
    // byte. The five bytes of the LIST body are announced as 5 and followed by a zero; a reader
    // that skipped only 5 would miss the 'data' chunk.
    const auto le = [](const char* id, const Bytes& body) {
        Bytes out(id, id + 4);
        for (int shift : {0, 8, 16, 24}) out.push_back(uint8_t(body.size() >> shift));
        out.insert(out.end(), body.begin(), body.end());
        if (body.size() & 1) out.push_back(0);
        return out;
    };
    // The MIDI file begins at byte 34: 12 for the RIFF header and form type, 14 for the padded
    // LIST chunk, 8 for the 'data' header.
    const Bytes inner = Bytes{'R', 'M', 'I', 'D'} + le("LIST", {'I', 'N', 'F', 'O', 'x'}) + le("data", smf);
    return le("RIFF", inner);
}

// What other players accept is played as far as it goes, with one warning
// that says what was left out.
TEST(MidiScore, PlaysWhatAFileHoldsAndSaysWhatIsMissing) {
    Track notes;  // 60 for a quarter, then 64 for a quarter
    notes.at(0, {0x90, 60, 100}).at(480, {0x80, 60, 0}).at(0, {0x90, 64, 90}).at(480, {0x80, 64, 0});
    const Bytes whole = midiFile(0, 480, {notes});
    Bytes inEvent = whole;  // the file ends inside 64's note-off
    // The track's body is 22 bytes: events of 4, 5, 4 and 5 bytes, as a delta of 480 takes two,
    // and the 4 of the end of track. Six bytes less leave 16, which is 13 for the first three
    // events and then the delta time and status of the last.
    inEvent.resize(whole.size() - 6);
    Track second;
    second.at(240, {0x91, 62, 80}).at(240, {0x81, 62, 0});
    // Two tracks under a header that announces three: 14 bytes of header, an empty track of 12 and
    // the notes with 30 make 56, the position in the warning. The notes are taken from `whole`
    // without its own header.
    const Bytes twoOfThree =
        header(1, 3, 480) + chunk("MTrk", {0x00, 0xFF, 0x2F, 0x00}, 4) + Bytes(whole.begin() + 14, whole.end());
    Track silent;
    silent.tempo(0, 400000).at(10, {0xB0, 7, 100});
    const std::vector<Expected> both = {
        {0, 0x90, 60, 100}, {22050, 0x80, 60, 0}, {22050, 0x90, 64, 90}, {44100, 0x80, 64, 0}};
    const std::vector<Expected> first = {{0, 0x90, 60, 100}, {22050, 0x80, 60, 0}, {22050, 0x90, 64, 90}};
    struct Case {
        const char* what;
        Bytes bytes;
        std::vector<Expected> events;
        std::string warnings;
    };
    // A cut track is reported at its length field, byte 18 of a bare file. Inside the RMID wrapper
    // the same field is at 34 + 18 = 52. In the format 2 case the second track starts where the
    // first ends, at frame 44100, so its note at tick 240 plays at 44100 + 11025 = 55125.
    const Case cases[] = {
        {"the last track cut inside an event", inEvent, first,
         "cut.mid: warning: track 1, byte 18: the track announces 22 bytes but the file ends after 16: the rest of "
         "the track is left out\n"},
        {"cut inside the track's length",
         Bytes(whole.begin(), whole.begin() + 20),
         {},
         "cut.mid: warning: byte 14: the MIDI header announces 1 track but the file ends after 0: track 1 is left "
         "out\ncut.mid: warning: the MIDI file plays no notes: the song is silent\n"},
        {"fewer tracks than the header says", twoOfThree, both,
         "cut.mid: warning: byte 56: the MIDI header announces 3 tracks but the file ends after 2: track 3 is left "
         "out\n"},
        {"a cut track, then two missing", header(1, 3, 480) + Bytes(inEvent.begin() + 14, inEvent.end()), first,
         "cut.mid: warning: track 1, byte 18: the track announces 22 bytes but the file ends after 16: the rest of "
         "the track is left out; tracks 2..3 are missing\n"},
        {"an unknown chunk cut short",
         header(0, 1, 480) + chunk("XFIR", {1, 2}, 9),
         {},
         "cut.mid: warning: byte 18: the chunk announces 9 bytes but the file ends after 2: the rest of the file is "
         "left out\ncut.mid: warning: the MIDI file plays no notes: the song is silent\n"},
        {"format 2: the tracks one after another",
         midiFile(2, 480, {notes, second}),
         {{0, 0x90, 60, 100},
          {22050, 0x80, 60, 0},
          {22050, 0x90, 64, 90},
          {44100, 0x80, 64, 0},
          {55125, 0x91, 62, 80},
          {66150, 0x81, 62, 0}},
         "cut.mid: warning: MIDI format 2: its 2 tracks play one after another\n"},
        {"RMID", rmid(whole), both, ""},
        {"RMID cut short: the place in the whole file", rmid(inEvent), first,
         "cut.mid: warning: track 1, byte 52: the track announces 22 bytes but the file ends after 16: the rest of "
         "the track is left out\n"},
        {"no notes",
         midiFile(1, 480, {silent}),
         {{367.5, 0xB0, 7, 100}},
         "cut.mid: warning: the MIDI file plays no notes: the song is silent\n"},
    };
    for (const Case& c : cases) {
        // expectEvents reports only an event's index, so the trace is what names the failing case.
        SCOPED_TRACE(c.what);
        ScoreInput score;
        Diagnostics d;
        ASSERT_TRUE(readMidiScore(c.bytes, "cut.mid", MidiMapping(), score, d));
        EXPECT_EQ(d.errorCount(), 0u);
        std::string warnings;
        for (const Diagnostic& w : d.all()) warnings += Diagnostics::format(w) + "\n";
        // The whole text is compared, not a fragment, so an unexpected extra warning fails the
        // case and an empty string demands none.
        EXPECT_EQ(warnings, c.warnings);
        expectEvents(score, c.events);
    }
}

TEST(MidiScore, RmidIsRecognisedAsAMidiFile) {
    Track notes;
    notes.at(0, {0x90, 60, 100});
    const Bytes smf = midiFile(0, 480, {notes});
    Bytes wave = rmid(smf);
    // Bytes 8 to 11 hold the RIFF form type. Everything else stays as in the RMID file, so this
    // alone must decide against a MIDI file.
    std::copy_n("WAVE", 4, wave.begin() + 8);
    const struct {
        const char* what;
        Bytes bytes;
        InputKind kind;
    } cases[] = {
        {"bare", smf, InputKind::midiFile},
        {"RMID", rmid(smf), InputKind::midiFile},
        {"RIFF WAVE", wave, InputKind::other},
        {"RIFF alone", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0}, InputKind::other},
    };
    for (const auto& c : cases) EXPECT_EQ(recogniseInput("x.bin", c.bytes), c.kind) << c.what;
    ScoreInput score;
    Diagnostics d;
    // The RIFF length of 4 covers just the form type, so the file ends at byte 12 without a chunk.
    // Here, unlike for a track cut short, there is nothing to play and the reader fails.
    EXPECT_FALSE(
        readMidiScore(Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'R', 'M', 'I', 'D'}, "x.rmi", MidiMapping(), score, d));
    ASSERT_EQ(d.errorCount(), 1u);
    EXPECT_EQ(Diagnostics::format(d.all()[0]), "x.rmi: byte 12: a RIFF MIDI file (RMID) without a 'data' chunk");
}

// Positions the player's clock cannot reach: the player counts frames in a
// signed 32-bit clock, so an Event from 2^31 frames on never sounds, and one
// from 2^32 on lands at its time modulo 2^32. The reader keeps what comes
// before 13:31:30 and ends the notes still sounding there.
TEST(MidiScore, PositionsPastWhatASongHoldsAreCutWithAWarning) {
    // 13:31:30 is 48,690 s, or 2,147,229,000 frames: 254,648 frames, close to six seconds, below
    // 2^31.
    const double cut = 48690.0 * 44100;
    struct Case {
        const char* what;
        Track track;
        int division;
        size_t kept;          // Events of the score
        uint32_t heldAtCut;   // note-offs added at the cut
        const char* warning;  // a fragment of the one warning, or null for none
    };
    Track far;  // 120 bpm, 480 ticks a quarter: 98,000 s is 94,080,000 ticks
    far.tempo(0, 500000).at(0, {0x90, 60, 100}).at(480, {0x80, 60, 0}).at(94080000, {0x90, 62, 100}).at(480, {62, 0});
    Track held;  // a note held across the cut, then more notes beyond it
    held.tempo(0, 500000).at(0, {0x90, 60, 100}).at(96000000, {0x90, 64, 90}).at(480, {0x80, 64, 0}).at(0, {60, 0});
    Track slow;  // the slowest tempo, one tick a quarter: 16.78 s a tick
    // A tick lasts 16.78 s, so the second note, at tick 2001, is at about 33,571 s and is kept,
    // while the third, at tick 4002, is past the cut. That keeps four events and leaves out six.
    slow.tempo(0, 0xFFFFFF).at(0, {0x90, 48, 100}).at(1, {0x80, 48, 0});
    for (int i = 0; i < 4; ++i) slow.at(2000, {0x90, 50 + i, 100}).at(1, {0x80, 50 + i, 0});
    Track between;  // past 2^31 frames (13:31:35), short of 2^32
    // The second note starts at tick 60,000,480, which is 62,500.5 s or 2,756,272,050 frames.
    between.tempo(0, 500000).at(0, {0x90, 60, 100}).at(480, {60, 0}).at(60000000, {0x90, 61, 1}).at(1, {61, 0});
    Track within;  // just before the cut: all kept
    // The last note runs from 48,688 s to 48,688.5 s, a second and a half before the cut.
    within.tempo(0, 500000).at(0, {0x90, 60, 100}).at(480, {60, 0}).at(46740000, {0x90, 61, 1}).at(480, {61, 0});
    Track pedal;  // the sustain pedal down across the cut, holding a released note
    // The default mapping does not take controller 64, so the two events kept are the note-on and
    // the note-off of 60.
    pedal.tempo(0, 500000).at(0, {0xB0, 64, 127}).at(0, {0x90, 60, 100}).at(480, {0x80, 60, 0});
    pedal.at(96000000, {0x90, 64, 90}).at(480, {0x80, 64, 0});
    const Case cases[] = {
        {"a pedal down at the cut", pedal, 480, 2, 0, "leaves out the 2 events from there on"},
        {"a delta of 98,000 s", far, 480, 2, 0,
         "a.mid: warning: the file runs to 27:13:21.000, past 13:31:30.000, the longest a song plays: the song "
         "keeps what comes before and leaves out the 2 events from there on"},
        {"a note sounding at the cut", held, 480, 1, 1,
         "leaves out the 3 events from there on; the 1 note still sounding there ends at 13:31:29.999"},
        {"a tempo of 16.78 s a quarter", slow, 1, 4, 0, "leaves out the 6 events from there on"},
        {"past 2^31 frames only", between, 480, 2, 0, "leaves out the 2 events from there on"},
        {"everything before the cut", within, 480, 4, 0, nullptr},
    };
    for (const Case& c : cases) {
        // Both routes have to cut at the same place. On the General MIDI route translateMidiScore
        // is not given the Diagnostics, so the warning about the cut has to come from readMidiFile
        // already.
        for (bool generalMidi : {false, true}) {
            ScoreInput input;
            Diagnostics d;
            const Bytes bytes = midiFile(0, c.division, {c.track});
            if (generalMidi) {
                MidiFile midi;
                ASSERT_TRUE(readMidiFile(bytes, "a.mid", midi, d)) << c.what;
                MidiTranslation translation;
                translateMidiScore(midi, midifix::makeSet(), "a.mid", input, translation);
            } else {
                ASSERT_TRUE(readMidiScore(bytes, "a.mid", MidiMapping(), input, d)) << c.what;
            }
            std::string warnings;
            for (const Diagnostic& w : d.all()) warnings += Diagnostics::format(w) + "\n";
            if (c.warning) {
                EXPECT_NE(warnings.find(c.warning), std::string::npos) << c.what << ": " << warnings;
            } else {
                EXPECT_EQ(warnings.find("the longest a song plays"), std::string::npos) << c.what << ": " << warnings;
            }
            // The messages that end what sounds at the cut are not the file's
            // and are not counted among what it loses.
            EXPECT_EQ(warnings.find("dropped 2"), std::string::npos) << c.what << ": " << warnings;
            // The counts in the table are those of the plain mapping. A translation with an
            // instrument set need not give one event for each of the file's, so it is judged only
            // by the checks on the built score.
            if (!generalMidi) {
                EXPECT_EQ(input.timed.size(), c.kept + c.heldAtCut) << c.what;
            }
            ScoreSource score;
            ASSERT_TRUE(buildScore(input, score, d, {"a.mid", 0, 0})) << c.what;
            // Every Event is played at its time, and every note ends.
            int sounding[16][128] = {};
            // Follows each channel and key to its last event. A note-on with velocity 0 counts as
            // a note-off, and the masks keep both indices inside the table whatever the event
            // holds.
            for (const TickEvent& e : score.events) {
                const double stored = double(e.tick) * score.framesPerTick;
                EXPECT_GE(stored, 0.0) << c.what;
                // The extra frame leaves room for the rounding to ticks of framesPerTick.
                EXPECT_LT(stored, cut + 1) << c.what;
                const int kind = e.status >> 4;
                int& s = sounding[e.status & 0x0F][e.data1 & 0x7F];
                if (kind == 0x9 && e.data2 != 0) s = 1;
                if (kind == 0x8 || (kind == 0x9 && e.data2 == 0)) s = 0;
            }
            for (const auto& row : sounding) {
                for (int s : row) EXPECT_EQ(s, 0) << c.what << (generalMidi ? " (General MIDI)" : "");
            }
        }
    }
}

}  // namespace

// A file of more notes than a song could hold is refused as it is read, on
// both routes, rather than collected whole (a 16 MiB file of notes would
// otherwise make millions of Events, each with its place).
TEST(MidiScore, AFileOfMoreEventsThanASongHoldsIsRefusedAsItIsRead) {
    // A note makes two events, so the two files lie about 20 events below and above the limit.
    for (size_t notes : {kMostScoreEvents / 2 - 10, kMostScoreEvents / 2 + 10}) {
        Track t;
        t.tempo(0, 500000);
        for (size_t i = 0; i < notes; ++i) t.at(1, {0x90, 60, 100}).at(1, {0x80, 60, 0});
        const Bytes bytes = midiFile(0, 480, {t});
        const bool fits = notes * 2 <= kMostScoreEvents;
        {
            ScoreInput input;
            Diagnostics d;
            EXPECT_EQ(readMidiScore(bytes, "many.mid", MidiMapping(), input, d), fits) << notes;
            // The slack of one lets the reader notice the excess by storing the first event too
            // many. A much larger size would mean that it went on collecting.
            EXPECT_LE(input.timed.size(), kMostScoreEvents + 1) << notes;
        }
        MidiFile midi;
        Diagnostics d;
        ASSERT_TRUE(readMidiFile(bytes, "many.mid", midi, d));
        ScoreInput input;
        MidiTranslation translation;
        translateMidiScore(midi, midifix::makeSet(), "many.mid", input, translation);
        // readMidiFile accepts both files; on this route the refusal appears as a flag of the
        // translation, not as a failed read.
        EXPECT_EQ(translation.tooManyEvents, !fits) << notes;
        EXPECT_LE(input.timed.size(), kMostScoreEvents + 16) << notes;
    }
}
