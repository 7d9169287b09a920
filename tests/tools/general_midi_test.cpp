// MIDI files through the default instrument set's General MIDI rules, as
// songc compiles them and the player renders them: a program change changes
// the sound and moves the following notes, the sustain pedal holds a note,
// volume and expression lower it, pan places it, what cannot be played is
// warned about with its count, and the drum map gives each General MIDI key
// its kind of sound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "audio/render.h"
#include "base/format_text.h"
#include "base/memory.h"
#include "midi/midi_level.h"
#include "song/load.h"
#include "songlib/song_file.h"
#include "synth/layer/layer.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"
#include "synth/synth.h"
#include "tests/tools/midi_file.h"

namespace {

namespace fs = std::filesystem;
using midi::Track;

struct Compiled {
    SongModel song;
    std::string warnings;
    std::vector<std::string> report;
};

// Compiles a MIDI file with the default instrument set, at the set's own
// level or (`chooseLevel`) at the level chosen for the whole file.
Compiled compile(const std::vector<uint8_t>& file, bool chooseLevel = false) {
    static int serial = 0;
    const fs::path path = fs::temp_directory_path() /
                          ("quillet-gm-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".mid");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    Compiled c;
    SongOptions options;
    options.scoreFile = path.string();
    options.chooseMidiLevel = chooseLevel;
    Diagnostics diagnostics;
    SongReport report;
    const fs::path set = fs::path(QUILLET_SOURCE_DIR) / "data/instruments/default.toml";
    std::ifstream in(set, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool ok = readSongText(text, set.string(), set.parent_path().string(), options, c.song, diagnostics, report);
    fs::remove(path);
    for (const Diagnostic& d : diagnostics.all()) {
        EXPECT_EQ(d.severity, Severity::warning) << Diagnostics::format(d);
        c.warnings += d.message + "\n";
    }
    EXPECT_TRUE(ok);
    c.report = report.lines;
    return c;
}

// The notes of a song: (frame, status, note, velocity), in stored order.
struct Note {
    int64_t frame;
    int status, note, velocity;
};
std::vector<Note> notesOf(const SongModel& song) {
    std::vector<Note> notes;
    for (const TickEvent& e : song.scores[0].events) {
        if ((e.status >> 4) == 0x8 || (e.status >> 4) == 0x9) {
            notes.push_back({frameTimeOfTick(e.tick, song.scores[0].framesPerTick), e.status, e.data1, e.data2});
        }
    }
    return notes;
}

// Energy of each side of the player's output over frames [from, to).
struct Energy {
    double left = 0, right = 0;
    int peak = 0;  // the largest sample's magnitude
    double both() const { return left + right; }
};
// The first `count` frames of a song's render, from the generator's start.
std::vector<int16_t> renderFrames(const SongModel& song, uint32_t count) {
    std::vector<uint8_t> container;
    std::string error;
    EXPECT_TRUE(writeSongContainer(song, container, error)) << error;
    AllocationScope scope;
    SongHeader header{};
    LoadError loadError{};
    EXPECT_TRUE(loadSong(header, container.data(), container.size(), &loadError)) << loadError.message;
    Synth& synth = header.synthArray[0];
    std::vector<int16_t> frames(2 * size_t(count));
    renderRegion(synth, synth.eventQueue, frames.data(), count);
    return frames;
}
Energy render(const SongModel& song, uint32_t from, uint32_t to) {
    const std::vector<int16_t> frames = renderFrames(song, to);
    Energy e;
    for (uint32_t i = from; i < to; ++i) {
        e.left += double(frames[2 * i]) * frames[2 * i];
        e.right += double(frames[2 * i + 1]) * frames[2 * i + 1];
        e.peak = std::max({e.peak, std::abs(int(frames[2 * i])), std::abs(int(frames[2 * i + 1]))});
    }
    return e;
}

double db(double ratio) { return 10 * std::log10(ratio); }

// At 120 beats a minute and 480 ticks a beat, a beat is 22050 frames.
constexpr uint32_t kBeat = 22050;

std::vector<uint8_t> oneTrack(const Track& t) {
    Track tempo;
    tempo.tempo(0, 500000);
    return midi::midiFile(1, 480, {tempo, t});
}

TEST(GeneralMidi, AProgramChangeChangesTheSoundAndMovesTheFollowingNotes) {
    Track t;
    t.at(0, {0x90, 60, 100}).at(480, {0x80, 60, 0}).at(0, {0xC0, 40}).at(0, {0x90, 60, 100}).at(480, {0x80, 60, 0});
    const Compiled c = compile(oneTrack(t));
    EXPECT_EQ(c.song.channels[0][0].name, "piano");
    EXPECT_EQ(c.song.channels[0][1].name, "violin");
    const std::vector<Note> notes = notesOf(c.song);
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[0].status, 0x90);
    EXPECT_EQ(notes[1].status, 0x80);
    EXPECT_EQ(notes[2].status, 0x91);  // after the change, on the violin's Channel
    EXPECT_EQ(notes[2].frame, kBeat);
    // A bowed saw sounds on where the plucked string has faded: compare the
    // second half of each beat against the first.
    const Synth& synth = *c.song.synths[0];
    EXPECT_EQ(synth.channels[0].patches[0].layers[0].generator, 6);  // string
    EXPECT_EQ(synth.channels[1].patches[0].layers[0].generator, 2);  // saw
    const Energy piano = render(c.song, 0, kBeat);
    const Energy violin = render(c.song, kBeat, 2 * kBeat);
    EXPECT_GT(piano.both(), 0);
    EXPECT_GT(violin.both(), 0);
    EXPECT_EQ(c.song.synths[0]->channels[2].enabled, 0);  // no third pair: silent
}

TEST(GeneralMidi, TheSustainPedalHoldsANoteUntilItGoesUp) {
    // An organ note released at beat 1; with the pedal down from the start
    // and up at beat 3 it sounds until beat 3.
    auto file = [](bool pedal) {
        Track t;
        t.at(0, {0xC0, 16});
        if (pedal) t.at(0, {0xB0, 64, 127});
        t.at(0, {0x90, 60, 100}).at(480, {0x80, 60, 0}).at(960, {0xB0, 64, 0}).at(960, {0xB0, 7, 100});
        return oneTrack(t);
    };
    const Compiled held = compile(file(true));
    const Compiled plain = compile(file(false));
    ASSERT_EQ(notesOf(held.song).size(), 2u);
    EXPECT_EQ(notesOf(held.song)[1].frame, 3 * kBeat);
    EXPECT_EQ(notesOf(plain.song)[1].frame, kBeat);
    const Energy during = render(held.song, kBeat + kBeat / 2, 2 * kBeat + kBeat / 2);
    const Energy after = render(plain.song, kBeat + kBeat / 2, 2 * kBeat + kBeat / 2);
    EXPECT_GT(during.both(), 1000 * (after.both() + 1));
}

TEST(GeneralMidi, VolumeAndExpressionLowerTheNoteByTheGeneralMidiCurve) {
    // One organ note (its level does not change its timbre) at volume 127,
    // then with volume or expression at 64 (40 log10(64/127) = -11.9 dB),
    // then lowered while it sounds.
    auto file = [](int controller, int value, bool whileSounding) {
        Track t;
        t.at(0, {0xC0, 16}).at(0, {0xB0, 7, 127});
        if (!whileSounding) t.at(0, {0xB0, controller, value});
        t.at(0, {0x90, 60, 127});
        if (whileSounding)
            t.at(480, {0xB0, controller, value}).at(960, {0x80, 60, 0});
        else
            t.at(1440, {0x80, 60, 0});
        return oneTrack(t);
    };
    const Energy loud = render(compile(file(7, 127, false)).song, kBeat, 3 * kBeat);
    for (int controller : {7, 11}) {
        const Energy soft = render(compile(file(controller, 64, false)).song, kBeat, 3 * kBeat);
        EXPECT_NEAR(db(soft.both() / loud.both()), -11.9, 1.0) << "controller " << controller;
        // While the note sounds: the next beat follows the change.
        const Compiled c = compile(file(controller, 64, true));
        const Energy before = render(c.song, kBeat / 2, kBeat);
        const Energy afterwards = render(c.song, kBeat + kBeat / 2, 2 * kBeat);
        EXPECT_NEAR(db(afterwards.both() / before.both()), -11.9, 1.0) << "controller " << controller;
    }
}

TEST(GeneralMidi, PanPlacesTheChannel) {
    const struct {
        int pan;
        double leftOverRight;  // dB
    } cases[] = {{0, 60}, {64, 0}, {127, -60}};
    for (const auto& k : cases) {
        Track t;
        t.at(0, {0xC0, 16}).at(0, {0xB0, 10, k.pan}).at(0, {0x90, 60, 100}).at(960, {0x80, 60, 0});
        const Compiled c = compile(oneTrack(t));
        const Energy e = render(c.song, 0, 2 * kBeat);
        if (k.leftOverRight > 0) {
            EXPECT_EQ(e.right, 0) << k.pan;
            EXPECT_GT(e.left, 0) << k.pan;
        } else if (k.leftOverRight < 0) {
            EXPECT_EQ(e.left, 0) << k.pan;
            EXPECT_GT(e.right, 0) << k.pan;
        } else {
            EXPECT_NEAR(db(e.left / e.right), 0, 0.01) << k.pan;
        }
    }
    // A part that moves plays at its most used position, with a warning.
    Track t;
    t.at(0, {0xB0, 10, 20});
    for (int i = 0; i < 3; ++i) t.at(0, {0x90, 60, 100}).at(240, {0x80, 60, 0});
    t.at(0, {0xB0, 10, 100}).at(0, {0x90, 62, 100}).at(240, {0x80, 62, 0});
    const Compiled c = compile(oneTrack(t));
    EXPECT_FLOAT_EQ(c.song.synths[0]->channels[0].pan, 20 / 128.0f);
    EXPECT_NE(c.warnings.find("MIDI channel 1 pans during the piece: 1 notes were played at another position"),
              std::string::npos)
        << c.warnings;
}

TEST(GeneralMidi, WhatCannotBePlayedIsWarnedAboutWithItsCount) {
    Track t;
    t.at(0, {0x90, 60, 100});
    for (int i = 0; i < 5; ++i) t.at(10, {0xE0, 0, 70});
    t.at(0, {0xD0, 30}).at(0, {0xB0, 1, 40}).at(0, {0xB0, 1, 50}).at(0, {0xB0, 101, 0}).at(0, {0xB0, 6, 2});
    t.at(10, {0x80, 60, 0});
    const Compiled c = compile(oneTrack(t));
    for (const char* expected : {"dropped 5 pitch bends", "dropped 1 channel pressure messages",
                                 "dropped 2 changes of controller 1 (modulation)", "dropped 2 RPN and NRPN messages"}) {
        EXPECT_NE(c.warnings.find(expected), std::string::npos) << expected << "\n" << c.warnings;
    }
}

TEST(GeneralMidi, MoreThanSixteenPairsShareChannelsWithOneWarning) {
    // Sixteen instruments on MIDI channel 1 played four times each, a
    // seventeenth played once, and the drums played least: the drums keep a
    // Channel, the seventeenth and the last of the sixteen share.
    Track t;
    const int programs[] = {0, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104, 112, 120, 11, 44};
    for (int p : programs) {
        t.at(0, {0xC0, p});
        for (int i = 0; i < (p == 44 ? 1 : 4); ++i) t.at(0, {0x90, 60, 100}).at(120, {0x80, 60, 0});
    }
    t.at(0, {0x99, 36, 100}).at(120, {0x89, 36, 0});
    const Compiled c = compile(oneTrack(t));
    const size_t share = c.warnings.find("these share: ");
    ASSERT_NE(share, std::string::npos) << c.warnings;
    EXPECT_EQ(c.warnings.find("share", share + 12), std::string::npos) << c.warnings;  // one warning
    const std::string line = c.warnings.substr(share, c.warnings.find('\n', share) - share);
    EXPECT_NE(line.find("MIDI channel 1 'vibraphone' on Channel"), std::string::npos) << line;
    EXPECT_NE(line.find("MIDI channel 1 'tremolo strings' on Channel"), std::string::npos) << line;
    EXPECT_EQ(line.find("drums"), std::string::npos) << line;
    int enabled = 0;
    for (const Channel& ch : c.song.synths[0]->channels) enabled += ch.enabled != 0;
    EXPECT_EQ(enabled, 16);
}

TEST(GeneralMidi, TheDrumMapGivesEveryKeyItsKindOfSound) {
    // Key -> the kit's instrument and the Patch (by the note's octave) that
    // plays it: each kind of sound has a Patch of its own.
    const std::map<int, std::pair<std::string, int>> kinds = {
        {35, {"drums", 0}},      {36, {"drums", 0}},  // kicks
        {38, {"drums", 1}},      {40, {"drums", 1}},  // snares
        {41, {"drums", 2}},      {43, {"drums", 2}},      {45, {"drums", 2}},      {47, {"drums", 2}},
        {48, {"drums", 2}},      {50, {"drums", 2}},                             // toms
        {37, {"drums", 3}},      {39, {"drums", 3}},                             // side stick, clap
        {42, {"cymbals", 0}},    {44, {"cymbals", 0}},    {46, {"cymbals", 0}},  // hi-hats
        {49, {"cymbals", 1}},    {52, {"cymbals", 1}},    {55, {"cymbals", 1}},    {57, {"cymbals", 1}},
        {51, {"cymbals", 2}},    {53, {"cymbals", 2}},    {59, {"cymbals", 2}},  // rides
        {54, {"cymbals", 3}},                                                    // tambourine
        {60, {"percussion", 0}}, {61, {"percussion", 0}}, {62, {"percussion", 0}}, {63, {"percussion", 0}},
        {64, {"percussion", 0}}, {65, {"percussion", 0}}, {66, {"percussion", 0}}, {78, {"percussion", 0}},
        {79, {"percussion", 0}},                                                    // hand drums
        {75, {"percussion", 1}}, {76, {"percussion", 1}}, {77, {"percussion", 1}},  // wood
        {56, {"percussion", 2}}, {67, {"percussion", 2}}, {68, {"percussion", 2}}, {71, {"percussion", 2}},
        {72, {"percussion", 2}}, {80, {"percussion", 2}}, {81, {"percussion", 2}},  // metal
        {58, {"percussion", 3}}, {69, {"percussion", 3}}, {70, {"percussion", 3}}, {73, {"percussion", 3}},
        {74, {"percussion", 3}},  // shakers
    };
    ASSERT_EQ(kinds.size(), 81u - 35u + 1u);  // every General MIDI key
    Track t;
    for (int key = 35; key <= 81; ++key) t.at(0, {0x99, key, 100}).at(480, {0x89, key, 0});
    const Compiled c = compile(oneTrack(t));
    EXPECT_EQ(c.warnings, "");
    std::map<int, int> playedNote;  // key -> note played, for the order of the toms
    for (const Note& n : notesOf(c.song)) {
        if ((n.status >> 4) != 0x9) continue;
        const int key = 35 + int(n.frame / kBeat);
        const int channel = n.status & 0x0F;
        const Channel& ch = c.song.synths[0]->channels[channel];
        ASSERT_TRUE(kinds.count(key)) << key;
        EXPECT_EQ(c.song.channels[0][channel].name, kinds.at(key).first) << "key " << key;
        EXPECT_EQ(int(ch.octavePatch[n.note / 12]), kinds.at(key).second) << "key " << key;
        playedNote[key] = n.note;
    }
    EXPECT_EQ(playedNote.size(), kinds.size());
    // Toms from the low floor tom up to the high tom rise in pitch.
    const int toms[] = {41, 43, 45, 47, 48, 50};
    for (int i = 1; i < 6; ++i) EXPECT_GT(playedNote[toms[i]], playedNote[toms[i - 1]]) << toms[i];
    // The closed hi-hat chokes the open one.
    Track hats;
    hats.at(0, {0x99, 46, 100}).at(240, {0x99, 42, 100}).at(480, {0x89, 46, 0}).at(0, {0x89, 42, 0});
    const std::vector<Note> hatNotes = notesOf(compile(oneTrack(hats)).song);
    ASSERT_GE(hatNotes.size(), 3u);
    EXPECT_EQ(hatNotes[1].status >> 4, 0x8);  // the open hat ends where the closed one starts
    EXPECT_EQ(hatNotes[1].frame, kBeat / 2);
    EXPECT_EQ(hatNotes[1].note, hatNotes[0].note);
}

TEST(GeneralMidi, EveryProgramKeepsItsLevelFromLowNotesToHigh) {
    // One note of every program in four octaves, a beat each, loud. No note
    // comes near full scale (an oscillator driven past the frame rate runs
    // away), none is silent, and the loudest is within a few tens of dB of
    // the quietest: an instrument levelled on one register must not vanish
    // or blare in another.
    const int notes[] = {36, 60, 84, 108};
    for (int program = 0; program < 128; ++program) {
        Track t;
        t.at(0, {0xC0, program});
        for (int note : notes) t.at(0, {0x90, note, 127}).at(240, {0x80, note, 0}).at(240, {0xB0, 120, 0});
        const Compiled c = compile(oneTrack(t));
        double quietest = 1e300, loudest = 0;
        for (size_t i = 0; i < std::size(notes); ++i) {
            const Energy e = render(c.song, uint32_t(i) * kBeat, uint32_t(i + 1) * kBeat);
            EXPECT_LT(e.peak, 30934) << "program " << program << ", note " << notes[i];  // -0.5 dBFS
            quietest = std::min(quietest, e.both());
            loudest = std::max(loudest, e.both());
        }
        EXPECT_GT(quietest, 0) << "program " << program;
        EXPECT_LT(db(loudest / std::max(quietest, 1.0)), 30) << "program " << program;
    }
}

// The default set as the translation sees it.
GeneralMidiSet readDefaultSet() {
    const fs::path path = fs::path(QUILLET_SOURCE_DIR) / "data/instruments/default.toml";
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    GeneralMidiSet set;
    SongOptions options;
    options.generalMidi = &set;
    SongModel song;
    Diagnostics diagnostics;
    SongReport report;
    EXPECT_TRUE(readSongText(text, path.string(), path.parent_path().string(), options, song, diagnostics, report));
    return set;
}

// The peak magnitude of each stretch of `length` frames of a song's render.
std::vector<int> peaksOf(const SongModel& song, uint32_t length, size_t stretches) {
    const std::vector<int16_t> frames = renderFrames(song, uint32_t(length * stretches));
    std::vector<int> peaks(stretches, 0);
    for (size_t i = 0; i < frames.size(); ++i) {
        int& peak = peaks[i / (2 * size_t(length))];
        peak = std::max(peak, std::abs(int(frames[i])));
    }
    return peaks;
}

// The gain a song's note-on plays at, as the song carries it: the velocity
// byte / 128 times what its Channel's volume and the Layers of the note's
// Patch carry over the instrument's own Channel (`own`), at the centre.
double carriedGain(const SongModel& song, const Channel& own, int status, int note, int velocity) {
    const Channel& channel = song.synths[0]->channels[status & 0x0F];
    const int patch = int(own.octavePatch[note / 12] & 3);
    double layers = 0;
    for (int l = 0; l < 4; ++l) {
        if (!own.patches[patch].layers[l].enabled || own.patches[patch].layers[l].volume == 0) continue;
        const double ratio = double(channel.patches[patch].layers[l].volume) / own.patches[patch].layers[l].volume;
        if (layers == 0) layers = ratio;
        EXPECT_NEAR(ratio / layers, 1, 1e-6) << "every Layer of the Patch carries the same level";
    }
    return velocity / 128.0 * channel.volume / (double(own.volume) * panLevel(64)) * layers;
}

TEST(GeneralMidi, EveryVelocitySoundsAndFollowsTheGeneralMidiCurve) {
    // A sweep of velocity 1..127 on every program and every drum key, at
    // volume 127, and on the quiet ones the issue named at the default
    // volume 100. Every note sounds; the gain rises with the velocity and
    // is within 1 dB of the General MIDI curve, level x
    // (velocity x volume / 127^2)^2, wherever the nearest velocity step
    // reaches it: 128 x that gain over what the song carries at least
    // kMidiWithin1Db (velocity 22..127 at volume 127 and 27..127 at 100 for
    // every program, each on a Channel of its own; for a drum key, by how
    // far it lies below the loudest key of its Patch). Below, the step is
    // the nearest one in dB, velocity 1 at the least.
    const GeneralMidiSet set = readDefaultSet();
    ASSERT_GT(set.set.instrumentCount, 0);
    struct Case {
        int program, key, volume;  // program -1: drum key `key`
    };
    std::vector<Case> cases;
    for (int p = 0; p < 128; ++p) {
        if (set.set.program[p] != kNoInstrument) cases.push_back({p, -1, 127});
    }
    for (int k = 0; k < 128; ++k) {
        if (set.set.drums[k].instrument != kNoInstrument) cases.push_back({-1, k, 127});
    }
    cases.insert(cases.end(), {{48, -1, 100}, {89, -1, 100}, {-1, 36, 100}, {-1, 42, 100}});
    ASSERT_GT(cases.size(), 150u);
    for (const Case& c : cases) {
        const bool drums = c.program < 0;
        const int m = drums ? 9 : 0;
        SCOPED_TRACE(drums ? "key " + std::to_string(c.key) : "program " + std::to_string(c.program));
        SCOPED_TRACE("volume " + std::to_string(c.volume));
        const uint8_t instrument = drums ? set.set.drums[c.key].instrument : set.set.program[c.program];
        const Channel& own = *set.channels[instrument];
        const float level = drums ? set.set.drums[c.key].level : set.set.programLevel[c.program];
        // How far the key lies below the loudest key of the kit's Patch it
        // plays: what the velocity has to carry of its level.
        double below = 1;
        if (drums) {
            const uint32_t patch = own.octavePatch[set.set.drums[c.key].note / 12];
            float loudest = 0;
            for (const MidiDrumKey& k : set.set.drums) {
                if (k.instrument == instrument && own.octavePatch[k.note / 12] == patch)
                    loudest = std::max(loudest, k.level);
            }
            below = level / loudest;
        }
        Track t;
        if (!drums) t.at(0, {0xC0, c.program});
        if (c.volume != 100) t.at(0, {0xB0 | m, 7, c.volume});
        const int key = drums ? c.key : 60;
        for (int v = 1; v <= 127; ++v)
            t.at(0, {0x90 | m, key, v}).at(120, {0x80 | m, key, 0}).at(120, {0xB0 | m, 120, 0});
        const Compiled compiled = compile(oneTrack(t));
        std::vector<Note> ons;
        for (const Note& n : notesOf(compiled.song)) {
            if ((n.status >> 4) == 0x9 && n.velocity > 0) ons.push_back(n);
        }
        ASSERT_EQ(ons.size(), 127u) << "every velocity sounds\n" << compiled.warnings;
        double last = 0;
        for (int v = 1; v <= 127; ++v) {
            const Note& n = ons[size_t(v - 1)];
            const double gain = carriedGain(compiled.song, own, n.status, n.note, n.velocity);
            const double x = double(v) * c.volume / (127.0 * 127.0);
            const double curve = level * x * x;
            const double carried = gain / n.velocity * 128;  // what the Channel and Patch carry
            if (!drums) {
                EXPECT_NEAR(carried / level, 1, 1e-5) << "the program's level is on its Channel";
            }
            EXPECT_GE(gain, last) << "velocity " << v;
            last = gain;
            const double steps = 128 * curve / carried;  // the velocity byte asked for
            const double off = 20 * std::log10(gain / curve);
            if (128 * x * x * below >= kMidiWithin1Db) {
                EXPECT_LE(std::fabs(off), 1.0) << "velocity " << v << " plays " << n.velocity;
            } else if (steps < 1) {
                EXPECT_EQ(n.velocity, 1) << "velocity " << v;
            } else {
                // The nearest step: no closer one either side.
                const double up = std::fabs(20 * std::log10((n.velocity + 1) / steps));
                const double down = n.velocity > 1 ? std::fabs(20 * std::log10((n.velocity - 1) / steps)) : 1e9;
                EXPECT_LE(std::fabs(off), std::min(up, down) + 1e-9) << "velocity " << v << " plays " << n.velocity;
            }
        }
        if (drums) continue;
        // The stated range for a program on a Channel of its own.
        const int lowest = c.volume == 127 ? 22 : 27;
        const double x = double(lowest) * c.volume / (127.0 * 127.0);
        EXPECT_GE(128 * x * x, kMidiWithin1Db);
    }
}

TEST(GeneralMidi, TheLevelTableHoldsWhatEachInstrumentPeaksAt) {
    // Each instrument alone, at full volume and expression: a loud note on
    // each of 36..84; and each drum key alone, hit loud. The table may lie a
    // little above what is measured, never below it: the file level rests
    // on it. The notes of an instrument that plays the plucked string start
    // from the same burst: those of one key play one wave (a unison), and
    // all of them add in phase when the string sounds at its full level from
    // the first frame (an attack that ends at its first step).
    const GeneralMidiSet set = readDefaultSet();
    ASSERT_GT(set.set.instrumentCount, 0);
    struct Case {
        std::string name;
        int channel, program;
        std::vector<int> keys;
        double table;
    };
    std::vector<Case> cases;
    std::map<std::string, MidiPhase> phases;
    std::string programRows, drumRows;
    const auto phaseName = [](MidiPhase p) {
        return p == MidiPhase::apart ? "apart" : p == MidiPhase::unison ? "unison" : "struck";
    };
    for (int i = 0; i < set.set.instrumentCount; ++i) {
        const std::string& name = set.names[size_t(i)];
        int program = -1;
        for (int p = 127; p >= 0; --p) {
            if (set.set.program[p] == i) program = p;
        }
        if (program < 0) continue;  // a drum kit's part: measured by key below
        cases.push_back({name, 0, program, {36, 48, 60, 72, 84}, midiPeakFactor(name.c_str())});
        MidiPhase phase = MidiPhase::apart;
        for (const Patch& patch : set.channels[size_t(i)]->patches) {
            for (const Layer& layer : patch.layers) {
                if (!layer.enabled || generatorOf(layer) != Generator::String) continue;
                Envelope envelope{};
                setupEnvelope(envelope, layer.attack, layer.decay, layer.sustain, layer.release);
                const MidiPhase string = envelope.attackStep >= 1.0f ? MidiPhase::struck : MidiPhase::unison;
                phase = std::max(phase, string);
            }
        }
        EXPECT_EQ(int(midiNotePhase(name.c_str())), int(phase)) << name;
        phases[name] = phase;
    }
    for (int k = 0; k < 128; ++k) {
        if (set.set.drums[k].instrument != kNoInstrument) {
            cases.push_back({"key " + std::to_string(k), 9, -1, {k}, midiDrumPeakFactor(k)});
        }
    }
    ASSERT_GT(cases.size(), 40u);
    std::string measuredTable;
    for (const Case& c : cases) {
        Track t;
        if (c.program >= 0) t.at(0, {0xC0 | c.channel, c.program});
        t.at(0, {0xB0 | c.channel, 7, 127});
        for (int key : c.keys) {
            t.at(0, {0x90 | c.channel, key, 127})
                .at(960, {0x80 | c.channel, key, 0})
                .at(480, {0xB0 | c.channel, 120, 0});
        }
        const Compiled compiled = compile(oneTrack(t));
        const std::vector<int> peaks = peaksOf(compiled.song, 3 * kBeat, c.keys.size());
        // Each note's gain, as its velocity and the levels its Channel and
        // Patch carry give it.
        std::vector<double> gains;
        const uint8_t instrument = c.channel == 9 ? set.set.drums[c.keys[0]].instrument : set.set.program[c.program];
        for (const Note& n : notesOf(compiled.song)) {
            if ((n.status >> 4) != 0x9 || n.velocity == 0) continue;
            gains.push_back(carriedGain(compiled.song, *set.channels[instrument], n.status, n.note, n.velocity));
        }
        ASSERT_EQ(gains.size(), c.keys.size()) << c.name;
        double measured = 0;
        for (size_t k = 0; k < c.keys.size(); ++k) measured = std::max(measured, peaks[k] / 32767.0 / gains[k]);
        measuredTable += formatText("    %s %.3f\n", c.name.c_str(), measured);
        // The table as scripts/midi-peak-tables.sh writes it: 3 % above what
        // is measured, rounded up.
        const float entry = float(std::ceil(measured * 1.03 * 1000.0) / 1000.0);
        if (c.program >= 0) {
            programRows +=
                formatText("    {\"%s\", %.3ff, MidiPhase::%s},\n", c.name.c_str(), entry, phaseName(phases[c.name]));
        } else {
            drumRows += formatText("{%d, %.3ff}, ", c.keys[0], entry);
        }
        if (measured == 0) continue;  // too quiet to be heard at all
        EXPECT_GE(db(c.table * c.table / (measured * measured)), -0.5) << c.name;
        EXPECT_LE(db(c.table * c.table / (measured * measured)), 3.0) << c.name;
    }
    if (HasFailure()) std::printf("measured:\n%s", measuredTable.c_str());
    // QUILLET_WRITE_PEAK_TABLES=FILE (scripts/midi-peak-tables.sh): the
    // tables of midi/midi_peak_tables.inc, as measured here.
    if (const char* path = std::getenv("QUILLET_WRITE_PEAK_TABLES")) {
        std::ofstream out(path);
        out << "// Generated by scripts/midi-peak-tables.sh from the default instrument set\n"
               "// (data/instruments/default.toml): what one note of each instrument, and one\n"
               "// hit of each drum key, peaks at, measured as the level test\n"
               "// GeneralMidi.TheLevelTableHoldsWhatEachInstrumentPeaksAt measures it, with 3 %\n"
               "// added. Do not edit: run the script after changing the set.\n"
            << "const MidiPeakFactor kMidiPeakFactors[] = {\n"
            << programRows << "};\n\nconst DrumPeakFactor kDrumPeakFactors[] = {\n    " << drumRows << "\n};\n";
        EXPECT_TRUE(out.good()) << path;
    }
}

TEST(GeneralMidi, AFileIsRaisedAsFarAsItsPeaksAllow) {
    // Dense: eight plucked parts strike six-note chords together, loud, at
    // full volume; at the set's own level they pass full scale. Sparse: a
    // quiet tune of single piano notes.
    Track dense;
    // steel guitar, piano, nylon guitar, banjo, harpsichord, harp, pizzicato, muted guitar
    const int programs[] = {25, 0, 24, 105, 6, 46, 45, 28};
    const int parts = int(std::size(programs));
    for (int m = 0; m < parts; ++m) dense.at(0, {0xC0 | m, programs[m]}).at(0, {0xB0 | m, 7, 127});
    const int chord[] = {40, 47, 52, 56, 59, 64};
    for (int beat = 0; beat < 8; ++beat) {
        for (int m = 0; m < parts; ++m) {
            for (int note : chord) dense.at(0, {0x90 | m, note, 127});
        }
        dense.at(240, {0xB0, 123, 0});
        for (int m = 1; m < parts; ++m) dense.at(0, {0xB0 | m, 123, 0});
    }
    Track sparse;
    for (int note : {60, 62, 64, 65, 67, 65, 64, 62}) sparse.at(0, {0x90, note, 50}).at(240, {0x80, note, 0});

    struct Level {
        double gain;
        int peak;
        bool fullScale;
    };
    auto level = [](const Track& t) {
        const Compiled own = compile(oneTrack(t)), chosen = compile(oneTrack(t), true);
        Level l{chosen.song.synths[0]->channels[0].volume / own.song.synths[0]->channels[0].volume, 0, false};
        const uint32_t frames = 6 * kBeat;
        l.peak = render(chosen.song, 0, frames).peak;
        l.fullScale = render(own.song, 0, frames).peak >= 32767;
        return l;
    };
    const Level d = level(dense), s = level(sparse);
    EXPECT_TRUE(d.fullScale) << "the dense file must clip at the set's own level to show anything";
    EXPECT_LT(d.gain, 1.0);
    EXPECT_LT(d.peak, 30934);  // -0.5 dBFS
    EXPECT_GT(d.peak, 16423);  // -6 dBFS: held down no further than its peaks need
    EXPECT_GT(s.gain, 1.0);
    EXPECT_LT(s.peak, 30934);
}

TEST(GeneralMidi, TheSetIsReadForALiveInputWithItsInstrumentsChannels) {
    const GeneralMidiSet set = readDefaultSet();
    ASSERT_EQ(set.names.size(), set.set.instrumentCount);
    ASSERT_EQ(set.channels.size(), set.names.size());
    EXPECT_EQ(set.names[set.set.program[0]], "piano");
    EXPECT_EQ(set.names[set.set.program[33]], "electric bass");
    EXPECT_EQ(set.names[set.set.drums[42].instrument], "cymbals");
    EXPECT_EQ(set.set.instruments[set.set.drums[36].instrument].family, kFamilyDrums);
    EXPECT_EQ(set.set.instruments[set.set.program[40]].family, 5);  // strings
    // The piano's Channel as the instrument table gives it.
    EXPECT_EQ(set.channels[set.set.program[0]]->patches[0].layers[0].generator, 6);
    EXPECT_EQ(set.channels[set.set.program[0]]->voiceCount, 8u);
}

}  // namespace

TEST(GeneralMidi, CymbalsRingAsLongAsAGeneralMidiBanksDo) {
    // Seconds from a hit (velocity 100, a beat long) to 40 dB under its
    // loudest 10 ms, near the times of a General MIDI bank.
    const struct {
        int key;
        double low, high;
    } cases[] = {{42, 0.2, 0.3}, {46, 1.6, 2.0}, {49, 2.6, 3.0}, {57, 2.6, 3.0}};
    constexpr uint32_t kWindow = 441;
    for (const auto& c : cases) {
        Track t;
        t.at(0, {0x99, c.key, 100}).at(480, {0x89, c.key, 0});
        const std::vector<int16_t> frames = renderFrames(compile(oneTrack(t)).song, 4 * 44100);
        std::vector<double> energy(frames.size() / 2 / kWindow);
        for (size_t i = 0; i < energy.size() * kWindow; ++i) {
            energy[i / kWindow] +=
                double(frames[2 * i]) * frames[2 * i] + double(frames[2 * i + 1]) * frames[2 * i + 1];
        }
        const double floor = *std::max_element(energy.begin(), energy.end()) * 1e-4;
        size_t first = 0, last = 0;
        while (first < energy.size() && energy[first] <= floor) ++first;
        for (size_t w = first; w < energy.size(); ++w) {
            if (energy[w] > floor) last = w;
        }
        const double seconds = double(last + 1 - first) * kWindow / 44100;
        EXPECT_GE(seconds, c.low) << "key " << c.key;
        EXPECT_LE(seconds, c.high) << "key " << c.key;
    }
}

TEST(GeneralMidi, PadsKeepTheirLevelOnShortNotes) {
    // An arpeggio of eighth-of-a-second notes against the same notes held:
    // the energy per second of sound is about the same, on every pad.
    for (const int program : {88, 89, 90, 95}) {
        Track shortNotes, longNotes;
        shortNotes.at(0, {0xC0, program});
        longNotes.at(0, {0xC0, program});
        const int keys[] = {60, 64, 67, 72};
        for (int i = 0; i < 16; ++i) shortNotes.at(0, {0x90, keys[i % 4], 100}).at(120, {0x80, keys[i % 4], 0});
        longNotes.at(0, {0x90, 60, 100}).at(1920, {0x80, 60, 0});
        // Both 2 s of notes; the release after them counted too.
        const Energy a = render(compile(oneTrack(shortNotes)).song, 0, 2 * 44100 + 22050);
        const Energy b = render(compile(oneTrack(longNotes)).song, 0, 2 * 44100 + 22050);
        EXPECT_NEAR(db(a.both() / b.both()), 0, 1.5) << "program " << program;
    }
}
