// The Linux player as a user runs it: in a terminal without a display, with
// standard input that is no terminal, in a window on an X display (Xvfb,
// driven with xdotool), and through ALSA into a sound server of its own
// (PulseAudio with a null sink) that may stop answering. Every process
// started here is stopped by its process id.
//
// Nothing here depends on the machine's sound configuration: the player is
// told which device to use (QUILLET_SOUND_DEVICE). Deadlines for what merely
// has to happen (start-up, output, an exit that is not itself the check) are
// generous, since the machine may be fully loaded; the times a user notices
// (Escape, shutdown) are measured and checked against their own limits.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kStartDeadline{20000};
constexpr milliseconds kExitDeadline{10000};

constexpr const char* kCaption = "music by quillet, code by brannow";
constexpr const char* kNullDeviceNotice = "player: QUILLET_SOUND_DEVICE is \"none\"; playing on a null device";

long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// The environment for the player: this process's, without a display, a sound
// server or an ALSA configuration of its own, and with the null device; then
// `settings`, each "NAME=value" (set) or "NAME" (removed).
using Environment = std::vector<std::string>;
Environment playerEnvironment(const std::vector<std::string>& settings = {}) {
    std::vector<std::string> all{"DISPLAY", "PULSE_SERVER", "ALSA_CONFIG_PATH", "QUILLET_SOUND_DEVICE=none"};
    all.insert(all.end(), settings.begin(), settings.end());
    Environment env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    for (const std::string& setting : all) {
        const std::string name = setting.substr(0, setting.find('='));
        std::erase_if(env, [&](const std::string& entry) { return entry.rfind(name + "=", 0) == 0; });
        if (setting.find('=') != std::string::npos) env.push_back(setting);
    }
    return env;
}

[[noreturn]] void execWith(const std::vector<std::string>& argv, const Environment& env) {
    std::vector<char*> args, vars;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& v : env) vars.push_back(const_cast<char*>(v.c_str()));
    args.push_back(nullptr);
    vars.push_back(nullptr);
    execvpe(args[0], args.data(), vars.data());
    _exit(127);
}

// Waits up to `timeout` for the child; -1 when it is still running.
int waitExit(pid_t pid, milliseconds timeout) {
    if (pid <= 0) return -1;  // waitpid would take any child
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (Clock::now() > deadline) return -1;
        std::this_thread::sleep_for(milliseconds(2));
    }
}

// Signals one process started here. Never anything else: kill() with 0 or a
// negative id would reach a whole process group or every process.
bool signalProcess(pid_t pid, int signalNumber) { return pid > 0 && kill(pid, signalNumber) == 0; }

