// fuzz_seeds [--target NAME] DIR: writes a fuzzer's seed corpus into DIR.
//   loader     containers made by the writer: an empty song, one Synth with
//              every default, and random valid songs (plain and with odd
//              values) with Samples of both codings, small scores and bytes
//              in unread streams;
//   song_file  song files: random songs written back as text, small files
//              for each part of the format, and song files with a score of
//              their own after a zero byte (text scores and a MIDI file);
//   midi       Standard MIDI Files, formats 0 and 1, for the General MIDI
//              translation;
//   plugin     plugin sessions (see fuzz/fuzz_plugin.cpp): songs, MIDI and
//              patch messages.
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "songlib/random_song.h"
#include "songlib/song_dump.h"
#include "toolkit/command_line.h"
#include "toolkit/output_file.h"
#include "writer/writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Prints the failure with its full path, so callers up to main() only pass the false on.
bool writeBytes(const std::string& folder, const std::string& name, const Bytes& bytes) {
    const std::string path = folder + "/" + name;
    std::string error;
    if (!writeFileAtomically(path, bytes.data(), bytes.size(), error)) {
        std::fprintf(stderr, "fuzz_seeds: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

// Copies the text by its length, not up to a terminator, so the zero byte that songFileSeeds()
// puts between instruments and score reaches the file.
bool writeText(const std::string& folder, const std::string& name, const std::string& text) {
    return writeBytes(folder, name, Bytes(text.begin(), text.end()));
}

// A song the writer refuses leaves no file behind; its message has the bare name, because the path
// is only built in writeBytes().
bool writeSeed(const std::string& folder, const std::string& name, const SongModel& song) {
    Bytes container;
    std::string error;
    if (!writeSongContainer(song, container, error)) {
        std::fprintf(stderr, "fuzz_seeds: %s: %s\n", name.c_str(), error.c_str());
        return false;
    }
    return writeBytes(folder, name, container);
}

// Everything about the song hangs on the seed number, so random-5.bin from loaderSeeds() and
// random-5.toml from songFileSeeds() come from the same call.
SongModel randomSong(uint32_t seed) {
    RandomSongOptions options;
    // Even seeds are the wild ones: seeds 1 to 48 give 24 plain and 24 wild songs.
    options.wild = seed % 2 == 0;
    options.maxEvents = 60;
    return makeRandomSong(seed, options);
}

// Stops at the first seed that fails and keeps the files already written. The two fixed songs are
// written even when count is 0.
bool loaderSeeds(const std::string& folder, uint32_t count) {
    SongModel empty;
    if (!writeSeed(folder, "empty.bin", empty)) return false;
    SongModel defaults;
    defaults.synths.push_back(newSynth());
    defaults.scores.emplace_back();
    defaults.channels.emplace_back();
    if (!writeSeed(folder, "defaults.bin", defaults)) return false;
    for (uint32_t seed = 1; seed <= count; ++seed) {
        if (!writeSeed(folder, "random-" + std::to_string(seed) + ".bin", randomSong(seed))) return false;
    }
    return true;
}

// A small Standard MIDI File: tracks of (delta, bytes) written as given.
struct Track {
    // Holds only the events given to at(); midiFile() adds the end of the track, so a Track never
    // carries its own.
    Bytes body;
    // The delta counts ticks since the track's previous event and is stored as a variable-length
    // number: 240 becomes 0x81 0x70. The bytes are not checked, which lets a seed leave out a
    // status byte; returning the Track allows chained calls.
    Track& at(uint32_t delta, std::initializer_list<int> bytes) {
        putVarint(body, delta);
        for (int b : bytes) body.push_back(uint8_t(b));
        return *this;
    }
};

// The header gives the track count one byte here, so at most 255 tracks fit. The division is
// stored high byte first: 480 becomes 0x01 0xE0.
Bytes midiFile(int format, int division, const std::vector<Track>& tracks) {
    Bytes out = {'M',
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
                 uint8_t(tracks.size()),
                 uint8_t(division >> 8),
                 uint8_t(division & 0xFF)};
    for (const Track& t : tracks) {
        Bytes body = t.body;
        // End of track, at delta 0. It goes in before the size is taken because the chunk length
        // must include these four bytes; an empty Track thus has length 4.
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        const size_t n = body.size();
        out.insert(out.end(), {'M', 'T', 'r', 'k', uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

// The order matters: songFileSeeds() takes the second entry as its MIDI score.
std::vector<std::pair<std::string, Bytes>> midiSeeds() {
    std::vector<std::pair<std::string, Bytes>> seeds;
    Track melody;
    // The tempo bytes 07 A1 20 are 500000 microseconds a quarter note, or 120 beats a minute. The
    // last three events carry no status byte and reuse the 0x90 of the note before them.
    melody.at(0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20})
        .at(0, {0xC0, 0})
        .at(0, {0x90, 60, 100})
        .at(240, {0x80, 60, 64})
        .at(0, {0x90, 64, 90})
        .at(240, {64, 0})  // running status, velocity 0
        .at(0, {67, 80})
        .at(480, {67, 0});
    seeds.emplace_back("format0.mid", midiFile(0, 480, {melody}));

    Track tempo;
    // Tempo lives in a track of its own, so a reader has to merge tracks by time. It starts at
    // 600000 microseconds a quarter note (100 beats a minute) and goes to 250000 (240) at tick
    // 960, two quarter notes in.
    tempo.at(0, {0xFF, 0x58, 0x04, 4, 2, 24, 8})
        .at(0, {0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0})
        .at(960, {0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90});
    Track piano;
    // The pedal (controller 64) goes up at tick 720, just before the two note-offs of the same
    // tick, so the order within a tick counts. The bend 0x00 0x50 has its low seven bits first:
    // 0x50 * 128 - 8192 = +2048.
    piano.at(0, {0xB0, 0, 0})
        .at(0, {0xB0, 32, 0})
        .at(0, {0xC0, 4})
        .at(0, {0xB0, 7, 100})
        .at(0, {0xB0, 10, 20})
        .at(0, {0xB0, 64, 127})
        .at(0, {0x90, 48, 70})
        .at(0, {0x90, 55, 70})
        .at(480, {0xE0, 0x00, 0x50})
        .at(240, {0xB0, 64, 0})
        .at(0, {0x80, 48, 0})
        .at(0, {0x80, 55, 0});
    Track drums;
    // Status bytes 0x99 and 0x89 address MIDI channel 10, the General MIDI drum channel, where the
    // key picks the drum. Notes 38 and 42 start on the same tick.
    drums.at(0, {0x99, 36, 110})
        .at(120, {0x89, 36, 0})
        .at(0, {0x99, 38, 100})
        .at(0, {0x99, 42, 90})
        .at(120, {0x89, 38, 0})
        .at(0, {0x89, 42, 0})
        .at(0, {0x99, 49, 127})
        .at(480, {0x89, 49, 0});
    Track strings;
    // Controllers 101 and 100 at zero select the pitch bend range, and controller 6 sets it to 12
    // semitones. The bend 0x7F 0x7F is then the highest there is, 16383 - 8192 = 8191. Channel and
    // key pressure come in between.
    strings.at(0, {0xC1, 48})
        .at(0, {0xB1, 101, 0})
        .at(0, {0xB1, 100, 0})
        .at(0, {0xB1, 6, 12})
        .at(0, {0x91, 72, 60})
        .at(10, {0xD1, 50})
        .at(10, {0xA1, 72, 40})
        .at(200, {0xE1, 0x7F, 0x7F})
        .at(500, {0x81, 72, 0});
    seeds.emplace_back("format1.mid", midiFile(1, 480, {tempo, piano, drums, strings}));

    Track sysex;
    // SysEx and meta events carry a length that a reader must skip by exactly: the F0 event counts
    // five bytes including its closing F7. The second F7 event stands between note 60 and the bare
    // bytes of note 62, which depend on status 0x92 being remembered.
    sysex.at(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7})
        .at(0, {0xFF, 0x03, 0x04, 'l', 'e', 'a', 'd'})
        .at(0, {0x92, 60, 100})
        .at(0, {0xF7, 0x02, 0x01, 0x02})
        .at(100, {62, 100})  // running status across SysEx
        .at(100, {0x82, 60, 0})
        .at(0, {62, 0})
        .at(0, {0xFF, 0x7F, 0x02, 0x00, 0x01});
    seeds.emplace_back("sysex.mid", midiFile(0, 96, {sysex}));

    Track smpte;
    // The time unit is 1/1000 second (25 * 40 ticks), so the first note lasts 25 ms whatever the
    // tempo. The second note has no note-off and is still held when the track ends.
    smpte.at(0, {0xC2, 80}).at(0, {0x92, 70, 100}).at(25, {0x82, 70, 0}).at(0, {0xC2, 120}).at(0, {0x92, 50, 60});
    seeds.emplace_back("smpte.mid", midiFile(0, 0xE728, {smpte}));  // -25 frames a second, 40 ticks a frame

    Track programs;
    // Fifteen programs from 0 to 126, one after another, each with a 60-tick note on a key between
    // 40 and 79.
    for (int p = 0; p < 128; p += 9) {
        // p / 9 runs from 0 to 14, one channel for each program; 9, the drum channel, is replaced
        // by 0, so program 81 plays on channel 0.
        const int channel = p / 9 % 16 == 9 ? 0 : p / 9 % 16;
        programs.at(0, {0xC0 | channel, p})
            .at(0, {0x90 | channel, 40 + p % 40, 100})
            .at(60, {0x80 | channel, 40 + p % 40, 0});
    }
    // Bank 127 before program 0 tests a bank other than the default; the line after sends reset
    // controllers, all notes off and all sound off.
    programs.at(0, {0xB0, 0, 127}).at(0, {0xC0, 0}).at(0, {0x90, 60, 100}).at(60, {0x80, 60, 0});
    programs.at(0, {0xB0, 121, 0}).at(0, {0xB0, 123, 0}).at(0, {0xB0, 120, 0});
    seeds.emplace_back("programs.mid", midiFile(0, 120, {programs}));

    Track held;
    // The same key is struck twice but released once, after the largest delta four bytes can hold,
    // 268435455 ticks. With one tick a quarter note and the default tempo that is about 134
    // million seconds, which strains time arithmetic.
    held.at(0, {0x90, 60, 100}).at(0, {0x90, 60, 100}).at(0x0FFFFFFF, {0x80, 60, 0});
    seeds.emplace_back("long-delta.mid", midiFile(0, 1, {held}));

    Track empty;
    seeds.emplace_back("empty-track.mid", midiFile(1, 480, {empty, empty}));
    return seeds;
}

// Has no score of its own, since one follows the zero byte. The channel names "lead" and "drums"
// are the ones the parts in kScores refer to, so renaming one here breaks those scores.
const char* const kInstruments = R"([[channel]]
name = "lead"
voiceCount = 4
[[channel.patch]]
[[channel.patch.layer]]
generator = "saw"
[[channel]]
name = "drums"
[channel.delay]
enabled = true
[[channel.patch]]
[[channel.patch.layer]]
generator = "random"
release = 0.9
)";

// Pairs of file name and text. The sample path in samples.toml is relative and resolves against
// the folder the fuzzer passes, not the one the seeds are written to.
const char* const kSongFiles[][2] = {
    {"minimal.toml", "[[channel]]\n[score]\ntext = '''\npart 0\n c4 d4 e4\nend\n'''\n"},
    {"no-synth.toml", "synth = []\n"},
    {"header.toml",
     "[song]\ntitle = \"t\"\nranges = \"warn\"\n[header]\nheaderField0 = 1\nheaderField8 = 0.5\n"
     "[[stream]]\nnumber = 7\nbytes = \"00ff10\"\n[[channel]]\npan = 1.5\n"},
    {"samples.toml",
     "[[sample]]\nname = \"blip\"\ncoding = \"pcm\"\nbytes = \"7f 90 a0 b0 c0 7f 40 20\"\nroot = \"a4\"\n"
     "[[sample]]\nname = \"kick\"\nfile = \"samples/kick.wav\"\ncoding = \"wavelet\"\ngain = \"auto\"\nframes = 512\n"
     "[[channel]]\n[[channel.patch]]\n[[channel.patch.layer]]\ngenerator = \"sampler\"\nsample = \"blip\"\n"
     "loopMode = \"pingpong\"\nloopStart = 1\nloopEnd = 6\n"
     "[[channel.patch.layer]]\nenabled = true\ngenerator = \"sampler\"\nsample = 2\nsampleRoot = \"c3\"\n"
     "[score]\ntext = '''\npart 0\n [c4 e4 g4]/2v80 r/4 n72/8.\nend\n'''\n"},
    {"effects.toml",
     "[[channel]]\nname = \"fx\"\noctavePatch = [0, 1, 2, 3]\n"
     "[channel.filter]\nenabled = true\ncutoff = 0.2\nresonance = 0.9\nfilterType = \"bandpass\"\n"
     "[channel.chorus]\nenabled = true\ndelayLow = 0.1\ndelayHigh = 0.9\nmix = 0.5\n"
     "[channel.delay]\nenabled = true\ndelayTime = 0.01\nfeedback = 0.9\nmix = 0.7\n"
     "[channel.distortion]\nenabled = true\nmode = \"knee\"\namount = 0.99\n"
     "[[channel.patch]]\n[[channel.patch.layer]]\ngenerator = \"string\"\nshape = 0.4\n"
     "ampLfoEnabled = true\nampLfoShape = \"square\"\nampLfoRate = 9000\n"
     "pitchLfoEnabled = true\npitchLfoDepth = 1.0\nfilterMode = \"stage1\"\noscEnabled = [true, true, true, true]\n"
     "[score]\ntext = '''\ntempo 300\npart fx\n mono on\n c2/32 c9 c-1 g9\n cc 10 0\n cc 11 127\n"
     " ramp 2 0 127 /1 every /64\n bend -8192\nend\n'''\n"},
    {"synths.toml",
     "[[synth]]\n[[synth.channel]]\n[synth.score]\ntext = \"part 0\\n c4\\nend\\n\"\n"
     "[[synth]]\n[[synth.channel]]\nvoiceCount = 8\n[synth.midi]\nbends = false\n"},
    {"mapped.toml",
     "[[channel]]\nname = \"bass\"\n[[channel]]\nname = \"drums\"\n"
     "[midi]\nchannels = { 1 = \"bass\", 10 = \"drums\", 2 = \"drop\" }\ncontrollers = { 74 = 2, 7 = \"drop\" }\n"
     "bends = true\n[midi.notes.10]\n36 = 36\n38 = 50\n"},
    {"general-midi.toml",
     "[midi]\nrules = \"general-midi\"\ndrumChannels = [10]\n"
     "[midi.programs]\n0 = \"piano\"\n1 = { instrument = \"piano\", level = -3.0 }\n"
     "[midi.drums]\n36 = { instrument = \"kit\", note = 36 }\n"
     "[[instrument]]\nname = \"piano\"\n[[instrument.patch]]\n[[instrument.patch.layer]]\ngenerator = \"triangle\"\n"
     "[[instrument]]\nname = \"kit\"\n[[instrument.patch]]\n[[instrument.patch.layer]]\ngenerator = \"random\"\n"},
};

const char* const kScores[][2] = {
    {"groove.score",
     "tempo 124\npattern beat\n  c2/8 c2 e3 c2 | c2 c2 e3 c2\nend\npattern line\n  a1/8 a1 a2 a1 g1 g1 a1 c2\nend\n"
     "part drums\n  repeat 8\n    play beat\n  end\nend\npart lead\n  play line x4\n  play line x2 -5\nend\n"
     "part lead\n  cc 2 10\n  ramp 2 10 110 *8\n  at 9\n  ramp 2 110 10 *8\nend\n"
     "part drums at 5\n  mono on\n  gate 50\n  e4/2 d4/4 c4/4 | a3/1\nend\n"},
    {"time.score",
     "meter 3/4\ntempo 90\ntempo 180 at 3:2.5\npart 0\n  v 60\n  len /8.\n  transpose -12\n  c4 d4 eb4 f#4\n"
     "  c4/2+/8 d4*2 e4/3 f4/12\n  at 2:3\n  bend 8191\n  mono off\nend\n"},
    {"raw.score",
     "frames-per-tick 441\nraw 0\n  on 0 60 100\n  cc 10 2 64\n  bend 20 0 64\n  off 100 60\nend\n"
     "raw 1\n  on 5 36 127\n  off 4294967295 36\nend\n"},
    {"bits.score", "frames-per-tick bits:0x4079000000000000\npart 1\n  c4 r c4\nend\n"},
};

bool songFileSeeds(const std::string& folder, uint32_t count) {
    for (const auto& [name, text] : kSongFiles) {
        if (!writeText(folder, name, text)) return false;
    }
    for (const auto& [name, score] : kScores) {
        std::string input = kInstruments;
        // Pushed as a character because appending "\0" as a C string would add nothing.
        input.push_back('\0');
        input += score;
        if (!writeText(folder, std::string("split-") + name, input)) return false;
    }
    std::string withMidi = kInstruments;
    withMidi.push_back('\0');
    // Entry 1 is format1.mid. It is copied because the vector returned by midiSeeds() is gone
    // after this statement, and a reference into it would dangle.
    const Bytes midi = midiSeeds()[1].second;
    withMidi.append(midi.begin(), midi.end());
    if (!writeText(folder, "split-midi", withMidi)) return false;
    for (uint32_t seed = 1; seed <= count; ++seed) {
        const std::string text = writeSongText(randomSong(seed), "fuzz_seeds");
        if (!writeText(folder, "random-" + std::to_string(seed) + ".toml", text)) return false;
    }
    return true;
}

bool midiFileSeeds(const std::string& folder) {
    for (const auto& [name, bytes] : midiSeeds()) {
        if (!writeBytes(folder, name, bytes)) return false;
    }
    return true;
}

// Sessions as fuzz/fuzz_plugin.cpp reads them.
struct Session {
    Bytes bytes;
    // The setup byte comes first in a session, before all runs.
    explicit Session(int setup) : bytes{uint8_t(setup)} {}
    // A run of kRunFrames[length] frames with `messages` messages.
    Session& run(int length, std::initializer_list<std::initializer_list<int>> messages) {
        // The length index takes the low three bits and the message count the five above, so at
        // most 31 messages fit: index 4 with three messages gives 4 + 24 = 28. Messages follow
        // without a size of their own.
        bytes.push_back(uint8_t(length | int(messages.size()) << 3));
        for (const auto& m : messages) {
            for (int b : m) bytes.push_back(uint8_t(b));
        }
        return *this;
    }
};

// Message kinds: 0 MIDI of 1 + (kind >> 3) % 3 bytes, 3 system exclusive,
// 4 a song to load, 5 patch:Get, 6 another patch:Set, 7 another atom.
constexpr int kMidi3 = 0 | 2 << 3;
// The value is 8: its low three bits are kind 0, and 1 + 1 % 3 gives two MIDI bytes.
constexpr int kMidi2 = 0 | 1 << 3;
constexpr int kMidi1 = 0;

std::vector<std::pair<std::string, Bytes>> pluginSeeds() {
    std::vector<std::pair<std::string, Bytes>> seeds;
    // Each value also names its file, so the values must differ or one session overwrites another:
    // 1 | 1 << 3 is 9, 4 | 2 << 3 is 20 and 1 | 3 << 3 is 25.
    const int setups[] = {1, 4, 7, 0, 1 | 1 << 3, 4 | 2 << 3, 1 | 3 << 3};
    for (int setup : setups) {
        Session s(setup);
        // Notes 60 and 64 start in the first run and end in the third, so voices must last across
        // runs.
        s.run(4, {{0, kMidi3, 0x90, 60, 100}, {10, kMidi3, 0x90, 64, 90}, {20, kMidi3, 0xB0, 1, 127}})
            .run(6, {{0, kMidi3, 0xE0, 0, 0x60}, {5, kMidi2, 0xC0, 5}, {9, kMidi3, 0x91, 36, 127}})
            .run(7, {{0, kMidi3, 0x80, 60, 0}, {1, kMidi3, 0x90, 64, 0}, {1, kMidi3, 0xB0, 64, 127}})
            .run(5, {{0, kMidi3, 0xB0, 123, 0}, {3, kMidi1, 0xF8}, {3, kMidi3, 0x99, 38, 100}});
        seeds.emplace_back("session-" + std::to_string(setup), s.bytes);
    }
    Session loads(1);
    // Songs are loaded before, between and after notes, within one run and across runs, so a load
    // meets notes already sounding.
    loads.run(3, {{0, 4, 1}, {0, kMidi3, 0x90, 60, 100}})
        .run(4, {{0, kMidi3, 0x90, 62, 100}, {0, 4, 2}})
        .run(7, {{0, kMidi3, 0x92, 40, 100}, {4, 4, 0}})
        .run(6, {{0, 4, 4}, {0, 4, 5}, {0, 4, 6}, {0, 4, 7}, {0, 4 | 0x80, 1}})
        .run(5, {{0, 5}, {0, 6 | 8 << 3 | 0x40, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 7 | 2 << 3 | 0x80, 1, 2}});
    seeds.emplace_back("loads", loads.bytes);
    Session odd(4);
    // Malformed MIDI: a status byte where a key belongs, and a message that starts with a data
    // byte. With the other sessions, these runs cover all eight length indices.
    odd.run(0, {{0, kMidi3, 0x90, 60, 100}, {63, kMidi3, 0x80, 60, 0}})
        .run(1, {{0, 3 | 5 << 3, 0xF0, 1, 2, 3, 4, 5, 6, 0xF7}, {0, 3, 0}})
        .run(2, {{0, kMidi3, 0x90, 0x90, 60}, {0, kMidi2, 0x40, 0x40}, {0, kMidi1, 0xFF}})
        .run(7, {{0, kMidi3, 0xB0, 121, 0}});
    seeds.emplace_back("odd", odd.bytes);
    return seeds;
}

bool pluginFileSeeds(const std::string& folder) {
    for (const auto& [name, bytes] : pluginSeeds()) {
        if (!writeBytes(folder, name, bytes)) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"fuzz_seeds: writes a fuzzer's seed corpus", "fuzz_seeds"};
    std::string folder;
    std::string target = "loader";
    uint32_t count = 48;
    app.add_option("DIR", folder, "folder to write the seeds into (must exist)")->required();
    app.add_option("--target", target, "the fuzzer: loader, song_file, midi or plugin")
        ->check(CLI::IsMember({"loader", "song_file", "midi", "plugin"}))
        ->capture_default_str();
    app.add_option("--count", count, "random songs to write")->capture_default_str();
    // Anything but kContinue is an exit status, and nothing has been written yet.
    if (const int status = parseCommandLine(app, argc, argv); status != kContinue) return status;
    // The option check admits only the four names below, so exactly one branch runs and false can
    // only mean a failed seed.
    bool written = false;
    if (target == "loader") written = loaderSeeds(folder, count);
    // A third of the count, 16 by default, since the fixed texts are written as well; a count
    // below 3 leaves only those.
    if (target == "song_file") written = songFileSeeds(folder, count / 3);
    if (target == "midi") written = midiFileSeeds(folder);
    if (target == "plugin") written = pluginFileSeeds(folder);
    return written ? kExitOk : kExitBadInput;
}
