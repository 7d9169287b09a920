// render from any song to any format: each kind of input renders as songc
// compiles it, each format reads back with what was asked for, another rate
// keeps the length and the pitch, wrong formats and options are refused with
// the way out, and the level report says when the output clips.
#include <sndfile.h>

#include <cmath>
#include <cstring>

#include "tests/tools/midi_file.h"
#include "tests/tools/tool_folder.h"
#include "toolkit/level_report.h"

namespace {

// A square wave at 220 Hz (a4) for two bars, at -15 dBFS.
const char* const kTone = R"([[channel]]
volume = 0.5
  [[channel.patch]]
    [[channel.patch.layer]]
    generator = "square"
[score]
text = '''
part 0
  a4/1 a4/1
end
'''
)";

// What readSound found in a file. The samples are scaled to 16-bit units whatever the file's
// format, so that renders of different sample types compare directly.
struct Sound {
    int format = 0;  // libsndfile's major format | subtype
    int channels = 0;
    int rate = 0;
    std::vector<double> samples;  // interleaved, in 16-bit units
    int64_t frames() const { return channels == 0 ? 0 : int64_t(samples.size()) / channels; }
};

// The file as libsndfile reads it; channels 0 when it cannot.
Sound readSound(const std::filesystem::path& path) {
    Sound sound;
    // libsndfile wants the format field zeroed before it opens a file for reading.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.string().c_str(), SFM_READ, &info);
    if (file == nullptr) return sound;
    sound.format = info.format;
    sound.channels = info.channels;
    sound.rate = info.samplerate;
    std::vector<double> samples(size_t(info.frames) * size_t(info.channels));
    const sf_count_t got = sf_readf_double(file, samples.data(), info.frames);
    // sf_readf_double counts frames, not single samples. If it delivers fewer than the header
    // promises, the rest is cut off rather than left as zeros.
    samples.resize(size_t(got) * size_t(info.channels));
    // libsndfile gives integer samples as fractions of full scale. 32768 is a power of two, so a
    // 16-bit sample of 3277 comes back as exactly 3277, as does the same value stored in 24 bits,
    // and sounds can be compared with ==.
    for (double& x : samples) x *= 32768.0;
    sound.samples = std::move(samples);
    sf_close(file);
    return sound;
}

// The pitch of the left side from 0.1 s to 1.1 s, where the tone is held:
// its rises from below -1000 to above 1000, per second.
double pitchOf(const Sound& sound) {
    int64_t rises = 0;
    bool low = false;
    // The window is one second long at any rate, so the count of rises is the pitch in Hz: at
    // 44100 it runs over frames 4410 to 48509. A shorter sound ends the loop early and can give a
    // lower count.
    for (int64_t i = sound.rate / 10; i < sound.rate * 11 / 10 && i < sound.frames(); ++i) {
        const double x = sound.samples[size_t(2 * i)];
        if (x < -1000) low = true;
        // A rise counts only after a dip below -1000, so ripple around zero or around one
        // threshold is not counted twice.
        if (x > 1000 && low) {
            ++rises;
            low = false;
        }
    }
    return double(rises);
}

// SetUp makes the inputs the tests share: the tone as text, container and reference WAV (decoded
// into tone_), and a MIDI file and a score, each with the container songc makes of it under the
// default instruments.
class RenderFormats : public ToolFolder {
protected:
    void SetUp() override {
        ToolFolder::SetUp();
        write("tone.toml", kTone);
        midi::Track track;
        track.at(0, {0x90, 69, 100}).at(960, {0x80, 69, 0});
        write("tune.mid", midi::midiFile(0, 480, {track}));
        ASSERT_EQ(songc("-q tone.toml -o tone.bin").status, 0);
        ASSERT_EQ(songc("-q --instruments default tune.mid -o tune.bin").status, 0);
        write("tune.score", "part piano\n  a4/4 e5/4\nend\n");
        ASSERT_EQ(songc("-q --instruments default tune.score -o score.bin").status, 0);
        const Run reference = render("-q tone.bin -o tone.wav");
        ASSERT_EQ(reference.status, 0) << reference.err;
        tone_ = readSound(dir_ / "tone.wav");
        ASSERT_EQ(tone_.channels, 2);
        // More than a second of sound, so that the comparisons with tone_ do not pass on an empty
        // render.
        ASSERT_GT(tone_.frames(), 44100);
    }
    Sound tone_;
};

