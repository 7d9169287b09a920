// Inputs made to hurt the compiler: counts the container cannot hold, FIFOs
// and other files that are not regular, samples whose header announces more
// than a song holds. Each is refused promptly, with the file and the
// problem named, under a cap on the compiler's memory and a time-out that
// turns a hang into a failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/format_text.h"
#include "songlib/song_model.h"
#include "synth/synth.h"
#include "tests/sanitizers.h"
#include "tests/tools/tool_folder.h"
#include "writer/writer.h"

namespace {

// Memory songc may take here, in KiB: a compile of a small song needs about
// 50 MB, the oversized inputs below several hundred to many GB.
constexpr int kCapKiB = 200000;

class HostileInput : public ToolFolder {
protected:
    // songc with `args`, its memory capped, ended after a generous minute if it
    // ever waits on its input.
    Run cappedSongc(const std::string& args, int capKiB = kCapKiB) {
        // AddressSanitizer reserves terabytes of address space: a build with
        // it is capped by its resident memory instead of `ulimit -v`.
        const std::string cap =
            kAddressSanitizer
                ? formatText("export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}hard_rss_limit_mb=%d\"",
                             capKiB / 1024)
                : formatText("ulimit -v %d", capKiB);
        return shell(formatText("%s; exec timeout 60 '%s' %s", cap.c_str(), SONGC_PATH, args.c_str()));
    }
    // A WAV file of 16-bit frames whose header announces `frames` frames of
    // `channels` channels; only the first `written` frames are stored, the
    // rest of the file is a hole that takes no disk.
    void writeWav(const std::string& name, uint32_t channels, uint64_t frames,
                  const std::function<int16_t(uint64_t frame, uint32_t channel)>& value, uint64_t written) {
        const uint64_t dataBytes = frames * channels * 2;
        std::vector<uint8_t> out;
        const auto put = [&](uint64_t v, int bytes) {
            for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
        };
        const auto tag = [&](const char* text) { out.insert(out.end(), text, text + 4); };
        tag("RIFF");
        put(36 + dataBytes, 4);
        tag("WAVE");
        tag("fmt ");
        put(16, 4), put(1, 2), put(channels, 2), put(44100, 4), put(44100 * 2 * channels, 4), put(2 * channels, 2);
        put(16, 2);
        tag("data");
        put(dataBytes, 4);
        for (uint64_t f = 0; f < written; ++f) {
            for (uint32_t c = 0; c < channels; ++c) put(uint16_t(value(f, c)), 2);
        }
        write(name, out);
        std::filesystem::resize_file(dir_ / name, 44 + dataBytes);
    }
};

TEST_F(HostileInput, CountsTheSongCannotHoldAreRefusedBeforeAnythingIsMadeForThem) {
    const auto repeated = [](const std::string& text, size_t times) {
        std::string all;
        for (size_t i = 0; i < times; ++i) all += text;
        return all;
    };
    struct Case {
        std::string text;
        std::string says;  // empty: compiles
        int capKiB;
    };
    const size_t synths = mostSynths();
    const Case cases[] = {
        // Each Synth takes about 10 MB: 1,000 of them once took 4 GB, 10,000 twenty.
        {repeated("[[synth]]\n", 1000), "song.toml:1:1: 1000 synths: a song holds at most " + std::to_string(synths),
         kCapKiB},
        {repeated("[[synth]]\n", 10000), "song.toml:1:1: 10000 synths: a song holds at most " + std::to_string(synths),
         kCapKiB},
        {repeated("[[synth]]\n", synths + 1),
         formatText("song.toml:1:1: %zu synths: a song holds at most %zu", synths + 1, synths), kCapKiB},
        {repeated("[[sample]]\nbytes = \"\"\n", mostSamples() + 1),
         formatText("song.toml:1:1: %zu samples: a song holds at most %zu", mostSamples() + 1, mostSamples()), kCapKiB},
        // The most a song holds still compiles (and is loaded once to check it).
        {repeated("[[synth]]\n", synths), "", 1000000},
    };
    for (const Case& c : cases) {
        write("song.toml", c.text);
        const Run r = cappedSongc("-q -o song.bin song.toml", c.capKiB);
        SCOPED_TRACE(c.says);
        if (c.says.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(exists("song.bin"));
            std::filesystem::remove(dir_ / "song.bin");
        } else {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(r.err.rfind(c.says, 0), 0u) << r.err;
            EXPECT_FALSE(exists("song.bin"));
        }
    }
}

TEST_F(HostileInput, AnInputThatIsNoRegularFileIsNamedAndNeverWaitedOn) {
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir_ / "folder");
    write("huge.toml", "");
    std::filesystem::resize_file(dir_ / "huge.toml", (uint64_t(16) << 20) + 1);
    const char* const kChannel = "[[channel]]\n  [[channel.patch]]\n    [[channel.patch.layer]]\n";
    struct Case {
        std::string song;  // song.toml, when given
        const char* args;
        const char* says;
    };
    const Case cases[] = {
        {"", "fifo", "fifo: cannot read: it is a FIFO, not a regular file"},
        {"", "folder", "folder: cannot read: it is a directory, not a regular file"},
        {"", "huge.toml", "huge.toml: cannot read: it holds more than 16777216 bytes (16 MiB)"},
        {"", "--instruments default fifo", "fifo: cannot read: it is a FIFO, not a regular file"},
        {std::string("[score]\nfile = \"fifo\"\n") + kChannel, "song.toml",
         "song.toml:2:8: score 'fifo': cannot read: it is a FIFO, not a regular file"},
        {std::string("[[sample]]\nfile = \"fifo\"\n") + kChannel, "song.toml",
         "song.toml:2:8: sample 1: cannot read './fifo': it is a FIFO, not a regular file"},
        {std::string("[[sample]]\nfile = \"folder\"\n") + kChannel, "song.toml",
         "song.toml:2:8: sample 1: cannot read './folder': it is a directory, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        if (!c.song.empty()) write("song.toml", c.song);
        const Run r = cappedSongc(std::string("-q -o song.bin ") + c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err.rfind(c.says, 0), 0u) << r.err;
        EXPECT_FALSE(exists("song.bin"));
    }
}

TEST(WriterCounts, TheWriterRefusesMoreSynthsOrSamplesThanASongHoldsBeforeWritingThem) {
    const SynthPtr synth = newSynth();
    struct Case {
        size_t synths, samples;
        std::string says;  // empty: written
    };
    const Case cases[] = {
        {mostSynths(), 0, ""},
        {mostSynths() + 1, 0, formatText("%zu Synths; a song holds at most %zu", mostSynths() + 1, mostSynths())},
        {1, mostSamples(), ""},
        {1, mostSamples() + 1, formatText("%zu Samples; a song holds at most %zu", mostSamples() + 1, mostSamples())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(formatText("%zu Synths, %zu Samples", c.synths, c.samples));
        SongSource song;
        song.synths.assign(c.synths, synth.get());  // one Synth stands for each
        song.samples.assign(c.samples, Sample{0, 0, 8, 1.0f, nullptr});
        song.sampleBytes.assign(c.samples, {});
        std::vector<uint8_t> container;
        std::string error;
        EXPECT_EQ(writeContainer(song, container, error), c.says.empty()) << error;
        EXPECT_EQ(error, c.says);
    }
}

int16_t ramp(uint64_t frame, uint32_t channel) { return int16_t((frame * 37 + channel * 1000) % 60000 - 30000); }

TEST_F(HostileInput, ASampleLongerThanTheSongHoldsIsRefusedFromItsHeader) {
    struct Case {
        const char* what;
        uint32_t channels;
        uint64_t frames;
        std::string sample;  // the [[sample]] table's other keys
        std::string says;
    };
    const Case cases[] = {
        {"53 MB", 1, 26500000, "", "sample 2: './big.wav' gives 26500000 frames, but a song holds at most 65535"},
        {"338 MB of 64 channels", 64, 2640625, "coding = \"pcm\"",
         "sample 2: './big.wav' gives 2640625 frames, but a song holds at most 65535"},
        {"a part too long", 1, 26500000, "start = 1000\nframes = 70000",
         "sample 2: './big.wav' gives 70000 frames, but a song holds at most 65535"},
        {"more than the first sample leaves", 1, 26500000, "coding = \"pcm\"\nframes = 60000",
         "sample 2: './big.wav' gives 60000 frames, but a song holds at most 65535 frames of samples in all (35535 "
         "left after the samples before it)"},
    };
    writeWav("first.wav", 1, 30000, ramp, 30000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeWav("big.wav", c.channels, c.frames, ramp, 4096);
        write("song.toml", "[[sample]]\nfile = \"first.wav\"\ncoding = \"pcm\"\n[[sample]]\nfile = \"big.wav\"\n" +
                               c.sample + "\n[[channel]]\n");
        const Run r = cappedSongc("-q -o song.bin song.toml");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(exists("song.bin"));
    }
}

TEST_F(HostileInput, APartOfAFileIsReadAsTheSameFramesSavedByThemselves) {
    // Each pair compiles to the same container: a part of a long file read
    // from its middle, and channels mixed down a piece at a time.
    struct Case {
        const char* what;
        std::function<void()> files;
        const char* sample;  // keys of the [[sample]] reading part.wav
    };
    const Case cases[] = {
        {"a part from the middle of a file longer than a song holds",
         [&] {
             writeWav("long.wav", 1, 3000000, ramp, 3000000);
             writeWav(
                 "alone.wav", 1, 40000, [](uint64_t f, uint32_t c) { return ramp(f + 2000000, c); }, 40000);
         },
         "file = \"long.wav\"\nstart = 2000000\nframes = 40000"},
        {"the same frames on each of 16 channels",
         [&] {
             writeWav(
                 "long.wav", 16, 65000, [](uint64_t f, uint32_t) { return ramp(f, 0); }, 65000);
             writeWav("alone.wav", 1, 65000, ramp, 65000);
         },
         "file = \"long.wav\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.files();
        for (const char* coding : {"pcm", "wavelet"}) {
            write("part.toml", std::string("[[sample]]\ncoding = \"") + coding + "\"\n" + c.sample + "\n[[channel]]\n");
            write("alone.toml",
                  std::string("[[sample]]\ncoding = \"") + coding + "\"\nfile = \"alone.wav\"\n" + "\n[[channel]]\n");
            const Run part = cappedSongc("-q -o part.bin part.toml");
            const Run alone = cappedSongc("-q -o alone.bin alone.toml");
            ASSERT_EQ(part.status, 0) << part.err;
            ASSERT_EQ(alone.status, 0) << alone.err;
            EXPECT_EQ(bytes("part.bin"), bytes("alone.bin")) << coding;
        }
    }
}

TEST_F(HostileInput, SampleFileProblemsAreToldInTheToolsWords) {
    write("junk.wav", "this is text, not sound\n");
    struct Case {
        const char* file;
        const char* says;
    };
    const Case cases[] = {
        {"missing.wav", "song.toml:2:8: sample 1: cannot read './missing.wav': No such file or directory\n"},
        {"junk.wav", "song.toml:2:8: sample 1: cannot read './junk.wav' as audio: format not recognised\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        write("song.toml", std::string("[[sample]]\nfile = \"") + c.file + "\"\n[[channel]]\n");
        const Run r = cappedSongc("-q -o song.bin song.toml");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.says) << r.err;
    }
}

}  // namespace
