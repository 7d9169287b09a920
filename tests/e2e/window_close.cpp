// window_close: closes an X window the way a window manager does. When the
// window takes part in the WM_DELETE_WINDOW protocol it is sent that client
// message; otherwise its client's connection is killed.
// Exit status: 0 done, 1 no display or no such window, 2 bad usage.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Set by noteError while Xlib handles replies and errors; main reads it only after XSync.
bool badWindow = false;

// Takes the place of Xlib's default handler, which would print the error and end the process.
// Other errors are dropped without notice, and Xlib ignores the return value.
int noteError(Display*, XErrorEvent* event) {
    if (event->error_code == BadWindow) badWindow = true;
    return 0;
}

bool takesDeleteWindow(Display* display, Window window, Atom deleteWindow) {
    Atom* protocols = nullptr;
    int count = 0;
    bool found = false;
    // Fails when the window does not exist or has no WM_PROTOCOLS property; the answer is then
    // false and there is no list to free.
    if (XGetWMProtocols(display, window, &protocols, &count)) {
        for (int i = 0; i < count; ++i) found = found || protocols[i] == deleteWindow;
        XFree(protocols);
    }
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::printf(
            "usage: window_close WINDOW_ID\n"
            "Closes the window as a window manager would: WM_DELETE_WINDOW when the\n"
            "window takes it, otherwise XKillClient. Uses $DISPLAY.\n");
        return 0;
    }
    char* end = nullptr;
    // Base 0 accepts 0x1a00003 as well as decimal. An id of 0 is refused, and end is read only
    // after argc == 2 has shown that it was set.
    const unsigned long id = argc == 2 ? std::strtoul(argv[1], &end, 0) : 0;
    if (argc != 2 || id == 0 || *end != '\0') {
        std::fprintf(stderr, "usage: window_close WINDOW_ID\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "window_close: cannot open display %s\n", XDisplayName(nullptr));
        return 1;
    }
    // Must come before the first request that names the window.
    XSetErrorHandler(noteError);
    const Window window = Window(id);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    const bool polite = takesDeleteWindow(display, window, deleteWindow);
    if (polite) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        // Format 32 means the data are passed as longs, whatever their width on the platform.
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
    } else {
        XKillClient(display, window);
    }
    // Requests are buffered and their errors arrive later. This waits until the server has handled
    // them all, so badWindow is settled before it is tested.
    XSync(display, False);
    XCloseDisplay(display);
    if (badWindow) {
        std::fprintf(stderr, "window_close: no window 0x%lx\n", id);
        return 1;
    }
    std::printf("window_close: %s to 0x%lx\n", polite ? "WM_DELETE_WINDOW sent" : "client killed", id);
    return 0;
}
