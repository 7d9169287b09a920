// The level of a whole file: how the peak estimate adds up the notes (notes
// that start alike struck together in phase, other notes as energies, held notes
// counting until their keys and the pedal are up, volume swells on a held
// note), and the gain chosen from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "midi/midi_fixture.h"
#include "midi/midi_level.h"
#include "midi/midi_plan.h"

namespace {

using namespace midifix;

// A second, in frames: far more than a block.
constexpr uint32_t kSecond = 44100;

struct File {
    std::vector<MidiMessage> messages;
    uint32_t pianoDecayLength = 0;  // not 0: the piano's notes fade out by themselves in this time
    File& at(uint32_t frame, int status, int data1, int data2 = 0) {
        messages.push_back({frame, uint8_t(status), uint8_t(data1), uint8_t(data2)});
        return *this;
    }
    double peak() const {
        MidiSet set = makeSet();
        set.instruments[piano].decayLength = pianoDecayLength;
        const MidiPlan plan = planMidi(set, messages.data(), messages.size());
        return estimateMidiLevel(set, plan, messages.data(), messages.size()).estimatedPeak;
    }
};

// Four notes of the program: struck in one block, or a second apart, each
// ended before the next; on four keys of MIDI channel 1, or on one key of
// MIDI channels 1 to 4 (a unison).
File fourNotes(int program, bool together, bool unison = false) {
    File f;
    for (int m = 0; m < 4; ++m) f.at(0, 0xC0 | m, program);
    for (int i = 0; i < 4; ++i) {
        const uint32_t at = together ? 0 : uint32_t(i) * kSecond;
        const int m = unison ? i : 0, key = unison ? 60 : 60 + 4 * i;
        f.at(at, 0x90 | m, key, 100);
        if (!together) f.at(at + kSecond / 2, 0x80 | m, key);
    }
    return f;
}

TEST(MidiLevel, NotesThatStartAlikeStruckTogetherAddInPhaseOthersAsEnergies) {
    // An instrument the table does not know counts as the worst case: all
    // its notes start alike. The set's piano plays the plucked string, which
    // rises over its first periods: its notes of different keys have parted
    // before they are heard, those of one key play one wave. The organ's
    // notes start at phases of their own.
    struct Case {
        const char* instrument;
        int program;
        bool unison;
        double ratio;  // of four notes struck together to one; 2 is the square root of four
    };
    const Case cases[] = {
        {"bass", 32, false, 4.0},  {"piano", 0, false, 2.0}, {"piano", 0, true, 4.0},
        {"organ", 16, false, 2.0}, {"organ", 16, true, 2.0},
    };
    for (const Case& c : cases) {
        const double one = fourNotes(c.program, false, c.unison).peak();
        const double chord = fourNotes(c.program, true, c.unison).peak();
        ASSERT_GT(one, 0) << c.instrument;
        EXPECT_NEAR(chord / one, c.ratio, 0.01) << c.instrument << (c.unison ? " in unison" : "");
    }
}

TEST(MidiLevel, AUnisonStruckTogetherStaysOneWaveWhileItSounds) {
    // Four held piano notes on MIDI channels 1 to 4, then a faint organ note
    // half a second later, whose block counts the held notes: on one key
    // struck in one block they play one wave of four times the amplitude,
    // twice what four keys give (two waves' worth, the root of four); struck
    // a block apart they are four waves again.
    auto held = [](bool oneKey, bool oneBlock) {
        File f;
        for (int m = 0; m < 4; ++m) {
            f.at(0, 0xC0 | m, 0).at(oneBlock ? 0 : uint32_t(m) * 1000, 0x90 | m, oneKey ? 60 : 60 + 4 * m, 100);
        }
        f.at(0, 0xC4, 16).at(kSecond / 2, 0x94, 72, 40);
        std::stable_sort(f.messages.begin(), f.messages.end(),
                         [](const MidiMessage& a, const MidiMessage& b) { return a.frame < b.frame; });
        return f.peak();
    };
    const double unison = held(true, true), keys = held(false, true), apart = held(true, false);
    ASSERT_GT(keys, 0);
    EXPECT_NEAR(unison / keys, 2.0, 0.05);
    // Apart: the last strike on top of three held waves, below the unison.
    EXPECT_GT(apart, keys);
    EXPECT_LT(apart, unison * 0.75);
}

TEST(MidiLevel, AStringStruckOnAVoiceThatStillSoundsSoundsItsBurstAtOnce) {
    // A piano chord of four keys that fades out in two seconds, struck and
    // let go; then, a moment or long after, the same keys or four others. A
    // Voice that still sounds starts the attack from where it is, so soon
    // after, the burst is heard at once and the notes add nearly in phase;
    // once the first chord has faded, they part as a fresh chord's do.
    const uint32_t fade = 2 * kSecond;
    auto chords = [&](bool again, uint32_t after, int otherKeys) {
        File f;
        f.pianoDecayLength = fade;
        f.at(0, 0xC0, 0);
        if (again) {
            for (int i = 0; i < 4; ++i) f.at(0, 0x90, 60 + 4 * i, 100);
            for (int i = 0; i < 4; ++i) f.at(kSecond / 20, 0x80, 60 + 4 * i);
        }
        for (int i = 0; i < 4; ++i) f.at(after, 0x90, 60 + otherKeys + 4 * i, 100);
        return f.peak();
    };
    const double fresh = chords(false, kSecond / 10, 0);
    ASSERT_GT(fresh, 0);
    EXPECT_GT(chords(true, kSecond / 10, 0), fresh * 1.5) << "the same keys soon after";
    EXPECT_GT(chords(true, kSecond / 10, 1), fresh * 1.5) << "other keys soon after";
    EXPECT_NEAR(chords(true, fade + kSecond, 0) / fresh, 1.0, 0.01) << "the same keys once faded";
}

TEST(MidiLevel, HeldNotesCountUntilTheirKeysAndThePedalAreUp) {
    // An organ note, then a second one half a second later: the first still
    // sounds (key down, or up under the pedal) or has ended.
    struct Case {
        const char* what;
        std::function<void(File&)> between;
        bool counts;
    };
    const Case cases[] = {
        {"key still down", [](File&) {}, true},
        {"key up", [](File& f) { f.at(kSecond / 4, 0x80, 60); }, false},
        {"key up under the pedal", [](File& f) { f.at(0, 0xB0, 64, 127).at(kSecond / 4, 0x80, 60); }, true},
        {"key up, then the pedal",
         [](File& f) { f.at(0, 0xB0, 64, 127).at(kSecond / 4, 0x80, 60).at(kSecond / 3, 0xB0, 64, 0); }, false},
        {"all notes off under the pedal", [](File& f) { f.at(0, 0xB0, 64, 127).at(kSecond / 4, 0xB0, 123, 0); }, true},
        {"all sound off", [](File& f) { f.at(kSecond / 4, 0xB0, 120, 0); }, false},
    };
    File alone;
    alone.at(0, 0xC0, 16).at(0, 0x90, 60, 100);
    const double one = alone.peak();
    for (const Case& c : cases) {
        File f;
        f.at(0, 0xC0, 16).at(0, 0x90, 60, 100);
        c.between(f);
        f.at(kSecond / 2, 0x90, 67, 100);
        std::stable_sort(f.messages.begin(), f.messages.end(),
                         [](const MidiMessage& a, const MidiMessage& b) { return a.frame < b.frame; });
        EXPECT_EQ(f.peak() > one * 1.01, c.counts) << c.what;
    }
}

TEST(MidiLevel, HeldNotesAddAsEnergiesRaisedForPhasesThatLineUp) {
    // Organ notes struck together on `keys` keys and held, then a faint
    // organ note a second later, whose block counts the held ones. Struck
    // together they add as energies: sixteen are four notes' worth. Held,
    // they still add as energies, raised because their phases line up now
    // and then over a piece (and notes ring on after their keys are up), yet
    // by less than twice: that overshot the rendered peaks of whole pieces.
    auto held = [](int keys, bool faint) {
        File f;
        f.at(0, 0xC0, 16).at(0, 0xC1, 16);
        for (int k = 0; k < keys; ++k) f.at(0, 0x90, 48 + 2 * k, 100);
        if (faint) f.at(kSecond, 0x91, 96, 20);
        return f.peak();
    };
    const double note = held(1, false), o = held(0, true);
    ASSERT_GT(o, 0);
    ASSERT_GT(note, o);
    EXPECT_NEAR(held(16, false), 4 * note, note * 1e-6);
    const double one = held(1, true) - o;
    EXPECT_GT(one, note * 1.3);
    EXPECT_LT(one, note * 1.9);
    EXPECT_NEAR(held(16, true) - o, 4 * one, one * 1e-6);
}

TEST(MidiLevel, AVolumeSwellOnAHeldNoteRaisesItWhereTheTranslationFollowsIt) {
    // The organ follows volume changes on its most recent note (up to its
    // Layer controllers' 127); the strings do not.
    for (const int program : {16, 48}) {
        File quiet, swell;
        for (File* f : {&quiet, &swell}) f->at(0, 0xC0, program).at(0, 0xB0, 7, 40).at(0, 0x90, 60, 100);
        swell.at(kSecond / 2, 0xB0, 7, 127);
        if (program == 16) {
            EXPECT_GT(swell.peak(), quiet.peak() * 1.5);
        } else {
            EXPECT_EQ(swell.peak(), quiet.peak());
        }
    }
}

TEST(MidiLevel, TheGainRaisesSparseFilesAlikeAndBringsDenseOnesToOnePeak) {
    bool limited = true;
    const double quiet = chooseMidiGain(0.01, limited);
    EXPECT_FALSE(limited);
    EXPECT_GT(quiet, 1.0);
    EXPECT_EQ(chooseMidiGain(0.02, limited), quiet);  // as loud as renderers, no louder
    // Dense: what the estimate reaches at the chosen gain is the same for
    // every file held down.
    const double a = chooseMidiGain(2.0, limited);
    EXPECT_TRUE(limited);
    const double b = chooseMidiGain(8.0, limited);
    EXPECT_TRUE(limited);
    EXPECT_LT(a, 1.0);
    EXPECT_NEAR(2.0 * a, 8.0 * b, 1e-12);
    // That is -0.5 dBFS: the estimate lies above the rendered peak, so the
    // file stays clear of full scale.
    EXPECT_NEAR(20 * std::log10(2.0 * a), -0.5, 1e-9);
}

}  // namespace
