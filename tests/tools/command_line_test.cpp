// songc and songdump as a person runs them: exit statuses, messages on
// stderr, output files written whole or not at all, a MIDI file through the
// default instrument set, and songdump's text compiled back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/song_end.h"
#include "base/memory.h"
#include "song/load.h"
#include "synth/synth.h"
#include "tests/tools/midi_file.h"
#include "tests/tools/song_compare.h"
#include "tests/tools/tool_folder.h"
#include "toolkit/did_you_mean.h"

namespace {

// Runs songc, songdump and samplegen as separate programs inside a folder of test files and checks
// exit status, both output streams and the files left behind. A test writes its inputs, runs a
// tool and often feeds the result to the next one, so the order of runs within a test matters: a
// container made by songc is loaded in-process, summarized by songdump, dumped to text and
// compiled again. Checks that count files rely on the folder starting empty. Status 1 stands for
// bad input and 2 for bad usage throughout. The suggestion of near names is also tested directly,
// without a process.
class Tools : public ToolFolder {};

// Loads a container in this process, independently of the tools' own verdict. The header lives
// only inside this call, so callers get just the result and the loader's message, which is
// assigned on success as well.
bool loads(const std::vector<uint8_t>& container, std::string& error) {
    AllocationScope scope;
    SongHeader header{};
    LoadError loadError{};
    const bool ok = loadSong(header, container.data(), container.size(), &loadError);
    error = loadError.message;
    return ok;
}

// The part refers to the channel by the name "lead", so the two have to change together.
const char* const kShortSong = R"(# a short song
[[channel]]
name = "lead"
voiceCount = 4
  [[channel.patch]]
    [[channel.patch.layer]]
    generator = "saw"
    transpose = 12
    release = 0.05
[score]
text = '''
tempo 132
part lead
  c4/8 e4 g4 c5/4 r/4 [c4 e4 g4]/2
end
'''
)";

