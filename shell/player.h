#pragma once
// The player's life: start-up in a fixed order, the main loop, shutdown.
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

extern const char* const kWindowCaption;  // QUILLET_CAPTION: "music by quillet, code by brannow" by default

// Makes the player window; true when it exists.
bool openWindow(InstanceHandle instance);
// Destroys the window if there is one.
void closeWindow();
// Loads the song container, starts playback and publishes the song's first
// Synth and its EventQueue. A container the loader rejects is reported in a
// message box and plays as silence, like a song without Synths.
void startSong(const uint8_t* container, size_t size);
// Drains the message queue and, at every idle step, waits a moment for input
// (where the platform pauses at all), tests Escape and wakes the streaming
// thread; returns on Escape or the quit message.
void runMainLoop();
// The whole program: start-up, main loop, shutdown, process exit (status 0,
// or 1 after a start-up failure). Never returns. The sound device comes from
// `openDevice`; a measurement may wrap the platform's own.
[[noreturn]] void runPlayer(InstanceHandle instance, SoundDevice* (*openDevice)(WindowHandle) = openSoundDevice);
