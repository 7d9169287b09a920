// The plugin without a song: the General MIDI set, played through the same
// translation as songc's MIDI import, so that the host plays what the
// compiled song plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "midi_song.h"
#include "plugin_support.h"
#include "tools/midi_file.h"

namespace {

using host::HostOptions;
using host::Lv2Host;
using support::TempFolder;

const std::string kSet = std::string(QUILLET_LV2_BUNDLE) + "/instruments/default.toml";

// A tick is a frame: 22050 ticks to a quarter note of half a second.
constexpr int kDivision = 22050;
constexpr uint32_t kPieceFrames = 3 * 44100;

// A MIDI piece from messages at absolute frames (ticks), in one track.
struct Piece {
    std::multimap<uint32_t, std::vector<int>> messages;
    Piece& at(uint32_t frame, std::initializer_list<int> bytes) {
        messages.emplace(frame, std::vector<int>(bytes));
        return *this;
    }
    std::vector<uint8_t> file() const {
        midi::Track track;
        uint32_t last = 0;
        for (const auto& [frame, bytes] : messages) {
            putVarint(track.body, frame - last);
            for (int b : bytes) track.body.push_back(uint8_t(b));
            last = frame;
        }
        return midi::midiFile(0, kDivision, {track});
    }
};

Piece& note(Piece& p, int channel, int key, int velocity, uint32_t on, uint32_t off) {
    return p.at(on, {0x90 | channel, key, velocity}).at(off, {0x80 | channel, key, 0});
}

// Sixteen pairs or fewer, each part at one position set before its first
// note: where the translation of a file (planned) and of a live input agree.
// Piano, bass with the pedal and a volume change on a held note, strings
// (a chorus) first heard a second in, drums with hits that end by themselves
// and a choked hi-hat, a lead that changes program, pitch bends and channel
// pressure that are dropped.
std::vector<uint8_t> generalMidiPiece() {
    Piece p;
    p.at(0, {0xB0, 10, 40}).at(0, {0xB0, 7, 110}).at(0, {0xC0, 0});
    note(p, 0, 60, 100, 0, 30000);
    note(p, 0, 64, 80, 11025, 40000);
    note(p, 0, 67, 90, 30001, 90000);
    p.at(0, {0xC1, 33});
    note(p, 1, 36, 110, 5000, 20000);
    p.at(25000, {0xB1, 64, 127});
    note(p, 1, 38, 100, 26000, 27000);
    note(p, 1, 40, 100, 30000, 60000);
    p.at(35000, {0xB1, 7, 60}).at(45000, {0xB1, 11, 90});
    p.at(50000, {0xB1, 64, 0});
    p.at(0, {0xC2, 48}).at(0, {0xB2, 10, 90});
    note(p, 2, 55, 90, 44100 + 123, 110000);
    note(p, 2, 59, 90, 50000, 110000);
    note(p, 9, 36, 120, 0, 100);
    note(p, 9, 38, 100, 22050, 22150);
    note(p, 9, 46, 90, 33075, 60000);
    note(p, 9, 42, 90, 44100, 44200);
    note(p, 9, 36, 120, 66150, 66250);
    p.at(0, {0xC3, 80});
    note(p, 3, 72, 100, 10000, 20000);
    p.at(15000, {0xE3, 0, 80}).at(16000, {0xD3, 40});
    p.at(21000, {0xC3, 73});
    note(p, 3, 74, 100, 22000, 80000);
    p.at(0, {0xC4, 24});
    note(p, 4, 52, 70, 70000, 120000);
    return p.file();
}

// More than sixteen (MIDI channel, instrument) pairs: program changes on
// every channel, so that late pairs share the Channel of the nearest
// instrument.
std::vector<uint8_t> crowdedPiece() {
    Piece p;
    uint32_t t = 0;
    for (int round = 0; round < 3; ++round) {
        for (int c = 0; c < 16; ++c) {
            if (c == 9) continue;
            p.at(t, {0xC0 | c, (c * 8 + round * 3) % 128});
            note(p, c, 48 + c, 90, t + 10, t + 3000);
            t += 1500;
        }
    }
    note(p, 9, 38, 100, t, t + 100);
    return p.file();
}

const struct {
    const char* name;
    std::vector<uint32_t> (*make)(uint32_t total);
} kSchedules[] = {
    {"1", [](uint32_t t) { return support::evenSchedule(t, 1); }},
    {"256", [](uint32_t t) { return support::evenSchedule(t, 256); }},
    {"441", [](uint32_t t) { return support::evenSchedule(t, 441); }},
    {"1000", [](uint32_t t) { return support::evenSchedule(t, 1000); }},
    {"4096", [](uint32_t t) { return support::evenSchedule(t, 4096); }},
    {"varying", [](uint32_t t) { return support::varyingSchedule(t, 7); }},
};

// Sets the song and lets the worker load it.
void loadInto(Lv2Host& plugin, const std::string& path) { plugin.loadSong(path); }

bool logged(const Lv2Host& plugin, const std::string& text) {
    return std::any_of(plugin.logLines.begin(), plugin.logLines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// What `songc --instruments default piece.mid` compiles, rendered, equals
// the plugin with no song played the same MIDI at its frames, bit for bit,
// for every run schedule.
TEST(PluginGeneralMidi, PlaysWhatSongcCompilesFromTheSameMidi) {
    TempFolder folder("general-midi");
    const std::vector<uint8_t> piece = generalMidiPiece();
    const std::string midiPath = folder.file("piece.mid", piece);
    std::vector<uint8_t> compiled;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(support::compileWithMidi(kSet, midiPath, compiled, error, &warnings)) << error;
    const std::vector<Event> events = support::midiEvents(piece);
    ASSERT_FALSE(events.empty());
    for (const auto& schedule : kSchedules) {
        SCOPED_TRACE(std::string("runs of ") + schedule.name);
        const std::vector<uint32_t> runs = schedule.make(kPieceFrames);
        const support::Render expected = support::renderSchedule(compiled, runs);
        ASSERT_TRUE(support::hasSound(expected.samples));
        Lv2Host plugin;
        ASSERT_TRUE(plugin.instantiated());
        plugin.run(0);
        EXPECT_EQ(plugin.lastNotified(plugin.songUri()), "");
        EXPECT_FALSE(logged(plugin, "cannot load"));
        EXPECT_EQ(support::firstDifference(support::play(plugin, events, runs), expected.samples), -1);
    }
    // The dropped kinds reach the log and the notification output, as songc
    // warns about them.
    Lv2Host plugin;
    support::play(plugin, events, support::evenSchedule(kPieceFrames, 512));
    plugin.run(0);
    plugin.waitForWorker();
    plugin.run(0);
    const std::string notified = plugin.lastNotified(plugin.warningUri());
    for (const char* kind : {"pitch bend", "channel pressure"}) {
        EXPECT_TRUE(logged(plugin, kind)) << kind;
        EXPECT_NE(notified.find(kind), std::string::npos) << notified;
        EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [&](const std::string& w) {
            return w.find(kind) != std::string::npos;
        })) << kind;
    }
}

// Messages of one frame in whatever order the host sends them: a legato line
// whose next note-on comes before the last note's note-off, controllers
// before the notes of their frame, notes that end on the frame they start
// (songc moves their note-offs to the next tick: here a tick is a frame,
// some of them at a block's last frame). The compiled song's order is kept.
std::vector<uint8_t> sameFramePiece() {
    Piece p;
    p.at(0, {0xC0, 33}).at(0, {0xC1, 0}).at(0, {0xC2, 80});
    uint32_t t = 1000;
    for (int k = 0; k < 24; ++k, t += 3000) {
        p.at(t, {0x90, 40 + k % 12, 100});
        if (k > 0) p.at(t, {0x80, 40 + (k - 1) % 12, 0});  // after the next note-on
        p.at(t, {0xB1, 7, 60 + k});
        p.at(t, {0x91, 60 + k % 7, 90});
        p.at(t + 2000, {0x81, 60 + k % 7, 0});
    }
    p.at(t, {0x80, 40 + 23 % 12, 0});
    for (uint32_t at : {255u, 511u, 4000u, 10239u, 20000u}) {
        p.at(at, {0x92, 72, 100}).at(at, {0x82, 72, 0});  // zero length
        p.at(at, {0x99, 42, 90}).at(at, {0x89, 42, 0});
    }
    return p.file();
}

TEST(PluginGeneralMidi, KeepsTheCompiledOrderOfOneFramesMessages) {
    TempFolder folder("same-frame");
    const std::vector<uint8_t> piece = sameFramePiece();
    std::vector<uint8_t> compiled;
    std::string error;
    ASSERT_TRUE(support::compileWithMidi(kSet, folder.file("piece.mid", piece), compiled, error)) << error;
    const std::vector<Event> events = support::midiEvents(piece);
    for (const auto& schedule : kSchedules) {
        SCOPED_TRACE(std::string("runs of ") + schedule.name);
        const std::vector<uint32_t> runs = schedule.make(80000);
        const support::Render expected = support::renderSchedule(compiled, runs);
        ASSERT_TRUE(support::hasSound(expected.samples));
        Lv2Host plugin;
        EXPECT_EQ(support::firstDifference(support::play(plugin, events, runs), expected.samples), -1);
    }
}

// Past the first wrap of the chorus sweep (every five seconds, when every
// sweep draws from the shared random generator): the live path's sweep clock
// draws nothing, so a snare's noise after it is the compiled song's. Strings
// with a chorus are chosen at the start, so that their draws are the
// compiled song's too.
TEST(PluginGeneralMidi, KeepsTheSharedRandomSequencePastTheFirstSweep) {
    TempFolder folder("sweep");
    Piece p;
    p.at(0, {0xC0, 0}).at(0, {0xC1, 48});
    note(p, 0, 60, 90, 0, 40000);
    note(p, 1, 55, 80, 10, 300000);
    for (uint32_t at : {230000u, 260000u, 290000u}) note(p, 9, 38, 110, at, at + 200);
    const std::vector<uint8_t> piece = p.file();
    std::vector<uint8_t> compiled;
    std::string error;
    ASSERT_TRUE(support::compileWithMidi(kSet, folder.file("piece.mid", piece), compiled, error)) << error;
    for (const auto& schedule : {kSchedules[2], kSchedules[5]}) {
        SCOPED_TRACE(std::string("runs of ") + schedule.name);
        const std::vector<uint32_t> runs = schedule.make(320000);
        const support::Render expected = support::renderSchedule(compiled, runs);
        Lv2Host plugin;
        EXPECT_EQ(support::firstDifference(support::play(plugin, support::midiEvents(piece), runs), expected.samples),
                  -1);
    }
}

// With more pairs than Channels the live translation shares the Channel of
// the nearest instrument, first come, first served, and says which.
TEST(PluginGeneralMidi, SharesChannelsOnceSixteenAreTaken) {
    const std::vector<Event> events = support::midiEvents(crowdedPiece());
    Lv2Host plugin;
    const std::vector<int16_t> played = support::play(plugin, events, support::evenSchedule(3 * 44100, 1024));
    EXPECT_TRUE(support::hasSound(played));
    plugin.run(0);
    plugin.waitForWorker();
    plugin.run(0);
    EXPECT_TRUE(logged(plugin, "pairs than the song's 16 Channels; these share: MIDI channel"));
    EXPECT_NE(plugin.lastNotified(plugin.warningUri()).find("these share"), std::string::npos);
}

// Any MIDI, however odd, keeps the translation running: every channel
// message kind with any data, messages cut short or too long, system
// messages, at any frame of runs of any length; the output stays finite and
// within [-1, 1], and notes still sound afterwards.
TEST(PluginGeneralMidi, KeepsRunningWhateverTheInput) {
    Lv2Host plugin;
    ASSERT_TRUE(plugin.instantiated());
    uint32_t s = 12345;
    auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    };
    for (int r = 0; r < 1500; ++r) {
        const uint32_t frames = next() % 2049;
        const uint32_t count = next() % 24;
        std::vector<uint32_t> at(count);
        for (uint32_t& f : at) f = frames == 0 ? 0 : next() % frames;
        std::sort(at.begin(), at.end());
        for (uint32_t f : at) {
            std::vector<uint8_t> bytes(1 + next() % 4);
            bytes[0] = uint8_t(0x80 | next());
            for (size_t k = 1; k < bytes.size(); ++k) bytes[k] = uint8_t(next() % 5 == 0 ? next() : next() & 0x7F);
            plugin.midi(f, bytes);
        }
        plugin.run(frames);
        for (uint32_t i = 0; i < frames; ++i) {
            ASSERT_TRUE(plugin.left()[i] >= -1.0f && plugin.left()[i] <= 1.0f) << plugin.left()[i];
            ASSERT_TRUE(plugin.right()[i] >= -1.0f && plugin.right()[i] <= 1.0f) << plugin.right()[i];
        }
    }
    std::vector<Event> notes;
    for (uint8_t c = 0; c < 16; ++c) {
        notes.push_back({0, uint8_t(0xB0 | c), 120, 0});  // all sound off
        notes.push_back({0, uint8_t(0xB0 | c), 121, 0});  // controllers reset
        notes.push_back({0, uint8_t(0xB0 | c), 7, 100});
        notes.push_back({1000, uint8_t(0x90 | c), 60, 110});
    }
    EXPECT_TRUE(support::hasSound(support::play(plugin, notes, support::evenSchedule(44100, 512))));
}

