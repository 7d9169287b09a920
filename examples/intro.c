/* The skeleton of a small Windows program that plays a song with
 * libquillet: a window, DirectSound, and the song compiled into the program
 * as a C header by songc --c. It plays until Escape is pressed or the window
 * is closed.
 *
 *   songc song.toml -o song.bin --c song.h --symbol song
 *   x86_64-w64-mingw32-gcc -Os -mwindows intro.c -I. -I<quillet>/include \
 *       <quillet>/libquillet.a -ldsound -luser32 -lkernel32 -o intro.exe
 *
 * The sound: a looping DirectSound buffer of one second, refilled behind the
 * play cursor with what the song renders next. The buffer starts silent, so
 * the song is heard from one second after the start.
 *
 * build-intro.sh links it without the C runtime's start-up code
 * (-nostartfiles -e introEntry), which saves about 9 KB; linked the ordinary
 * way, WinMain is the entry and introEntry goes unused. */
#include <dsound.h>
#include <mmreg.h>
#include <windows.h>

#include <quillet/quillet.h>

#include "song.h" /* const unsigned char song[]; const size_t songSize */

#ifndef INTRO_CAPTION
#define INTRO_CAPTION "quillet intro"
#endif

enum { kRate = QUILLET_SAMPLE_RATE, kFrameBytes = 4, kBufferBytes = kRate * kFrameBytes };

static WNDPROC staticProcedure;

/* The window is a system STATIC control; closing it ends the program as
 * Escape does. */
static LRESULT CALLBACK closeEnds(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        PostQuitMessage(0);
        return 0;
    }
    return CallWindowProcA(staticProcedure, window, message, wParam, lParam);
}

/* Fills `bytes` bytes at `to` with the song's next frames. */
static void renderInto(quillet* q, void* to, DWORD bytes) {
    if (to != NULL && bytes >= kFrameBytes) quillet_render_s16(q, (int16_t*)to, bytes / kFrameBytes);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);

/* The process entry without the C runtime's start-up code, which this
 * program does not need (no static constructors, no thread-local data, no
 * command line; msvcrt.dll sets itself up when it is loaded). The one thing
 * that code does that the synthesizer relies on: the x87 unit at its 64-bit
 * precision (fninit), which MinGW's long double mathematics needs to give
 * the same bits as everywhere else. */
void introEntry(void) {
    __asm__ volatile("fninit");
    ExitProcess((UINT)WinMain(GetModuleHandleA(NULL), NULL, GetCommandLineA(), SW_SHOWDEFAULT));
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    quillet* q = NULL;
    char error[256];
    HWND window;
    IDirectSound* sound = NULL;
    IDirectSoundBuffer* buffer = NULL;
    DSBUFFERDESC description;
    WAVEFORMATEX format;
    DWORD written = 0;
    int running = 1;
    (void)previous, (void)commandLine, (void)show;

    if (quillet_create(song, songSize, &q, error, sizeof error) != QUILLET_OK) {
        MessageBoxA(NULL, error, "the song does not load", MB_OK);
        return 1;
    }
    window = CreateWindowExA(WS_EX_CLIENTEDGE, "STATIC", INTRO_CAPTION, WS_VISIBLE | WS_CAPTION | WS_SYSMENU, 0, 0, 200,
                             150, NULL, NULL, instance, NULL);
    if (window == NULL) return 1;
    staticProcedure = (WNDPROC)SetWindowLongPtrA(window, GWLP_WNDPROC, (LONG_PTR)closeEnds);

    ZeroMemory(&format, sizeof format);
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = kRate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = kFrameBytes;
    format.nAvgBytesPerSec = kRate * kFrameBytes;
    if (FAILED(DirectSoundCreate(NULL, &sound, NULL))) {
        MessageBoxA(NULL, "no sound device", "DirectSound", MB_OK);
        return 1;
    }
    IDirectSound_SetCooperativeLevel(sound, window, DSSCL_PRIORITY);
    ZeroMemory(&description, sizeof description);
    description.dwSize = sizeof description;
    description.dwFlags = DSBCAPS_PRIMARYBUFFER;
    if (SUCCEEDED(IDirectSound_CreateSoundBuffer(sound, &description, &buffer, NULL))) {
        IDirectSoundBuffer_SetFormat(buffer, &format);
        IDirectSoundBuffer_Release(buffer);
    }
    description.dwFlags = DSBCAPS_GETCURRENTPOSITION2;
    description.dwBufferBytes = kBufferBytes;
    description.lpwfxFormat = &format;
    if (FAILED(IDirectSound_CreateSoundBuffer(sound, &description, &buffer, NULL))) {
        MessageBoxA(NULL, "no sound buffer", "DirectSound", MB_OK);
        return 1;
    }
    {
        void* data;
        DWORD bytes;
        if (SUCCEEDED(IDirectSoundBuffer_Lock(buffer, 0, 0, &data, &bytes, NULL, NULL, DSBLOCK_ENTIREBUFFER))) {
            ZeroMemory(data, bytes);
            IDirectSoundBuffer_Unlock(buffer, data, bytes, NULL, 0);
        }
    }
    IDirectSoundBuffer_Play(buffer, 0, 0, DSBPLAY_LOOPING);

    while (running) {
        MSG message;
        DWORD play = 0, unused = 0, bytes;
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) running = 0;
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        if (GetAsyncKeyState(VK_ESCAPE) != 0) running = 0;
        /* What has been played since the last refill is written again. */
        if (SUCCEEDED(IDirectSoundBuffer_GetCurrentPosition(buffer, &play, &unused))) {
            play -= play % kFrameBytes;
            bytes = (play + kBufferBytes - written) % kBufferBytes;
            if (bytes > 0) {
                void *data1, *data2;
                DWORD bytes1, bytes2;
                if (SUCCEEDED(IDirectSoundBuffer_Lock(buffer, written, bytes, &data1, &bytes1, &data2, &bytes2, 0))) {
                    renderInto(q, data1, bytes1);
                    renderInto(q, data2, bytes2);
                    IDirectSoundBuffer_Unlock(buffer, data1, bytes1, data2, bytes2);
                    written = play;
                }
            }
        }
        Sleep(5);
    }
    IDirectSoundBuffer_Stop(buffer);
    IDirectSoundBuffer_Release(buffer);
    IDirectSound_Release(sound);
    DestroyWindow(window);
    quillet_destroy(q);
    return 0;
}
