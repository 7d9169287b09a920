// songplay's keys at a terminal (a pseudo-terminal here): ? lists them, the
// digits mute and unmute Channels on the status line, space pauses, the
// arrows seek in steps of 5 s to a block boundary, and what plays after is
// what render renders at that place with the same Channels muted.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string kSong = std::string(SONG_SOURCE_DIR) + "/data/song.toml";

class Keys : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quillet-songplay-keys-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
        fs::remove_all(dir_);
    }

    // songplay on a new pseudo-terminal, its stream written in real time to
    // stream.raw (no sound device is touched).
    void start() {
        termios settings{};
        cfmakeraw(&settings);
        settings.c_lflag |= ICANON | ECHO | ISIG;
        settings.c_cc[VMIN] = 1;
        winsize size{24, 200, 0, 0};
        pid_ = forkpty(&master_, nullptr, &settings, &size);
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            if (chdir(dir_.c_str()) != 0) _exit(127);
            execl(SONGPLAY_PATH, SONGPLAY_PATH, "-o", "stream.raw", kSong.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    void type(const char* keys) { ASSERT_EQ(write(master_, keys, std::strlen(keys)), ssize_t(std::strlen(keys))); }
    // Reads what the terminal shows from now on until it holds `what`.
    bool shows(const std::string& what) {
        screen_.clear();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (screen_.find(what) == std::string::npos && std::chrono::steady_clock::now() < end) drain();
        return screen_.find(what) != std::string::npos;
    }
    void drain() {
        pollfd in{master_, POLLIN, 0};
        if (poll(&in, 1, 50) <= 0) return;
        char bytes[512];
        const ssize_t n = read(master_, bytes, sizeof bytes);
        if (n > 0) screen_.append(bytes, size_t(n));
    }
    int ended() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            int raw = 0;
            if (waitpid(pid_, &raw, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            }
            drain();
        }
        return -1;
    }
    std::string file(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    fs::path dir_;
    pid_t pid_ = -1;
    int master_ = -1;
    std::string screen_;
};

TEST_F(Keys, MuteSeekAndPauseSoundAsRenderRendersThere) {
    // Three 5 s steps from the start, each to the block boundary at or
    // before it: 661248 frames, 0:14.99.
    constexpr size_t kThere = 661248;
    const std::string reference = (dir_ / "reference.raw").string();
    ASSERT_EQ(std::system(("'" RENDER_PATH "' -q --raw --mute pluck -o '" + reference + "' '" + kSong + "'").c_str()),
              0);
    const std::string rendered = file("reference.raw");
    ASSERT_GT(rendered.size(), (kThere + 44100) * 4);
    const std::string needle = rendered.substr(kThere * 4, 44100 * 4);

    start();
    ASSERT_TRUE(shows(" / ")) << screen_;
    type("?");
    EXPECT_TRUE(shows("songplay: keys:")) << screen_;
    type("3");
    EXPECT_TRUE(shows("muted: 3 bass")) << screen_;
    type("5");
    EXPECT_TRUE(shows("muted: 3 bass, 5 pluck")) << screen_;
    type("3");
    EXPECT_TRUE(shows("muted: 5 pluck")) << screen_;
    type(" ");
    EXPECT_TRUE(shows("paused")) << screen_;
    // While paused the place moves only with the arrows: back to the start,
    // then three steps on.
    type("\x1b[D");
    type("\x1b[D");
    type("\x1b[D");
    EXPECT_TRUE(shows("  0:00 ")) << screen_;
    type("\x1b[C");
    type("\x1b[C");
    type("\x1b[C");
    EXPECT_TRUE(shows("  0:14 ")) << screen_;
    type(" ");
    // Playing on from there, the pluck still muted.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool found = false;
    while (!found && std::chrono::steady_clock::now() < end) {
        drain();
        found = file("stream.raw").find(needle) != std::string::npos;
    }
    EXPECT_TRUE(found) << "the stream does not go on with render's sound at 0:14.99";
    type("q");
    EXPECT_EQ(ended(), 0) << screen_;
}

}  // namespace