// Clearing the song (a state without one, or the parameter set to an empty
// path) goes back to the General MIDI set.
TEST(PluginGeneralMidi, ClearingTheSongPlaysTheSet) {
    TempFolder folder("general-midi-state");
    const std::vector<uint8_t> piece = generalMidiPiece();
    std::vector<uint8_t> compiled;
    std::string error;
    ASSERT_TRUE(support::compileWithMidi(kSet, folder.file("piece.mid", piece), compiled, error)) << error;
    const std::vector<uint32_t> runs = support::evenSchedule(kPieceFrames, 700);
    const support::Render expected = support::renderSchedule(compiled, runs);

    Lv2Host plugin;
    loadInto(plugin, folder.file("fixture.bin", richsong::build()));
    ASSERT_NE(plugin.lastNotified(plugin.songUri()), "");
    LilvState* empty = lilv_state_new_from_string(plugin.world(), plugin.map(),
                                                  "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                                  "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                                  "<urn:quillet:test:empty> a pset:Preset ;\n"
                                                  "  lv2:appliesTo <" QUILLET_LV2_URI "> .\n");
    ASSERT_NE(empty, nullptr);
    plugin.restoreState(empty);
    lilv_state_free(empty);
    plugin.run(0);
    EXPECT_EQ(plugin.lastNotified(plugin.songUri()), "");
    EXPECT_EQ(support::firstDifference(support::play(plugin, support::midiEvents(piece), runs), expected.samples), -1);

    // The song parameter cleared while running: the set again, from its start.
    loadInto(plugin, folder.file("fixture.bin", richsong::build()));
    ASSERT_NE(plugin.lastNotified(plugin.songUri()), "");
    loadInto(plugin, "");
    EXPECT_EQ(plugin.lastNotified(plugin.songUri()), "");
    EXPECT_EQ(support::firstDifference(support::play(plugin, support::midiEvents(piece), runs), expected.samples), -1);
}