// Goes from help to usage errors to unreadable inputs. The check for an empty folder holds because
// nothing before it in this test writes a file.
TEST_F(Tools, HelpAndBadUsage) {
    // The help goes to stdout: every option, the exit statuses, where the
    // formats are described (in the installed documentation, never a path of
    // the source tree) and examples at the end.
    struct Help {
        const char* tool;
        // Substrings that must appear somewhere in the help text, for --help and -h alike.
        std::vector<std::string> mentions;
    };
    const Help helps[] = {
        {SONGC_PATH,
         {"Usage: songc [OPTIONS] INPUT", "-o,--output FILE", "--instruments SET", "--cpp FILE", "--c FILE",
          "--symbol NAME=builtinSong", "--allow-outside", "--drop-bends", "-W,--warnings-as-errors", "-q,--quiet",
          "-v,--verbose", "Exit status: 0 written, 1 bad input (nothing written), 2 bad usage.",
          "songc.md, installed with", "The named instrument sets: default (", "Examples:\n  songc song.toml "}},
        {SONGDUMP_PATH,
         {"Usage: songdump [OPTIONS] SONG", "--summary", "--check", "-o,--output FILE", "-q,--quiet", "-v,--verbose",
          "exit status 1 when the song is rejected", "Exit status: 0 done, 1 bad input, 2 bad usage.",
          "songc.md, installed with", "Examples:\n  songdump song.bin "}},
        {SAMPLEGEN_PATH,
         {"Usage: samplegen [OPTIONS] [NAME...]", "-o,--output DIR", "-l,--list", "-q,--quiet", "-v,--verbose",
          "Exit status: 0 written", "Examples:\n  samplegen "}},
    };
    for (const Help& h : helps) {
        for (const char* flag : {"--help", "-h"}) {
            const Run help = run(h.tool, flag);
            EXPECT_EQ(help.status, 0) << h.tool << " " << flag;
            EXPECT_EQ(help.err, "") << h.tool << " " << flag;
            for (const std::string& mention : h.mentions) {
                EXPECT_NE(help.out.find(mention), std::string::npos) << h.tool << " " << flag << ": " << mention;
            }
            for (const char* tree : {"docs/", "tools/", "data/", QUILLET_SOURCE_DIR}) {
                EXPECT_EQ(help.out.find(tree), std::string::npos) << h.tool << " " << flag << ": " << tree;
            }
            // Two or three examples, and they end the help.
            const size_t examples = help.out.rfind("Examples:\n");
            // Has to end the test here: with the heading missing, the position would be npos, and
            // the substr in the messages below would throw.
            ASSERT_NE(examples, std::string::npos) << h.tool;
            size_t lines = 0;
            // Counts line breaks followed by two spaces, from the heading to the end of the text.
            // In "Examples:\n  a\n  b\n" the breaks after the heading and after a count, the last
            // one doesn't, which gives 2. The ++at steps past the break just found; without it the
            // search would find the same one forever.
            for (size_t at = examples; (at = help.out.find("\n  ", at)) != std::string::npos; ++at) ++lines;
            EXPECT_GE(lines, 2u) << h.tool << help.out.substr(examples);
            EXPECT_LE(lines, 3u) << h.tool << help.out.substr(examples);
        }
    }

    // A usage error: status 2, nothing on stdout, "<tool>: <problem>" and a
    // pointer to --help on stderr, nothing written. An unknown argument is
    // named before the required input it leaves missing.
    struct Usage {
        const char* tool;
        const char* args;
        // Looked for anywhere in stderr. An entry that ends in a line break also proves that
        // nothing follows the problem, such as a suggestion: "--frobnicate" is near no option,
        // while "--outptu" is near "--output".
        const char* problem;
    };
    const Usage usages[] = {
        {"songc", "", "INPUT is required"},
        {"songc", "--frobnicate", "unknown option '--frobnicate'"},
        {"songc", "--frobnicate x", "unknown option '--frobnicate'\n"},
        {"songc", "a.toml --outptu a.bin", "unknown option '--outptu' (did you mean '--output'?)"},
        {"songc", "a.toml --instrument=default",
         "unknown option '--instrument=default' (did you mean "
         "'--instruments'?)"},
        {"songdump", "--sumary x.bin", "unknown option '--sumary' (did you mean '--summary'?)"},
        {"songc", "a.toml b.toml", "unexpected argument 'b.toml'"},
        {"songc", "a.toml -o", "-o"},
        {"songc", "a.toml --instruments", "--instruments"},
        {"songc", "a.toml --symbol ''", "--symbol: '' is not a C++ name"},
        {"songc", "a.toml --cpp a.cpp --symbol my-song", "--symbol: 'my-song' is not a C++ name"},
        {"songc", "a.toml --cpp a.cpp --symbol 2song", "--symbol: '2song' is not a C++ name"},
        {"songdump", "", "SONG is required"},
        {"songdump", "--frobnicate x", "unknown option '--frobnicate'"},
        {"songdump", "a.bin b.bin", "unexpected argument 'b.bin'"},
        {"songdump", "--summary --check x.bin", "--summary excludes --check"},
        {"songdump", "x.bin -o", "--output expects a FILE\n"},
        // CLI11's own texts become the tools' own.
        {"songc", "a.toml --symbol", "--symbol expects a NAME\n"},
        {"songc", "a.toml -o", "--output expects a FILE\n"},
        {"songc", "--instruments defualt a.score",
         "--instruments: 'defualt' is neither a file nor a set there is (default) (did you mean 'default'?)"},
        {"songc", "--instruments nothing a.score",
         "--instruments: 'nothing' is neither a file nor a set there is "
         "(default)\n"},
        {"samplegen", "kik", "NAME: 'kik' is none of the sounds (kick, snare, hat, reed) (did you mean 'kick'?)"},
        {"samplegen", "--lis", "unknown option '--lis' (did you mean '--list'?)"},
        {"samplegen", "kick snare -o -", "-o - writes one sound: name it"},
    };
    for (const Usage& u : usages) {
        const std::string tool = u.tool;
        // A name other than songc and songdump runs samplegen, so a further tool needs its own
        // branch here.
        const Run r = run(tool == "songc" ? SONGC_PATH : tool == "songdump" ? SONGDUMP_PATH : SAMPLEGEN_PATH, u.args);
        EXPECT_EQ(r.status, 2) << tool << " " << u.args;
        EXPECT_EQ(r.out, "") << tool << " " << u.args;
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix.
        EXPECT_EQ(r.err.rfind(tool + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(u.problem), std::string::npos) << tool << " " << u.args << ": " << r.err;
        const std::string hint = "\n(" + tool + " --help for usage)\n";
        // The size test comes first because the subtraction would wrap around on a shorter text
        // and compare would throw. Asking for more than the hint's length also demands some text
        // ahead of it.
        EXPECT_TRUE(r.err.size() > hint.size() && r.err.compare(r.err.size() - hint.size(), hint.size(), hint) == 0)
            << r.err;
    }
    EXPECT_TRUE(files().empty()) << "a usage error wrote a file";

    // An input that can't be read is bad input, not bad usage: the command line itself is fine, so
    // the status is 1. The reason after the colon is the system's own wording for a missing file.
    const Run noContainer = songdump("none.bin");
    EXPECT_EQ(noContainer.status, 1);
    EXPECT_NE(noContainer.err.find("none.bin: cannot read: No such file or directory"), std::string::npos)
        << noContainer.err;
    const Run missing = songc("nothing.toml -o out.bin");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("nothing.toml: cannot read: No such file or directory"), std::string::npos)
        << missing.err;
}

