// songplay run as a person runs it: the stream it hands the output (written
// to a file with -o) is what render writes for the same song, byte for byte,
// from the start or from --from, pass after pass with --loop, and with
// --watch it switches to a new version of the song file at a block boundary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture_song.h"
#include "synth/rich_song.h"
#include "tests/tools/midi_file.h"
#include "tools/songplay/playback.h"

// POSIX leaves this declaration to the program. start() hands it to posix_spawn so that the child
// gets the same environment as the test.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Bytes per frame of the raw stream. Sizes are divided by it to get frames, and 44100 frames make
// a second.
constexpr size_t kFrameBytes = 4;
// Frames per block. switchPoints() expects a new version to begin on a multiple of this.
constexpr size_t kBlock = 256;

// Nothing is escaped, so the text must hold no single quote of its own.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Each test gets a temporary folder. The helpers reuse fixed file names there (stdout.txt,
// stderr.txt, render.raw, compiled.bin, stream.raw), so they must run one after another, and none
// that calls run() may be used while a songplay from start() is still writing to the folder.
class Songplay : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quillet-songplay-XXXXXX").string();
        // mkdtemp fills in the X's in place, so the path is known only after the call and dir_ is
        // set from it then.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // status is the exit code, or -1 when the shell did not exit normally.
    struct Run {
        int status;
        std::string out, err;
    };

    // Runs `tool args` in the test's folder, stdin from /dev/null unless
    // `input` names a file there.
    Run run(const char* tool, const std::string& args, const std::string& input = "") {
        const std::string in = input.empty() ? "/dev/null" : quoted(input);
        // The redirections belong to the tool, after the cd, so the output files land in the
        // folder. Only the tool is quoted: the shell splits args into words, and a caller must
        // quote a path within them itself. The tool has to be an absolute path or a name found on
        // PATH, since a relative path would be looked up in the folder.
        const std::string command = "cd " + quoted(dir_.string()) + " && " + quoted(tool) + " " + args + " <" + in +
                                    " >stdout.txt 2>stderr.txt";
        const int raw = std::system(command.c_str());
        Run r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text("stdout.txt"), text("stderr.txt")};
        fs::remove(dir_ / "stdout.txt");
        fs::remove(dir_ / "stderr.txt");
        return r;
    }
    Run songplay(const std::string& args, const std::string& input = "") { return run(SONGPLAY_PATH, args, input); }

    // What render writes for a container in the folder, headerless.
    std::string rendered(const std::string& container) {
        const Run r = run(RENDER_PATH, "--raw -o render.raw " + quoted(container));
        // EXPECT rather than ASSERT, because the fatal form cannot be used in a function that
        // returns a value. After a failure the caller gets whatever was written, or an empty
        // string if there is no file.
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string bytes = text("render.raw");
        // Removed so that a later run that writes nothing cannot pass with this run's bytes.
        fs::remove(dir_ / "render.raw");
        return bytes;
    }
    // What songc and then render make of a song file (and songc's other arguments).
    std::string compiledAndRendered(const std::string& songcArgs) {
        // compiled.bin stays in the folder until the next call replaces it; one test goes on to
        // use it as a container.
        const Run r = run(SONGC_PATH, "-q -o compiled.bin " + songcArgs);
        EXPECT_EQ(r.status, 0) << r.err;
        return rendered("compiled.bin");
    }
    // The stream songplay hands over for `args`, written at full speed.
    std::string streamed(const std::string& args, const std::string& input = "") {
        const Run r = songplay("--no-wait -o stream.raw " + args, input);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string bytes = text("stream.raw");
        fs::remove(dir_ / "stream.raw");
        return bytes;
    }

    void write(const std::string& name, const std::string& bytes) {
        // The stream is a temporary, so the file is closed and its bytes handed over when the
        // statement ends. An existing file is truncated and rewritten under the same name, which
        // is how the watch tests save a new version.
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    void write(const std::string& name, const std::vector<uint8_t>& bytes) {
        write(name, std::string(bytes.begin(), bytes.end()));
    }
    // A file that does not exist reads as an empty string, so a test may poll stderr.txt before
    // the child has created it.
    std::string text(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    fs::path dir_;
};

// The first frame at which two streams differ (the shorter one's length when
// one is the other's start).
size_t firstDifference(const std::string& a, const std::string& b, size_t fromFrame = 0) {
    // Bytes beyond the last whole common frame are ignored. With fromFrame at or past the end the
    // loop does not run and the result is n, which can be lower than fromFrame.
    const size_t n = std::min(a.size(), b.size()) / kFrameBytes;
    for (size_t f = fromFrame; f < n; ++f) {
        if (a.compare(f * kFrameBytes, kFrameBytes, b, f * kFrameBytes, kFrameBytes) != 0) return f;
    }
    return n;
}

// Where a stream made of successive versions' renders goes from one version
// to the next. Each stretch must be exactly its version's render at the same
// place, and each switch at a block boundary (the versions differ in every
// loud frame, so a switch inside a block leaves the next stretch empty).
std::vector<size_t> switchPoints(const std::string& stream, const std::vector<std::string>& versions) {
    // The points are the frames at which versions 2, 3 and so on begin; `at` is where the stretch
    // being checked starts.
    std::vector<size_t> points;
    size_t at = 0;
    for (size_t v = 0; v + 1 < versions.size(); ++v) {
        // Rounded down, because two versions may agree for some frames after a switch. A first
        // difference at frame 1000 gives 1000 / 256 = 3 blocks, so the switch is taken to be at
        // 768. Had it really happened at 900, the stream would still hold the old version from 768
        // to 899, and the check of the next stretch would fail right at its start.
        const size_t next = firstDifference(stream, versions[v], at) / kBlock * kBlock;
        if (next * kFrameBytes >= stream.size()) {
            ADD_FAILURE() << "the stream never left version " << v + 1;
            return points;
        }
        // The first version is exempt because its stretch starts at 0 as well; a point of 0 is
        // returned for the caller to judge.
        if (next <= at && v > 0) {
            ADD_FAILURE() << "the switch to version " << v + 1 << " was not at a block boundary";
            return points;
        }
        points.push_back(next);
        at = next;
    }
    // The last render is cut to what remains of the stream, since songplay was interrupted before
    // the song's end.
    EXPECT_EQ(stream.compare(at * kFrameBytes, std::string::npos, versions.back(), at * kFrameBytes,
                             stream.size() - at * kFrameBytes),
              0)
        << "the switch to the last version was not at a block boundary";
    return points;
}

// A saw on Channel 0 with an echo; notes as (tick, note, length) at 100
// ticks per second; controller changes after the notes when lateTick > 0.
std::vector<uint8_t> sawSong(const std::vector<std::array<uint32_t, 3>>& notes, uint32_t lateTick = 0) {
    fixture::FixtureSong song;
    // 44100 / 441 makes 100 ticks per second, so a note at tick 150 starts 1.5 s in, at frame
    // 66150.
    song.setFramesPerTick(441.0);
    Channel& channel = song.channel(0);
    channel.volume = 0.6f;
    channel.delay.enabled = 1;
    Layer& layer = song.layer(0);
    layer.generator = 0;
    layer.sustain = 0.7f;
    for (const auto& [tick, note, length] : notes) song.note(0, tick, uint8_t(note), 100, length);
    // 0 means no controller change, so one cannot be asked for at tick 0.
    if (lateTick > 0) song.controller(0, lateTick, 7, 90);
    return song.bytes();
}

TEST_F(Songplay, StreamIsWhatRenderWritesForEveryKindOfEnd) {
    struct Case {
        const char* what;
        std::vector<uint8_t> song;
    };
    // In ticks of 10 ms: the third song rests for 3.9 s, from tick 30 to tick 420, and the fourth
    // has its controller 6 s in, after a note of only 0.2 s.
    const std::vector<Case> cases = {
        {"two notes and their echoes", sawSong({{0, 60, 100}, {150, 64, 50}})},
        {"silence before the first note", sawSong({{120, 57, 40}})},
        {"a rest longer than the closing silence before the last note", sawSong({{0, 60, 30}, {420, 62, 30}})},
        {"a controller long after the sound has died away", sawSong({{0, 60, 20}}, 600)},
        {"a length that is not a whole number of blocks", sawSong({{3, 72, 7}})},
        {"no Events at all", sawSong({})},
        {"the whole synthesizer, random values included", richsong::build()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("song.bin", c.song);
        const std::string expected = rendered("song.bin");
        const std::string stream = streamed("song.bin");
        // Only the song without Events may render to nothing; otherwise two empty streams would
        // compare equal and prove nothing. The index 5 is that song's place in the list and has to
        // move with it.
        EXPECT_EQ(expected.empty(), c.song == cases[5].song) << "the fixture does not sound as meant";
        EXPECT_EQ(stream.size(), expected.size());
        // Comparing the frame number keeps a failure readable: it names the place of the first
        // difference instead of printing both streams.
        EXPECT_EQ(firstDifference(stream, expected), std::min(stream.size(), expected.size()) / kFrameBytes);
    }
}

// The tables before the first [[channel]] can be cut off to leave an instrument set, and further
// tables can be appended to make a broken file. Both uses need the channels to stay after the
// score.
const char* kSongFile = R"(
[song]
title = "Two Lines"

[score]
text = '''
tempo 150
part 0
  v 100
  c4/8 e4 g4 c5 g4 e4 c4/4
end
part 1
  c3/2 g2/2
end
'''

[[channel]]
  [channel.delay]
  enabled = true
  delayTime = 0.25
  feedback = 0.4
  mix = 0.3
  [[channel.patch]]
    [[channel.patch.layer]]
    generator = "saw"
    attack = 0.2
    sustain = 0.5
    release = 0.3

[[channel]]
  [[channel.patch]]
    [[channel.patch.layer]]
    generator = "square"
    release = 0.5
)";

TEST_F(Songplay, PlaysInRealTimeAndEndsByItself) {
    write("short.toml", R"(
[score]
text = '''
tempo 240
part 0
  c4/8 e4 g4 c5
end
'''
[[channel]]
  [[channel.patch]]
    [[channel.patch.layer]]
    generator = "saw"
    release = 0.3
)");
    const std::string expected = compiledAndRendered("short.toml");
    const double seconds = double(expected.size() / kFrameBytes) / 44100.0;
    // A song much shorter than this would let the timing check pass on process start-up alone.
    ASSERT_GT(seconds, 0.5);
    // The clock starts before the process does, so start-up can only make `took` longer. There is
    // no upper bound, because a busy machine may take any time.
    const auto start = std::chrono::steady_clock::now();
    const Run r = songplay("-o stream.raw short.toml");
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(text("stream.raw"), expected);
    // Paced like the device it stands in for: never faster than the song.
    EXPECT_GE(took, seconds);
}

TEST_F(Songplay, SongFilesAndMidiScoresPlayAsSongcCompilesThem) {
    write("song.toml", kSongFile);
    const std::string expected = compiledAndRendered("song.toml");
    // More than one second of sound, so that the comparisons below have something to compare.
    ASSERT_GT(expected.size(), 44100u * kFrameBytes);
    EXPECT_EQ(streamed("song.toml"), expected) << "song file";
    EXPECT_EQ(streamed("-", "song.toml"), expected) << "song file from standard input";

    midi::Track track;
    // Times count from the event before. The last note-offs come at 240 + 240 + 480 = 960 ticks,
    // which is two quarters of 480 ticks at 400000 microseconds each, or 0.8 s. The program change
    // arrives at tick 480, while note 64 of the same MIDI channel is still held.
    track.tempo(0, 400000).at(0, {0x90, 60, 100}).at(240, {0x90, 64, 90}).at(240, {0x80, 60, 0});
    track.at(0, {0xC0, 5}).at(0, {0x91, 40, 100}).at(480, {0x81, 40, 0}).at(0, {0x80, 64, 0});
    write("tune.mid", midi::midiFile(0, 480, {track}));
    const std::string tune = compiledAndRendered("--instruments default tune.mid");
    ASSERT_GT(tune.size(), 0u);
    EXPECT_EQ(streamed("--instruments default tune.mid"), tune) << "MIDI file through the default set";
    // Everything from the first [[channel]] on: the instruments without the song's title and
    // score.
    write("set.toml", std::string(kSongFile).substr(std::string(kSongFile).find("[[channel]]")));
    EXPECT_EQ(streamed("--instruments set.toml tune.mid"), compiledAndRendered("--instruments set.toml tune.mid"))
        << "MIDI file through a set given by its path";

    // This is the tune through set.toml, left by the compiledAndRendered call just above. Another
    // such call in between would silently change which song is checked here.
    write("container.bin", text("compiled.bin"));
    EXPECT_EQ(streamed("-", "container.bin"), rendered("container.bin")) << "container from standard input";
}

TEST_F(Songplay, FromStartsWhereRenderHasGotThere) {
    write("song.bin", richsong::build());
    const std::string whole = rendered("song.bin");
    struct Case {
        const char* from;
        size_t frame;
    };
    // On a block boundary, inside a block, in minutes and seconds, fractions.
    const Case cases[] = {{"0", 0}, {"1.0", 44100}, {"0.5", 22050}, {"0:02", 88200}, {"0:01.25", 55125}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        const std::string stream = streamed(std::string("--from ") + c.from + " song.bin");
        // The song has to last beyond two seconds, as substr throws when the start lies past the
        // end.
        EXPECT_EQ(stream, whole.substr(c.frame * kFrameBytes));
    }
    // A start beyond the song's end is an error that names the song, not an empty stream.
    const Run beyond = songplay("--no-wait -o stream.raw --from 9:00 song.bin");
    EXPECT_EQ(beyond.status, 1);
    EXPECT_NE(beyond.err.find("song.bin"), std::string::npos) << beyond.err;
}

// Starts songplay with `args` in the folder, output to files; the process id.
pid_t start(const fs::path& dir, const std::vector<std::string>& args) {
    std::vector<std::string> all = {SONGPLAY_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of `all`, which must therefore not change until the spawn is
    // done.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Only stdin and stderr are redirected; stdout is the test's own. run() uses and deletes a
    // file of this same name.
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string previous = fs::current_path().string();
    // The child inherits the working directory, so the test process moves there for the spawn and
    // back straight after. The directory belongs to the whole process: no other thread may depend
    // on it meanwhile.
    fs::current_path(dir);
    pid_t pid = -1;
    const int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    fs::current_path(previous);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number instead of setting errno. The callers assert that the id
    // is above 0.
    return result == 0 ? pid : -1;
}

// Waits (generously: the machine may be busy) until `done` holds.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look, for a condition that came true during the final sleep. `done` is not called
    // again once it has held, so it may have a side effect such as reaping a child.
    return done();
}

int stopAndWait(pid_t pid) {
    // kill() with -1 would signal every process the user may signal, and with 0 the test's own
    // process group.
    if (pid <= 0) return -1;
    kill(pid, SIGINT);
    int raw = 0;
    // Waits without a limit. Once it returns the child writes no more, so its files can be read as
    // final. A child killed by the signal gives -1; a result of 0 means it caught SIGINT and ended
    // normally.
    waitpid(pid, &raw, 0);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search goes on one character further, so overlapping finds count too: "aa" is in "aaa"
    // twice.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(Songplay, LoopPlaysTheSongAgainAndAgainUntilInterrupted) {
    write("song.bin", sawSong({{0, 60, 30}, {40, 67, 20}}));
    const std::string once = rendered("song.bin");
    // With --from each pass starts again at 0.5 s and not at the song's beginning, so the stream
    // is this tail over and over. The second note ends at tick 60, 0.6 s, which keeps the tail
    // from being empty.
    const std::string tail = once.substr(22050 * kFrameBytes);  // from 0.5 s
    const pid_t pid = start(dir_, {"--loop", "--from", "0.5", "--no-wait", "-o", "stream.raw", "song.bin"});
    ASSERT_GT(pid, 0);
    // The child creates the file at a time of its own, and file_size throws for a missing one,
    // hence the check that it exists.
    EXPECT_TRUE(waitFor(
        [&] { return fs::exists(dir_ / "stream.raw") && fs::file_size(dir_ / "stream.raw") > 3 * tail.size(); }));
    EXPECT_EQ(stopAndWait(pid), 0) << text("stderr.txt");
    EXPECT_EQ(text("stderr.txt").find('\r'), std::string::npos) << "a status line without a terminal";
    const std::string stream = text("stream.raw");
    ASSERT_GT(stream.size(), 3 * tail.size());
    // Only whole passes are compared; the interrupt may cut the last one anywhere.
    for (size_t pass = 0; (pass + 1) * tail.size() <= stream.size(); ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(stream.compare(pass * tail.size(), tail.size(), tail), 0);
    }
}

// A song file whose one Channel sounds all the time, in three versions that
// differ in every loud frame, and one that does not compile.
std::string watchedSong(const char* volume) {
    // `volume` is pasted in as text, so a caller can add further keys after a line break, as in
    // "0.5\nenabled = false". A test expects an error at a fixed line of this text, so adding or
    // removing lines here changes that number.
    return std::string(R"(
[score]
text = '''
tempo 60
part 0
  c3*12
end
'''

[[channel]]
volume = )") +
           volume + R"(
  [[channel.patch]]
    [[channel.patch.layer]]
    generator = "saw"
    sustain = 1.0
)";
}