// The set travels in the bundle: a bundle copied elsewhere plays it; a
// bundle without it says so and plays the built-in song's instruments.
TEST(PluginGeneralMidi, FindsTheSetInAMovedBundle) {
    TempFolder folder("moved-bundle");
    namespace fs = std::filesystem;
    const fs::path moved = fs::path(folder.path()) / "elsewhere" / "quillet.lv2";
    fs::create_directories(moved.parent_path());
    fs::copy(QUILLET_LV2_BUNDLE, moved, fs::copy_options::recursive);
    const std::vector<uint8_t> piece = generalMidiPiece();
    std::vector<uint8_t> compiled;
    std::string error;
    ASSERT_TRUE(support::compileWithMidi(kSet, folder.file("piece.mid", piece), compiled, error)) << error;
    const std::vector<uint32_t> runs = support::evenSchedule(kPieceFrames, 4096);
    const support::Render expected = support::renderSchedule(compiled, runs);
    {
        HostOptions options;
        options.bundle = moved.string();
        Lv2Host plugin(options);
        ASSERT_TRUE(plugin.instantiated());
        EXPECT_FALSE(logged(plugin, "General MIDI"));
        EXPECT_EQ(support::firstDifference(support::play(plugin, support::midiEvents(piece), runs), expected.samples),
                  -1);
    }
    fs::remove_all(moved / "instruments");
    {
        HostOptions options;
        options.bundle = moved.string();
        Lv2Host plugin(options);
        ASSERT_TRUE(plugin.instantiated());
        EXPECT_TRUE(logged(plugin, "cannot load the General MIDI set"));
        const std::vector<int16_t> played = support::play(plugin, support::midiEvents(piece), runs);
        EXPECT_TRUE(support::hasSound(played));
        EXPECT_NE(support::firstDifference(played, expected.samples), -1);
    }
}

