// What the fuzzers do with each input (the loader's: load, play briefly what
// is accepted, every sample finite; the song file and MIDI fuzzers' compile
// first), run on the inputs kept in fuzz/regressions/, on the writer-made
// seeds, on songs with non-finite and out-of-range parameters, and on inputs
// each compiling fuzzer must take whole.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/load_and_render.h"
#include "fuzz/song_inputs.h"
#include "songlib/random_song.h"
#include "songlib/song_file.h"
#include "songlib/song_model.h"
#include "synth/synth.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string defaultSet() {
    const std::vector<uint8_t> bytes =
        readBytes(fs::path(QUILLET_SOURCE_DIR) / "data" / "instruments" / "default.toml");
    return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Every kept input, as its fuzzer runs it: the loader's (.bin files in
// fuzz/regressions/) and those of the compiling fuzzers (one folder each,
// fuzz/regressions/NAME/). Each loads, or is refused, and renders finite.
TEST(FuzzInputs, KeptRegressionInputsLoadOrFailCleanlyAndRenderFinite) {
    const fs::path kept = fs::path(QUILLET_SOURCE_DIR) / "fuzz" / "regressions";
    const std::string set = defaultSet();
    ASSERT_FALSE(set.empty());
    const std::string songFolder = std::string(QUILLET_SOURCE_DIR) + "/data";
    using Replay = LoadAndRenderResult (*)(const std::vector<uint8_t>&, const std::string&, const std::string&);
    const struct {
        const char* folder;
        Replay replay;
    } targets[] = {
        {"", [](const std::vector<uint8_t>& b, const std::string&,
                const std::string&) { return loadAndRender(b.data(), b.size()); }},
        {"song_file", [](const std::vector<uint8_t>& b, const std::string& folder,
                         const std::string&) { return compileSongInput(b.data(), b.size(), folder).loaded; }},
        {"midi", [](const std::vector<uint8_t>& b, const std::string&,
                    const std::string& set) { return compileMidiInput(b.data(), b.size(), set).loaded; }},
    };
    int replayed = 0;
    for (const auto& target : targets) {
        const fs::path folder = kept / target.folder;
        if (!fs::is_directory(folder)) continue;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (!entry.is_regular_file() || name == "README.md") continue;
            if (*target.folder == 0 && entry.path().extension() != ".bin") continue;
            const LoadAndRenderResult result = target.replay(readBytes(entry.path()), songFolder, set);
            EXPECT_TRUE(result.finite) << target.folder << "/" << name;
            // A tick time that overflows is refused, never converted.
            if (name.starts_with("overflowing-frame-time")) {
                EXPECT_FALSE(result.accepted) << name;
            }
            ++replayed;
        }
    }
    EXPECT_GE(replayed, 3) << "the kept inputs are missing from " << kept;
}

