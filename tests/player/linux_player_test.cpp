// The Linux player as a user runs it: in a terminal without a display and
// without a sound device, and in a window on an X display (Xvfb, driven with
// xdotool). Every process started here is stopped by its process id.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCaption = "music by quillet, code by brannow";
constexpr const char* kNullDeviceNotice =
    "player: cannot open the sound device \"default\" (No such file or directory); playing on a "
    "null device";

// The environment for the player: no display unless one is given, and an
// ALSA configuration that has no "default" device, so that no test depends
// on (or plays through) the machine's sound.
std::vector<std::string> playerEnvironment(const std::string& display) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("ALSA_CONFIG_PATH=", 0) == 0) continue;
        env.push_back(entry);
    }
    env.push_back("ALSA_CONFIG_PATH=/dev/null");
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    return env;
}

[[noreturn]] void execWith(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<char*> args, vars;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& v : env) vars.push_back(const_cast<char*>(v.c_str()));
    args.push_back(nullptr);
    vars.push_back(nullptr);
    execvpe(args[0], args.data(), vars.data());
    _exit(127);
}

// Waits up to `timeout` for the child; -1 when it is still running.
int waitExit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (Clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void stopProcess(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (waitExit(pid, std::chrono::milliseconds(2000)) == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// Runs a command to its end and returns its exit status and standard output.
struct Output {
    int status;
    std::string text;
};
Output run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int out[2];
    if (pipe(out) != 0) return {-1, ""};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execWith(argv, env);
    }
    close(out[1]);
    std::string text;
    char chunk[512];
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

bool onPath(const char* program) {
    return run({"sh", "-c", std::string("command -v ") + program + " >/dev/null"},
               playerEnvironment("")).status == 0;
}

// ---- the player in a terminal ----

class TerminalPlayer {
public:
    TerminalPlayer() {
        termios settings{};
        cfmakeraw(&settings);
        settings.c_lflag |= ICANON | ECHO | ISIG;
        settings.c_oflag |= OPOST | ONLCR;
        settings.c_cc[VINTR] = 0x03;
        settings.c_cc[VQUIT] = 0x1c;
        settings.c_cc[VERASE] = 0x7f;
        settings.c_cc[VKILL] = 0x15;
        settings.c_cc[VEOF] = 0x04;
        settings.c_cc[VMIN] = 1;
        winsize size{24, 80, 0, 0};
        const std::vector<std::string> env = playerEnvironment("");
        pid = forkpty(&master, nullptr, &settings, &size);
        if (pid == 0) execWith({QUILLET_PLAYER_PATH}, env);
        started = Clock::now();
    }
    ~TerminalPlayer() {
        stopProcess(pid);
        if (master >= 0) close(master);
    }

    // Reads what the player printed until `text` appears or two seconds pass.
    bool waitForOutput(const std::string& text) {
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (output.find(text) == std::string::npos) {
            if (Clock::now() > deadline) return false;
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char chunk[256];
                const ssize_t n = read(master, chunk, sizeof chunk);
                if (n > 0) output.append(chunk, size_t(n));
            }
        }
        return true;
    }
    tcflag_t localModes() const {
        termios now{};
        tcgetattr(master, &now);
        return now.c_lflag;
    }
    void type(const std::string& keys) const {
        ASSERT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size()));
    }
    int exitStatus(std::chrono::milliseconds timeout) {
        const int status = waitExit(pid, timeout);
        if (status != -1) pid = -1;
        return status;
    }

    pid_t pid = -1;
    int master = -1;
    std::string output;
    Clock::time_point started;
};

TEST(TerminalPlayer, PrintsTheCaptionAndTheNullDeviceNoticeAndEndsOnEscape) {
    TerminalPlayer player;
    ASSERT_GT(player.pid, 0);
    ASSERT_TRUE(player.waitForOutput(kCaption)) << player.output;
    ASSERT_TRUE(player.waitForOutput(kNullDeviceNotice)) << player.output;
    // The caption is printed once, on a line of its own.
    EXPECT_EQ(player.output.find(kCaption), player.output.rfind(kCaption));
    EXPECT_EQ(player.output.rfind(std::string(kCaption) + "\r\n", 0), 0u) << player.output;
    // Raw while it plays: keys arrive unechoed, one by one.
    EXPECT_EQ(player.localModes() & (ICANON | ECHO), 0u);

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto escape = Clock::now();
    player.type("\x1b");
    const int status = player.exitStatus(std::chrono::milliseconds(2000));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - escape);
    EXPECT_EQ(status, 0);
    EXPECT_LE(took.count(), 300) << "from Escape to the end of the process";
    RecordProperty("escape_to_exit_ms", int(took.count()));
    // The terminal is as it was.
    EXPECT_EQ(player.localModes() & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
}

TEST(TerminalPlayer, KeysThatAreNotEscapeDoNotEndIt) {
    TerminalPlayer player;
    ASSERT_TRUE(player.waitForOutput(kNullDeviceNotice)) << player.output;
    player.type("q");
    player.type("\x1b[A");  // an arrow key: ESC [ A in one read
    player.type(" ");
    EXPECT_EQ(player.exitStatus(std::chrono::milliseconds(400)), -1);
    player.type("\x1b");
    EXPECT_EQ(player.exitStatus(std::chrono::milliseconds(2000)), 0);
}

