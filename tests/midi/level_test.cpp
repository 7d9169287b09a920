// The level of a whole file: how the peak estimate adds up the notes (plucked
// strings struck together in phase, other notes as energies, held notes
// counting until their keys and the pedal are up, volume swells on a held
// note), and the gain chosen from it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "midi/midi_fixture.h"
#include "tools/midi/midi_level.h"
#include "tools/midi/midi_plan.h"

namespace {

using namespace midifix;

// A second, in frames: far more than a block.
constexpr uint32_t kSecond = 44100;

struct File {
    std::vector<MidiMessage> messages;
    File& at(uint32_t frame, int status, int data1, int data2 = 0) {
        messages.push_back({frame, uint8_t(status), uint8_t(data1), uint8_t(data2)});
        return *this;
    }
    double peak() const {
        const MidiSet set = makeSet();
        const MidiPlan plan = planMidi(set, messages.data(), messages.size());
        return estimateMidiLevel(set, plan, messages.data(), messages.size()).estimatedPeak;
    }
};

// Four notes of the program on MIDI channel 1: struck in one block, or a
// second apart, each ended before the next.
File fourNotes(int program, bool together) {
    File f;
    f.at(0, 0xC0, program);
    for (int i = 0; i < 4; ++i) {
        const uint32_t at = together ? 0 : uint32_t(i) * kSecond;
        f.at(at, 0x90, 60 + 4 * i, 100);
        if (!together) f.at(at + kSecond / 2, 0x80, 60 + 4 * i);
    }
    return f;
}

TEST(MidiLevel, PluckedNotesStruckTogetherAddInPhaseOthersAsEnergies) {
    const double piano = fourNotes(0, false).peak(), pianoChord = fourNotes(0, true).peak();
    const double organ = fourNotes(16, false).peak(), organChord = fourNotes(16, true).peak();
    ASSERT_GT(piano, 0);
    ASSERT_GT(organ, 0);
    EXPECT_NEAR(pianoChord / piano, 4.0, 0.01);  // the piano plays the plucked string
    EXPECT_NEAR(organChord / organ, 2.0, 0.01);  // the square root of four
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
    EXPECT_LT(2.0 * a, 1.0);  // below full scale
}

}  // namespace