TEST_F(Songplay, WatchSwitchesToEachNewVersionAtABlockBoundaryAndKeepsPlayingThroughABrokenOne) {
    write("song.toml", watchedSong("0.5"));
    // All three versions are rendered before songplay starts, because each run() deletes
    // stderr.txt, the file the started songplay reports to.
    const std::string v1 = compiledAndRendered("song.toml");
    write("v2.toml", watchedSong("0.35"));
    const std::string v2 = compiledAndRendered("v2.toml");
    write("v3.toml", watchedSong("0.2"));
    const std::string v3 = compiledAndRendered("v3.toml");

    const pid_t pid = start(dir_, {"--watch", "-o", "stream.raw", "song.toml"});
    ASSERT_GT(pid, 0);
    // The error_code form does not throw: a stream file not yet created counts as 0 frames.
    const auto streamFrames = [&] {
        std::error_code error;
        const auto size = fs::file_size(dir_ / "stream.raw", error);
        return error ? size_t(0) : size_t(size) / kFrameBytes;
    };
    // Waits for this many frames beyond what the file holds now. Without --no-wait the stream is
    // paced, so 44100 frames take about a second.
    const auto grows = [&](size_t frames) {
        const size_t target = streamFrames() + frames;
        return waitFor([&] { return streamFrames() >= target; });
    };
    // Counts from the start of the session, so the second switch waits for two messages; the first
    // one alone must not satisfy it.
    const auto said = [&](const std::string& what, size_t times) {
        return waitFor([&] { return occurrences(text("stderr.txt"), what) >= times; });
    };
    EXPECT_TRUE(grows(44100));
    write("song.toml", watchedSong("0.35"));
    EXPECT_TRUE(said("playing the new version", 1)) << text("stderr.txt");
    // Gives the second version time to reach the output before the file changes again.
    EXPECT_TRUE(grows(22050));
    write("song.toml", watchedSong("0.35") + "\n[[channel]\n");
    EXPECT_TRUE(said("the previous version plays on", 1)) << text("stderr.txt");
    // Taken after the error was reported: the stream has to stay on version 2 past this frame.
    const size_t brokenAt = streamFrames();
    EXPECT_TRUE(grows(44100));
    write("song.toml", watchedSong("0.2"));
    EXPECT_TRUE(said("playing the new version", 2)) << text("stderr.txt");
    EXPECT_TRUE(grows(22050));
    EXPECT_EQ(stopAndWait(pid), 0) << text("stderr.txt");

    const std::string err = text("stderr.txt");
    // The broken version is reported in one line that names the place.
    const size_t report = err.rfind('\n', err.find("the previous version plays on"));
    const std::string line = err.substr(report + 1, err.find('\n', report + 1) - report - 1);
    EXPECT_EQ(line.rfind("songplay: song.toml:17:11: ", 0), 0u) << err;
    EXPECT_EQ(occurrences(err, "the previous version plays on"), 1u) << err;

    const std::string stream = text("stream.raw");
    // The stretches are compared at equal frame positions, which makes sense only while the song
    // has not yet ended.
    ASSERT_LT(stream.size(), v1.size());
    const std::vector<size_t> points = switchPoints(stream, {v1, v2, v3});
    ASSERT_EQ(points.size(), 2u);
    EXPECT_GT(points[0], 0u);
    // The second version played on after the broken one had been reported.
    EXPECT_GT(points[1], brokenAt);
}

