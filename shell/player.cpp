#include "shell/player.h"

#include <atomic>
#include <cstdlib>

#include "audio/output.h"
#include "audio/render_callback.h"
#include "audio/streaming.h"
#include "base/memory.h"
#include "data/open_builtin_song.h"
#include "shell/caption.h"
#include "song/load.h"
#include "synth/synth.h"

const char* const kWindowCaption = QUILLET_PLAYER_CAPTION;

namespace {
WindowHandle windowHandle;
SongHeader songHeader;
// Where the main loop may pause (not on Windows), each idle step waits this
// long for input at most: often enough for the refills, and Escape is seen
// at once.
constexpr uint32_t kIdleWaitMs = 4;
}  // namespace

bool openWindow(InstanceHandle instance) {
    windowHandle = createPlayerWindow(instance, kWindowCaption, 0, 0, 200, 150);
    return windowHandle != nullptr;
}

void closeWindow() {
    if (windowHandle) destroyPlayerWindow(windowHandle);
    windowHandle = nullptr;
}

void startSong(const uint8_t* container, size_t size) {
    songHeader = SongHeader{};
    LoadError error{};
    if (!loadSong(songHeader, container, size, &error)) {
        // The header stays untouched: no Synth is published and the player
        // plays silence until Escape.
        error.message[sizeof error.message - 1] = 0;
        showMessageBox(error.message, "failed to load the built-in song");
    }
    startPlayback();
    if (songHeader.synthArray && songHeader.synthCount > 0) {
        Synth& synth = songHeader.synthArray[0];
        // Everything loadSong wrote is visible to the streaming thread once it
        // sees either pointer.
        currentSynth.store(&synth, std::memory_order_release);
        currentQueue.store(&synth.eventQueue, std::memory_order_release);
    }
}

void runMainLoop() {
    bool running = true;
    for (;;) {
        const MessageResult taken = takeMessage();
        if (taken == MessageResult::quit) return;
        if (taken == MessageResult::message) continue;
        waitForInput(kIdleWaitMs);
        if (escapeKeyState()) {
            postQuitMessage();
            running = false;
        }
        setEvent(wakeEvent);
        if (!running) return;
    }
}

namespace {
// The built-in song from its inflation to the end of the streaming thread,
// its last reader. Every block the song takes (the inflated container, the
// Synths, the Samples, the Events and the loader's temporary list) belongs to
// this scope and is given back when it ends, so that the process ends holding
// nothing it cannot name; nothing is freed while audio plays, and nothing
// reads the song after the thread has ended. The size build (the Windows
// player) leaves the song to the end of the process, which takes it back
// whole: no leak check runs there, and the scope's bookkeeping would cost
// the player a page.
void playBuiltinSong() {
#if !defined(__OPTIMIZE_SIZE__)
    AllocationScope songMemory;
#endif
    const SongBytes song = openBuiltinSong();
    startSong(song.bytes, song.size);
    runMainLoop();
    shutdownAudio();
}
}  // namespace

void runPlayer(InstanceHandle instance, SoundDevice* (*openDevice)(WindowHandle)) {
    initPlatform();
    if (!initMemoryHandler()) {
        showMessageBox("error", "failed to init memory handler");
        std::exit(1);
    }
    if (!openWindow(instance)) {
        showMessageBox("error", "failed to init window handler and directx9. check d3d version.");
        std::exit(1);
    }
    initAudio(openDevice(windowHandle));
    playBuiltinSong();
    closeWindow();
    releaseMemoryHandler();
    exitProcess(0);
}