// For a source, render compiles it itself in one run and reads songc's container in the other; the
// two WAV files have to agree byte for byte.
TEST_F(RenderFormats, EveryKindOfSongRendersAsItsCompiledContainer) {
    struct Case {
        const char* args;       // render's, writing out.wav
        const char* reference;  // the container songc made of it
    };
    const Case cases[] = {
        {"tone.bin", "tone.bin"},
        {"tone.toml", "tone.bin"},
        {"- < tone.toml", "tone.bin"},
        {"--instruments default tune.mid", "tune.bin"},
        {"--instruments default tune.score", "score.bin"},
    };
    for (const Case& c : cases) {
        const Run r = render(std::string("-q -o out.wav ") + c.args);
        ASSERT_EQ(r.status, 0) << c.args << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.args;
        ASSERT_EQ(render(std::string("-q -o reference.wav ") + c.reference).status, 0);
        EXPECT_TRUE(read("out.wav") == read("reference.wav")) << c.args;
        // 44 bytes of header and 4 bytes a frame (two 16-bit samples): more than 176444 bytes
        // means more than a second of sound, so two empty renders do not pass as equal.
        EXPECT_GT(read("out.wav").size(), 44u + 4 * 44100) << c.args;
    }
}

// Each case is rendered twice, to a named file and to a pipe. The file's format comes from its
// extension in either letter case, from --format where the extension says nothing, and is WAV with
// neither.
TEST_F(RenderFormats, EachFormatReadsBackAsAskedFor) {
    struct Case {
        const char* name;  // the file written
        const char* args;
        int format;     // major format | subtype
        bool lossless;  // the samples are the 16-bit render's
    };
    const Case cases[] = {
        {"out.wav", "", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
        {"out24.wav", "--bits 24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, true},
        {"outf.wav", "--float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, true},
        {"out.flac", "", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
        {"out24.flac", "--bits 24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, true},
        {"out.aiff", "", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, true},
        {"out.aif", "--bits 24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, true},
        {"outf.aiff", "--float", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, true},
        {"out.ogg", "", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false},
        {"OUT.FLAC", "", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
        {"named.out", "--format flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
        {"noextension", "", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
    };
    for (const Case& c : cases) {
        const std::string args = std::string("-q tone.bin ") + c.args;
        const Run r = render(args + " -o " + c.name);
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        const Sound sound = readSound(dir_ / c.name);
        EXPECT_EQ(sound.format, c.format) << c.name;
        EXPECT_EQ(sound.channels, 2) << c.name;
        EXPECT_EQ(sound.rate, 44100) << c.name;
        EXPECT_EQ(sound.frames(), tone_.frames()) << c.name;
        if (c.lossless) {
            EXPECT_TRUE(sound.samples == tone_.samples) << c.name << ": the samples differ";
        }
        // Standard output gets the same bytes, whole once the render is done.
        const std::string format = std::filesystem::path(c.name).extension().string();
        // A pipe has no name to take the format from, so the extension is passed as --format:
        // out24.flac gives "--format flac", OUT.FLAC "--format FLAC". named.out already has the
        // option in its arguments, and noextension relies on the default. cat makes standard
        // output a pipe instead of a file.
        const Run piped = shell(
            "'" RENDER_PATH "' " + args + " -o - " +
            (format.empty() || format == ".out" ? std::string("") : "--format " + format.substr(1)) + " | cat > piped");
        EXPECT_EQ(piped.status, 0) << c.name << ": " << piped.err;
        // (An Ogg stream's serial number is drawn anew each time: there the
        // samples are compared.)
        if (c.lossless) {
            EXPECT_TRUE(read("piped") == read(c.name)) << c.name << " on a pipe";
        } else {
            EXPECT_TRUE(readSound(dir_ / "piped").samples == sound.samples) << c.name << " on a pipe";
        }
    }
    // The tone is no silence: the comparisons above compare sound.
    double peak = 0;
    for (const double x : tone_.samples) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 1000);
}

// The same frames are written as WAV, as raw data and as WAV to a pipe, at three lengths. The WAV
// has to be 44 header bytes followed by exactly the raw bytes.
TEST_F(RenderFormats, SixteenBitWavIsTheCanonicalHeaderThenTheRawFrames) {
    for (const char* length : {"--frames 1024", "", "--seconds 1"}) {
        ASSERT_EQ(render(std::string("-q tone.bin -o a.wav ") + length).status, 0);
        ASSERT_EQ(render(std::string("-q tone.bin --raw -o a.raw ") + length).status, 0);
        ASSERT_EQ(shell("'" RENDER_PATH "' -q tone.bin -o - " + std::string(length) + " | cat > b.wav").status, 0);
        const std::vector<uint8_t> wav = bytes("a.wav"), rawFrames = bytes("a.raw");
        // Fatal, because the comparisons below read 44 bytes and then as many as rawFrames holds
        // from wav; with the sizes settled they stay inside it.
        ASSERT_EQ(wav.size(), rawFrames.size() + 44) << length;
        const uint32_t data = uint32_t(rawFrames.size());
        // The RIFF size leaves out its own 8 bytes of tag and size: 44 - 8 = 36. With 1024 frames,
        // data is 4096 and riff 4132.
        const uint32_t riff = data + 36;
        // Numbers are little-endian: 0x44, 0xAC is the rate 44100, and 0x10, 0xB1, 2 is 176400
        // bytes a second, 44100 frames of 4 bytes. The single 1 is PCM, the 2 after it the
        // channels, and the 16s are the size of the fmt chunk and the bits per sample.
        const uint8_t header[44] = {'R',
                                    'I',
                                    'F',
                                    'F',
                                    uint8_t(riff),
                                    uint8_t(riff >> 8),
                                    uint8_t(riff >> 16),
                                    uint8_t(riff >> 24),
                                    'W',
                                    'A',
                                    'V',
                                    'E',
                                    'f',
                                    'm',
                                    't',
                                    ' ',
                                    16,
                                    0,
                                    0,
                                    0,
                                    1,
                                    0,
                                    2,
                                    0,
                                    0x44,
                                    0xAC,
                                    0,
                                    0,
                                    0x10,
                                    0xB1,
                                    2,
                                    0,
                                    4,
                                    0,
                                    16,
                                    0,
                                    'd',
                                    'a',
                                    't',
                                    'a',
                                    uint8_t(data),
                                    uint8_t(data >> 8),
                                    uint8_t(data >> 16),
                                    uint8_t(data >> 24)};
        EXPECT_EQ(std::memcmp(wav.data(), header, 44), 0) << length;
        EXPECT_TRUE(std::equal(rawFrames.begin(), rawFrames.end(), wav.begin() + 44)) << length;
        EXPECT_TRUE(read("b.wav") == read("a.wav")) << length << " on a pipe";
    }
}

TEST_F(RenderFormats, AnotherRateKeepsTheLengthAndThePitch) {
    ASSERT_EQ(render("-q tone.bin --rate 44100 -o same.wav").status, 0);
    EXPECT_TRUE(read("same.wav") == read("tone.wav")) << "44100 is not rendered as it is";
    const double pitch = pitchOf(tone_);
    EXPECT_NEAR(pitch, 220, 2) << "the tone is not the one the test expects";
    struct Case {
        const char* args;
        int rate;
    };
    const Case cases[] = {
        {"--rate 48000", 48000},
        {"--rate 96000 --bits 24", 96000},
        {"--rate 22050 --float", 22050},
        {"--rate 48000 --frames 100000", 48000},
    };
    for (const Case& c : cases) {
        const Run r = render(std::string("-q tone.bin -o rate.wav ") + c.args);
        ASSERT_EQ(r.status, 0) << c.args << ": " << r.err;
        const Sound sound = readSound(dir_ / "rate.wav");
        EXPECT_EQ(sound.rate, c.rate) << c.args;
        // --frames counts frames at 44100, before the conversion, so the file holds more or fewer
        // than 100000 of them.
        const int64_t in = std::strstr(c.args, "--frames") != nullptr ? 100000 : tone_.frames();
        // Rounds to the nearest frame: 100000 frames at 48000 come to 108843.54, and the added
        // 22050, half of 44100, makes the division give 108844. The product is 4.8 billion, too
        // large for 32 bits, so in is int64_t.
        EXPECT_EQ(sound.frames(), (in * c.rate + 22050) / 44100) << c.args;
        EXPECT_NEAR(pitchOf(sound), pitch, 1) << c.args;
        const Run piped = shell("'" RENDER_PATH "' -q tone.bin -o - " + std::string(c.args) + " | cat > piped.wav");
        EXPECT_EQ(piped.status, 0) << c.args;
        EXPECT_TRUE(read("piped.wav") == read("rate.wav")) << c.args << " on a pipe";
    }
}

TEST_F(RenderFormats, WrongFormatsAndOptionsAreRefusedWithTheWayOut) {
    struct Case {
        const char* args;
        // 2 for a wrong command line, 1 for the MIDI file given without an instrument set.
        int status;
        const char* message;  // a part of stderr
    };
    const Case cases[] = {
        {"tone.bin -o x.mp3", 2,
         "render: -o x.mp3: render cannot write '.mp3' files; it writes .wav, .flac, .ogg, .oga, .aif, .aiff, .raw "
         "(or --format names one)\n"},
        {"tone.bin -o x.mp3 --format mp3", 2, "render: --format: 'mp3' is none of wav, flac, ogg, aiff, raw\n"},
        {"tone.bin -o x.flac --float", 2, "--float: FLAC output holds no float samples (WAV and AIFF do)"},
        {"tone.bin -o x.ogg --bits 24", 2, "--bits 24: Ogg Vorbis output has no sample size to choose"},
        {"tone.bin -o x.wav --bits 20", 2, "--bits: expects 16 or 24, not '20'"},
        {"tone.bin -o x.wav --rate 10", 2, "--rate: expects a sample rate in Hz from 8000 to 384000, not '10'"},
        {"tone.bin -o x.wav --gain +3dB", 2, "render: --gain: expects a number of dB from -120 to 60, not '+3dB'\n"},
        {"tone.bin -o x.wav --frames 1.5", 2, "render: --frames: expects a number of frames from 0 to "},
        {"tone.bin -o x.wav --region 0", 2, "render: --region: expects a number of frames from 1 to 1048576, not '0'"},
        {"tone.bin x.wav", 2, "render: unexpected argument 'x.wav' (the file to write follows -o: -o x.wav)\n"},
        {"tone.bin", 2, "--output is required"},
        {"--instruments defualt tune.mid -o x.wav", 2,
         "render: --instruments: 'defualt' is neither a file nor a set there is ("},
        {"tune.mid -o x.wav", 1, "tune.mid: a MIDI file plays with an instrument set (--instruments default, say)\n"},
        {"--raw --format flac tone.bin -o x.wav", 2, "--raw and --format flac differ"},
    };
    for (const Case& c : cases) {
        const Run r = render(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        EXPECT_FALSE(exists("x.wav") || exists("x.mp3") || exists("x.flac") || exists("x.ogg")) << c.args;
    }
    // The sets named are the sets there are.
    const Run r = render("--instruments defualt tune.mid -o x.wav");
    EXPECT_NE(r.err.find("default"), r.err.rfind("'defualt'")) << r.err;
    // The same song with the set's name spelt right. It comes after the loop because it writes
    // x.wav, which the loop requires to be missing.
    EXPECT_EQ(render("-q --instruments default tune.mid -o x.wav").status, 0);
}

// /dev/full is a Linux device that refuses writes with "no space left". Its name has no extension,
// so the cases choose the format with --format; the exit is 1 and the message the same for each,
// with nothing else on standard error.
TEST_F(RenderFormats, AFailedWriteIsReportedInEveryFormat) {
    for (const char* args : {"--format wav", "--format wav --frames 100000 --rate 48000", "--format flac",
                             "--format ogg", "--format aiff --bits 24", "--format wav --float"}) {
        const Run r = render(std::string("-q tone.bin -o /dev/full ") + args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.err, "render: /dev/full: cannot write: No space left on device\n") << args;
    }
}

TEST_F(RenderFormats, TheLevelReportWarnsOfFullScaleOnly) {
    struct Case {
        const char* args;
        // Compared as a prefix: "peak -15." leaves the decimals open, and "peak " the whole number
        // where the rate conversion may shift the peak.
        const char* first;  // the report's first line
        bool warns;
    };
    // At about -15 dBFS, a gain of 20 dB asks for some 5 dB above full scale, so the output is cut
    // off at 0 and the warning is due. --normalize stops at -1 dBFS, below it.
    const Case cases[] = {
        {"tone.bin", "render: level: peak -15.", false},
        {"tone.bin --gain 20", "render: level: peak 0.00 dBFS\n", true},
        {"tone.bin --gain 20 --rate 48000", "render: level: peak ", true},
        {"tone.bin --normalize", "render: level: peak -1.00 dBFS\n", false},
        {"tone.bin --frames 0", "render: level: silent\n", false},
    };
    for (const Case& c : cases) {
        const Run r = render(std::string(c.args) + " -o out.wav");
        ASSERT_EQ(r.status, 0) << c.args << ": " << r.err;
        EXPECT_EQ(r.err.rfind(c.first, 0), 0u) << c.args << ": " << r.err;
        EXPECT_EQ(r.err.find(" samples at full scale: the output clips") != std::string::npos, c.warns)
            << c.args << ": " << r.err;
        EXPECT_EQ(r.err.find("DC offset"), std::string::npos) << c.args << ": " << r.err;
        // -q silences the warning as well as the report, even where the output clips.
        const Run quiet = render(std::string("-q ") + c.args + " -o out.wav");
        EXPECT_EQ(quiet.err, "") << c.args;
    }
    const Run verbose = render("-v tone.bin --rate 48000 -o out.flac");
    EXPECT_EQ(verbose.err.rfind("render: out.flac: FLAC 16-bit, 48000 Hz, ", 0), 0u) << verbose.err;
}

// Feeds LevelMeter directly, with no render in between. A level is 20 times the base-10 logarithm
// of the share of full scale: 3277 of 32767 gives -20.00.
TEST(LevelReport, PeakFullScaleAndDcOffsetOfEachSide) {
    struct Case {
        int16_t left, right;  // a constant, 1000 frames of it
        const char* report;
    };
    // 327 and 330 stand on either side of the point where a DC offset is reported, about 1 percent
    // of full scale or -40 dBFS. -32767 counts as full scale like 32767, and with both sides there
    // the count is 2000, one per side and frame.
    const Case cases[] = {
        {0, 0, "t: level: silent\n"},
        {3277, -3277,
         "t: level: peak -20.00 dBFS\nt: level: DC offset left -20.00 dBFS, right -20.00 dBFS (negative)\n"},
        {327, 0, "t: level: peak -40.02 dBFS\n"},
        {0, 330, "t: level: peak -39.94 dBFS\nt: level: DC offset right -39.94 dBFS\n"},
        {32767, 0,
         "t: level: peak 0.00 dBFS\nt: warning: 1000 samples at full scale: the output clips (lower it)\n"
         "t: level: DC offset left 0.00 dBFS\n"},
        {-32767, -32767,
         "t: level: peak 0.00 dBFS\nt: warning: 2000 samples at full scale: the output clips (lower it)\n"
         "t: level: DC offset left 0.00 dBFS (negative), right 0.00 dBFS (negative)\n"},
    };
    for (const Case& c : cases) {
        std::vector<int16_t> frames;
        for (int i = 0; i < 1000; ++i) frames.insert(frames.end(), {c.left, c.right});
        LevelMeter meter;
        // add counts frames, while data() points at single samples: 500 frames are 1000 samples,
        // so the second half starts at + 1000. Two calls have to give the totals of one.
        meter.add(frames.data(), 500);
        meter.add(frames.data() + 1000, 500);
        std::string report;
        // The lines come without line ends; the last argument is the advice put in parentheses
        // after the warning.
        for (const std::string& line : levelReport("t", meter, "lower it")) report += line + "\n";
        EXPECT_EQ(report, c.report) << c.left << " " << c.right;
    }
    // A tone without DC: no offset, one full-scale sample counted once per side.
    std::vector<int16_t> tone;
    for (int i = 0; i < 1000; ++i)
        tone.insert(tone.end(), {int16_t(i % 2 ? 8000 : -8000), int16_t(i % 2 ? -8000 : 8000)});
    // Replaces the first sample of each side, -8000 on the left and 8000 on the right. That moves
    // each side's mean by about 25 (24767 / 1000), well under the 330 that is reported above, so
    // no DC line is due.
    tone[0] = -32767;
    tone[1] = 32767;
    LevelMeter meter;
    meter.add(tone.data(), 1000);
    EXPECT_EQ(meter.fullScaleSamples(), 2u);
    const std::vector<std::string> lines = levelReport("t", meter, "");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "t: warning: 2 samples at full scale: the output clips");
}

TEST_F(RenderFormats, HelpEndsWithExamplesAndNamesNoSourcePath) {
    const Run help = render("--help");
    ASSERT_EQ(help.status, 0);
    // The last heading is taken, so the tail runs to the end of the help: four line ends are the
    // heading and three lines after it.
    const size_t examples = help.out.rfind("Examples:\n");
    ASSERT_NE(examples, std::string::npos) << help.out;
    const std::string tail = help.out.substr(examples);
    EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 4) << tail;
    for (const char* path : {"docs/", "tools/", "data/", QUILLET_SOURCE_DIR}) {
        EXPECT_EQ(help.out.find(path), std::string::npos) << path;
    }
    for (const char* option : {"--format", "--bits", "--float", "--rate", "--instruments", "--quiet", "--verbose"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
}

}  // namespace
