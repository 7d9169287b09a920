// The player's window, message queue and keyboard on Linux: an Xlib window
// when a display is available, otherwise the terminal. SIGINT, SIGTERM and
// SIGHUP stand for the quit message.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

std::atomic<bool> quitSignalled{false};
bool quitPosted;

// ---- the terminal ----
bool terminalRaw;
termios savedTerminal;
// Standard input when it is a terminal; -1 otherwise and once it has closed.
// Keys are never read from a file or a pipe, nor from a descriptor that some
// library opened in the place of a closed standard input.
int keyboard = -1;

void restoreTerminal() {
    if (terminalRaw) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
}

void makeTerminalRaw() {
    if (!isatty(STDIN_FILENO)) return;
    keyboard = STDIN_FILENO;
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    termios raw = savedTerminal;
    // Keys arrive one by one and unechoed; Ctrl-C still raises SIGINT.
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) terminalRaw = true;
}

// Escape alone, not the start of a key's escape sequence (arrows and the like
// arrive as ESC followed by their bytes in one read).
bool readTerminalEscape() {
    if (keyboard < 0) return false;
    pollfd input{keyboard, POLLIN, 0};
    if (poll(&input, 1, 0) <= 0) return false;
    if ((input.revents & POLLIN) == 0) {
        // Hung up or gone: nothing more will come from it.
        keyboard = -1;
        return false;
    }
    unsigned char bytes[64];
    const ssize_t count = read(keyboard, bytes, sizeof bytes);
    if (count <= 0) {
        if (count == 0 || (errno != EINTR && errno != EAGAIN)) keyboard = -1;
        return false;
    }
    for (ssize_t i = 0; i < count; ++i) {
        if (bytes[i] == 0x1b && (i + 1 == count || bytes[i + 1] == 0x1b)) return true;
    }
    return false;
}

// A closed standard descriptor would be taken by the next file the process
// opens (the display connection, a sound library's pipe), and the player's
// messages or key reads would go to it: each one closed is held by /dev/null.
void holdStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

// ---- signals ----
void onQuitSignal(int) { quitSignalled.store(true); }

void onFatalSignal(int signalNumber) {
    restoreTerminal();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// ---- the X window ----
Display* display;
Window window;
Atom deleteWindowAtom;
KeyCode escapeKeyCode;
bool windowGone;
bool escapeLatched;
timespec lastKeymapQuery;
constexpr long kKeymapIntervalNs = 4000000;  // XQueryKeymap is a round trip to the server

int ignoreXError(Display*, XErrorEvent*) { return 0; }

bool openXWindow(const char* caption, int x, int y, int width, int height) {
    const char* name = getenv("DISPLAY");
    if (!name || !*name) return false;
    display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "player: cannot open the display \"%s\"; playing in the terminal\n", name);
        return false;
    }
    // The window may be destroyed by someone else; later requests on it fail
    // harmlessly instead of ending the process.
    XSetErrorHandler(ignoreXError);
    const int screen = DefaultScreen(display);
    window = XCreateSimpleWindow(display, RootWindow(display, screen), x, y, unsigned(width), unsigned(height), 0,
                                 BlackPixel(display, screen), BlackPixel(display, screen));
    XStoreName(display, window, caption);
    XSizeHints hints{};
    hints.flags = USPosition | USSize | PMinSize | PMaxSize;
    hints.x = x;
    hints.y = y;
    hints.width = hints.min_width = hints.max_width = width;
    hints.height = hints.min_height = hints.max_height = height;
    XSetWMNormalHints(display, window, &hints);
    char resName[] = "player";
    char resClass[] = "quillet";
    XClassHint classHint{resName, resClass};
    XSetClassHint(display, window, &classHint);
    deleteWindowAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteWindowAtom, 1);
    XSelectInput(display, window, KeyPressMask | StructureNotifyMask);
    escapeKeyCode = XKeysymToKeycode(display, XK_Escape);
    XMapWindow(display, window);
    XFlush(display);
    return true;
}

MessageResult handleXEvent(XEvent& event) {
    switch (event.type) {
    case MapNotify:
        // Without a window manager nobody else gives the window the focus.
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        break;
    case KeyPress:
        if (XLookupKeysym(&event.xkey, 0) == XK_Escape) escapeLatched = true;
        break;
    case ClientMessage:
        if (Atom(event.xclient.data.l[0]) == deleteWindowAtom) return MessageResult::quit;
        break;
    case DestroyNotify:
        if (event.xdestroywindow.window == window) {
            windowGone = true;
            return MessageResult::quit;
        }
        break;
    default: break;
    }
    return MessageResult::message;
}

bool keymapShowsEscape() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long elapsed =
        (now.tv_sec - lastKeymapQuery.tv_sec) * 1000000000LL + (now.tv_nsec - lastKeymapQuery.tv_nsec);
    if (elapsed < kKeymapIntervalNs) return false;
    lastKeymapQuery = now;
    char keys[32];
    XQueryKeymap(display, keys);
    return escapeKeyCode != 0 && (keys[escapeKeyCode >> 3] & (1 << (escapeKeyCode & 7))) != 0;
}

int terminalWindow;  // the handle of the terminal "window"

}  // namespace

void initPlatform() {
    holdStandardDescriptors();
    struct sigaction quit {};
    quit.sa_handler = onQuitSignal;
    sigemptyset(&quit.sa_mask);
    sigaction(SIGINT, &quit, nullptr);
    sigaction(SIGTERM, &quit, nullptr);
    sigaction(SIGHUP, &quit, nullptr);
    struct sigaction fatal {};
    fatal.sa_handler = onFatalSignal;
    sigemptyset(&fatal.sa_mask);
    for (int s : {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(s, &fatal, nullptr);
    atexit(restoreTerminal);
}

WindowHandle createPlayerWindow(InstanceHandle, const char* caption, int x, int y, int width, int height) {
    if (openXWindow(caption, x, y, width, height)) return reinterpret_cast<WindowHandle>(window);
    std::printf("%s\n", caption);
    std::fflush(stdout);
    makeTerminalRaw();
    return &terminalWindow;
}

void destroyPlayerWindow(WindowHandle) {
    if (display) {
        if (!windowGone) XDestroyWindow(display, window);
        XCloseDisplay(display);
        display = nullptr;
    }
    restoreTerminal();
    terminalRaw = false;
}

MessageResult takeMessage() {
    if (quitSignalled.exchange(false)) return MessageResult::quit;
    if (display && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        return handleXEvent(event);
    }
    return MessageResult::none;
}

void waitForInput(uint32_t timeoutMs) {
    if (quitSignalled.load()) return;
    pollfd input{-1, POLLIN, 0};
    if (display) {
        // Events already read from the connection wait in Xlib's own queue,
        // where poll does not see them.
        if (XEventsQueued(display, QueuedAlready) > 0) return;
        input.fd = ConnectionNumber(display);
    } else {
        input.fd = keyboard;  // -1 without a terminal: then poll only sleeps
    }
    poll(&input, 1, int(timeoutMs));
}

bool escapeKeyState() {
    if (!display) return readTerminalEscape();
    bool escape = escapeLatched;
    escapeLatched = false;
    if (keymapShowsEscape()) escape = true;
    return escape;
}

void postQuitMessage() {
    // Nothing takes it out: the main loop ends in the idle step that posts it.
    quitPosted = true;
}

void showMessageBox(const char* text, const char* title) { std::fprintf(stderr, "%s: %s\n", title, text); }

void exitProcess(uint32_t status) { std::exit(int(status)); }
