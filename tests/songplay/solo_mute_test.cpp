// --solo and --mute in render and songplay: a muted Channel is gone, echoes
// and all, and the Channels still heard are bit for bit what they are in the
// whole song; Channels by number or by the song file's name; a name that is
// none of the song's is bad usage naming the Channels there are.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The built-in song's source: twelve named Channels (0 kick .. 11 tok), with
// delays and choruses, random draws on several Channels.
const std::string kSong = std::string(SONG_SOURCE_DIR) + "/data/song.toml";

// About eight seconds, in whole blocks: what songplay hands over is render's
// output when both end at a block boundary.
constexpr size_t kFrames = 1378 * 256;
constexpr size_t kBytes = kFrames * 4;

struct Outcome {
    int status;
    std::string err;
};

class SoloMute : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quillet-solo-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    Outcome run(const std::string& command) {
        const std::string line = command + " </dev/null 2>'" + (dir_ / "stderr.txt").string() + "'";
        const int raw = std::system(line.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read("stderr.txt")};
    }
    // The first kFrames frames render writes for `args`, headerless.
    std::string rendered(const std::string& args) {
        const Outcome r = run(std::string("'") + RENDER_PATH + "' -q --raw --frames " + std::to_string(kFrames) +
                              " -o '" + (dir_ / "out.raw").string() + "' '" + kSong + "' " + args);
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
        return read("out.raw");
    }
    // The first kFrames frames of the stream songplay hands over for `args`.
    std::string streamed(const std::string& args) {
        const Outcome r = run(std::string("'") + SONGPLAY_PATH + "' -q --no-wait -o '" +
                              (dir_ / "stream.raw").string() + "' '" + kSong + "' " + args);
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
        return read("stream.raw").substr(0, kBytes);
    }
    std::string read(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    fs::path dir_;
};

bool silent(const std::string& bytes) { return bytes.find_first_not_of('\0') == std::string::npos; }

TEST_F(SoloMute, TheChannelsHeardStayBitForBit) {
    const std::string whole = rendered("");
    ASSERT_EQ(whole.size(), kBytes);
    ASSERT_FALSE(silent(whole));
    // Each pair renders the same mix: by another route, or with only
    // Channels that play nothing left out.
    struct Case {
        const char* a;
        const char* b;
    };
    const Case cases[] = {
        {"--mute 12,13,14,15", ""},
        {"--solo 0,1,2,3,4,5,6,7,8,9,10,11", ""},
        {"--solo pluck", "--solo 5"},
        {"--solo kick,bass", "--solo 3,0"},
        {"--mute wind,pad", "--mute 4 --mute 9"},
        {"--solo pluck", "--mute 0,1,2,3,4,6,7,8,9,10,11"},
        {"--solo pad,wind", "--mute pluck"},
        {"--solo 4,5,9 --mute 9", "--solo pad,pluck"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " against " + c.b);
        const std::string a = rendered(c.a);
        EXPECT_TRUE(a == (c.b[0] == '\0' ? whole : rendered(c.b)));
    }
}

// The song file with one Channel's volume at 0: that Channel still renders,
// draws and echoes, and adds only zeros to the mix.
std::string silencedChannel(const std::string& song, const std::string& name) {
    const size_t at = song.find("[[channel]]\nname = \"" + name + "\"\n");
    const size_t next = song.find("\n[[channel]]", at + 1);
    const size_t volume = song.find("\nvolume = ", at);
    if (at == std::string::npos || volume == std::string::npos || volume > next) return {};
    const size_t end = song.find('\n', volume + 1);
    return song.substr(0, volume) + "\nvolume = 0.0" + song.substr(end);
}