// The MIDI plays through a song file as songc compiles the same MIDI file
// for it: the song file's own instrument set with its [midi] rules.
TEST(PluginSongFileMidi, PlaysASongFilesGeneralMidiRulesAsSongcCompilesThem) {
    TempFolder folder("song-file-gm");
    const std::string text = R"(
[song]
title = "two instruments and a kit"

[midi]
rules = "general-midi"
[midi.programs]
0 = "keys"
33 = { instrument = "bass", level = -3 }
80 = "keys"
[midi.drums]
36 = { instrument = "kit", note = 36, length = 0.2 }
38 = { instrument = "kit", note = 50, length = 0.1, level = -2 }

[[instrument]]
name = "keys"
voiceCount = 6
volume = 0.3
  [instrument.chorus]
  enabled = true
  mix = 0.4
  [[instrument.patch]]
    [[instrument.patch.layer]]
    generator = "string"
    attack = 1.0
    decay = 0.05
    sustain = 0.3
    release = 0.2
    volume = 0.7

[[instrument]]
name = "bass"
voiceCount = 2
volume = 0.3
  [[instrument.patch]]
    [[instrument.patch.layer]]
    generator = "saw"
    attack = 1.0
    decay = 0.1
    sustain = 0.4
    release = 0.3
    volume = 0.5
    transpose = 12

[[instrument]]
name = "kit"
voiceCount = 4
volume = 0.4
  [[instrument.patch]]
    [[instrument.patch.layer]]
    generator = "string"
    attack = 1.0
    decay = 0.3
    sustain = 0.0
    release = 0.05
    volume = 0.8
)";
    const std::string songFile = folder.file("set.toml", std::vector<uint8_t>(text.begin(), text.end()));
    const std::vector<uint8_t> piece = generalMidiPiece();
    std::vector<uint8_t> compiled;
    std::string error;
    ASSERT_TRUE(support::compileWithMidi(songFile, folder.file("piece.mid", piece), compiled, error)) << error;
    const std::vector<Event> events = support::midiEvents(piece);
    for (const auto& schedule : kSchedules) {
        SCOPED_TRACE(std::string("runs of ") + schedule.name);
        const std::vector<uint32_t> runs = schedule.make(kPieceFrames);
        const support::Render expected = support::renderSchedule(compiled, runs);
        ASSERT_TRUE(support::hasSound(expected.samples));
        Lv2Host plugin;
        loadInto(plugin, songFile);
        ASSERT_EQ(plugin.lastNotified(plugin.songUri()), songFile) << plugin.lastNotified(plugin.errorUri());
        EXPECT_EQ(support::firstDifference(support::play(plugin, events, runs), expected.samples), -1);
    }
}