// A mono 16-bit WAV file of a looping tone at `level`.
std::string toneWav(double level) {
    // Four whole periods in 441 frames, a tone of 400 Hz over 10 ms, so the end joins the
    // beginning without a jump. The loopEnd in kSampledSong is this same number.
    const uint32_t frames = 441;
    std::string out = "RIFF";
    // Appends the low bytes of value, lowest first, as WAV needs: put(441, 2) gives B9 01.
    const auto put = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(char(value >> (8 * i) & 0xFF));
    };
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk, 8 for
    // the data header and 882 of samples make 918.
    put(36 + 2 * frames, 4);
    out += "WAVEfmt ";
    // Chunk size 16, PCM, one channel, 44100 frames per second, 44100 * 2 = 88200 bytes per
    // second, 2 bytes per frame, 16 bits.
    put(16, 4), put(1, 2), put(1, 2), put(44100, 4), put(88200, 4), put(2, 2), put(16, 2);
    out += "data";
    put(2 * frames, 4);
    for (uint32_t i = 0; i < frames; ++i) {
        // level must not exceed 1, or the value would not fit 16 bits. The mask keeps the two's
        // complement pattern of a negative sample: -1 becomes FFFF.
        put(uint32_t(int16_t(std::lround(level * 32767 * std::sin(2 * M_PI * 4 * i / frames)))) & 0xFFFF, 2);
    }
    return out;
}

