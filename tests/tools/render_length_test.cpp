// render without --frames or --seconds: a song is rendered to its end, two
// seconds of silence after its last Event however long it is, and a song
// that never falls silent is cut at the limit with a warning naming the time.
#include <cstring>

#include "tests/fixture_song.h"
#include "tests/tools/tool_folder.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kTicksPerSecond = 100;

// One saw on Channel 0 that sounds from a note-on at `onTick` as long as it
// is held: until `offTick`, or for ever when that is 0.
std::vector<uint8_t> heldNote(uint32_t onTick, uint32_t offTick) {
    fixture::FixtureSong song;
    song.setFramesPerTick(double(kRate) / kTicksPerSecond);
    Channel& channel = song.channel(0);
    channel.enabled = 1;
    channel.voiceCount = 1;
    channel.volume = 0.5f;
    Layer& layer = song.layer(0);
    layer.enabled = 1;
    layer.generator = 2;  // saw
    layer.attack = 1.0f;
    layer.decay = 1.0f;
    layer.sustain = 0.8f;
    layer.release = 0.1f;
    song.noteOn(0, onTick, 57, 100);
    if (offTick != 0) song.noteOff(0, offTick, 57);
    return song.bytes();
}

class RenderLength : public ToolFolder {
protected:
    // The frames of a WAV file render wrote, after checking its header.
    std::vector<int16_t> frames(const std::string& name) {
        const std::vector<uint8_t> wav = bytes(name);
        EXPECT_GE(wav.size(), 44u);
        if (wav.size() < 44) return {};
        uint32_t dataBytes;
        std::memcpy(&dataBytes, &wav[40], 4);
        EXPECT_EQ(dataBytes, wav.size() - 44) << "the header's data size";
        std::vector<int16_t> samples((wav.size() - 44) / 2);
        std::memcpy(samples.data(), &wav[44], samples.size() * 2);
        return samples;
    }
    static bool soundsIn(const std::vector<int16_t>& samples, double from, double to) {
        for (size_t i = size_t(from * kRate) * 2; i < size_t(to * kRate) * 2 && i < samples.size(); ++i) {
            if (samples[i] != 0) return true;
        }
        return false;
    }
};

TEST_F(RenderLength, ASongLongerThanTenMinutesIsRenderedToItsEnd) {
    // Held from 0.5 s to 10:00.5, then released.
    write("long.bin", heldNote(50, 60050));
    const Run r = render("-q long.bin -o long.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<int16_t> samples = frames("long.wav");
    const double seconds = double(samples.size() / 2) / kRate;
    EXPECT_GT(seconds, 600.5) << "the render stops before the note ends";
    EXPECT_LT(seconds, 602.5) << "the release and the trailing silence are longer than they are";
    EXPECT_TRUE(soundsIn(samples, 600.45, 600.5)) << "silent where the note is held";
    EXPECT_NE(samples.back(), 0) << "the trailing silence was written";
}

TEST_F(RenderLength, ASongThatNeverFallsSilentIsCutAtTheLimitWithAWarning) {
    // Held from 0.1 s for ever; the limit, three seconds after the last Event
    // instead of an hour, comes at 4411 + 132300 frames.
    write("endless.bin", heldNote(10, 0));
    const Run r = render("endless.bin --tail-limit 3 -o endless.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string warning =
        "render: endless.bin: warning: still sounding at 0:03.100 (0:03.000 after its last Event); cut "
        "there (--seconds or --frames give another length)\n";
    EXPECT_EQ(r.err.substr(0, warning.size()), warning);
    EXPECT_EQ(r.err.substr(warning.size()).rfind("render: level: ", 0), 0u) << r.err;
    const std::vector<int16_t> samples = frames("endless.wav");
    EXPECT_LE(samples.size() / 2, 136711u);
    EXPECT_GT(samples.size() / 2, 136711u - 256);

    // A song that ends gives no warning, and the limit is not in the help; the
    // help tells what happens without a length.
    write("short.bin", heldNote(10, 20));
    const Run ends = render("short.bin --tail-limit 10 -o short.wav");
    EXPECT_EQ(ends.status, 0) << ends.err;
    EXPECT_EQ(ends.err.find("warning"), std::string::npos) << ends.err;
    EXPECT_EQ(ends.err.rfind("render: level: ", 0), 0u) << ends.err;
    const Run help = render("--help");
    EXPECT_EQ(help.out.find("--tail-limit"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("A song that never\nfalls silent is cut an hour after its last Event"), std::string::npos)
        << help.out;
}

}  // namespace