// Inputs that each compiling fuzzer must take through the whole path: the
// compiler, the writer, the loader and the render.
TEST(FuzzInputs, CompilingFuzzersTakeValidInputsToTheRender) {
    const std::string instruments = "[[channel]]\nname = \"lead\"\n";
    const std::string score = "tempo 200\npart lead\n c4/8 e4 [g4 c5]/4\nend\n";
    std::vector<uint8_t> split = bytesOf(instruments);
    split.push_back(0);
    const std::vector<uint8_t> scoreBytes = bytesOf(score);
    split.insert(split.end(), scoreBytes.begin(), scoreBytes.end());
    const std::vector<uint8_t> inside = bytesOf(instruments + "[score]\ntext = '''\n" + score + "'''\n");
    const std::string folder = std::string(QUILLET_SOURCE_DIR) + "/data";
    const std::vector<uint8_t> builtin = readBytes(fs::path(folder) / "song.toml");
    // A General MIDI piano note, then a drum.
    const std::vector<uint8_t> midi = {'M', 'T',  'h',  'd',  0,  0, 0,    6,    0,    0,    0,    1,    0x01, 0xE0,
                                       'M', 'T',  'r',  'k',  0,  0, 0,    20,   0x00, 0xC0, 0,    0x00, 0x90, 60,
                                       100, 0x83, 0x60, 0x80, 60, 0, 0x00, 0x99, 36,   100,  0x00, 0xFF, 0x2F, 0x00};
    const std::string set = defaultSet();
    const struct {
        const char* what;
        CompileResult result;
    } cases[] = {
        {"a song file", compileSongInput(split.data(), instruments.size(), folder)},
        {"a song file with its score", compileSongInput(split.data(), split.size(), folder)},
        {"a song file with a score inside", compileSongInput(inside.data(), inside.size(), folder)},
        {"the built-in song's file, with its Samples", compileSongInput(builtin.data(), builtin.size(), folder)},
        {"a MIDI file", compileMidiInput(midi.data(), midi.size(), set)},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.result.compiled) << c.what;
        EXPECT_TRUE(c.result.written) << c.what;
        EXPECT_TRUE(c.result.loaded.accepted) << c.what;
        EXPECT_TRUE(c.result.loaded.finite) << c.what;
    }
    // The song files have Channels to play; the MIDI file's first note is
    // enough for the translation to choose one.
    for (const auto& c : cases) EXPECT_TRUE(c.result.loaded.rendered) << c.what;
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

namespace {

// The fuzzers reuse memory from run to run; a Synth that comes back from the
// spare is a reset Synth, whatever its last user left in it, and without a
// SpareSynth nothing is kept (the plugin and the tools free at once).
TEST(FuzzInputs, ASpareSynthComesBackReset) {
    const SynthPtr fresh = newSynth();
    SpareSynth spare;
    Synth* used = nullptr;
    {
        SynthPtr first = newSynth();
        used = first.get();
        std::memset(static_cast<void*>(used), 0x5A, sizeof(Synth));
    }
    SynthPtr again = newSynth();
    ASSERT_EQ(again.get(), used);
    EXPECT_EQ(again->eventQueue.events, nullptr);
    EXPECT_EQ(again->eventQueue.writeIndex + again->eventQueue.readIndex, 0u);
    EXPECT_EQ(again->eventQueue.clock, 0);
    EXPECT_EQ(again->random.state, fresh->random.state);
    EXPECT_EQ(std::memcmp(&again->noise, &fresh->noise, sizeof(NoiseTable)), 0);
    EXPECT_EQ(again->masterGain, fresh->masterGain);
}

// Runs of the compiling fuzzers, one after another in one thread as libFuzzer
// makes them, reusing the memory of the run before: each does what it does
// alone, in a thread of its own.
TEST(FuzzInputs, RunsInARowDoWhatEachDoesAlone) {
    const std::vector<std::string> texts = {
        "[[channel]]\n[score]\ntext = '''\npart 0\n  c4/4 e4/4\nend\n'''\n",
        "[[channel]]\nvoiceCount = 9\n",
        "[[synth]]\n[[synth.channel]]\n[[synth]]\n[[synth.channel]]\n[score]\ntext = '''\npart 0\n  c4\nend\n'''\n",
    };
    const auto run = [](const std::string& text) {
        const std::vector<uint8_t> bytes = bytesOf(text);
        const CompileResult r = compileSongInput(bytes.data(), bytes.size(), QUILLET_SOURCE_DIR "/data");
        return std::vector<bool>{r.compiled, r.written, r.loaded.accepted, r.loaded.rendered, r.loaded.finite};
    };
    std::vector<std::vector<bool>> alone;
    for (const std::string& text : texts) std::thread([&] { alone.push_back(run(text)); }).join();
    EXPECT_EQ(alone[0], (std::vector<bool>{true, true, true, true, true}));
    EXPECT_FALSE(alone[1][0]);
    for (int round = 0; round < 2; ++round) {
        for (size_t i : {0u, 1u, 2u, 0u}) EXPECT_EQ(run(texts[i]), alone[i]) << round << ": " << i;
    }
}

}  // namespace