// A song file whose score and Sample are files of their own; both Channels
// sound all the time.
const char* kSampledSong = R"(
[score]
file = "song.score"

[[sample]]
name = "tone"
file = "tone.wav"
coding = "pcm"

[[channel]]
  [[channel.patch]]
    [[channel.patch.layer]]
    generator = "saw"
    sustain = 1.0

[[channel]]
  [[channel.patch]]
    [[channel.patch.layer]]
    generator = "sampler"
    sample = "tone"
    loopMode = "forward"
    loopEnd = 441
    sustain = 1.0
)";

std::string sampledScore(const char* note) {
    // Only part 0 takes the note; part 1 is the same in every version.
    return std::string("tempo 60\npart 0\n  ") + note + "*12\nend\npart 1\n  c4*12\nend\n";
}

TEST_F(Songplay, WatchShowsTheWarningsOfEachNewVersion) {
    write("song.toml", watchedSong("0.5"));
    const pid_t pid = start(dir_, {"--watch", "-o", "stream.raw", "song.toml"});
    ASSERT_GT(pid, 0);
    const auto said = [&](const std::string& what) {
        return waitFor([&] { return text("stderr.txt").find(what) != std::string::npos; });
    };
    EXPECT_TRUE(waitFor([&] { return fs::exists(dir_ / "stream.raw") && fs::file_size(dir_ / "stream.raw") > 0; }));
    // A version that compiles with a warning: the Channel played is not enabled.
    write("song.toml", watchedSong("0.5\nenabled = false"));
    EXPECT_TRUE(said("playing the new version")) << text("stderr.txt");
    EXPECT_EQ(stopAndWait(pid), 0) << text("stderr.txt");
    const std::string err = text("stderr.txt");
    EXPECT_NE(err.find("song.toml"), std::string::npos) << err;
    EXPECT_NE(err.find("is not enabled but the score plays"), std::string::npos) << err;
    EXPECT_EQ(err.find("player:"), std::string::npos) << err;
}