TEST(TerminalPlayer, SignalsEndItInAnOrderlyWay) {
    struct Case {
        const char* name;
        int signalNumber;
        std::string keys;  // typed instead of a signal when not empty
        int expected;
    };
    const Case cases[] = {
        {"Sigterm", SIGTERM, "", 0},
        {"Sigint", SIGINT, "", 0},
        {"CtrlC", 0, "\x03", 0},
        {"Sighup", SIGHUP, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalPlayer player;
        ASSERT_TRUE(player.waitForOutput(kNullDeviceNotice)) << player.output;
        if (c.keys.empty()) {
            kill(player.pid, c.signalNumber);
        } else {
            player.type(c.keys);
        }
        EXPECT_EQ(player.exitStatus(std::chrono::milliseconds(2000)), c.expected);
        EXPECT_EQ(player.localModes() & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
    }
}

TEST(TerminalPlayer, AFatalSignalStillRestoresTheTerminal) {
    TerminalPlayer player;
    ASSERT_TRUE(player.waitForOutput(kNullDeviceNotice)) << player.output;
    kill(player.pid, SIGQUIT);
    EXPECT_EQ(player.exitStatus(std::chrono::milliseconds(2000)), 128 + SIGQUIT);
    EXPECT_EQ(player.localModes() & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
}

// ---- start-up failure ----

TEST(PlayerStartUp, AMemoryBlockThatCannotBeHadIsReportedWithStatusOne) {
#ifdef QUILLET_SANITIZED
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit the address-space limit";
#endif
    // Room to start the process, not for the 32 MiB block on top of it.
    const Output result = run({"sh", "-c", "ulimit -v 28672 && exec \"$0\" 2>&1 </dev/null",
                               QUILLET_PLAYER_PATH},
                              playerEnvironment(""));
    EXPECT_EQ(result.status, 1);
    // The message alone: the window (here the caption) was never made.
    EXPECT_EQ(result.text, "failed to init memory handler: error\n");
}

// ---- the player in a window ----

class WindowPlayer : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!onPath("Xvfb") || !onPath("xdotool")) return;
        int ready[2];
        if (pipe(ready) != 0) return;
        xvfb = fork();
        if (xvfb == 0) {
            close(ready[0]);
            execWith({"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", "1024x768x24",
                      "-nolisten", "tcp"},
                     playerEnvironment(""));
        }
        close(ready[1]);
        std::string number;
        char c;
        pollfd p{ready[0], POLLIN, 0};
        while (poll(&p, 1, 10000) > 0 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
        close(ready[0]);
        if (!number.empty()) display = ":" + number;
    }
    static void TearDownTestSuite() {
        stopProcess(xvfb);
        xvfb = -1;
    }
    void SetUp() override {
        if (display.empty()) GTEST_SKIP() << "Xvfb and xdotool are needed";
    }
    void TearDown() override { stopProcess(player); }

    void startPlayer() {
        const std::vector<std::string> env = playerEnvironment(display);
        player = fork();
        if (player == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execWith({QUILLET_PLAYER_PATH}, env);
        }
    }
    std::string xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, playerEnvironment(display)).text;
    }
    // The player's window, found by its caption; empty when it does not appear.
    std::string findWindow() {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < deadline) {
            std::string id = xdotool({"search", "--name", std::string("^") + kCaption + "$"});
            if (!id.empty()) return id.substr(0, id.find('\n'));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "";
    }
    int exitStatus(std::chrono::milliseconds timeout) {
        const int status = waitExit(player, timeout);
        if (status != -1) player = -1;
        return status;
    }

    static inline pid_t xvfb = -1;
    static inline std::string display;
    pid_t player = -1;
};

TEST_F(WindowPlayer, TheWindowHasTheCaptionAtTheTopLeftCorner) {
    startPlayer();
    const std::string window = findWindow();
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(xdotool({"getwindowname", window}), std::string(kCaption) + "\n");
    const std::string geometry = xdotool({"getwindowgeometry", window});
    EXPECT_NE(geometry.find("Position: 0,0"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("Geometry: 200x150"), std::string::npos) << geometry;
}

TEST_F(WindowPlayer, EscapeEndsItWithStatusZero) {
    struct Case {
        const char* name;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"Press", {"key", "Escape"}},
        {"ShortPress", {"key", "--delay", "0", "Escape"}},
        {"Held", {"keydown", "Escape", "sleep", "0.2", "keyup", "Escape"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startPlayer();
        const std::string window = findWindow();
        ASSERT_FALSE(window.empty());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        xdotool(c.keys);
        EXPECT_EQ(exitStatus(std::chrono::milliseconds(2000)), 0);
        stopProcess(player);
        player = -1;
    }
}

TEST_F(WindowPlayer, ClosingTheWindowEndsItWithStatusZero) {
    struct Case {
        const char* name;
        std::vector<std::string> command;  // the window id is appended
    };
    const Case cases[] = {
        // What a window manager sends when its close button is pressed.
        {"DeleteWindowMessage", {QUILLET_CLOSE_WINDOW_PATH}},
        // The window destroyed by another client.
        {"Destroyed", {"xdotool", "windowclose"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startPlayer();
        const std::string window = findWindow();
        ASSERT_FALSE(window.empty());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::vector<std::string> command = c.command;
        command.push_back(window);
        EXPECT_EQ(run(command, playerEnvironment(display)).status, 0);
        EXPECT_EQ(exitStatus(std::chrono::milliseconds(2000)), 0);
        stopProcess(player);
        player = -1;
    }
}

}  // namespace
