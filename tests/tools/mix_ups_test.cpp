// The likely mix-ups, each answered in plain words: a MIDI file or a song
// file where a container is expected (render compiles a song file itself), a MIDI file where a song file is, the
// default instrument set named as the user named it, the same option names
// in every tool, and --version.
#include "tests/tools/midi_file.h"
#include "tests/tools/tool_folder.h"

namespace {

// Runs the command-line tools on small files that a user might confuse, and compares exit status,
// standard error and standard output, mostly as exact text. The fixture writes the inputs before
// each test; the tests then run the tools on them by relative name and look at the files left
// behind. Some commands feed later ones: songc makes the container that render or songdump reads,
// so those steps cannot change places. This song is the smallest common input, a square-wave
// channel with two notes.
const char* const kSongFile = R"([[channel]]
  [[channel.patch]]
    [[channel.patch.layer]]
    generator = "square"
[score]
text = '''
part 0
  c4/4 g4
end
'''
)";

class MixUps : public ToolFolder {
protected:
    void SetUp() override {
        // This override replaces the base SetUp, so it has to be called by hand, and before the
        // first write into the test's folder.
        ToolFolder::SetUp();
        midi::Track track;
        track.at(0, {0x90, 60, 100}).at(480, {0x80, 60, 0});
        write("tune.mid", midi::midiFile(0, 480, {track}));
        write("hello.toml", kSongFile);
        write("song.txt", kSongFile);                  // a song file by its text
        write("notes.toml", "la la la, not quite\n");  // a song file by its name
        // Exactly 20 characters and no line break: the expected messages name that size as shorter
        // than the stream table.
        write("garbage.bin", "not a song container");
    }
};

TEST_F(MixUps, FilesThatSongcCompilesAreNamedAndTheWayToCompileThemGiven) {
    struct Case {
        const char* tool;
        const char* args;
        int status;
        const char* err;
    };
    // Each error is compared in full. Standard input has no name to derive an output from, so the
    // command suggested for it writes song.bin, while tune.mid leads to tune.bin. The parse error
    // 1:4 points at the second "la" of notes.toml: after the key "la" and a space the parser wants
    // an equals sign.
    const Case cases[] = {
        {SONGC_PATH, "tune.mid", 1,
         "tune.mid: this is a Standard MIDI File, not a song file; pass --instruments default to compile it "
         "with "
         "the default instrument set: songc --instruments default tune.mid -o tune.bin\n"
         "songc: 1 error; nothing written\n"},
        {SONGC_PATH, "- -o tune.bin < tune.mid", 1,
         "standard input: this is a Standard MIDI File, not a song file; pass --instruments default to "
         "compile it "
         "with the default instrument set: songc --instruments default - -o song.bin\n"
         "songc: 1 error; nothing written\n"},
        {RENDER_PATH, "notes.toml -o out.wav", 1,
         "notes.toml:1:4: Error while parsing key-value pair: expected '=', saw 'l'\n"},
        {RENDER_PATH, "tune.mid -o out.wav", 1,
         "tune.mid: a MIDI file plays with an instrument set (--instruments default, say)\n"},
        {RENDER_PATH, "- -o out.wav < tune.mid", 1,
         "standard input: a MIDI file plays with an instrument set (--instruments default, say)\n"},
        {RENDER_PATH, "garbage.bin -o out.wav", 1,
         "render: garbage.bin: container: 20 bytes is shorter than the 776-byte stream table\n"},
        {SONGDUMP_PATH, "hello.toml", 1,
         "hello.toml: error: this is a song file, not a song container; compile it with songc first: "
         "songc hello.toml -o hello.bin\n"},
        {SONGDUMP_PATH, "--check tune.mid", 1,
         "tune.mid: error: this is a Standard MIDI File, not a song container; compile it with songc first: "
         "songc --instruments default tune.mid -o tune.bin\n"
         "tune.mid: rejected\n"},
        {SONGDUMP_PATH, "--summary garbage.bin", 1,
         "garbage.bin: error: container: 20 bytes is shorter than the 776-byte stream table\n"},
    };
    for (const Case& c : cases) {
        const Run r = run(c.tool, c.args);
        EXPECT_EQ(r.status, c.status) << c.tool << " " << c.args;
        EXPECT_EQ(r.err, c.err) << c.tool << " " << c.args;
        EXPECT_EQ(r.out, "") << c.tool << " " << c.args;
    }
    // A refused input must leave no output behind. This has to be checked before the commands
    // below, which create both files.
    EXPECT_FALSE(exists("out.wav"));
    EXPECT_FALSE(exists("tune.bin"));

    // The command given does what it says.
    ASSERT_EQ(songc("-q --instruments default tune.mid -o tune.bin").status, 0);
    const Run rendered = render("-q tune.bin -o out.wav");
    EXPECT_EQ(rendered.status, 0) << rendered.err;
}

