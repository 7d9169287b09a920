// Standard MIDI Files into scores: formats 0 and 1, running status, the tempo
// map, note-on velocity 0, controllers, pitch bends, and the one
// framesPerTick of the stored score.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/memory.h"
#include "song/events.h"
#include "tests/tools/midi_file.h"
#include "tools/songlib/midi_score.h"
#include "tools/songlib/score_events.h"
#include "tools/songlib/writer.h"

namespace {

using midi::Bytes;
using midi::midiFile;
using midi::Track;

// The frame is a double because a MIDI tick may fall between two frames: in the format 1 test, 10
// ticks at 0.4 s per quarter and 96 ticks per quarter are 10 * 0.4 / 96 * 44100 = 1837.5 frames.
struct Expected {
    double frame;
    int status, data1, data2;
};

// Compares position by position, so the order of events at the same frame is checked too. A failed
// ASSERT here leaves this helper and not the test that called it, which then runs on to its next
// statement.
void expectEvents(const ScoreInput& score, const std::vector<Expected>& expected) {
    // The sizes must agree before the loop, since it indexes score.timed by the length of the
    // expected list.
    ASSERT_EQ(score.timed.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const TimedEvent& e = score.timed[i];
        // The tolerance allows for floating-point error alone. A reader that rounded its times to
        // whole frames would fail at the first fractional one.
        EXPECT_NEAR(e.frame, expected[i].frame, 1e-6) << "event " << i;
        EXPECT_EQ(e.status, expected[i].status) << "event " << i;
        EXPECT_EQ(e.data1, expected[i].data1) << "event " << i;
        EXPECT_EQ(e.data2, expected[i].data2) << "event " << i;
    }
}

TEST(MidiScore, FormatZeroWithRunningStatusTempoChangeAndVelocityZero) {
    Track t;
    // The first argument of at() and tempo() is the delta from the previous event, not an absolute
    // tick. Here the events fall on ticks 0, 480, 480, 960, 960, 1440, 1680 and 1680, which the
    // two tempos turn into frames 0, 22050, 22050, 44100, 44100, 88200, 110250 and 110250.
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
    // Neither the text event nor the dropped note-off velocity may raise even a warning.
    EXPECT_EQ(d.all().size(), 0u);
    expectEvents(score, {{0, 0x90, 60, 100},
                         {22050, 0x90, 62, 80},
                         {22050, 0x80, 60, 0},
                         {44100, 0x80, 62, 0},
                         {88200, 0x90, 64, 112},
                         {110250, 0x80, 64, 0},
                         {110250, 0x80, 62, 0}});
}

TEST(MidiScore, FormatOneTempoTrackTimesEveryTrack) {
    Track tempo;
    // The second tempo is 48 ticks after the first, in the middle of the lead's note, so a reader
    // that took one tempo per note or per track would put tick 96 in the wrong place.
    tempo.tempo(0, 500000).tempo(48, 400000);  // 96 ticks per quarter; faster from tick 48
    Track lead;
    lead.at(0, {0x92, 67, 90}).at(96, {0x82, 67, 0});
    Track drums;
    // Deltas start again from 0 in each track: the drum hit is at tick 96 of the song, together
    // with the lead's note-off, and its own note-off is at tick 106.
    drums.at(96, {0x99, 36, 127}).at(10, {0x89, 36, 0});
    ScoreInput score;
    Diagnostics d;
    ASSERT_TRUE(readMidiScore(midiFile(1, 96, {tempo, lead, drums}), "b.mid", MidiMapping(), score, d));
    // Tick 96: 48 ticks at 0.5 s per quarter (11025 frames), then 48 at 0.4 s (8820).
    const double tick96 = 11025 + 8820;
    // At equal times the events follow the order of the tracks, so the lead's note-off is expected
    // before the drum's note-on. The last event is at 19845 + 1837.5 = 21682.5 frames.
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
    MidiMapping mapping;
    // A mapped controller takes two entries, the number it becomes and the flag that says it is
    // mapped.
    mapping.controller[74] = 2;
    mapping.controllerMapped[74] = true;
    mapping.channel[5] = kMidiDrop;
    // The index is the file's channel and the value the score's, both counted from 0, so status
    // 0xB3 comes out as 0xB9.
    mapping.channel[3] = 9;
    ScoreInput score;
    Diagnostics d;
    ASSERT_TRUE(readMidiScore(midiFile(0, 480, {t}), "c.mid", mapping, score, d));
    // Eight messages leave three events. With no tempo in the file the MIDI default of 0.5 s per
    // quarter applies, so a tick is 22050 / 480 = 45.9375 frames, and tick 10 is at 459.375.
    expectEvents(score, {{0, 0xB9, 7, 100}, {0, 0xB9, 2, 32}, {10 * 45.9375, 0xB9, 12, 5}});
    std::string warnings;
    for (const Diagnostic& w : d.all()) {
        EXPECT_EQ(w.severity, Severity::warning);
        warnings += Diagnostics::format(w) + "\n";
    }
    EXPECT_NE(warnings.find("c.mid: warning: dropped 1 controller 64 changes"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("dropped 1 controller 13 changes"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("dropped 1 program changes"), std::string::npos) << warnings;
    // The exact count also shows what is dropped without a word: the repeated value of controller
    // 7 and the message on the channel mapped to kMidiDrop.
    EXPECT_EQ(d.warningCount(), 3u) << warnings;
}

TEST(MidiScore, PitchBendsAreStoredOnTheChannelsFourthTrack) {
    Track t;
    // A bend carries 14 bits, low seven first: 0x00, 0x40 is 0x40 * 128 = 8192, the centre, and
    // 0x12, 0x50 is 80 * 128 + 18 = 10258. Both bytes are nonzero in the second bend, so swapping
    // them would show.
    t.at(0, {0xE4, 0x00, 0x40}).at(480, {0x12, 0x50});  // centre, then up (running status)
    ScoreInput input;
    Diagnostics d;
    ASSERT_TRUE(readMidiScore(midiFile(0, 480, {t}), "d.mid", MidiMapping(), input, d));
    ScoreSource score;
    // The bends go the whole way from here: buildScore turns frames into ticks, encodeTracks turns
    // the ticks into bytes, and readScore reads those bytes back for comparison with the MIDI
    // input.
    ASSERT_TRUE(buildScore(input, score, d, {"d.mid", 0, 0}));
    Bytes data;
    std::string error;
    ASSERT_TRUE(encodeTracks(score, data, error)) << error;
    // framesPerTick, the mask (channel 4 only), empty note-off and note-on
    // tracks, an absent controller track, then the bends.
    ASSERT_GE(data.size(), 18u);
    // The 16-bit words are stored low byte first. The mask has bit 4 set for channel 4, so its
    // value is 16.
    EXPECT_EQ(data[8] | data[9] << 8, 1 << 4);
    EXPECT_EQ(data[10] | data[11] << 8, 0);
    EXPECT_EQ(data[12] | data[13] << 8, 0);
    EXPECT_EQ(data[14] | data[15] << 8, 0);
    // The fourth track starts with its number of events, the same 2 that the decoder reports
    // below.
    EXPECT_EQ(data[16] | data[17] << 8, 2);
    // readScore gets a bare pointer with no length for its output, so the vector must have its
    // full size beforehand.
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
    // The second bend was at MIDI tick 480, half a second in. It has to come back to frame 22050
    // through the score's own tick, whatever length buildScore chose for that.
    EXPECT_EQ(frameTimeOfTick(events[1].tick, score.framesPerTick), 22050);
}

TEST(MidiScore, NoEventMovesByMoreThanOneFrame) {
    struct Case {
        const char* what;
        int division;
        // The tempos are in microseconds per quarter note, as in the MIDI tempo event.
        std::vector<uint32_t> tempos;  // one tempo change every 7 quarter notes
        double expectedFramesPerTick;  // 0: not fixed by the case
    };
    const Case cases[] = {
        {"one tempo: the file's own tick", 480, {500000}, 500000 / 1e6 * 44100 / 480},
        {"odd tempo, coarse division", 96, {333333}, 0},
        {"three unrelated tempos", 384, {500000, 437500, 612244}, 0},
        {"fine division, fast tempo", 960, {250000, 270000}, 0},
    };
    for (const Case& c : cases) {
        Track t;
        // The tick of the last event written, kept so that the delta to the next tempo change can
        // be worked out.
        uint32_t tick = 0;
        for (size_t i = 0; i < c.tempos.size(); ++i) {
            // The delta fills up the rest of the segment. At division 384 a segment is 2688 ticks,
            // so if the notes stopped at tick 1000 the next tempo would come 1688 ticks later, at
            // 2688.
            t.tempo(i == 0 ? 0 : 7 * c.division - (tick % (7 * c.division)), c.tempos[i]);
            tick = uint32_t(7 * c.division * i);
            // Notes on odd ticks through the segment.
            uint32_t local = 0;
            for (uint32_t k = 1; k < 40; ++k) {
                // The steps lie between 1 and 53 and look irregular: 38, 22, 6, 43 and so on. No
                // step is 0, so no two notes share a tick.
                const uint32_t step = (k * 37) % 53 + 1;
                local += step;
                // Stops before a note would reach the next segment, as the remainder taken for the
                // next tempo's delta relies on tick staying inside this one. At division 96 a
                // segment is 672 ticks and the 24th step would reach 683, so 23 notes are written.
                if (local >= uint32_t(7 * c.division)) break;
                // The notes are not ended, so no note-off can be moved on to a later tick and what
                // the test measures is rounding.
                t.at(step, {0x90, 60 + int(k % 12), 100});
                tick += step;
            }
        }
        ScoreInput input;
        Diagnostics d;
        ASSERT_TRUE(readMidiScore(midiFile(0, c.division, {t}), "e.mid", MidiMapping(), input, d)) << c.what;
        ASSERT_GT(input.timed.size(), 20u) << c.what;
        ScoreSource score;
        ASSERT_TRUE(buildScore(input, score, d, {"e.mid", 0, 0})) << c.what;
        // The loop below pairs events by index, which needs equal counts.
        ASSERT_EQ(score.events.size(), input.timed.size()) << c.what;
        if (c.expectedFramesPerTick > 0) {
            // Exact equality is fair here: 0.5 * 44100 / 480 is 45.9375, and each step of that sum
            // has an exact double.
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

TEST(MidiScore, AZeroLengthNoteEndsAfterItStartsInThePlayersOrder) {
    Track t;
    // Note 36 starts and ends at tick 0, through running status and velocity 0. Note 38 runs from
    // tick 480 to tick 960, an ordinary note that must stay where it is.
    t.at(0, {0x99, 36, 120}).at(0, {36, 0}).at(480, {38, 120}).at(480, {0x89, 38, 0});
    ScoreInput input;
    Diagnostics d;
    ASSERT_TRUE(readMidiScore(midiFile(0, 480, {t}), "z.mid", MidiMapping(), input, d));
    ScoreSource score;
    ASSERT_TRUE(buildScore(input, score, d, {"z.mid", 0, 0}));
    // An ASSERT, because the next check reads the first diagnostic.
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
    // Four events must be there before the checks below index them.
    ASSERT_EQ(queue.writeIndex, 4u);
    // Note-on 36, its note-off one tick (46 frames) later, then the second note untouched.
    EXPECT_EQ(queue.events[0].status, 0x99);
    EXPECT_EQ(queue.events[0].time, 0);
    EXPECT_EQ(queue.events[1].status, 0x89);
    EXPECT_EQ(queue.events[1].data1, 36);
    EXPECT_GT(queue.events[1].time, 0);
    // One tick is 45.9375 frames, so a player that rounds down or up puts the note-off at 45 or
    // 46. The range accepts both but not a second tick.
    EXPECT_LE(queue.events[1].time, 46);
    EXPECT_EQ(queue.events[2].time, 22050);
    EXPECT_EQ(queue.events[3].time, 44100);
}

TEST(MidiScore, RejectsWhatItCannotReadWithTheReason) {
    Track notes;
    notes.at(0, {0x90, 60, 100});
    Bytes cut = midiFile(0, 480, {notes});
    // Three bytes go from the end while the length in the track's header stays, so the track
    // announces more than the file holds.
    cut.resize(cut.size() - 3);
    Track orphan;
    // 60 is below 0x80 and so a data byte, with no status before it that it could run on from.
    orphan.at(0, {60, 100});
    struct Case {
        Bytes bytes;
        const char* message;
    };
    // The RIFF bytes number 14, as many as a MIDI header chunk, so that the file is refused for
    // its signature and not for being too short.
    const Case cases[] = {
        {Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "not a Standard MIDI File"},
        {midiFile(2, 480, {notes}), "MIDI format 2 is not supported"},
        {midiFile(0, 0, {notes}), "time division is 0"},
        {cut, "track 1 announces"},
        {midiFile(0, 480, {orphan}), "a data byte before the track's first status byte"},
    };
    for (const Case& c : cases) {
        ScoreInput score;
        Diagnostics d;
        EXPECT_FALSE(readMidiScore(c.bytes, "bad.mid", MidiMapping(), score, d)) << c.message;
        // One bad file gives exactly one error, with no further ones following from it.
        ASSERT_EQ(d.errorCount(), 1u) << c.message;
        const std::string text = Diagnostics::format(d.all()[0]);
        // rfind with position 0 can match at the start alone, so this asks whether the text begins
        // with the file's name.
        EXPECT_EQ(text.rfind("bad.mid: ", 0), 0u) << text;
        // The expected message may be a part of the text, since some messages go on with details
        // such as byte counts.
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
}

}  // namespace
