// songc(songdump(x)) loads into the same song as x: over fixture songs and
// random valid containers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "songlib/random_song.h"
#include "songlib/song_dump.h"
#include "songlib/song_file.h"
#include "synth/synth.h"
#include "tests/tools/song_compare.h"

namespace {

// Dumps a container to text and compiles the text again.
std::vector<uint8_t> dumpAndCompile(const std::vector<uint8_t>& container, std::string& problems) {
    SongModel loaded;
    std::string error;
    // A stage that fails leaves its message in problems, with "songdump: " or "writer: " in front
    // when the container is refused or cannot be written. Callers assert that problems is empty
    // before they compare, so an empty result is not mistaken for a difference between songs.
    if (!readContainer(container, loaded, error)) {
        problems = "songdump: " + error;
        return {};
    }
    const std::string text = writeSongText(loaded, "x.bin");
    SongModel again;
    Diagnostics diagnostics;
    SongReport report;
    // Diagnostics are looked at when the compile fails, and then the errors alone are kept; a dump
    // that compiles with warnings still goes on to the comparison.
    if (!readSongText(text, "dump.toml", ".", SongOptions{}, again, diagnostics, report)) {
        for (const Diagnostic& d : diagnostics.all()) {
            if (d.severity == Severity::error) problems += Diagnostics::format(d) + "\n";
        }
        return {};
    }
    std::vector<uint8_t> out;
    if (!writeSongContainer(again, out, error)) problems = "writer: " + error;
    return out;
}

// Stricter than dumpAndCompile: a warning fails the test too, so a fixture has to compile without
// a single diagnostic. The checks are EXPECT and ADD_FAILURE because gtest's ASSERT macros return
// without a value and cannot stand in a function that returns one.
std::vector<uint8_t> compileText(const std::string& text) {
    SongModel song;
    Diagnostics diagnostics;
    SongReport report;
    EXPECT_TRUE(readSongText(text, "fixture.toml", ".", SongOptions{}, song, diagnostics, report));
    for (const Diagnostic& d : diagnostics.all()) ADD_FAILURE() << Diagnostics::format(d);
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(writeSongContainer(song, out, error)) << error;
    return out;
}

// Values such as 0.7 and 0.45 have no exact binary form, so the dump has to print enough digits
// for the compiler to land on the same float.
const char* const kFixtures[] = {
    // An empty song: no Synth at all.
    "synth = []\n",
    // One Synth with every default.
    "",
    // Effects, several patches and layers, mono and controller ramps.
    R"(
[[channel]]
name = "lead"
voiceCount = 3
pan = 0.25
octavePatch = [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 3, 1]
  [channel.filter]
  enabled = true
  filterType = "bandpass"
  cutoff = 0.7
  [channel.distortion]
  enabled = 1
  mode = "cubic"
  [[channel.patch]]
    [[channel.patch.layer]]
    generator = "saw"
    fineTune = -0.25
    oscEnabled = [true, true, false, true]
    [[channel.patch.layer]]
    enabled = true
    generator = "random"
    transpose = -12
  [[channel.patch]]
    [[channel.patch.layer]]
    generator = "string"
    shape = 0.45
[score]
text = '''
tempo 96
tempo 140 at 3
part lead
  mono on
  c4/8 d4 e4 [c4 e4 g4]/2v60 | r/4 n100/16
  ramp 2 0 127 *1 every /16
  play riff x2 -3
end
pattern riff
  g3/8. a3/16 b3/4
end
'''
)",
};

TEST(RoundTrip, FixtureSongsLoadTheSameAfterDumpAndCompile) {
    for (const char* fixture : kFixtures) {
        const std::vector<uint8_t> original = compileText(fixture);
        std::string problems;
        const std::vector<uint8_t> again = dumpAndCompile(original, problems);
        ASSERT_TRUE(problems.empty()) << problems << "fixture:\n" << fixture;
        EXPECT_EQ(compareLoadedSongs(original, again), "") << fixture;
    }
}

TEST(RoundTrip, TheBuiltInSongLoadsTheSameAfterDumpAndCompile) {
    std::ifstream in(std::string(QUILLET_SOURCE_DIR) + "/data/song.bin", std::ios::binary);
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration. A file that cannot be opened gives an empty vector, which the next line reports
    // before anything is compared.
    const std::vector<uint8_t> original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(original.empty());
    std::string problems;
    const std::vector<uint8_t> again = dumpAndCompile(original, problems);
    ASSERT_TRUE(problems.empty()) << problems;
    EXPECT_EQ(compareLoadedSongs(original, again), "");
}

TEST(RoundTrip, RandomValidContainersLoadTheSameAfterDumpAndCompile) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        RandomSongOptions options;
        // Seeds 3, 6 and so on up to 60 make 20 songs with wild off; the other 40 have it on. The
        // messages carry the seed, which tells which song failed.
        options.wild = seed % 3 != 0;
        SongModel song = makeRandomSong(seed, options);
        std::vector<uint8_t> original;
        std::string error;
        ASSERT_TRUE(writeSongContainer(song, original, error)) << "seed " << seed << ": " << error;
        std::string problems;
        const std::vector<uint8_t> again = dumpAndCompile(original, problems);
        ASSERT_TRUE(problems.empty()) << "seed " << seed << ": " << problems;
        EXPECT_EQ(compareLoadedSongs(original, again), "") << "seed " << seed;
    }
}

TEST(RoundTrip, FloatTextReadsBackToTheSameBits) {
    // The ends of the float range and awkward values between them: 1e-45f is the smallest
    // subnormal and 3.4028235e38f the largest finite float. 16777217.0f is 2^24 + 1, which a float
    // cannot hold, so the value tested is 16777216, a whole number whose text still needs a '.' or
    // an 'e'.
    const float values[] = {0.1f, 0.3f, -0.0f, 1e-45f, 3.4028235e38f, 168.561f, 1.0f / 3.0f, 16777217.0f};
    for (float v : values) {
        const std::string text = floatText(v);
        const float back = float(std::strtod(text.c_str(), nullptr));
        // Bits are compared because == would take -0.0f and 0.0f for the same value.
        EXPECT_EQ(std::memcmp(&back, &v, 4), 0) << text;
        EXPECT_NE(text.find_first_of(".e"), std::string::npos) << text << " would read as an integer";
    }
}

}  // namespace

namespace {

// The other tests read an empty answer as "the same song", so a comparison that answered empty to
// everything would pass them all. This one makes a change deep inside a Synth, then adds one
// Event, and wants a difference named for both.
TEST(RoundTrip, TheComparisonSeesAChangedParameterAndAChangedEvent) {
    SongModel song = makeRandomSong(7, RandomSongOptions{false, 50});
    if (song.synths.empty()) song = makeRandomSong(8, RandomSongOptions{false, 50});
    ASSERT_FALSE(song.synths.empty());
    std::vector<uint8_t> original, changed;
    std::string error;
    ASSERT_TRUE(writeSongContainer(song, original, error)) << error;
    song.synths[0]->channels[5].patches[2].layers[3].decay += 0.5f;
    ASSERT_TRUE(writeSongContainer(song, changed, error)) << error;
    EXPECT_NE(compareLoadedSongs(original, changed), "");
    song.synths[0]->channels[5].patches[2].layers[3].decay -= 0.5f;
    // Status 0x93 is a note-on for Channel 3: the high four bits give the kind of message, the low
    // four the Channel.
    song.scores[0].events.push_back({10, 0x93, 60, 1});
    ASSERT_TRUE(writeSongContainer(song, changed, error)) << error;
    EXPECT_NE(compareLoadedSongs(original, changed), "");
}

}  // namespace
