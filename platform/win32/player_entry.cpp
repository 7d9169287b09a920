// The process entry (the link names it with -e). The player needs none of
// what the C runtime's start-up code does before WinMain: it has no static
// constructors (no .ctors section in its objects), no thread-local data, no
// data imported from a DLL that would need relocating at start-up, and takes
// no command line; msvcrt.dll sets itself up when it is loaded. What remains
// is the x87 unit's state: the start-up code leaves it at 64-bit precision
// (fninit), and MinGW's math functions that compute in long double rely on it.
#include <windows.h>

extern "C" [[noreturn]] void playerEntry() {
    __asm__ volatile("fninit");
    ExitProcess(UINT(WinMain(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), SW_SHOWDEFAULT)));
}
