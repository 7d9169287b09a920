// What the loader fuzzer does with each input (load; render one second of
// what is accepted; every sample finite), run on the inputs kept in
// fuzz/regressions/, on the writer-made seeds and on songs with non-finite
// and out-of-range parameters.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/load_and_render.h"
#include "tools/songlib/random_song.h"
#include "tools/songlib/song_file.h"

namespace fs = std::filesystem;

namespace {

// Feeds containers from three sources to loadAndRender and requires finite output from each. Kept
// inputs are read from disk as raw bytes and may be refused by the loader. Random songs and
// hand-written song texts first become a SongModel, pass through writeSongContainer and must then
// be accepted. Finite output for those therefore has to come from the rendering and not from a
// refusal.
TEST(FuzzInputs, KeptRegressionInputsLoadOrFailCleanlyAndRenderFinite) {
    const fs::path folder = fs::path(QUILLET_SOURCE_DIR) / "fuzz" / "regressions";
    int replayed = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".bin") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses around the first iterator keep the compiler from reading this line
        // as a function declaration.
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const LoadAndRenderResult result = loadAndRender(bytes.data(), bytes.size());
        EXPECT_TRUE(result.finite) << entry.path().filename();
        // A tick time that overflows is refused, never converted.
        if (entry.path().filename().string().starts_with("overflowing-frame-time")) {
            EXPECT_FALSE(result.accepted) << entry.path().filename();
        }
        ++replayed;
    }
    // Without a minimum count, a folder with no .bin inputs would let the loop pass without
    // testing anything.
    EXPECT_GE(replayed, 3) << "the kept inputs are missing from " << folder;
}

TEST(FuzzInputs, WriterMadeSeedsAreAcceptedAndRenderFinite) {
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        RandomSongOptions options;
        // Even seeds use the wild setting and odd seeds do not, which makes twelve songs of each
        // kind.
        options.wild = seed % 2 == 0;
        options.maxEvents = 60;
        const SongModel song = makeRandomSong(seed, options);
        std::vector<uint8_t> container;
        std::string error;
        ASSERT_TRUE(writeSongContainer(song, container, error)) << "seed " << seed << ": " << error;
        const LoadAndRenderResult result = loadAndRender(container.data(), container.size());
        EXPECT_TRUE(result.accepted) << "seed " << seed;
        // A song without any synth is still accepted, but there is nothing to render, so the flag
        // must follow the song's content.
        EXPECT_EQ(result.rendered, !song.synths.empty()) << "seed " << seed;
        EXPECT_TRUE(result.finite) << "seed " << seed;
    }
}

TEST(FuzzInputs, NonFiniteAndOutOfRangeParametersRenderFinite) {
    // The bit patterns of a quiet NaN and of positive infinity as 32-bit floats. They are spelled
    // as quoted strings because the song text carries them in its `bits:` form.
    const char* const nan = "'bits:0x7fc00000'";
    const char* const inf = "'bits:0x7f800000'";
    // Each piece is placed directly below a [[channel]] line, so a bare `volume` belongs to the
    // channel and a bracketed header opens a table inside it. The last piece uses finite numbers
    // that are merely out of range.
    const std::string cases[] = {
        std::string("volume = ") + nan,
        std::string("[channel.filter]\nenabled = true\ncutoff = ") + nan,
        std::string("[channel.filter]\nenabled = true\nresonance = ") + inf,
        std::string("[channel.delay]\nenabled = true\nfeedback = ") + inf,
        std::string("[channel.delay]\nenabled = true\ndelayTime = ") + nan,
        std::string("[channel.chorus]\nenabled = true\ndelayHigh = ") + nan,
        std::string("[channel.distortion]\nenabled = true\namount = ") + nan,
        std::string("[[channel.patch]]\n[[channel.patch.layer]]\nvolume = ") + nan,
        std::string("[[channel.patch]]\n[[channel.patch.layer]]\nfineTune = ") + nan,
        std::string("[[channel.patch]]\n[[channel.patch.layer]]\nattack = ") + inf,
        std::string("[[channel.patch]]\n[[channel.patch.layer]]\nfilterCutoff = ") + nan,
        std::string("[[channel.patch]]\n[[channel.patch.layer]]\ngenerator = 'string'\nshape = ") + nan,
        std::string("[[channel.patch]]\n[[channel.patch.layer]]\npitchLfoEnabled = true\npitchLfoDepth = ") + inf,
        "[[channel.patch]]\n[[channel.patch.layer]]\nsustain = 1e30\ndecay = -5",
    };
    for (const std::string& c : cases) {
        // The "warn" setting lets the odd values reach the container; the score supplies notes so
        // that the layers are actually played.
        const std::string text =
            "[song]\nranges = \"warn\"\n[[channel]]\n" + c + "\n[score]\ntext = '''\npart 0\n c4/8 e4 g4/4\nend\n'''\n";
        SongModel song;
        Diagnostics diagnostics;
        SongReport report;
        ASSERT_TRUE(readSongText(text, "odd.toml", ".", SongOptions{}, song, diagnostics, report)) << c;
        std::vector<uint8_t> container;
        std::string error;
        ASSERT_TRUE(writeSongContainer(song, container, error)) << c << ": " << error;
        const LoadAndRenderResult result = loadAndRender(container.data(), container.size());
        EXPECT_TRUE(result.accepted) << c;
        EXPECT_TRUE(result.finite) << c;
    }
}

}  // namespace