TEST_F(Tools, ABadSongFileWritesNothingAndSaysWhereAndWhy) {
    write("song.toml",
          "[[channel]]\nname = \"bass\"\n  [[channel.patch]]\n  [[channel.patch]]\n    [[channel.patch.layer]]\n"
          "    [[channel.patch.layer]]\n    [[channel.patch.layer]]\n    generator = \"sawtooth\"\n");
    // An existing output with known content shows whether a failed compile truncates or replaces
    // it.
    write("out.bin", std::string("old"));
    const Run r = songc("song.toml -o out.bin --cpp out.cpp");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("song.toml:8:17: layer 2 of patch 1 of channel 'bass': generator 'sawtooth' is not one of "
                         "triangle, square, saw, random, pulse, sampler, string, ramp\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
    EXPECT_EQ(read("out.bin"), "old");
    EXPECT_FALSE(exists("out.cpp"));
    // The two are song.toml and the old out.bin.
    EXPECT_EQ(files().size(), 2u) << "a temporary file was left behind";
}

// A note makes two events, its on and its off: 9000 repeats of 4 notes are 36000 notes and 72000
// events, past the 65535 limit.
TEST_F(Tools, TooManyEventsAreAnErrorBeforeAnythingIsWritten) {
    write("long.toml", "[score]\ntext = '''\npart 0\n  repeat 9000\n    c4/64 d4 e4 f4\n  end\nend\n'''\n");
    const Run r = songc("long.toml -o long.bin");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("long.toml: the score has 72000 events, but a Synth holds at most 65535"), std::string::npos)
        << r.err;
    EXPECT_FALSE(exists("long.bin"));
}

// Compiles one song to three outputs in a single run and takes the container as the measure: the
// sizes stated in both sources and the bytes listed in the C header must agree with it.
TEST_F(Tools, AShortSongCompilesToAContainerAndCppSource) {
    write("short.toml", kShortSong);
    const Run r = songc("short.toml -o short.bin --cpp short.cpp --c short.h --symbol mySong");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> container = bytes("short.bin");
    std::string error;
    EXPECT_TRUE(loads(container, error)) << error;
    const std::string source = read("short.cpp");
    EXPECT_NE(source.find("alignas(8) extern const uint8_t mySong[] = {\n0x"), std::string::npos);
    EXPECT_NE(source.find("extern const uint32_t mySongSize = " + std::to_string(container.size()) + ";"),
              std::string::npos);
    // The C header holds the same bytes (a C program compiles it in the
    // library's install test).
    const std::string header = read("short.h");
    const size_t open = header.find("const unsigned char mySong[" + std::to_string(container.size()) + "] = {\n");
    ASSERT_NE(open, std::string::npos) << header;
    std::vector<uint8_t> listed;
    // Reads the array back as numbers. Each byte is written as four characters, such as 0x1f, so
    // the search resumes at + 4, and it stops at the closing brace so that hex numbers further
    // down aren't taken for data.
    for (size_t at = header.find("0x", open); at != std::string::npos && at < header.find("};", open);
         at = header.find("0x", at + 4)) {
        listed.push_back(uint8_t(std::stoul(header.substr(at, 4), nullptr, 16)));
    }
    EXPECT_EQ(listed, container);
    EXPECT_NE(header.find("const size_t mySongSize = " + std::to_string(container.size()) + ";"), std::string::npos);
    // Without -o the container is named after the song file.
    EXPECT_EQ(songc("-q short.toml").status, 0);
    EXPECT_EQ(bytes("short.bin"), container);
}