TEST_F(Songplay, TheSoundDevicesMessagesNameSongplay) {
    write("short.toml",
          "[score]\ntext = '''\ntempo 240\npart 0\n  c3/16\nend\n'''\n[[channel]]\n"
          "  [[channel.patch]]\n    [[channel.patch.layer]]\n    generator = \"saw\"\n");
    // env sets the variable for this one process. With no -o, songplay goes to the sound device.
    const Run r = run("env", std::string("QUILLET_SOUND_DEVICE=none '") + SONGPLAY_PATH + "' -q short.toml");
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole of stderr is compared, so with -q this message must be the only one.
    EXPECT_EQ(r.err, "songplay: QUILLET_SOUND_DEVICE is \"none\"; playing on a null device\n");
}

TEST_F(Songplay, WatchFollowsTheScoreFileAndTheSampleFiles) {
    // The three versions, each compiled and rendered in a folder of its own.
    const std::pair<const char*, double> versions[] = {{"c3", 0.8}, {"d3", 0.8}, {"d3", 0.4}};
    std::vector<std::string> renders;
    for (const auto& [note, level] : versions) {
        // The song names its score and sample by bare file names, so each version needs a folder
        // where those names lead to its own files.
        fs::create_directory(dir_ / "version");
        write("version/song.toml", kSampledSong);
        write("version/song.score", sampledScore(note));
        write("version/tone.wav", toneWav(level));
        renders.push_back(compiledAndRendered("version/song.toml"));
        fs::remove_all(dir_ / "version");
    }
    // song.toml is not written again in this test. The first switch can come only from the score
    // file and the second only from the sample file.
    write("song.toml", kSampledSong);
    write("song.score", sampledScore("c3"));
    write("tone.wav", toneWav(0.8));

    const pid_t pid = start(dir_, {"--watch", "-o", "stream.raw", "song.toml"});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(waitFor([&] { return fs::exists(dir_ / "stream.raw") && fs::file_size(dir_ / "stream.raw") > 88200; }));
    write("song.score", sampledScore("d3"));
    EXPECT_TRUE(waitFor([&] { return occurrences(text("stderr.txt"), "playing the new version") >= 1; }))
        << text("stderr.txt");
    // Half a second of the new version (88200 bytes are 22050 frames) has to follow before the
    // next change, so that its stretch shows in the stream.
    const size_t at = fs::file_size(dir_ / "stream.raw");
    EXPECT_TRUE(waitFor([&] { return fs::file_size(dir_ / "stream.raw") > at + 88200; }));
    write("tone.wav", toneWav(0.4));
    EXPECT_TRUE(waitFor([&] { return occurrences(text("stderr.txt"), "playing the new version") >= 2; }))
        << text("stderr.txt");
    const size_t later = fs::file_size(dir_ / "stream.raw");
    EXPECT_TRUE(waitFor([&] { return fs::file_size(dir_ / "stream.raw") > later + 88200; }));
    EXPECT_EQ(stopAndWait(pid), 0) << text("stderr.txt");

    const std::string stream = text("stream.raw");
    ASSERT_LT(stream.size(), renders[0].size());
    EXPECT_EQ(switchPoints(stream, renders).size(), 2u);
}