void stopProcess(pid_t pid) {
    if (pid <= 0) return;
    signalProcess(pid, SIGCONT);  // a stopped process could not take SIGTERM
    signalProcess(pid, SIGTERM);
    if (waitExit(pid, milliseconds(5000)) == -1) {
        signalProcess(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// Runs a command to its end and returns its exit status and standard output.
struct Output {
    int status;
    std::string text;
};
Output run(const std::vector<std::string>& argv, const Environment& env) {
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
    return run({"sh", "-c", std::string("command -v ") + program + " >/dev/null"}, playerEnvironment()).status == 0;
}

// A display name with no X server behind it on this machine: no socket (in
// the file system or the abstract namespace) and no lock file.
std::string unusedDisplay() {
    std::ifstream unixSockets("/proc/net/unix");
    const std::string sockets{std::istreambuf_iterator<char>(unixSockets), {}};
    for (int n = 6000 + int(getpid() % 1000);; ++n) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        struct stat info;
        if (stat(socket.c_str(), &info) == 0 || stat(lock.c_str(), &info) == 0) continue;
        if (sockets.find("@" + socket + "\n") != std::string::npos) continue;
        return ":" + std::to_string(n);
    }
}

// ---- the player as a process ----

// How the player's standard input is set up. Its output (standard output and
// standard error) is read by the test in every case.
enum class Input {
    terminal,  // a pseudo-terminal, which is also its output
    pipe,      // a pipe the test writes to
    closed,    // descriptor 0 not open at all
};

class PlayerProcess {
public:
    explicit PlayerProcess(const Environment& env, Input input = Input::terminal) : input(input) {
        if (input == Input::terminal) {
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
            pid = forkpty(&master, nullptr, &settings, &size);
            if (pid == 0) execWith({QUILLET_PLAYER_PATH}, env);
            keys = output = master;
            return;
        }
        int out[2];
        int in[2];
        if (::pipe(out) != 0 || ::pipe(in) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(out[1], STDERR_FILENO);
            if (input == Input::pipe) {
                dup2(in[0], STDIN_FILENO);
            } else {
                close(STDIN_FILENO);
            }
            for (int fd : {out[0], out[1], in[0], in[1]}) {
                if (fd > STDERR_FILENO) close(fd);
            }
            execWith({QUILLET_PLAYER_PATH}, env);
        }
        close(out[1]);
        close(in[0]);
        output = out[0];
        keys = in[1];
    }
    ~PlayerProcess() {
        stopProcess(pid);
        if (output >= 0) close(output);
        if (keys >= 0 && keys != output) close(keys);
    }

    // Reads what the player printed until `text` appears or the start-up
    // deadline passes.
    bool waitForOutput(const std::string& text) {
        return readOutputUntil([&] { return printed.find(text) != std::string::npos; });
    }
    template <class Condition>
    bool readOutputUntil(Condition done) {
        const auto deadline = Clock::now() + kStartDeadline;
        while (!done()) {
            if (Clock::now() > deadline) return false;
            pollfd p{output, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char chunk[256];
                const ssize_t n = read(output, chunk, sizeof chunk);
                if (n > 0) printed.append(chunk, size_t(n));
            }
        }
        return true;
    }
    tcflag_t localModes() const {
        termios now{};
        tcgetattr(master, &now);
        return now.c_lflag;
    }
    void type(const std::string& bytes) const {
        ASSERT_EQ(write(keys, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    int exitStatus(milliseconds timeout) {
        if (pid <= 0) return ended;
        ended = waitExit(pid, timeout);
        if (ended != -1) pid = -1;
        return ended;
    }
    // Signals the player, which must still be running.
    void signal(int signalNumber) const {
        EXPECT_TRUE(signalProcess(pid, signalNumber)) << "the player has ended already";
    }

    Input input;
    pid_t pid = -1;
    int master = -1;  // the pseudo-terminal, with Input::terminal
    int output = -1;
    int keys = -1;
    int ended = -1;  // its exit status once it has ended
    std::string printed;
};

// ---- the player in a terminal ----

TEST(TerminalPlayer, PrintsTheCaptionAndTheNullDeviceNoticeAndEndsOnEscape) {
    PlayerProcess player(playerEnvironment());
    ASSERT_GT(player.pid, 0);
    ASSERT_TRUE(player.waitForOutput(kCaption)) << player.printed;
    ASSERT_TRUE(player.waitForOutput(kNullDeviceNotice)) << player.printed;
    // The caption is printed once, on a line of its own.
    EXPECT_EQ(player.printed.find(kCaption), player.printed.rfind(kCaption));
    EXPECT_EQ(player.printed.rfind(std::string(kCaption) + "\r\n", 0), 0u) << player.printed;
    // Raw while it plays: keys arrive unechoed, one by one.
    EXPECT_EQ(player.localModes() & (ICANON | ECHO), 0u);

    std::this_thread::sleep_for(milliseconds(300));
    const auto escape = Clock::now();
    player.type("\x1b");
    const int status = player.exitStatus(kExitDeadline);
    const long long took = millisecondsSince(escape);
    EXPECT_EQ(status, 0);
    EXPECT_LE(took, 300) << "from Escape to the end of the process";
    RecordProperty("escape_to_exit_ms", int(took));
    // The terminal is as it was.
    EXPECT_EQ(player.localModes() & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
}

TEST(TerminalPlayer, KeysThatAreNotEscapeDoNotEndIt) {
    PlayerProcess player(playerEnvironment());
    ASSERT_TRUE(player.waitForOutput(kNullDeviceNotice)) << player.printed;
    player.type("q");
    player.type("\x1b[A");  // an arrow key: ESC [ A in one read
    player.type(" ");
    EXPECT_EQ(player.exitStatus(milliseconds(1000)), -1);
    player.type("\x1b");
    EXPECT_EQ(player.exitStatus(kExitDeadline), 0);
}

TEST(TerminalPlayer, SignalsEndItInAnOrderlyWay) {
    struct Case {
        const char* name;
        int signalNumber;
        std::string keys;  // typed instead of a signal when not empty
    };
    const Case cases[] = {
        {"Sigterm", SIGTERM, ""},
        {"Sigint", SIGINT, ""},
        {"CtrlC", 0, "\x03"},
        {"Sighup", SIGHUP, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerProcess player(playerEnvironment());
        ASSERT_TRUE(player.waitForOutput(kNullDeviceNotice)) << player.printed;
        if (c.keys.empty()) {
            player.signal(c.signalNumber);
        } else {
            player.type(c.keys);
        }
        EXPECT_EQ(player.exitStatus(kExitDeadline), 0);
        EXPECT_EQ(player.localModes() & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
    }
}

TEST(TerminalPlayer, AFatalSignalStillRestoresTheTerminal) {
    PlayerProcess player(playerEnvironment());
    ASSERT_TRUE(player.waitForOutput(kNullDeviceNotice)) << player.printed;
    player.signal(SIGQUIT);
    EXPECT_EQ(player.exitStatus(kExitDeadline), 128 + SIGQUIT);
    EXPECT_EQ(player.localModes() & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
}

// What the player says about its sound device, whatever ALSA's configuration
// and its error texts are: the device asked for, and why it could not be had.
TEST(TerminalPlayer, SaysWhichSoundDeviceItCouldNotOpenAndPlaysOnTheNullDevice) {
    const std::string nullDefault = testing::TempDir() + "quillet-alsa-null-default.conf";
    {
        // ALSA's own "null" device as the default: it opens, but paces nothing.
        std::ofstream conf(nullDefault);
        conf << "pcm.!default {\n  type null\n}\n";
    }
    struct Case {
        const char* name;
        std::vector<std::string> settings;
        std::string notice;  // a regular expression, matched as a whole line
    };
    const std::string cannotOpen = "player: cannot open the sound device \"";
    const std::string reasonAndNull = "\" \\([^\r\n]+\\); playing on a null device";
    const Case cases[] = {
        {"DefaultWithoutConfiguration",
         {"QUILLET_SOUND_DEVICE", "ALSA_CONFIG_PATH=/dev/null"},
         cannotOpen + "default" + reasonAndNull},
        {"EmptyNameIsTheDefault",
         {"QUILLET_SOUND_DEVICE=", "ALSA_CONFIG_PATH=/dev/null"},
         cannotOpen + "default" + reasonAndNull},
        {"NoSuchDevice",
         {"QUILLET_SOUND_DEVICE=quillet_no_such_device"},
         cannotOpen + "quillet_no_such_device" + reasonAndNull},
        // "none" does not ask ALSA at all: not even a default that would open.
        {"NoneWhereTheDefaultOpens",
         {"QUILLET_SOUND_DEVICE=none", "ALSA_CONFIG_PATH=" + nullDefault},
         "player: QUILLET_SOUND_DEVICE is \"none\"; playing on a null device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerProcess player(playerEnvironment(c.settings));
        const std::regex line("(^|\n)" + c.notice + "\r\n");
        ASSERT_TRUE(player.readOutputUntil([&] { return std::regex_search(player.printed, line); })) << player.printed;
        // One line, and nothing from ALSA itself.
        EXPECT_EQ(player.printed.find("ALSA"), std::string::npos) << player.printed;
        EXPECT_EQ(player.exitStatus(milliseconds(300)), -1) << "it plays on";
        player.type("\x1b");
        EXPECT_EQ(player.exitStatus(kExitDeadline), 0);
    }
}

TEST(TerminalPlayer, ADisplayThatCannotBeOpenedIsReportedInOneLine) {
    const std::string display = unusedDisplay();
    PlayerProcess player(playerEnvironment({"DISPLAY=" + display}));
    ASSERT_TRUE(player.waitForOutput(kNullDeviceNotice)) << player.printed;
    const std::string notice = "player: cannot open the display \"" + display + "\"; playing in the terminal\r\n";
    EXPECT_EQ(player.printed.rfind(notice, 0), 0u) << player.printed;
    EXPECT_EQ(player.printed.find(notice, 1), std::string::npos) << player.printed;
    // Then it is the terminal player: the caption, raw keys, Escape.
    EXPECT_EQ(player.printed.find(std::string(kCaption) + "\r\n"), notice.size()) << player.printed;
    EXPECT_EQ(player.localModes() & (ICANON | ECHO), 0u);
    player.type("\x1b");
    EXPECT_EQ(player.exitStatus(kExitDeadline), 0);
}

// ---- standard input that is no terminal ----

TEST(PlayerWithoutTerminal, ReadsNoKeysFromAPipeAndEndsOnSigterm) {
    PlayerProcess player(playerEnvironment(), Input::pipe);
    ASSERT_TRUE(player.waitForOutput(kNullDeviceNotice)) << player.printed;
    // An Escape byte in a pipe is data, not a key press.
    player.type("\x1b");
    EXPECT_EQ(player.exitStatus(milliseconds(1000)), -1) << "it ended on a byte from the pipe";
    player.signal(SIGTERM);
    EXPECT_EQ(player.exitStatus(kExitDeadline), 0);
}

TEST(PlayerWithoutTerminal, EndsOnSigtermWithStandardInputClosed) {
    PlayerProcess player(playerEnvironment(), Input::closed);
    ASSERT_TRUE(player.waitForOutput(kNullDeviceNotice)) << player.printed;
    EXPECT_EQ(player.exitStatus(milliseconds(300)), -1) << player.printed;
    player.signal(SIGTERM);
    EXPECT_EQ(player.exitStatus(kExitDeadline), 0);
}

// ---- start-up failure ----

TEST(PlayerStartUp, AMemoryBlockThatCannotBeHadIsReportedWithStatusOne) {
#ifdef QUILLET_SANITIZED
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit the address-space limit";
#endif
    // Room to start the process, not for the 32 MiB block on top of it.
    const Output result =
        run({"sh", "-c", "ulimit -v 28672 && exec \"$0\" 2>&1 </dev/null", QUILLET_PLAYER_PATH}, playerEnvironment());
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
            // -noreset: by default the server resets when its last client leaves,
            // and a player that connects during the reset finds no display.
            execWith({"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                      "-noreset"},
                     playerEnvironment());
        }
        close(ready[1]);
        std::string number;
        char c;
        pollfd p{ready[0], POLLIN, 0};
        while (poll(&p, 1, int(kStartDeadline.count())) > 0 && read(ready[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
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
        const Environment env = playerEnvironment({"DISPLAY=" + display});
        const std::string log = playerLog();
        player = fork();
        if (player == 0) {
            const int null = open("/dev/null", O_RDWR);
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(null, STDIN_FILENO);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            execWith({QUILLET_PLAYER_PATH}, env);
        }
    }
    // Where the player's output goes; shown when its window is not found.
    static std::string playerLog() { return testing::TempDir() + "quillet-window-player.log"; }
    static std::string printed() {
        std::ifstream log(playerLog());
        return std::string{std::istreambuf_iterator<char>(log), {}};
    }
    std::string xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, playerEnvironment({"DISPLAY=" + display})).text;
    }
    // The player's window, found by its caption; empty when it does not appear.
    std::string findWindow() {
        const auto deadline = Clock::now() + kStartDeadline;
        while (Clock::now() < deadline) {
            std::string id = xdotool({"search", "--name", std::string("^") + kCaption + "$"});
            if (!id.empty()) return id.substr(0, id.find('\n'));
            const int status = exitStatus(milliseconds(0));
            if (status != -1) {
                ADD_FAILURE() << "the player ended with status " << status
                              << " before its window was found; it printed:\n"
                              << printed();
                return "";
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
        ADD_FAILURE() << "no window; the player printed:\n" << printed();
        return "";
    }
    int exitStatus(milliseconds timeout) {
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
        std::this_thread::sleep_for(milliseconds(300));
        xdotool(c.keys);
        const auto sent = Clock::now();  // the key is down (and up again, but for Held)
        EXPECT_EQ(exitStatus(kExitDeadline), 0);
        const long long took = millisecondsSince(sent);
        EXPECT_LE(took, 300) << "from Escape to the end of the process";
        RecordProperty(std::string("escape_") + c.name + "_to_exit_ms", int(took));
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
        std::this_thread::sleep_for(milliseconds(300));
        std::vector<std::string> command = c.command;
        command.push_back(window);
        EXPECT_EQ(run(command, playerEnvironment({"DISPLAY=" + display})).status, 0);
        EXPECT_EQ(exitStatus(kExitDeadline), 0);
        stopProcess(player);
        player = -1;
    }
}

// ---- the player through a sound server ----

// A PulseAudio daemon private to these tests, with a null sink; the player
// reaches it through ALSA's "pulse" device.
class SoundServerPlayer : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!onPath("pulseaudio") || !onPath("parec") || !alsaHasPulseDevice()) return;
        char pattern[] = "/tmp/quillet-pulse.XXXXXX";
        if (!mkdtemp(pattern)) return;
        directory = pattern;
        mkdir((directory + "/home").c_str(), 0700);
        mkdir((directory + "/runtime").c_str(), 0700);
        const std::string socket = directory + "/pulse.sock";
        const Environment env = serverEnvironment();
        server = fork();
        if (server == 0) {
            const int null = open("/dev/null", O_RDWR);
            for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(null, fd);
            execWith({"pulseaudio", "--daemonize=no", "--system=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                      "--disallow-exit", "--load=module-null-sink sink_name=quillet rate=44100 channels=2",
                      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket},
                     env);
        }
        const auto deadline = Clock::now() + kStartDeadline;
        struct stat info;
        while (stat(socket.c_str(), &info) != 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(20));
        }
        ready = stat(socket.c_str(), &info) == 0;
    }
    static void TearDownTestSuite() {
        stopProcess(server);
        server = -1;
        if (!directory.empty()) run({"rm", "-rf", directory}, playerEnvironment());
        directory.clear();
        ready = false;
    }
    void SetUp() override {
        if (!ready) {
            GTEST_SKIP() << "pulseaudio, parec and ALSA's \"pulse\" device (libasound2-plugins) "
                            "are needed";
        }
    }
    void TearDown() override { signalProcess(server, SIGCONT); }

    static bool alsaHasPulseDevice() {
        snd_config_update();
        snd_config_t* device = nullptr;
        return snd_config_search(snd_config, "pcm.pulse", &device) == 0;
    }
    static Environment serverEnvironment(std::vector<std::string> settings = {}) {
        settings.push_back("HOME=" + directory + "/home");
        settings.push_back("XDG_RUNTIME_DIR=" + directory + "/runtime");
        settings.push_back("PULSE_SERVER=unix:" + directory + "/pulse.sock");
        return playerEnvironment(settings);
    }
    // The player's: its sound goes through ALSA's "pulse" device, whatever
    // ALSA's default is on this machine.
    static Environment soundEnvironment() { return serverEnvironment({"QUILLET_SOUND_DEVICE=pulse"}); }

    // True once the sink plays something other than silence: the player's
    // sound reaches the server (its first second is silent).
    static bool soundArrives() {
        int out[2];
        if (pipe(out) != 0) return false;
        const Environment env = serverEnvironment();
        const pid_t recorder = fork();
        if (recorder == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execWith({"parec", "-d", "quillet.monitor", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                      "--latency-msec=20"},
                     env);
        }
        close(out[1]);
        bool heard = false;
        const auto deadline = Clock::now() + kStartDeadline;
        while (!heard && Clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int16_t samples[1024];
            const ssize_t n = read(out[0], samples, sizeof samples);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n / 2; ++i) heard = heard || samples[i] != 0;
        }
        stopProcess(recorder);
        close(out[0]);
        return heard;
    }

    static inline pid_t server = -1;
    static inline std::string directory;
    static inline bool ready = false;
};

// With descriptor 0 closed, the sound library's own files take its place:
// reading keys from it took the library's wake-ups and hung the player.
TEST_F(SoundServerPlayer, PlaysAndEndsOnSigtermWithStandardInputClosed) {
    PlayerProcess player(soundEnvironment(), Input::closed);
    ASSERT_TRUE(player.waitForOutput(kCaption)) << player.printed;
    EXPECT_TRUE(soundArrives()) << player.printed;
    player.signal(SIGTERM);
    EXPECT_EQ(player.exitStatus(kExitDeadline), 0);
}

// A sound server that stops answering (here stopped with SIGSTOP) holds up
// nothing but the thread that feeds it: the player still ends within a
// second.
TEST_F(SoundServerPlayer, EndsWithinASecondWhenTheSoundServerIsFrozen) {
    struct Case {
        const char* name;
        int signalNumber;  // 0: Escape is typed
    };
    const Case cases[] = {{"Escape", 0}, {"Sigterm", SIGTERM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerProcess player(soundEnvironment());
        ASSERT_TRUE(player.waitForOutput(kCaption)) << player.printed;
        ASSERT_TRUE(soundArrives()) << player.printed;
        ASSERT_TRUE(signalProcess(server, SIGSTOP));
        // Long enough for the device's buffer to fill up with nobody taking it.
        std::this_thread::sleep_for(milliseconds(500));
        const auto stop = Clock::now();
        if (c.signalNumber == 0) {
            player.type("\x1b");
        } else {
            player.signal(c.signalNumber);
        }
        const int status = player.exitStatus(kExitDeadline);
        const long long took = millisecondsSince(stop);
        signalProcess(server, SIGCONT);
        EXPECT_EQ(status, 0) << player.printed;
        EXPECT_LE(took, 1000) << "from " << c.name << " to the end of the process";
        RecordProperty(std::string("frozen_server_") + c.name + "_to_exit_ms", int(took));
        EXPECT_EQ(player.localModes() & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
    }
}

// A server that does not answer from the start: the player gives up on the
// device after a few seconds, says so, and plays on the null device.
TEST_F(SoundServerPlayer, AServerFrozenAtStartUpIsReportedAndTheNullDeviceTakesOver) {
    ASSERT_TRUE(signalProcess(server, SIGSTOP));
    PlayerProcess player(soundEnvironment());
    const bool noticed =
        player.waitForOutput("player: the sound device \"pulse\" does not answer; playing on a null device\r\n");
    const auto escape = Clock::now();
    player.type("\x1b");
    const int status = player.exitStatus(kExitDeadline);
    const long long took = millisecondsSince(escape);
    signalProcess(server, SIGCONT);
    EXPECT_TRUE(noticed) << player.printed;
    EXPECT_EQ(status, 0);
    EXPECT_LE(took, 1000) << "from Escape to the end of the process";
}

}  // namespace
