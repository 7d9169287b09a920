// "-" as the input reads standard input (songc, songdump, render) and as the
// output writes standard output, so that the tools make a pipeline; where
// standard input or output cannot serve, the usage error says why.
#include "tests/tools/midi_file.h"
#include "tests/tools/tool_folder.h"

namespace {

// Must load without a single warning, since the --check case below expects "0 warnings" from the
// container built from it.
const char* const kSongFile = R"([[channel]]
  [[channel.patch]]
    [[channel.patch.layer]]
    generator = "saw"
    release = 0.05
[score]
text = '''
tempo 150
part 0
  c4/8 e4 g4 c5
end
'''
)";

class StandardStreams : public ToolFolder {
protected:
    // The base class runs first because write() and the tool calls need the folder it makes in
    // dir_. A failed ASSERT here keeps the test body from running, so each test can count on both
    // containers being there.
    void SetUp() override {
        ToolFolder::SetUp();
        write("song.toml", kSongFile);
        midi::Track track;
        // Note 64 goes on at 0 with velocity 100 and off at 240.
        track.at(0, {0x90, 64, 100}).at(240, {0x80, 64, 0});
        write("tune.mid", midi::midiFile(0, 480, {track}));
        ASSERT_EQ(songc("-q song.toml -o song.bin").status, 0);
        ASSERT_EQ(songc("-q --instruments default tune.mid -o tune.bin").status, 0);
    }
};

TEST_F(StandardStreams, DashReadsStandardInputAsItReadsAFile) {
    // The loop reads back fixed names, so a new row must write exactly file.out and stdin.out.
    struct Case {
        const char* tool;
        const char* fromFile;   // writes file.out
        const char* fromStdin;  // the same with the input "-", writing stdin.out
        const char* input;
    };
    // The last row puts the dash after all the options, the others before -o.
    const Case cases[] = {
        {SONGC_PATH, "-q song.toml -o file.out", "-q - -o stdin.out", "song.toml"},
        {SONGC_PATH, "-q --instruments default tune.mid -o file.out", "-q --instruments default - -o stdin.out",
         "tune.mid"},
        {SONGDUMP_PATH, "--summary song.bin -o file.out", "--summary - -o stdin.out", "song.bin"},
        {RENDER_PATH, "song.bin --format wav -o file.out", "- --format wav -o stdin.out", "song.bin"},
        {RENDER_PATH, "tune.bin --frames 4096 --format wav -o file.out", "--frames 4096 --format wav -o stdin.out -",
         "tune.bin"},
    };
    for (const Case& c : cases) {
        const Run file = run(c.tool, c.fromFile);
        EXPECT_EQ(file.status, 0) << c.fromFile << ": " << file.err;
        // read() gives an empty string for a missing file too, so without this check two absent
        // outputs would compare as equal.
        EXPECT_FALSE(read("file.out").empty()) << c.fromFile;
        // Standard input a pipe, then a file (which can be seeked).
        for (const std::string& how : {std::string("cat ") + c.input + " | '" + c.tool + "' " + c.fromStdin,
                                       std::string("'") + c.tool + "' " + c.fromStdin + " < " + c.input}) {
            // shell() adds no quotes of its own, unlike run(), hence those around the tool path.
            // In the piped form the status is that of the tool, the last command, not of cat.
            const Run r = shell(how);
            EXPECT_EQ(r.status, 0) << how << ": " << r.err;
            // Comparing inside EXPECT_TRUE keeps the binary contents out of a failure message.
            EXPECT_TRUE(read("file.out") == read("stdin.out")) << how;
            // Removed so that the second way of feeding input cannot pass on the first one's
            // output.
            std::filesystem::remove(dir_ / "stdin.out");
        }
    }

    // Messages name standard input as such.
    const Run check = songdump("--check - < song.bin");
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.err, "standard input: loads (0 warnings)\n");
    // An empty input is bad input under a valid command line, hence status 1 and not 2.
    const Run empty = render("- -o out.wav < /dev/null");
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "render: standard input: container: 0 bytes is shorter than the 776-byte stream table\n");
}

// The tool paths are joined to neighbouring literals, so the macros must expand to string
// literals.
TEST_F(StandardStreams, ThreeToolsMakeAPipeline) {
    // song file -> container -> WAV, all through pipes, as from files.
    const Run piped = shell("'" SONGC_PATH "' -q - -o - < song.toml | '" RENDER_PATH "' - -o - > piped.wav");
    // This is the status of render alone; a failure in songc has to show as render failing or as a
    // different WAV.
    ASSERT_EQ(piped.status, 0) << piped.err;
    ASSERT_EQ(render("song.bin -o file.wav").status, 0);
    EXPECT_FALSE(read("file.wav").empty());
    EXPECT_TRUE(read("piped.wav") == read("file.wav"));
    const Run text = shell("'" SONGC_PATH "' -q - -o - < song.toml | '" SONGDUMP_PATH "' --summary -");
    EXPECT_EQ(text.status, 0) << text.err;
    // The inner command has no redirection, so the summary lands in the captured stdout.
    EXPECT_EQ(text.out, songdump("--summary song.bin").out);
}

TEST_F(StandardStreams, WhereAStandardStreamCannotServeTheUsageErrorSaysWhy) {
    struct Case {
        const char* tool;
        const char* args;
        const char* err;
    };
    // The texts are compared whole, with the hint line and the last newline.
    const Case cases[] = {
        {SONGC_PATH, "- < song.toml",
         "songc: INPUT is standard input: name the container with -o (- for standard output)\n"
         "(songc --help for usage)\n"},
        {SONGC_PATH, "song.toml -o - --cpp -",
         "songc: only one of -o, --cpp and --c can be standard output\n(songc --help for usage)\n"},
        {SONGC_PATH, "song.toml -o song.bin --cpp - --c -",
         "songc: only one of -o, --cpp and --c can be standard output\n(songc --help for usage)\n"},
        {SAMPLEGEN_PATH, "-o -", "samplegen: -o - writes one sound: name it\n(samplegen --help for usage)\n"},
        {SAMPLEGEN_PATH, "-o - kick snare",
         "samplegen: -o - writes one sound: name it\n(samplegen --help for usage)\n"},
    };
    for (const Case& c : cases) {
        const Run r = run(c.tool, c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
        // In a pipeline the next tool would take anything printed here as its input.
        EXPECT_EQ(r.out, "") << c.args;
    }
    // The first row gives no -o, and a container named after its input would be "-.bin".
    EXPECT_FALSE(exists("-.bin"));
}

}  // namespace
