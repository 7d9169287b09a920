// The player's window, message queue, keyboard, message box and process exit
// on Win32.
#include <windows.h>

#include <cstdlib>

#include "base/memory.h"
#include "platform/platform.h"

namespace {

// The procedure closeEndsPlayer took the place of; it still does the control's work for every
// message but WM_CLOSE.
WNDPROC staticWindowProcedure;

// The window is a system STATIC control, whose own procedure destroys it when
// it is closed and tells nobody. Closing it instead posts the quit message, so
// the player ends as it does after Escape.
LRESULT CALLBACK closeEndsPlayer(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        // The window stays up here, since only destroyPlayerWindow calls DestroyWindow.
        PostQuitMessage(0);
        return 0;
    }
    // A value from SetWindowLongPtrA may be a handle and not a plain function address, so it has
    // to be called through CallWindowProcA.
    return CallWindowProcA(staticWindowProcedure, window, message, wParam, lParam);
}

void reportOutOfMemory(uint32_t) {
    MessageBoxA(nullptr, "error", "out of memory", MB_OK);
    std::exit(1);
}

}  // namespace

void initPlatform() { setOutOfMemoryHandler(reportOutOfMemory); }

WindowHandle createPlayerWindow(InstanceHandle instance, const char* caption, int x, int y, int width, int height) {
    HWND window = CreateWindowExA(WS_EX_CLIENTEDGE, "STATIC", caption, WS_VISIBLE | WS_CAPTION | WS_SYSMENU, x, y,
                                  width, height, nullptr, nullptr, static_cast<HINSTANCE>(instance), nullptr);
    if (window) {
        // Messages sent while CreateWindowExA runs still go to the control's own procedure. If
        // creation fails nothing is replaced, and the caller gets null.
        staticWindowProcedure = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(closeEndsPlayer)));
    }
    return window;
}

void destroyPlayerWindow(WindowHandle window) { DestroyWindow(static_cast<HWND>(window)); }

MessageResult takeMessage() {
    MSG message;
    // Never waits. The null window takes in messages of any window of the calling thread and those
    // posted to the thread itself, one for each call.
    if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return MessageResult::none;
    TranslateMessage(&message);
    DispatchMessageA(&message);
    // PeekMessageA returns true for WM_QUIT as for any other message, so the quit has to be told
    // apart here.
    return message.message == WM_QUIT ? MessageResult::quit : MessageResult::message;
}

// The high bit means the key is down now, the low bit that it was pressed since an earlier call;
// either one counts.
bool escapeKeyState() { return GetAsyncKeyState(VK_ESCAPE) != 0; }

void postQuitMessage() { PostQuitMessage(0); }

void showMessageBox(const char* text, const char* title) { MessageBoxA(nullptr, text, title, MB_OK); }

void exitProcess(uint32_t status) { ExitProcess(status); }

// ---- Threads and synchronisation ----

namespace {

CRITICAL_SECTION* sectionOf(PlatformLock& lock) {
    // The section lives inside the lock's own bytes, so a lock must not be moved or copied between
    // initLock and deleteLock.
    static_assert(sizeof(CRITICAL_SECTION) <= sizeof(PlatformLock::storage));
    return reinterpret_cast<CRITICAL_SECTION*>(lock.storage);
}

struct ThreadStart {
    ThreadBody body;
    void* parameter;
};
// Static, because a new thread may read its slot after createThread has returned.
ThreadStart threadStarts[4];
unsigned threadStartCount;

DWORD WINAPI startThread(LPVOID start) {
    const ThreadStart* thread = static_cast<const ThreadStart*>(start);
    return thread->body(thread->parameter);
}

}  // namespace

void initLock(PlatformLock& lock) { InitializeCriticalSection(sectionOf(lock)); }
void enterLock(PlatformLock& lock) { EnterCriticalSection(sectionOf(lock)); }
void leaveLock(PlatformLock& lock) { LeaveCriticalSection(sectionOf(lock)); }
void deleteLock(PlatformLock& lock) { DeleteCriticalSection(sectionOf(lock)); }

// Starts unset. One setEvent lets one waiter through, or is kept for the next wait; several sets
// before a wait count as one.
EventHandle createAutoResetEvent() { return CreateEventA(nullptr, FALSE, FALSE, nullptr); }
void setEvent(EventHandle event) { SetEvent(event); }
// Returns alike whether the event was set or the time ran out.
void waitEvent(EventHandle event, uint32_t timeoutMs) { WaitForSingleObject(event, timeoutMs); }
void destroyEvent(EventHandle event) { CloseHandle(event); }

ThreadHandle createThread(ThreadBody body, void* parameter, uint32_t* threadId) {
    // Slots go round: the fifth call takes slot 0 again (4 % 4), so the first thread must have
    // read it by then.
    ThreadStart* start = &threadStarts[threadStartCount++ % 4];
    start->body = body;
    start->parameter = parameter;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, startThread, start, 0, &id);
    *threadId = id;
    return thread;
}

void raiseThreadPriority(ThreadHandle thread) { SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL); }

// Needs the thread to have a message queue, which its first PeekMessageA creates; takeMessage
// there then returns quit.
void postThreadQuit(uint32_t threadId) { PostThreadMessageA(threadId, WM_QUIT, 0, 0); }
void waitThread(ThreadHandle thread) { WaitForSingleObject(thread, INFINITE); }
// Gives up the handle without ending the thread, so waitThread has to come first.
void closeThread(ThreadHandle thread) { CloseHandle(thread); }