TEST_F(Songplay, WatchAndLoopPlaySilenceWhileTheSongPlaysNothingAndGoOnWithTheNextVersion) {
    const std::string sounding = watchedSong("0.5");
    write("song.toml", sounding);
    const std::string v1 = compiledAndRendered("song.toml");
    const pid_t pid = start(dir_, {"--watch", "--loop", "-o", "stream.raw", "song.toml"});
    ASSERT_GT(pid, 0);
    const auto streamFrames = [&] {
        std::error_code error;
        const auto size = fs::file_size(dir_ / "stream.raw", error);
        return error ? size_t(0) : size_t(size) / kFrameBytes;
    };
    const auto grows = [&](size_t frames) {
        const size_t target = streamFrames() + frames;
        return waitFor([&] { return streamFrames() >= target; });
    };
    const auto said = [&](const std::string& what, size_t times) {
        return waitFor([&] { return occurrences(text("stderr.txt"), what) >= times; });
    };
    EXPECT_TRUE(grows(22050));
    struct Version {
        const char* what;
        std::string text;
    };
    const Version silent[] = {{"saved empty", ""},
                              {"saved without a score", sounding.substr(sounding.find("[[channel]]"))}};
    // Each round adds one silence message and one message of a new version, so the same count
    // serves for both.
    size_t times = 0;
    for (const Version& v : silent) {
        SCOPED_TRACE(v.what);
        ++times;
        write("song.toml", v.text);
        EXPECT_TRUE(said("song.toml: this version plays nothing; silence until the file changes", times))
            << text("stderr.txt");
        // Longer than the render runs ahead of the output: a session that
        // had ended would have stopped growing before.
        EXPECT_TRUE(grows(11 * 44100));
        // 0 means the child is still running. Had it ended, this would return its id.
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "songplay has ended";
        write("song.toml", sounding);
        EXPECT_TRUE(said("song.toml: playing the new version from 0:00", times)) << text("stderr.txt");
        // Longer than the half second of opening looked for below, so that this is in the stream
        // whole before the next round.
        EXPECT_TRUE(grows(44100));
    }
    EXPECT_EQ(stopAndWait(pid), 0) << text("stderr.txt");

    // Each silence lasts for more than ten seconds and is followed by the
    // song from its start.
    const std::string stream = text("stream.raw");
    const std::string silence(10 * 44100 * kFrameBytes, '\0');
    const std::string opening = v1.substr(0, 22050 * kFrameBytes);
    size_t at = 0;
    for (size_t i = 0; i < std::size(silent); ++i) {
        SCOPED_TRACE(silent[i].what);
        // The searches go forward only: silence, opening, silence, opening. A miss has to stop the
        // test, as npos is no place to search on from.
        at = stream.find(silence, at);
        ASSERT_NE(at, std::string::npos);
        at = stream.find(opening, at);
        ASSERT_NE(at, std::string::npos);
    }
}

