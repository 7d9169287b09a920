#pragma once
// What the player needs from the operating system, and nothing more: a window
// with its message queue, the asynchronous Escape state, a message box, the
// process exit; a lock, an auto-reset event with a time-out, a time-critical
// thread, a thread message; and a sound device whose looping buffer can be
// locked (two regions when the range wraps), played, stopped and released.
//
// Implementations: platform/win32 (Win32 and DirectSound 8), platform/linux
// (Xlib or the terminal, ALSA or a wall-clock null device) and
// platform/simulated (a sound device whose play cursor a test moves).
#include <cstdint>

using InstanceHandle = void*;
using WindowHandle = void*;

// Called first by the process entry: signal handlers, the terminal, the
// out-of-memory message. Does nothing that can fail.
void initPlatform();

// ---- Window and message queue (main thread only) ----

// The player's window, captioned, at (x, y) with the given outer size; null
// when it cannot be made. Closing it from its system menu or by the window
// manager posts a quit message to the main thread's queue.
WindowHandle createPlayerWindow(InstanceHandle instance, const char* caption, int x, int y, int width, int height);
// Destroys the window; the handle must not be used again.
void destroyPlayerWindow(WindowHandle window);

enum class MessageResult : uint8_t {
    none,     // the queue was empty
    message,  // one message was taken out, translated and dispatched
    quit,     // the message taken out was the quit message
};
// Takes at most one message out of the main thread's queue and dispatches it.
MessageResult takeMessage();
// True when Escape is down now or was pressed since the previous query.
bool escapeKeyState();
// The main loop's pause between idle steps: returns when the window or the
// terminal has input, on a quit signal, or after timeoutMs. Windows keeps its
// main loop spinning, so there it returns at once (and costs nothing).
#ifdef _WIN32
inline void waitForInput(uint32_t) {}
#else
void waitForInput(uint32_t timeoutMs);
#endif
// Posts the quit message to the main thread's own queue.
void postQuitMessage();
// Shows `text` under `title` and returns when the user has seen it.
void showMessageBox(const char* text, const char* title);
// Ends the process with `status` after an orderly shutdown.
[[noreturn]] void exitProcess(uint32_t status);

// ---- Threads and synchronisation ----

// A mutual-exclusion lock with room for the platform's own record.
struct PlatformLock {
    alignas(16) unsigned char storage[64];
};
void initLock(PlatformLock& lock);
void enterLock(PlatformLock& lock);
void leaveLock(PlatformLock& lock);
void deleteLock(PlatformLock& lock);

// An auto-reset event: one wait is released per signal; signals that arrive
// while nobody waits collapse into one. Unnamed, initially not signalled.
using EventHandle = void*;
EventHandle createAutoResetEvent();
void setEvent(EventHandle event);
// Returns when the event was signalled (and resets it) or after timeoutMs.
void waitEvent(EventHandle event, uint32_t timeoutMs);
// Gives the event up once nobody waits on it or signals it any more; the
// handle must not be used again. Null does nothing.
void destroyEvent(EventHandle event);

using ThreadHandle = void*;
using ThreadBody = uint32_t (*)(void* parameter);
// Starts `body(parameter)` at once; stores the thread's identifier.
ThreadHandle createThread(ThreadBody body, void* parameter, uint32_t* threadId);
// Raises the thread to the platform's time-critical priority, where allowed.
void raiseThreadPriority(ThreadHandle thread);
// Posts the quit message to the thread's own queue (no effect where threads
// have no queue).
void postThreadQuit(uint32_t threadId);
// Waits without time-out until the thread has ended.
void waitThread(ThreadHandle thread);
void closeThread(ThreadHandle thread);

// ---- Sound device ----

// The four values locking a byte range gives, handed back unchanged to unlock.
struct LockedRegion {
    uint8_t* data1;  // at the requested offset
    uint32_t bytes1;
    uint8_t* data2;   // at the start of the buffer; null when the range does not wrap
    uint32_t bytes2;  // 0 when there is no second region
};

// A looping buffer the device plays. Offsets are bytes; a frame is 4 bytes
// (two signed 16-bit little-endian samples, left first).
class SoundBuffer {
public:
    // Writable memory for `bytes` bytes from `offset`; when offset + bytes passes
    // the end, the second region holds the rest from the start of the buffer.
    // With entireBuffer the whole buffer is given as the first region.
    virtual void lock(uint32_t offset, uint32_t bytes, LockedRegion& region, bool entireBuffer) = 0;
    // Everything written into both regions will be played.
    virtual void unlock(const LockedRegion& region) = 0;
    // The play cursor, 0 .. size - 1: 0 until the buffer plays, then moving
    // forward with playback and wrapping to 0. The write cursor is not used.
    virtual void getCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) = 0;
    // Plays from the start and continues at the start after the end.
    virtual void play() = 0;
    virtual void stop() = 0;
    // Gives the buffer up; it must not be used again.
    virtual void release() = 0;

protected:
    ~SoundBuffer() = default;
};

class SoundDevice {
public:
    // A silent looping buffer of `bytes` bytes, 16-bit samples at `rate` frames
    // per second, `channels` channels; null when it cannot be made.
    virtual SoundBuffer* createBuffer(uint32_t bytes, uint32_t rate, uint32_t channels) = 0;
    // Gives the device up; it must not be used again.
    virtual void release() = 0;

protected:
    ~SoundDevice() = default;
};

// The default sound device, its output set to 44100 Hz, 16-bit, two channels,
// with `window` as its owner where the platform asks for one. Null when there
// is none (Windows); Linux stands in a null device instead and says so
// (there QUILLET_SOUND_DEVICE names the device, "none" for the null device).
SoundDevice* openSoundDevice(WindowHandle window);