TEST_F(SoloMute, AMutedChannelIsAChannelAtVolumeZero) {
    // An independent account of what muting must give: the same song with
    // the Channel at volume 0, its random draws (snare and wind draw noise),
    // delay (snare, pluck) and chorus (choir) all still there.
    const fs::path data = fs::path(SONG_SOURCE_DIR) / "data";
    fs::copy(data / "song.score", dir_ / "song.score");
    fs::copy(data / "samples", dir_ / "samples", fs::copy_options::recursive);
    std::ifstream in(data / "song.toml", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    for (const char* name : {"kick", "snare", "choir", "pluck", "wind"}) {
        SCOPED_TRACE(name);
        const std::string silenced = silencedChannel(all.str(), name);
        ASSERT_FALSE(silenced.empty());
        std::ofstream(dir_ / "silenced.toml", std::ios::binary) << silenced;
        const fs::path out = dir_ / "silenced.raw";
        const Outcome r = run(std::string("'") + RENDER_PATH + "' -q --raw -o '" + out.string() + "' '" +
                              (dir_ / "silenced.toml").string() + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string expected = read("silenced.raw");
        const Outcome m = run(std::string("'") + RENDER_PATH + "' -q --raw --mute " + name + " -o '" + out.string() +
                              "' '" + kSong + "'");
        ASSERT_EQ(m.status, 0) << m.err;
        const std::string muted = read("silenced.raw");
        EXPECT_EQ(muted.size(), expected.size());
        EXPECT_TRUE(muted == expected);
    }
}

TEST_F(SoloMute, AMutedChannelIsGoneWithItsEchoes) {
    const std::string whole = rendered("");
    // Every playing Channel alone sounds, and differs from the whole song and
    // from the song without it.
    for (const char* channel : {"4", "5", "9"}) {
        SCOPED_TRACE(channel);
        const std::string alone = rendered(std::string("--solo ") + channel);
        const std::string without = rendered(std::string("--mute ") + channel);
        EXPECT_FALSE(silent(alone));
        EXPECT_TRUE(alone != whole);
        EXPECT_TRUE(without != whole);
        EXPECT_TRUE(without != alone);
    }
    // Everything muted: not one sample of a Voice, delay or chorus is left.
    EXPECT_TRUE(silent(rendered("--mute 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15")));
    EXPECT_TRUE(silent(rendered("--solo pluck --mute pluck")));
}

TEST_F(SoloMute, SongplayPlaysWhatRenderRenders) {
    for (const char* args : {"--solo wind,pluck", "--mute pad", "--mute 15"}) {
        SCOPED_TRACE(args);
        const std::string stream = streamed(args);
        const std::string render = rendered(args);
        EXPECT_EQ(stream.size(), render.size());
        EXPECT_TRUE(stream == render);
    }
}

TEST_F(SoloMute, AChannelTheSongDoesNotHaveIsBadUsage) {
    struct Case {
        const char* args;
        const char* named;
    };
    const Case cases[] = {
        {"--solo bas", "'bas' is no Channel of the song"},
        {"--mute kick,16", "'16' is no Channel of the song"},
        {"--mute 3,,4", "'' is no Channel of the song"},
        {"--solo -1", "'-1' is no Channel of the song"},
    };
    for (const char* tool : {RENDER_PATH, SONGPLAY_PATH}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(tool) + " " + c.args);
            const Outcome r =
                run(std::string("'") + tool + "' -o '" + (dir_ / "out.raw").string() + "' '" + kSong + "' " + c.args);
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("0 kick, 1 snare, 2 hats, 3 bass"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("11 tok"), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(dir_ / "out.raw"));
        }
    }
}

TEST_F(SoloMute, QuietAndVerbose) {
    // What each tool says on stderr besides the stream: the level report and
    // the warnings go with -q; -v adds where the stream goes and what is left out.
    struct Case {
        const char* tool;
        const char* args;
        const char* says;     // in stderr, or null for nothing at all
        const char* saysNot;  // never in stderr, or null
    };
    const std::string out = " -o '" + (dir_ / "out.raw").string() + "' --raw ";
    const Case cases[] = {
        {SONGPLAY_PATH, "--no-wait -q", nullptr, nullptr},
        {SONGPLAY_PATH, "--no-wait", "songplay: level: peak", "left out"},
        {SONGPLAY_PATH, "--no-wait -v --mute pad", "Channels left out: 4 pad", nullptr},
        {SONGPLAY_PATH, "--no-wait -v", "songplay: playing to", "left out"},
        {RENDER_PATH, "-q --mute pad --frames 256", nullptr, nullptr},
        {RENDER_PATH, "-v --solo pad,wind --frames 256", "Channels left out: 0 kick, 1 snare, 2 hats, 3 bass, 5 pluck",
         "4 pad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args);
        const bool isRender = std::string(c.tool) == RENDER_PATH;
        const std::string target = isRender ? out : " -o '" + (dir_ / "out.raw").string() + "' ";
        const Outcome r = run(std::string("'") + c.tool + "'" + target + c.args + " '" + kSong + "'");
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.says == nullptr) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        }
        if (c.saysNot != nullptr) {
            EXPECT_EQ(r.err.find(c.saysNot), std::string::npos) << r.err;
        }
    }
}

}  // namespace