// Follows one MIDI file through songc, the loader and each mode of songdump. Every later step
// works on the song.bin written first, which is why the early steps use ASSERT.
TEST_F(Tools, AnyMidiFilePlaysThroughTheDefaultInstruments) {
    midi::Track tempo;
    tempo.tempo(0, 500000).tempo(960, 600000);
    midi::Track piano;
    // The first number of each call is the time since the previous event in ticks. Entries without
    // a status byte, such as {64, 90}, reuse the one before them, so the reader's handling of
    // running status is tested too. The bend and controller 74 are there to be dropped and
    // reported.
    piano.at(0, {0xC0, 5})
        .at(0, {0x90, 60, 90})
        .at(240, {64, 90})
        .at(0, {0xE0, 0x00, 0x50})
        .at(720, {0x80, 60, 0})
        .at(0, {64, 0})
        .at(0, {0xB0, 74, 100})
        .at(0, {0xB0, 64, 127});
    midi::Track drums;
    // Sixteen hits 240 ticks apart: 40 ticks of sound and a gap of 200, except that the first
    // starts at once. Even hits use key 36 and odd ones 38, which gives the two keys named in the
    // report.
    for (int k = 0; k < 16; ++k)
        drums.at(k == 0 ? 0 : 200, {0x99, k % 2 ? 38 : 36, 110}).at(40, {0x89, k % 2 ? 38 : 36, 0});
    write("score.mid", midi::midiFile(1, 480, {tempo, piano, drums}));

    const Run r = songc("--instruments default score.mid -o song.bin");
    ASSERT_EQ(r.status, 0) << r.err;
    // The program change chose the instrument; what cannot be played is
    // named with its count.
    EXPECT_NE(r.err.find("channel  0 'electric piano': MIDI channel 1, program 5, 2 notes"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("channel  1 'drums': MIDI channel 10, keys 36 38, 16 notes"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("score.mid: warning: dropped 1 pitch bends"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("score.mid: warning: dropped 1 changes of controller 74 (brightness)"), std::string::npos)
        << r.err;
    std::string error;
    ASSERT_TRUE(loads(bytes("song.bin"), error)) << error;

    // -W: the warnings fail the compile.
    const Run strict = songc("-W --instruments default score.mid -o strict.bin");
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.err.find("with --warnings-as-errors; nothing written"), std::string::npos) << strict.err;
    EXPECT_FALSE(exists("strict.bin"));

    const Run check = songdump("--check song.bin");
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.err.find("song.bin: loads"), std::string::npos) << check.err;

    const Run summary = songdump("--summary song.bin");
    ASSERT_EQ(summary.status, 0) << summary.err;
    // Zero controller changes and bends confirm that the dropped events did not reach the song.
    EXPECT_NE(summary.out.find("channel  0: 8 voices, patch 0 triangle+triangle; effects: chorus; 2 notes, "
                               "0 controller changes, 0 bends"),
              std::string::npos)
        << summary.out;
    EXPECT_NE(summary.out.find("channel  1: 8 voices"), std::string::npos) << summary.out;
    EXPECT_NE(summary.out.find("16 notes"), std::string::npos) << summary.out;
    EXPECT_EQ(summary.out.find("channel  2:"), std::string::npos) << summary.out;  // unused: disabled
    // songdump is given song.bin alone, so the channel names, programs and key lists have to
    // travel inside the container.
    EXPECT_NE(summary.out.find("from MIDI:\n  channel  0 'electric piano': MIDI channel 1, program 5, 2 notes\n"
                               "  channel  1 'drums': MIDI channel 10, keys 36 38, 16 notes\n"),
              std::string::npos)
        << summary.out;

    // songdump's text compiles back into the same song.
    const Run dump = songdump("song.bin -o dump.toml");
    ASSERT_EQ(dump.status, 0) << dump.err;
    const Run again = songc("-q dump.toml -o again.bin");
    ASSERT_EQ(again.status, 0) << again.err;
    // Compares the two songs as loaded, and an empty text means that no difference was found.
    EXPECT_EQ(compareLoadedSongs(bytes("song.bin"), bytes("again.bin")), "");
}

// What the player would play from a container: the time of its first
// Synth's last Event that sounds (-1 for none).
int64_t lastPlayedFrame(const std::vector<uint8_t>& container) {
    AllocationScope scope;
    SongHeader header{};
    LoadError loadError{};
    // -2 keeps a container that failed to load, or has no Synth, apart from one that is merely
    // silent at -1. The caller accepts neither, as it asks for at least 0.
    if (!loadSong(header, container.data(), container.size(), &loadError) || header.synthCount == 0) return -2;
    return lastEventTime(header.synthArray[0].eventQueue);
}

TEST_F(Tools, AMidiFileTooLongForASongIsCutAndABrokenOneSaysWhere) {
    // A note, then one 98,000 s later (past 2^32 frames): the song keeps
    // the first and says so, by either route.
    midi::Track far;
    // At 480 ticks and 500000 microseconds per quarter, 94080000 ticks are 196000 quarters or
    // 98000 s. With half a second for each of the two notes the file ends at 98001 s, the 27:13:21
    // in the warning. The last event ends its note by a velocity of 0 under the running note-on
    // status.
    far.tempo(0, 500000).at(0, {0x90, 60, 100}).at(480, {0x80, 60, 0}).at(94080000, {0x90, 62, 100}).at(480, {62, 0});
    write("far.mid", midi::midiFile(0, 480, {far}));
    write("far.toml", "[score]\nfile = \"far.mid\"\n\n[[channel]]\nname = \"a\"\n");
    midi::Track broken;
    // The event announces 127 bytes and brings one. The file header takes 14 bytes, the track
    // header 8 and the first note 4, so the broken event starts at offset 26, which is the
    // position in the message.
    broken.at(0, {0x90, 60, 100}).at(0, {0xFF, 0x01, 0x7F, 'a'});  // a text event longer than its track
    write("broken.mid", midi::midiFile(0, 480, {broken}));
    const struct {
        const char* args;
        // Must repeat the name after -o in `args`, because the checks look at this file.
        const char* output;
        int status;
        const char* message;
    } cases[] = {
        {"--instruments default far.mid -o far.bin", "far.bin", 0,
         "far.mid: warning: the file runs to 27:13:21.000, past 13:31:30.000"},
        {"far.toml -o far-direct.bin", "far-direct.bin", 0,
         "far.mid: warning: the file runs to 27:13:21.000, past 13:31:30.000"},
        {"--instruments default broken.mid -o broken.bin", "broken.bin", 1,
         "broken.mid: track 1, byte 26: the track ends inside an event"},
    };
    for (const auto& c : cases) {
        const Run r = songc(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        // A failed compile leaves no container, so there is nothing to load and measure.
        if (c.status != 0) {
            EXPECT_FALSE(exists(c.output)) << c.args;
            continue;
        }
        // The first note only: it ends half a second in.
        const int64_t last = lastPlayedFrame(bytes(c.output));
        EXPECT_GE(last, 0) << c.args;
        // The first note lasts 480 ticks, half a second or 22050 frames. The limit of one second
        // leaves room for rounding, yet a second note moved forward to the end of the permitted
        // time would still exceed it.
        EXPECT_LE(last, 44100) << c.args;
    }
}

// First lets songc pick the level, then gives one. The chosen level must show in the compile
// report and again in songdump's summary, which reads it from the container.
TEST_F(Tools, SongcChoosesAMidiFilesLevelUnlessOneIsGiven) {
    midi::Track t;
    t.tempo(0, 500000).at(0, {0x90, 60, 80}).at(480, {0x80, 60, 0});
    write("tune.mid", midi::midiFile(0, 480, {t}));
    const Run chosen = songc("--instruments default tune.mid -o chosen.bin");
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_NE(chosen.err.find("level +"), std::string::npos) << chosen.err;  // a lone note leaves room
    EXPECT_NE(chosen.err.find(" dB (chosen; estimated peak "), std::string::npos) << chosen.err;
    const Run summary = songdump("--summary chosen.bin");
    ASSERT_EQ(summary.status, 0) << summary.err;
    EXPECT_NE(summary.out.find("from MIDI:\n"), std::string::npos) << summary.out;
    EXPECT_NE(summary.out.find("\n  level +"), std::string::npos) << summary.out;

    struct Given {
        const char* option;
        int status;
        const char* shown;
    };
    // "off" counts as a given level of 0 dB. "-6" must be taken as the option's value although it
    // starts with a dash. The last three are usage errors: a word, a number out of range and a
    // number with a unit attached, and for these the message has to name the option.
    for (const Given& g : {Given{"off", 0, "level +0.0 dB (given;"}, Given{"-6", 0, "level -6.0 dB (given;"},
                           Given{"+2.5", 0, "level +2.5 dB (given;"}, Given{"loud", 2, "--midi-level"},
                           Given{"61", 2, "--midi-level"}, Given{"3dB", 2, "--midi-level"}}) {
        const Run r = songc(std::string("--midi-level ") + g.option + " --instruments default tune.mid -o given.bin");
        EXPECT_EQ(r.status, g.status) << g.option << ": " << r.err;
        EXPECT_NE(r.err.find(g.shown), std::string::npos) << g.option << ": " << r.err;
    }
}

// Separates two outcomes of --check: a file that the loader refuses gives status 1, while a song
// that loads with doubtful values gives warnings and status 0.
TEST_F(Tools, CheckRejectsWhatTheLoaderRejectsAndWarnsAboutTheRest) {
    write("garbage.bin", std::string(900, '\x7f'));
    const Run rejected = songdump("--check garbage.bin");
    EXPECT_EQ(rejected.status, 1);
    EXPECT_NE(rejected.err.find("garbage.bin: rejected"), std::string::npos) << rejected.err;
    EXPECT_EQ(songdump("garbage.bin").status, 1);

    write("odd.toml", R"([song]
ranges = "warn"
[[channel]]
  [channel.filter]
  enabled = true
  cutoff = 1.5
  [[channel.patch]]
    [[channel.patch.layer]]
    generator = "random"
[score]
text = '''
part 0
  c9/4
end
'''
)");
    // The setting ranges = "warn" is what lets the cutoff of 1.5 into the container; the checks
    // below need that value to be there.
    ASSERT_EQ(songc("-q odd.toml -o odd.bin").status, 0);
    const Run warned = songdump("--check odd.bin");
    EXPECT_EQ(warned.status, 0) << warned.err;
    EXPECT_NE(warned.err.find("odd.bin: warning: channel 0 filter: cutoff 1.5 is not above 0 and at most 1"),
              std::string::npos)
        << warned.err;
    // This warning comes from the score and the layer together: c9 is a high note, and the random
    // generator runs at ten times its rate.
    EXPECT_NE(warned.err.find("drives an oscillator to"), std::string::npos) << warned.err;
    EXPECT_NE(warned.err.find("the random generator multiplies its rates by ten"), std::string::npos) << warned.err;
}

}  // namespace

namespace {

// Covers a missing, an extra, a swapped and a wrong letter as well as wrong case. An exact name
// gets no suggestion, since it is no slip, and neither does an empty or a very long word. Short
// names are held to a tighter measure: "gn" still finds "gm", but "g" finds nothing.
TEST(CommandLine, TheNearestNameIsOfferedOnlyForASlip) {
    const std::vector<std::string> names = {"attack", "decay", "release", "volume", "voiceCount", "default", "gm"};
    struct Case {
        const char* given;
        const char* nearest;  // empty: none is near enough
    };
    const Case cases[] = {
        {"atack", "attack"},
        {"attakc", "attack"},
        {"ATTACK", "attack"},
        {"attack", ""},
        {"Volume", "volume"},
        {"volumen", "volume"},
        {"voicecount", "voiceCount"},
        {"voiceCont", "voiceCount"},
        {"defualt", "default"},
        {"gn", "gm"},
        {"g", ""},
        {"x", ""},
        {"deacy", "decay"},
        {"relase", "release"},
        {"whatever", ""},
        {"", ""},
        {"atackatackatackatackatackatackatackatackatackatackatackatackatack", ""},
    };
    for (const Case& c : cases) {
        // Names are matched exactly, so a name written in the wrong case is
        // a slip too.
        const std::string got = nearestName(c.given, names);
        EXPECT_EQ(got, c.nearest) << c.given;
    }
    // The text starts with a space and is empty when no name is near, so it can be appended to a
    // message as it is.
    EXPECT_EQ(didYouMean("atack", names), " (did you mean 'attack'?)");
    EXPECT_EQ(didYouMean("zzz", names), "");
}

}  // namespace

namespace {

class Tools2 : public ToolFolder {};

// -q keeps stderr to errors, -v adds what was read and written; by default
// warnings and the report are there.
TEST_F(Tools2, QuietAndVerboseSayLessAndMore) {
    // The second layer sets a generator without being enabled, which draws the warning that the
    // songc cases look for. The single note accounts for the "2 events" in the report, its on and
    // its off.
    write("warned.toml",
          "[[channel]]\n[[channel.patch]]\n[[channel.patch.layer]]\n[[channel.patch.layer]]\ngenerator = \"saw\"\n"
          "[score]\ntext = '''\npart 0\n  c4\nend\n'''\n");
    write("odd.toml", "[song]\nranges = \"warn\"\n[[channel]]\n[channel.filter]\ncutoff = 1.5\n");
    // The songdump cases below read this container, so the test can't go on without it.
    ASSERT_EQ(songc("-q odd.toml -o odd.bin").status, 0);
    struct Case {
        const char* tool;
        const char* args;
        std::vector<std::string> present, absent;  // on stderr
    };
    const std::string notEnabled = "warning: layer 1 of patch 0 of channel 0: parameters are set but the layer is not";
    // With -q the warnings disappear, unless -W turns them into the reason for failing, in which
    // case they are printed after all. For --check, -q shrinks them to a count in the closing
    // line. When -q and -v are both given, as in the last case, quiet wins.
    const Case cases[] = {
        {SONGC_PATH, "warned.toml", {notEnabled, "score: 2 events", "wrote warned.bin"}, {"channel  0:"}},
        {SONGC_PATH, "-q warned.toml", {}, {notEnabled, "score:", "wrote"}},
        {SONGC_PATH, "-v warned.toml", {notEnabled, "wrote warned.bin", "  channel  0: 1 voice, patch 0 pulse"}, {}},
        {SONGC_PATH, "-q -W warned.toml", {notEnabled, "1 warning with --warnings-as-errors"}, {"wrote"}},
        {SONGDUMP_PATH, "--check odd.bin", {"odd.bin: warning: channel 0 filter: cutoff 1.5", "odd.bin: loads"}, {}},
        {SONGDUMP_PATH, "-q --check odd.bin", {"odd.bin: loads (1 warning)"}, {"warning: channel 0"}},
        {SONGDUMP_PATH,
         "-v odd.bin -o odd2.toml",
         {"odd.bin: ", " bytes, 1 synth, 0 samples", "wrote odd2.toml ("},
         {}},
        {SONGDUMP_PATH, "odd.bin -o odd3.toml", {}, {"wrote", "bytes"}},
        {SAMPLEGEN_PATH, "-v kick", {"kick.wav (1024 frames at 11025 Hz)"}, {}},
        {SAMPLEGEN_PATH, "-q -v hat", {}, {"wrote"}},
    };
    for (const Case& c : cases) {
        const Run r = run(c.tool, c.args);
        // The expected status is read off the arguments: only the case with -W fails, so another
        // failing case would need a field of its own.
        EXPECT_EQ(r.status, std::string(c.args).find("-W") != std::string::npos ? 1 : 0) << c.args << r.err;
        for (const std::string& text : c.present) EXPECT_NE(r.err.find(text), std::string::npos) << c.args << r.err;
        for (const std::string& text : c.absent) EXPECT_EQ(r.err.find(text), std::string::npos) << c.args << r.err;
    }
}

}  // namespace
