// The plan of a whole file: every (MIDI channel, instrument) pair a Channel
// in order of first use, the least used sharing once there are more than 16,
// each Channel at its part's most used position; the translator follows it.
#include <gtest/gtest.h>

#include <vector>

#include "midi/midi_fixture.h"
#include "midi/midi_plan.h"
#include "midi/midi_warnings.h"

namespace {

using namespace midifix;

struct Stream {
    std::vector<MidiMessage> messages;
    uint32_t frame = 0;
    void add(int status, int data1, int data2 = 0) {
        messages.push_back({frame++, uint8_t(status), uint8_t(data1), uint8_t(data2)});
    }
    void notes(int channel, int count, int note = 60) {
        for (int i = 0; i < count; ++i) {
            add(0x90 | channel, note, 100);
            add(0x80 | channel, note);
        }
    }
};

TEST(MidiPlan, PairsTakeChannelsInOrderOfFirstUseAtTheirMostUsedPosition) {
    Stream s;
    s.add(0xB1, 10, 20);
    s.notes(1, 3);
    s.notes(9, 2, 36);
    s.add(0xB1, 10, 100);  // one note further right: the part stays at 20
    s.notes(1, 1);
    s.add(0xC1, 33);  // the same MIDI channel on another instrument
    s.notes(1, 2);
    std::vector<MidiPairUse> uses;
    const MidiSet set = makeSet();
    const MidiPlan plan = planMidi(set, s.messages.data(), s.messages.size(), &uses);
    ASSERT_EQ(uses.size(), 3u);
    EXPECT_EQ(uses[0].instrument, piano);
    EXPECT_EQ(uses[0].notes, 4u);
    EXPECT_EQ(uses[1].instrument, kit);
    EXPECT_EQ(uses[2].instrument, bass);
    EXPECT_TRUE(uses[2].programs.test(33));
    for (size_t k = 0; k < uses.size(); ++k) {
        EXPECT_EQ(uses[k].channel, k);
        EXPECT_FALSE(uses[k].shares);
    }
    EXPECT_EQ(plan.pan[0], 20);
    EXPECT_EQ(plan.pan[2], 100);  // the bass's notes were all at 100

    Driver d(&plan);
    for (const MidiMessage& m : s.messages) {
        stepMidiTranslator(*d.t, m, *d.out);
        d.take();
    }
    ASSERT_EQ(d.choices.size(), 3u);
    EXPECT_EQ(d.choices[0].pan, 20);
    EXPECT_EQ(d.choices[1].instrument, kit);
    EXPECT_EQ(d.t->warnings.otherPan[1], 1u);
}

TEST(MidiPlan, BeyondSixteenPairsTheLeastUsedShareTheNearestWithOneWarning) {
    // 15 melodic channels on the piano, then channel 1 on the strings
    // (little used) and on the organ (much used), and drums used least.
    Stream s;
    s.notes(9, 1, 36);
    s.add(0xC0, 48);
    s.notes(0, 1);
    for (int m = 0; m < 16; ++m) {
        if (m == 9 || m == 0) continue;
        s.notes(m, 5 + m);
    }
    s.add(0xC0, 0);
    s.notes(0, 3);
    s.add(0xC0, 16);
    s.notes(0, 40);
    std::vector<MidiPairUse> uses;
    const MidiSet set = makeSet();
    const MidiPlan plan = planMidi(set, s.messages.data(), s.messages.size(), &uses);
    ASSERT_EQ(uses.size(), 18u);
    // The drums keep a Channel of their own although they are used least;
    // the strings (1 note) and channel 1's piano (3 notes) share.
    int sharing = 0;
    for (const MidiPairUse& u : uses) sharing += u.shares;
    EXPECT_EQ(sharing, 2);
    EXPECT_EQ(uses[0].instrument, kit);
    EXPECT_FALSE(uses[0].shares);
    EXPECT_EQ(uses[0].channel, 0);
    const MidiPairUse& strings = uses[1];
    EXPECT_TRUE(strings.shares);
    const MidiPairUse& organ = uses.back();
    EXPECT_EQ(organ.instrument, midifix::organ);
    EXPECT_FALSE(organ.shares);
    // Nearest to the strings (family 6) is the organ (family 2), not the pianos.
    EXPECT_EQ(strings.channel, organ.channel);

    Driver d(&plan);
    for (const MidiMessage& m : s.messages) {
        stepMidiTranslator(*d.t, m, *d.out);
        d.take();
    }
    EXPECT_EQ(d.choices.size(), 16u);
    const std::vector<std::string> lines = describeMidiWarnings(*d.t);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("these share: MIDI channel 1 'strings' on Channel"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("('organ'), MIDI channel 1 'piano' on Channel"), std::string::npos) << lines[0];
    // Every note reached a Channel.
    int notes = 0;
    for (const SongEvent& e : d.events) notes += (e.status >> 4) == 0x9;
    EXPECT_EQ(
        notes, 1 + 1 + 3 + 40 + [] {
            int n = 0;
            for (int m = 1; m < 16; ++m) n += m == 9 ? 0 : 5 + m;
            return n;
        }());
}

}  // namespace