// Channels for the mapped song files: a lead, a bass and drums.
const char* const kMappedChannels = R"(
[[channel]]
name = "lead"
index = 0
voiceCount = 4
  [channel.chorus]
  enabled = true
  [[channel.patch]]
    [[channel.patch.layer]]
    generator = "saw"
    attack = 1.0
    decay = 0.05
    sustain = 0.5
    release = 0.2
    volume = 0.4

[[channel]]
name = "bass"
index = 2
voiceCount = 2
  [[channel.patch]]
    [[channel.patch.layer]]
    generator = "string"
    attack = 1.0
    decay = 0.1
    sustain = 0.2
    release = 0.3
    volume = 0.6

[[channel]]
name = "drums"
index = 9
voiceCount = 4
  [[channel.patch]]
    [[channel.patch.layer]]
    generator = "string"
    attack = 1.0
    decay = 0.3
    sustain = 0.0
    release = 0.05
    volume = 0.8
)";

// A piece for a mapping: notes on mapped, unmapped and dropped MIDI
// channels, drum keys renumbered and dropped, controllers mapped, dropped and
// repeating their values, pitch bends, a program change.
std::vector<uint8_t> mappedPiece() {
    Piece p;
    note(p, 0, 40, 100, 0, 30000);
    note(p, 0, 43, 90, 33000, 60000);
    p.at(10000, {0xB0, 74, 30}).at(12000, {0xB0, 74, 30}).at(14000, {0xB0, 74, 90});
    p.at(15000, {0xB0, 7, 20}).at(16000, {0xB0, 1, 100}).at(16500, {0xB0, 1, 100}).at(17000, {0xB0, 11, 50});
    p.at(18000, {0xE0, 0, 90}).at(20000, {0xE0, 0, 40}).at(21000, {0xC0, 5});
    note(p, 1, 67, 100, 5000, 40000);
    note(p, 1, 71, 100, 44100, 80000);
    p.at(25000, {0xE1, 0, 20}).at(30000, {0xB1, 2, 64}).at(31000, {0xB1, 2, 64}).at(50000, {0xB1, 2, 10});
    note(p, 2, 60, 100, 1000, 50000);  // dropped channel
    note(p, 3, 48, 100, 2000, 70000);  // unmapped: plays on Channel 3
    note(p, 9, 36, 120, 0, 2000);
    note(p, 9, 38, 120, 22050, 24000);  // dropped key
    note(p, 9, 42, 90, 33075, 35000);
    note(p, 9, 36, 120, 66150, 68000);
    return p.file();
}

