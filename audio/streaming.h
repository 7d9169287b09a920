#pragma once
// The streaming thread: at every wake-up (the main loop's idle steps, at the
// latest every 250 ms) it refills the part of the stream buffer that has been
// played since the previous refill.
#include <atomic>
#include <cstdint>

#include "platform/platform.h"

// Held around every refill and around the release of the buffer and the device.
extern PlatformLock streamLock;
// Auto-reset; signalled by the main loop at every idle step.
extern EventHandle wakeEvent;
// Set under streamLock by shutdownAudio; read by the streaming thread.
extern std::atomic<uint8_t> stopRequested;
// Writes exactly `frames` frames of 4 bytes from `region`.
using FillCallback = void (*)(void* region, uint32_t frames);
extern FillCallback fillCallback;

constexpr uint32_t kWakeTimeoutMs = 250;

// Creates streamLock, wakeEvent and the streaming thread (time-critical), with
// fillCallback set to renderCallback.
void startStreaming();
uint32_t streamingThread(void* parameter);
// One refill; streaming thread only, with streamLock held.
void refillBuffer();
// Bytes from lastWriteOffset forward to the play cursor, which is stored in
// *playCursor.
uint32_t queryFreeBytes(uint32_t lastWriteOffset, uint32_t* playCursor);
// Stops and releases the buffer and the device under streamLock, then waits
// for the streaming thread to end.
void shutdownAudio();
// Its two halves: the stop request and the release of buffer and device, with
// streamLock held; then, without it, the wait for the thread's end and the
// destruction of wakeEvent and of the lock.
void stopOutput();
void endStreaming();
