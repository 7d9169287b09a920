// songplay at a terminal (a pseudo-terminal here): the status line, the keys
// and signals that end it at once with status 0, and the terminal given back
// as it was in every case.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "synth/rich_song.h"
#include "tools/songplay/playback.h"

namespace fs = std::filesystem;

namespace {

class AtATerminal : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quillet-songplay-tty-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        const std::vector<uint8_t> song = richsong::build();
        std::ofstream(dir_ / "rich.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(song.data()), std::streamsize(song.size()));
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
        fs::remove_all(dir_);
    }

    // songplay on a new pseudo-terminal, in the test's folder, writing its
    // stream in real time to stream.raw (no sound device is touched). The
    // terminal starts in the settings given here: read back after the fork,
    // they could already be songplay's own on a busy machine.
    void start() {
        cfmakeraw(&before_);
        before_.c_lflag |= ICANON | ECHO | ISIG;
        before_.c_oflag |= OPOST | ONLCR;
        before_.c_cc[VINTR] = 0x03;
        before_.c_cc[VMIN] = 1;
        winsize size{24, 80, 0, 0};
        pid_ = forkpty(&master_, nullptr, &before_, &size);
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            if (chdir(dir_.c_str()) != 0) _exit(127);
            execl(SONGPLAY_PATH, SONGPLAY_PATH, "--loop", "-o", "stream.raw", "rich.bin", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // Reads what the terminal shows until it holds `what`.
    bool shows(const std::string& what) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (screen_.find(what) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd in{master_, POLLIN, 0};
            if (poll(&in, 1, 50) <= 0) continue;
            char bytes[512];
            const ssize_t n = read(master_, bytes, sizeof bytes);
            if (n <= 0) break;
            screen_.append(bytes, size_t(n));
        }
        return screen_.find(what) != std::string::npos;
    }
    // Takes in what the terminal shows for a moment, so that it never blocks.
    void drain() {
        pollfd in{master_, POLLIN, 0};
        if (poll(&in, 1, 20) <= 0) return;
        char bytes[512];
        const ssize_t n = read(master_, bytes, sizeof bytes);
        if (n > 0) screen_.append(bytes, size_t(n));
    }
    // The exit status once it has ended, or -1 if it has not within the limit.
    int ended(std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + limit;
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
    size_t streamFrames() {
        std::error_code error;
        const auto size = fs::file_size(dir_ / "stream.raw", error);
        return error ? 0 : size_t(size) / 4;
    }

    fs::path dir_;
    pid_t pid_ = -1;
    int master_ = -1;
    termios before_{};
    std::string screen_;
};

TEST_F(AtATerminal, StatusLineAndEveryWayOutGiveTheTerminalBack) {
    struct Case {
        const char* what;
        const char* keys;  // typed, or null
        int signal;        // sent, or 0
    };
    const Case cases[] = {
        {"q", "q", 0},
        {"Escape", "\x1b", 0},
        {"Ctrl-C", "\x03", 0},
        {"SIGTERM", nullptr, SIGTERM},
        {"SIGHUP", nullptr, SIGHUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        screen_.clear();
        start();
        // The song's name, the place and the length, redrawn in place.
        ASSERT_TRUE(shows("rich.bin  0:0")) << screen_;
        ASSERT_TRUE(shows(" / ")) << screen_;
        ASSERT_TRUE(shows("\r")) << screen_;
        termios during{};
        ASSERT_EQ(tcgetattr(master_, &during), 0);
        EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u) << "keys are not read one by one";
        if (c.keys != nullptr) {
            ASSERT_EQ(write(master_, c.keys, std::strlen(c.keys)), ssize_t(std::strlen(c.keys)));
        } else {
            ASSERT_GT(pid_, 0);
            kill(pid_, c.signal);
        }
        EXPECT_EQ(ended(), 0) << screen_;
        termios after{};
        ASSERT_EQ(tcgetattr(master_, &after), 0);
        EXPECT_EQ(after.c_lflag & (ECHO | ICANON), before_.c_lflag & (ECHO | ICANON)) << "terminal left raw";
        close(master_);
        master_ = -1;
        fs::remove(dir_ / "stream.raw");
    }
}

TEST_F(AtATerminal, KeysThatAreNotQuitKeysLeaveItPlaying) {
    // The length render gives, once songplay has found it (until then it shows
    // its estimate after a "~").
    const std::string command =
        "'" RENDER_PATH "' --raw -o '" + (dir_ / "render.raw").string() + "' '" + (dir_ / "rich.bin").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string length = formatTime(fs::file_size(dir_ / "render.raw") / 4);
    start();
    ASSERT_TRUE(shows("rich.bin  0:0")) << screen_;
    EXPECT_TRUE(shows(" / " + length + "  loop")) << screen_;
    const char* arrowsAndLetters = "\x1b[A\x1b[Bxyz";
    ASSERT_EQ(write(master_, arrowsAndLetters, std::strlen(arrowsAndLetters)), ssize_t(std::strlen(arrowsAndLetters)));
    // Still playing after it has handed over another second.
    const size_t at = streamFrames();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (streamFrames() < at + 44100 && std::chrono::steady_clock::now() < end) drain();
    EXPECT_GE(streamFrames(), at + 44100);
    EXPECT_EQ(ended(std::chrono::seconds(0)), -1) << "a key that is not q or Escape ended it";
    ASSERT_EQ(write(master_, "q", 1), 1);
    EXPECT_EQ(ended(), 0);
}

}  // namespace