// A song file with a [midi] mapping plays the host's MIDI as songc compiles
// the same MIDI file for it.
TEST(PluginSongFileMidi, PlaysASongFilesMidiMappingAsSongcCompilesIt) {
    TempFolder folder("song-file-mapped");
    const struct {
        const char* name;
        const char* midi;
    } cases[] = {
        {"bends kept", R"(
[midi]
channels = { 1 = "bass", 2 = "lead", 3 = "drop", 10 = "drums" }
controllers = { 74 = 2, 7 = "drop", 1 = 3 }
[midi.notes.10]
36 = 40
38 = "drop"
)"},
        {"bends dropped", R"(
[midi]
rules = "as-written"
channels = { 1 = 0, 2 = 2 }
controllers = { 11 = 1 }
bends = false
)"},
    };
    const std::vector<uint8_t> piece = mappedPiece();
    const std::string midiPath = folder.file("piece.mid", piece);
    const std::vector<Event> events = support::midiEvents(piece);
    std::vector<std::vector<int16_t>> outputs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = std::string("[song]\ntitle = \"mapped\"\n") + c.midi + kMappedChannels;
        const std::string songFile =
            folder.file(std::string(c.name) + ".toml", std::vector<uint8_t>(text.begin(), text.end()));
        std::vector<uint8_t> compiled;
        std::string error;
        ASSERT_TRUE(support::compileWithMidi(songFile, midiPath, compiled, error)) << error;
        for (const auto& schedule : {kSchedules[2], kSchedules[5]}) {
            SCOPED_TRACE(std::string("runs of ") + schedule.name);
            const std::vector<uint32_t> runs = schedule.make(kPieceFrames);
            const support::Render expected = support::renderSchedule(compiled, runs);
            ASSERT_TRUE(support::hasSound(expected.samples));
            Lv2Host plugin;
            loadInto(plugin, songFile);
            ASSERT_EQ(plugin.lastNotified(plugin.songUri()), songFile) << plugin.lastNotified(plugin.errorUri());
            EXPECT_EQ(support::firstDifference(support::play(plugin, events, runs), expected.samples), -1);
            outputs.push_back(expected.samples);
        }
    }
    // The two mappings sound different: the mapping is what was played.
    EXPECT_NE(support::firstDifference(outputs.front(), outputs.back()), -1);
}

}  // namespace
