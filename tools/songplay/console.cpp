/*
 * Puts the terminal into unechoed, non-blocking input and turns the waiting bytes into keys, while
 * one status line is kept on stderr. startKeyboard() saves the terminal's settings;
 * stopKeyboard(), exit and the fatal signals put them back through restoreTerminal(), which acts
 * only while keyboardOn is set. The quit signals just raise a flag that quitRequested() reads, so
 * the playing loop ends in its own time.
 */
#include "tools/songplay/console.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<bool> quitSignalled{false};
bool keyboardOn = false;
termios savedTerminal;
std::string statusShown;  // empty: no status line on screen

void restoreTerminal() {
    if (keyboardOn) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
}

void onQuitSignal(int) { quitSignalled.store(true); }

void onFatalSignal(int signalNumber) {
    restoreTerminal();
    // The signal is blocked while its handler runs, so the one raised here arrives on return and
    // meets the default action: the process still ends by that signal.
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void writeStderr(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

bool consoleIsInteractive() { return isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1; }

void installSignalHandlers() {
    struct sigaction quit {};
    quit.sa_handler = onQuitSignal;
    sigemptyset(&quit.sa_mask);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &quit, nullptr);
    struct sigaction fatal {};
    fatal.sa_handler = onFatalSignal;
    sigemptyset(&fatal.sa_mask);
    for (const int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT}) sigaction(s, &fatal, nullptr);
    // A closed pipe on standard output is a write error, reported as one.
    signal(SIGPIPE, SIG_IGN);
}

bool quitRequested() { return quitSignalled.load(); }

void startKeyboard() {
    if (keyboardOn || tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    termios raw = savedTerminal;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    // With both at zero read() returns at once with whatever has come, so the playing loop is not
    // held up waiting for a key.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
    keyboardOn = true;
    std::atexit(restoreTerminal);
}

void stopKeyboard() {
    restoreTerminal();
    keyboardOn = false;
}

std::vector<Key> readKeys() {
    std::vector<Key> keys;
    if (!keyboardOn) return keys;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 0) <= 0) return keys;
    unsigned char bytes[64];
    const ssize_t count = read(STDIN_FILENO, bytes, sizeof bytes);
    for (ssize_t i = 0; i < count; ++i) {
        const unsigned char b = bytes[i];
        if (b == 'q' || b == 'Q') {
            keys.push_back({Key::quit});
        } else if (b == ' ') {
            keys.push_back({Key::pause});
        } else if (b == '?') {
            keys.push_back({Key::help});
        } else if (b >= '0' && b <= '9') {
            keys.push_back({Key::toggle, b - '0'});
        } else if (b == 0x1b) {
            // Escape alone; a key's sequence comes as ESC and its bytes in one
            // read: ESC [ or ESC O, parameters, then a final byte (C right, D left).
            if (i + 1 == count || bytes[i + 1] == 0x1b) {
                keys.push_back({Key::quit});
                continue;
            }
            // In ESC [ 1 ; 5 C the parameters 1;5 lie in 0x20..0x3f and are skipped, k stops at C,
            // and i = k passes over the whole sequence.
            ssize_t k = i + 2;
            while (k < count && bytes[k] >= 0x20 && bytes[k] < 0x40) ++k;
            if (k < count && (bytes[i + 1] == '[' || bytes[i + 1] == 'O')) {
                if (bytes[k] == 'C') keys.push_back({Key::forward});
                if (bytes[k] == 'D') keys.push_back({Key::back});
            }
            i = k;
        }
    }
    return keys;
}

void showStatus(const std::string& text) {
    if (text == statusShown) return;
    statusShown = text;
    writeStderr("\r" + text + "\033[K");
}

void clearStatus() {
    if (statusShown.empty()) return;
    statusShown.clear();
    writeStderr("\r\033[K");
}

void printAboveStatus(const std::string& line) {
    // Copied first, because clearStatus() empties statusShown; that also keeps showStatus() from
    // taking the same text for already drawn.
    const std::string status = statusShown;
    clearStatus();
    writeStderr(line + "\n");
    if (!status.empty()) showStatus(status);
}