TEST_F(Songplay, WatchPassesOverASampleFileThatIsAFifoAndGoesOnWhenItIsRestored) {
    write("song.toml", kSampledSong);
    write("song.score", sampledScore("c3"));
    write("tone.wav", toneWav(0.8));
    const pid_t pid = start(dir_, {"--watch", "-o", "stream.raw", "song.toml"});
    ASSERT_GT(pid, 0);
    const auto streamBytes = [&] {
        std::error_code error;
        const auto size = fs::file_size(dir_ / "stream.raw", error);
        return error ? size_t(0) : size_t(size);
    };
    const auto said = [&](const std::string& what) {
        return waitFor([&] { return occurrences(text("stderr.txt"), what) >= 1; });
    };
    EXPECT_TRUE(waitFor([&] { return streamBytes() > 44100 * kFrameBytes; }));
    // mkfifo fails on a name that exists, so the sample file has to go first.
    fs::remove(dir_ / "tone.wav");
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // here does.
    ASSERT_EQ(mkfifo((dir_ / "tone.wav").c_str(), 0600), 0);
    EXPECT_TRUE(said("sample 1 'tone': cannot read './tone.wav': it is a FIFO, not a regular file"))
        << text("stderr.txt");
    EXPECT_TRUE(said("the previous version plays on")) << text("stderr.txt");
    const size_t at = streamBytes();
    EXPECT_TRUE(waitFor([&] { return streamBytes() > at + 22050 * kFrameBytes; })) << "the stream stalled";
    // Without this, write() would open the FIFO itself and could block with no reader at the other
    // end.
    fs::remove(dir_ / "tone.wav");
    write("tone.wav", toneWav(0.4));
    EXPECT_TRUE(said("playing the new version")) << text("stderr.txt");
    // A songplay stuck on the FIFO does not even end on a signal: it is
    // given a generous minute, then ended for good.
    kill(pid, SIGTERM);
    int raw = 0;
    // waitpid with WNOHANG reaps the child in the call that finds it ended. stopAndWait() will not
    // do here, as it waits without a limit.
    const bool ended = waitFor([&] { return waitpid(pid, &raw, WNOHANG) == pid; });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &raw, 0);
    }
    EXPECT_TRUE(ended) << "songplay did not end on SIGTERM";
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << text("stderr.txt");
    EXPECT_EQ(text("stderr.txt").find("Interrupted system call"), std::string::npos) << text("stderr.txt");
}

