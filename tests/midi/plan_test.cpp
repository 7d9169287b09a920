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

TEST(MidiPlan, ChannelsCarryTheLevelsSoThatVelocitiesKeepTheirSteps) {
    // Programs 0 and 1 play the piano at -12 and -6 dB, on one pair; drum
    // key 38 (the kit's note 50, the kit's Patch 1 from octave 4 on) at
    // -12 dB, alone in its Patch beside key 36 at 0 dB in Patch 0.
    MidiSet set = makeSet();
    set.programLevel[0] = 0.25f;
    set.programLevel[1] = 0.5f;
    set.drums[38].note = 50;
    set.drums[38].level = 0.25f;
    for (int o = 4; o < 11; ++o) set.instruments[kit].octavePatch[o] = 1;
    setMidiPatchLevels(set);
    EXPECT_EQ(set.instruments[kit].patchLevel[0], 1.0f);
    EXPECT_EQ(set.instruments[kit].patchLevel[1], 0.25f);
    EXPECT_EQ(set.instruments[piano].patchLevel[1], 1.0f);  // melodic: the Channel carries it
    EXPECT_EQ(midiPatchLevel(set, kit, 50), 0.25f);

    Stream s;
    s.add(0xB0, 7, 127);
    s.add(0xC0, 0);
    s.add(0x90, 60, 127);  // program 0 first: -12 dB
    s.add(0x90, 62, 30);
    s.add(0xC0, 1);
    s.add(0x90, 64, 127);  // then program 1: -6 dB
    s.add(0xB9, 7, 127);
    s.add(0x99, 38, 127);
    s.add(0x99, 38, 30);
    s.add(0x99, 36, 127);
    auto velocities = [&](MidiTranslator& t, std::vector<ChannelChoice>& choices) {
        MidiStepOutput out;
        std::vector<int> v;
        for (const MidiMessage& m : s.messages) {
            stepMidiTranslator(t, m, out);
            for (int k = 0; k < out.eventCount; ++k) {
                if ((out.events[k].status >> 4) == 0x9) v.push_back(out.events[k].data2);
            }
            choices.insert(choices.end(), out.choices, out.choices + out.choiceCount);
        }
        return v;
    };
    struct Run {
        const char* name;
        bool planned;
        float pianoLevel;           // the piano's Channel
        std::vector<int> expected;  // the velocity bytes
    } runs[] = {
        // The plan knows the pair's loudest program: the Channel carries
        // -6 dB, program 0 keeps its ratio (-6 dB: 64) and program 1 its top.
        {"planned", true, 0.5f, {64, 4, 127, 127, 7, 127}},
        // Live, the first note's program chooses: program 1 is held at the
        // top byte (127 for 256) while program 0 keeps every step.
        {"live", false, 0.25f, {127, 7, 127, 127, 7, 127}},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        const MidiPlan plan = planMidi(set, s.messages.data(), s.messages.size());
        auto t = std::make_unique<MidiTranslator>();
        setupMidiTranslator(*t, set, run.planned ? &plan : nullptr);
        std::vector<ChannelChoice> choices;
        EXPECT_EQ(velocities(*t, choices), run.expected);
        ASSERT_EQ(choices.size(), 2u);
        EXPECT_EQ(choices[0].instrument, piano);
        EXPECT_EQ(choices[0].level, run.pianoLevel);
        EXPECT_EQ(choices[1].instrument, kit);
        EXPECT_EQ(choices[1].level, 1.0f);  // the kit's Patches carry its keys' levels
        EXPECT_EQ(t->warnings.silentNotes, 0u);
    }
}

TEST(MidiPlan, ASharedChannelCarriesTheLouderOfItsPairs) {
    // Seventeen pairs: the piano on channel 16 (program 2, 0 dB) shares the
    // Channel of a piano at -12 dB; the Channel takes 0 dB, so that the
    // louder pair keeps its top and the owner plays 12 dB down in the
    // velocity.
    MidiSet set = makeSet();
    for (int p = 0; p < 128; ++p) set.programLevel[p] = 0.25f;
    set.programLevel[2] = 1;
    Stream s;
    const int programs[] = {0, 16, 32, 48};  // piano, organ, bass, strings
    int pairs = 0;
    for (int c = 0; c < 15 && pairs < 16; ++c) {
        if (c == 9) continue;
        for (int i = 0; i < 2 && pairs < 16; ++i, ++pairs) {
            s.add(0xC0 | c, programs[(c + i) % 4]);
            s.notes(c, 3 - i);
        }
    }
    s.add(0xCF, 2);
    s.notes(15, 1);
    std::vector<MidiPairUse> uses;
    const MidiPlan plan = planMidi(set, s.messages.data(), s.messages.size(), &uses);
    ASSERT_EQ(uses.size(), 17u);
    ASSERT_TRUE(uses.back().shares);
    const uint8_t c = uses.back().channel;
    EXPECT_EQ(plan.instrument[c], piano);
    EXPECT_EQ(plan.level[c], 1.0f);
    for (int k = 0; k < kSongChannels; ++k) {
        if (k != c) {
            EXPECT_EQ(plan.level[k], 0.25f) << "Channel " << k;
        }
    }
}
