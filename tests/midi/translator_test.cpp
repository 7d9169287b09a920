// The MIDI translation message by message: programs choose instruments,
// pedals hold note-offs, volume and expression scale notes (and follow held
// ones where the instrument allows), pan places the Channel, drum keys play
// the map, and everything that cannot be played is counted and named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi/midi_fixture.h"
#include "midi/midi_warnings.h"

namespace {

using namespace midifix;

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(MidiTranslator, AProgramChangeMovesTheFollowingNotesToTheNewInstrumentsChannel) {
    Driver d;
    EXPECT_EQ(d.send(0, 0x90, 60, 127), (std::vector<SongEvent>{{0, 0x90, 60, 79}}));
    ASSERT_EQ(d.choices.size(), 1u);
    EXPECT_EQ(d.choices[0].channel, 0);
    EXPECT_EQ(d.choices[0].instrument, piano);
    EXPECT_TRUE(d.send(10, 0xC0, 33).empty());
    EXPECT_EQ(d.send(20, 0x90, 40, 127), (std::vector<SongEvent>{{20, 0x91, 40, 79}}));
    ASSERT_EQ(d.choices.size(), 2u);
    EXPECT_EQ(d.choices[1].channel, 1);
    EXPECT_EQ(d.choices[1].instrument, bass);
    // A note ends where it started, whatever the program is now.
    EXPECT_EQ(d.send(30, 0x80, 60), (std::vector<SongEvent>{{30, 0x80, 60, 0}}));
    EXPECT_EQ(d.send(40, 0x90, 40, 0), (std::vector<SongEvent>{{40, 0x81, 40, 0}}));
    // Back to a program of the first instrument: its Channel again.
    d.send(50, 0xC0, 5);
    EXPECT_EQ(d.send(60, 0x90, 62, 127), (std::vector<SongEvent>{{60, 0x90, 62, 79}}));
    EXPECT_EQ(d.choices.size(), 2u);

    // Bank select takes effect at the next program change: bank 8 has program
    // 0 (the organ); bank 9 does not, and bank 0's program plays.
    d.send(70, 0xB2, 0, 8);
    d.send(70, 0xC2, 0);
    d.send(80, 0x92, 60, 100);
    ASSERT_EQ(d.choices.size(), 3u);
    EXPECT_EQ(d.choices[2].instrument, organ);
    d.send(90, 0xB3, 0, 9);
    d.send(90, 0xC3, 33);
    d.send(100, 0x93, 30, 100);
    EXPECT_EQ(d.choices.back().instrument, bass);
    EXPECT_EQ(d.t->warnings.bankMisses, 1u);
    EXPECT_NE(joined(describeMidiWarnings(*d.t))
                  .find("bank select not honoured: 1 program changes in banks the set does not have (the first: "
                        "bank 9, program 33); bank 0's programs play"),
              std::string::npos);
}

TEST(MidiTranslator, VelocityVolumeAndExpressionGiveTheGeneralMidiGain) {
    // 40 log10(velocity/127 x volume/127 x expression/127) dB, as the
    // velocity byte (128 is unity gain) at the nearest step in dB; below the
    // quietest step the quietest, and 0 only at volume or expression 0.
    const struct {
        int velocity, volume, expression;
        float level;
        int expected;
    } cases[] = {
        {127, 127, 127, 1, 127},                           // unity, limited to the largest byte
        {127, 100, 127, 1, 79},                            // volume 100: -4.15 dB
        {100, 100, 127, 1, 49},                            // -8.3 dB
        {127, 127, 64, 1, 33},                             // expression at half: -11.9 dB
        {127, 100, 127, 0.5f, 40},   {64, 64, 64, 1, 2},   // -35.7 dB
        {10, 20, 127, 1, 1},                               // -76 dB: the quietest step, -42 dB
        {127, 127, 127, 0.0351f, 5},                       // 4.49: 5 is nearer in dB, 4 only in amplitude
        {127, 127, 127, 0.0349f, 4},                       // 4.47
        {127, 0, 127, 1, 0},         {127, 127, 0, 1, 0},  // no gain at all
    };
    for (const auto& c : cases) {
        EXPECT_EQ(noteVelocity(c.velocity, c.volume, c.expression, c.level), c.expected)
            << c.velocity << " " << c.volume << " " << c.expression << " " << c.level;
    }

    Driver d;
    d.send(0, 0xB0, 7, 20);
    EXPECT_EQ(d.send(0, 0x90, 60, 10), (std::vector<SongEvent>{{0, 0x90, 60, 1}}));  // soft, never silent
    d.send(5, 0x80, 60);
    d.send(5, 0xB0, 7, 0);
    EXPECT_TRUE(d.send(6, 0x90, 60, 127).empty());
    EXPECT_TRUE(d.send(10, 0x80, 60).empty());  // a note left out has no note-off either
    EXPECT_EQ(d.t->warnings.silentNotes, 1u);
    d.send(20, 0xB0, 7, 127);
    d.send(20, 0xB0, 11, 64);
    EXPECT_EQ(d.send(30, 0x90, 60, 127), (std::vector<SongEvent>{{30, 0x90, 60, 33}}));
}

TEST(MidiTranslator, TheSustainAndSostenutoPedalsHoldNoteOffs) {
    Driver d;
    d.send(0, 0x90, 60, 100);
    d.send(1, 0xB0, 64, 127);
    EXPECT_TRUE(d.send(2, 0x80, 60).empty());
    d.send(3, 0x90, 62, 100);
    EXPECT_TRUE(d.send(4, 0x80, 62).empty());
    d.send(5, 0x90, 67, 100);  // still down when the pedal goes up
    EXPECT_EQ(d.send(6, 0xB0, 64, 0), (std::vector<SongEvent>{{6, 0x80, 60, 0}, {6, 0x80, 62, 0}}));
    EXPECT_EQ(d.send(7, 0x80, 67), (std::vector<SongEvent>{{7, 0x80, 67, 0}}));

    // A key struck again while the pedal holds it sounds again, and ends
    // with the pedal.
    d.send(10, 0xB0, 64, 100);
    d.send(11, 0x90, 64, 100);
    d.send(12, 0x80, 64);
    EXPECT_EQ(d.send(13, 0x90, 64, 90), (std::vector<SongEvent>{{13, 0x90, 64, 40}}));
    EXPECT_TRUE(d.send(14, 0x80, 64).empty());
    EXPECT_EQ(d.send(15, 0xB0, 64, 10), (std::vector<SongEvent>{{15, 0x80, 64, 0}}));

    // Sostenuto holds the notes that are down when it goes down, and only
    // those.
    d.send(20, 0x90, 48, 100);
    d.send(21, 0xB0, 66, 127);
    d.send(22, 0x90, 50, 100);
    EXPECT_TRUE(d.send(23, 0x80, 48).empty());
    EXPECT_EQ(d.send(24, 0x80, 50), (std::vector<SongEvent>{{24, 0x80, 50, 0}}));
    EXPECT_EQ(d.send(25, 0xB0, 66, 0), (std::vector<SongEvent>{{25, 0x80, 48, 0}}));

    // All notes off is a note-off for every key (the pedal still holds);
    // reset all controllers lifts the pedals; all sound off ends at once.
    d.send(30, 0xB0, 64, 127);
    d.send(31, 0x90, 70, 100);
    EXPECT_TRUE(d.send(32, 0xB0, 123, 0).empty());
    EXPECT_EQ(d.send(33, 0xB0, 121, 0), (std::vector<SongEvent>{{33, 0x80, 70, 0}}));
    d.send(34, 0xB0, 64, 127);
    d.send(35, 0x90, 72, 100);
    EXPECT_EQ(d.send(36, 0xB0, 120, 0), (std::vector<SongEvent>{{36, 0x80, 72, 0}}));
    EXPECT_TRUE(describeMidiWarnings(*d.t).empty()) << joined(describeMidiWarnings(*d.t));
}

TEST(MidiTranslator, LevelChangesWhileANoteSoundsFollowItOnInstrumentsThatAllowIt) {
    Driver d;
    d.send(0, 0xC0, 16);  // the organ: Layer levels 40 and 20
    d.send(0, 0x90, 60, 127);
    // Expression at half (-11.9 dB): 40 x 0.254 and 20 x 0.254.
    EXPECT_EQ(d.send(10, 0xB0, 11, 64), (std::vector<SongEvent>{{10, 0xB0, 5, 10}, {10, 0xB0, 9, 5}}));
    EXPECT_TRUE(d.send(11, 0xB0, 11, 64).empty());
    EXPECT_EQ(d.send(12, 0xB0, 7, 50), (std::vector<SongEvent>{{12, 0xB0, 5, 3}, {12, 0xB0, 9, 1}}));
    // The next note carries the level in its velocity; the Layers go back to
    // their own level right after it starts.
    EXPECT_EQ(d.send(20, 0x90, 64, 127),
              (std::vector<SongEvent>{{20, 0x90, 64, 5}, {20, 0xB0, 5, 40}, {20, 0xB0, 9, 20}}));
    d.send(30, 0x80, 60);
    d.send(31, 0x80, 64);
    EXPECT_TRUE(d.send(40, 0xB0, 7, 100).empty());  // nothing sounds

    // The piano does not follow.
    d.send(50, 0x91, 60, 100);
    EXPECT_TRUE(d.send(60, 0xB1, 11, 30).empty());
}

TEST(MidiTranslator, PanIsTheChannelsPositionOnceAndOtherPositionsAreCounted) {
    Driver d;
    d.send(0, 0xB0, 10, 0);
    d.send(0, 0x90, 60, 100);
    ASSERT_EQ(d.choices.size(), 1u);
    EXPECT_EQ(d.choices[0].pan, 0);
    d.send(10, 0xB0, 10, 127);
    d.send(20, 0x90, 62, 100);
    d.send(30, 0x90, 64, 100);
    EXPECT_EQ(d.t->warnings.otherPan[0], 2u);
    EXPECT_NE(joined(describeMidiWarnings(*d.t)).find("MIDI channel 1 pans during the piece: 2 notes"),
              std::string::npos);

    // The Channel's position and the level that keeps its loudness.
    EXPECT_EQ(panPosition(0), 0.0f);
    EXPECT_EQ(panPosition(64), 0.5f);
    EXPECT_EQ(panPosition(127), 1.0f);
    EXPECT_EQ(panLevel(64), 1.0f);
    EXPECT_LT(panLevel(0), 1.0f);
    EXPECT_NEAR(panLevel(0), panLevel(127), 1e-6);
}

TEST(MidiTranslator, WhatCannotBePlayedIsCountedByKindAndNamed) {
    Driver d;
    for (int i = 0; i < 3; ++i) d.send(i, 0xE0, 0, 64 + i);
    d.send(3, 0xD0, 40);
    d.send(4, 0xD1, 50);
    d.send(5, 0xA0, 60, 10);
    d.send(6, 0xB0, 1, 20);
    d.send(7, 0xB0, 1, 30);
    d.send(8, 0xB0, 101, 0);
    d.send(8, 0xB0, 100, 0);
    d.send(8, 0xB0, 6, 12);
    d.send(8, 0xB0, 38, 0);
    d.send(9, 0xB0, 91, 40);
    d.send(9, 0xB0, 17, 40);
    d.send(10, 0x99, 50, 100);  // a drum key outside the map
    EXPECT_TRUE(d.events.empty());
    EXPECT_EQ(joined(describeMidiWarnings(*d.t)),
              "dropped 3 pitch bends (the synthesizer plays none)\n"
              "dropped 2 channel pressure messages\n"
              "dropped 1 polyphonic pressure messages\n"
              "dropped 4 RPN and NRPN messages (controllers 6, 38, 96..101)\n"
              "dropped 2 changes of controller 1 (modulation)\n"
              "dropped 1 changes of controller 17\n"
              "dropped 1 changes of controller 91 (reverb send)\n"
              "left out 1 drum notes of keys outside the drum map (50)\n");
}

TEST(MidiTranslator, DrumKeysPlayTheirInstrumentsNoteAndEndAfterTheirLength) {
    Driver d;
    EXPECT_EQ(d.send(0, 0x99, 36, 127), (std::vector<SongEvent>{{0, 0x90, 36, 79}}));
    EXPECT_EQ(d.send(10, 0x99, 38, 127), (std::vector<SongEvent>{{10, 0x90, 40, 40}}));  // at half level
    EXPECT_EQ(d.send(20, 0x89, 36), (std::vector<SongEvent>{{20, 0x80, 36, 0}}));
    // A hi-hat (a Channel of its own) ends 100 frames after it starts,
    // whenever its note-off comes.
    EXPECT_EQ(d.send(1000, 0x99, 42, 127), (std::vector<SongEvent>{{1000, 0x91, 60, 79}}));
    EXPECT_TRUE(d.send(1010, 0x89, 42).empty());
    EXPECT_TRUE(d.clock(1099).empty());
    EXPECT_EQ(d.clock(1100), (std::vector<SongEvent>{{1100, 0x81, 60, 0}}));
    ASSERT_EQ(d.choices.size(), 2u);
    EXPECT_EQ(d.choices[0].instrument, kit);
    EXPECT_EQ(d.choices[1].instrument, hats);
    // The closed hi-hat chokes the open one; a later message also gives the
    // note-offs that fell due before it.
    d.send(2000, 0x99, 46, 100);
    EXPECT_EQ(d.send(2100, 0x99, 42, 100), (std::vector<SongEvent>{{2100, 0x81, 62, 0}, {2100, 0x91, 60, 49}}));
    EXPECT_EQ(d.send(5000, 0xB9, 7, 100), (std::vector<SongEvent>{{2200, 0x81, 60, 0}}));
    // A note of an instrument that fades out by itself ends once it has,
    // held or not; one that ends earlier ends then.
    d.send(3000, 0xC0, 33);
    d.send(3000, 0x90, 40, 100);
    d.send(3100, 0x90, 41, 100);
    EXPECT_EQ(d.send(3200, 0x80, 41), (std::vector<SongEvent>{{3200, 0x82, 41, 0}}));
    EXPECT_EQ(d.clock(3500), (std::vector<SongEvent>{{3500, 0x82, 40, 0}}));
    EXPECT_TRUE(d.send(3600, 0x80, 40).empty());
    // The sustain pedal does not hold a hit that ends by itself.
    d.send(6000, 0xB9, 64, 127);
    d.send(6000, 0x99, 42, 100);
    EXPECT_EQ(d.clock(6100), (std::vector<SongEvent>{{6100, 0x81, 60, 0}}));
    // At the end of a file every hit still sounding ends at its own frame.
    d.send(7000, 0x99, 46, 100);
    finishMidiTranslator(*d.t, *d.out);
    EXPECT_EQ(d.take(), (std::vector<SongEvent>{{8000, 0x81, 62, 0}}));
}

TEST(MidiTranslator, KitProgramChangesOnADrumChannelPlayTheStandardKitWithOneWarning) {
    // Each kit number, then the same two keys: they play the set's kit as
    // program 0 does; the warning names every kit chosen, once.
    const struct {
        int program;
        int times;
    } kits[] = {{0, 2}, {8, 1}, {16, 1}, {25, 3}, {32, 1}, {40, 1}, {48, 1}, {56, 1}, {5, 2}, {127, 1}};
    Driver d;
    uint32_t frame = 0;
    for (const auto& k : kits) {
        for (int i = 0; i < k.times; ++i) {
            EXPECT_TRUE(d.send(frame, 0xC9, k.program).empty()) << k.program;
            EXPECT_EQ(d.send(frame + 1, 0x99, 36, 127), (std::vector<SongEvent>{{frame + 1, 0x90, 36, 79}}))
                << k.program;
            EXPECT_EQ(d.send(frame + 2, 0x99, 38, 127), (std::vector<SongEvent>{{frame + 2, 0x90, 40, 40}}))
                << k.program;
            d.send(frame + 3, 0x89, 36);
            d.send(frame + 3, 0x89, 38);
            frame += 10;
        }
    }
    d.send(frame, 0xC0, 25);  // a program change on a melodic channel is no kit
    EXPECT_EQ(d.choices.size(), 1u);
    EXPECT_EQ(joined(describeMidiWarnings(*d.t)),
              "12 drum kit program changes on a drum channel play the standard kit: kit 5 x2, Room (8), Power (16), "
              "Analog (25) x3, Jazz (32), Brush (40), Orchestra (48), SFX (56), CM-64 (127)\n");
}

TEST(MidiTranslator, WithoutAPlanTheSeventeenthPairSharesTheNearestInstrumentsChannel) {
    Driver d;
    uint32_t frame = 0;
    for (int m = 0; m < 16; ++m) {
        if (m == 9) continue;  // the drum channel
        d.send(frame++, 0x90 | m, 60, 100);
    }
    d.send(frame++, 0xC0, 16);
    d.send(frame++, 0x90, 62, 100);  // the organ: the 16th Channel
    ASSERT_EQ(d.choices.size(), 16u);
    EXPECT_EQ(d.choices[15].instrument, organ);
    d.send(frame++, 0xC1, 33);
    const std::vector<SongEvent> bassNote = d.send(frame++, 0x91, 40, 100);
    ASSERT_EQ(bassNote.size(), 1u);
    EXPECT_EQ(bassNote[0].status, 0x90 | 15);  // the bass is nearer the organ than the pianos
    EXPECT_EQ(d.choices.size(), 16u);
    const std::vector<std::string> lines = describeMidiWarnings(*d.t);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "more (MIDI channel, instrument) pairs than the song's 16 Channels; these share: MIDI channel 2 "
              "'bass' on Channel 15 ('organ')");
    // Both MIDI channels play the same note there: it ends with the last of them.
    d.send(frame++, 0x90, 40, 100);
    EXPECT_TRUE(d.send(frame++, 0x81, 40).empty());
    EXPECT_EQ(d.send(frame, 0x80, 40), (std::vector<SongEvent>{{frame, 0x8F, 40, 0}}));

    resetMidiTranslator(*d.t);
    EXPECT_TRUE(describeMidiWarnings(*d.t).empty());
    d.choices.clear();
    d.send(0, 0x95, 60, 100);
    ASSERT_EQ(d.choices.size(), 1u);
    EXPECT_EQ(d.choices[0].channel, 0);
}

}  // namespace