TEST_F(Songplay, CommandLineAndBadInput) {
    write("song.toml", kSongFile);
    write("broken.toml", std::string(kSongFile) + "\n[[channel]]\nvolume = \"loud\"\n");
    // The length is given because the bytes contain a zero, at which a plain literal would end.
    write("truncated.bin", std::string("\x01\x00\x02", 3));
    midi::Track track;
    track.at(0, {0x90, 60, 100}).at(480, {0x80, 60, 0});
    write("tune.mid", midi::midiFile(0, 480, {track}));
    write("huge.toml", "");
    // 16 << 20 is 16777216, the limit the message names; one byte more is the smallest file over
    // it.
    fs::resize_file(dir_ / "huge.toml", (uint64_t(16) << 20) + 1);  // a hole: no disk taken
    struct Case {
        const char* args;
        int status;
        const char* says;  // on stderr (on stdout for status 0)
    };
    // Status 2 is for a command line that makes no sense in itself, 1 for a file or instrument set
    // that cannot be found, read, compiled or written.
    const Case cases[] = {
        {"--help", 0, "Usage"},
        {"--version", 0, "songplay"},
        {"", 2, "SONG is required"},
        {"--bogus song.toml", 2, "unknown option '--bogus'"},
        {"--from 1:75 song.toml", 2, "--from"},
        {"--from soon song.toml", 2, "--from"},
        {"--no-wait song.toml", 2, "--no-wait needs --output"},
        {"--watch -", 2, "standard input"},
        {"missing.toml", 1, "missing.toml: cannot read"},
        {"huge.toml", 1, "huge.toml: cannot read: it holds more than 16777216 bytes (16 MiB), the most a song file"},
        {"broken.toml", 1, "broken.toml:"},
        {"truncated.bin", 1, "truncated.bin:"},
        {"--instruments nosuchset song.toml", 1, "nosuchset"},
        {"--instruments default missing.mid", 1, "missing.mid: cannot read"},
        {"tune.mid", 1, "tune.mid: a MIDI file plays with an instrument set"},
        {"--instruments default -", 2, "with --instruments the score is read from a file"},
        {"-o no/such/folder/out.raw song.toml", 1, "no/such/folder/out.raw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Run r = songplay(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.says), std::string::npos) << r.out << r.err;
    }
    // A mistake in a song file is shown as songc shows it: file, line, column.
    const Run broken = songplay("broken.toml");
    EXPECT_NE(broken.err.find(run(SONGC_PATH, "broken.toml").err.substr(0, broken.err.find('\n'))), std::string::npos)
        << broken.err;
}

TEST(SongplayTime, ParsesSecondsAndMinutes) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t frames;
    };
    // Plain seconds may go past 59, as in "75", but after a colon they need two digits below 60. A
    // decimal point needs digits on both sides. "0:01.5" is 1.5 * 44100 = 66150 frames.
    const Case cases[] = {
        {"0", true, 0},          {"75", true, 75 * 44100},  {"2.5", true, 110250}, {"1:15", true, 75 * 44100},
        {"0:01.5", true, 66150}, {"10:00", true, 26460000}, {"1:5", false, 0},     {"1:60", false, 0},
        {"", false, 0},          {"-1", false, 0},          {"1.", false, 0},      {".5", false, 0},
        {"1:2:3", false, 0},     {"x", false, 0},           {"1e3", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A value no case expects, so that a parse that succeeds without setting frames is
        // noticed, even for "0".
        uint64_t frames = 12345;
        EXPECT_EQ(parseTime(c.text, frames), c.ok);
        if (c.ok) {
            EXPECT_EQ(frames, c.frames);
        }
    }
    EXPECT_EQ(formatTime(0), "0:00");
    // One frame short of 76 seconds: the part of a second is dropped, not rounded.
    EXPECT_EQ(formatTime(44100 * 75 + 44099), "1:15");
    // 3723 s are 3600 + 2 * 60 + 3. From an hour on the minutes are padded to two digits as well.
    EXPECT_EQ(formatTime(44100ull * 3723), "1:02:03");
}

}  // namespace