TEST_F(MixUps, WarningsAboutTheDefaultInstrumentSetNameItAsTheUserDid) {
    // Forty notes at once on a Channel of eight voices.
    midi::Track chord;
    // Forty different keys, 40 to 79, start at tick 0. With eight voices the first eight notes
    // find a free one and the other 32 steal, which is the number in the warning.
    for (int k = 0; k < 40; ++k) chord.at(0, {0x90, 40 + k, 100});
    // Only the first note-off carries the delta of 480; the rest follow with 0, so the whole chord
    // ends together.
    for (int k = 0; k < 40; ++k) chord.at(k == 0 ? 480 : 0, {0x80, 40 + k, 0});
    write("chord.mid", midi::midiFile(0, 480, {chord}));
    const std::string warning =
        ": warning: channel 'piano': 32 notes steal a sounding voice (8 voices); the first at 0:00.000\n";

    // The warnings come first, before the report (-q would leave them out).
    const Run byName = songc("--instruments default chord.mid -o chord.bin");
    EXPECT_EQ(byName.status, 0) << byName.err;
    // Tested as a prefix, because the report that follows on standard error is not part of this
    // check.
    EXPECT_EQ(byName.err.rfind("instrument set 'default'" + warning, 0), 0u) << byName.err;

    const std::string path = std::string(QUILLET_SOURCE_DIR) + "/data/instruments/default.toml";
    // The quotes keep a path with spaces together as one argument. The warning must then begin
    // with this same path, not with the name 'default'.
    const Run byPath = songc("--instruments '" + path + "' chord.mid -o chord.bin");
    EXPECT_EQ(byPath.status, 0) << byPath.err;
    EXPECT_EQ(byPath.err.rfind(path + warning, 0), 0u) << byPath.err;
    EXPECT_EQ(songc("-q --instruments default chord.mid -o chord.bin").err, "");
}

// True when `help` lists the option `name` (not merely a longer one).
bool lists(const std::string& help, const std::string& name) {
    // Goes on to later matches when one turns out to be part of a longer word. Searching for "-o"
    // also hits the second dash of "--output", which is rejected for the dash before it; "--out"
    // hits "--output" and is rejected for the "p" after it. The ends of the text count as spaces.
    for (size_t at = help.find(name); at != std::string::npos; at = help.find(name, at + 1)) {
        const size_t end = at + name.size();
        const char before = at == 0 ? ' ' : help[at - 1];
        const char after = end < help.size() ? help[end] : ' ';
        if ((before == ' ' || before == ',') && (after == ' ' || after == ',' || after == '\n')) return true;
    }
    return false;
}

TEST_F(MixUps, EveryToolTakesDashOOrDashDashOutputAndTellsItsVersion) {
    write("hello.toml", kSongFile);
    // songdump needs this container as its input in the loop below.
    ASSERT_EQ(songc("-q hello.toml -o hello.bin").status, 0);
    // samplegen takes a folder as its output, so the two folders must exist before the loop; the
    // other tools name a file.
    std::filesystem::create_directory(dir_ / "short");
    std::filesystem::create_directory(dir_ / "long");
    struct Tool {
        const char* name;
        std::string executable;
        std::string shortForm, longForm;  // the same output through -o and --output
        const char* shortFile;
        const char* longFile;
    };
    const Tool tools[] = {
        {"render", RENDER_PATH, "--frames 256 -o short.wav", "--frames 256 --output long.wav", "short.wav", "long.wav"},
        {"songc", SONGC_PATH, "-q hello.toml -o short.bin", "-q hello.toml --output long.bin", "short.bin", "long.bin"},
        {"songdump", SONGDUMP_PATH, "hello.bin -o short.toml", "hello.bin --output long.toml", "short.toml",
         "long.toml"},
        {"samplegen", SAMPLEGEN_PATH, "-o short kick", "--output long kick", "short/kick.wav", "long/kick.wav"},
    };
    for (const Tool& t : tools) {
        const Run version = run(t.executable, "--version");
        EXPECT_EQ(version.status, 0) << t.name;
        EXPECT_EQ(version.out, std::string(t.name) + " " + QUILLET_VERSION + "\n");
        EXPECT_EQ(version.err, "") << t.name;

        const Run help = run(t.executable, "--help");
        EXPECT_TRUE(lists(help.out, "-o") && lists(help.out, "--output")) << t.name << ":\n" << help.out;
        EXPECT_TRUE(lists(help.out, "--version")) << t.name << ":\n" << help.out;

        const Run byShort = run(t.executable, t.shortForm);
        const Run byLong = run(t.executable, t.longForm);
        EXPECT_EQ(byShort.status, 0) << t.name << " " << t.shortForm << ": " << byShort.err;
        EXPECT_EQ(byLong.status, 0) << t.name << " " << t.longForm << ": " << byLong.err;
        // Without this, two empty results would pass the comparison below as equal.
        EXPECT_FALSE(read(t.shortFile).empty()) << t.name;
        EXPECT_EQ(read(t.shortFile), read(t.longFile)) << t.name;
    }

    // samplegen's earlier spelling still works, and is not offered.
    std::filesystem::create_directory(dir_ / "old");
    const Run old = samplegen("--out old kick");
    EXPECT_EQ(old.status, 0) << old.err;
    // Compared with the file that the loop made through -o, so this step has to come after it.
    EXPECT_EQ(read("old/kick.wav"), read("short/kick.wav"));
    EXPECT_FALSE(lists(samplegen("--help").out, "--out"));
}

}  // namespace
