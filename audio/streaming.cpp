/*
 * Keeps the looping stream buffer filled from a thread of its own. Each wake-up measures how far
 * the play cursor has moved since the last refill and has fillCallback overwrite that stretch.
 * Shutdown releases the buffer and device under streamLock, then waits for the thread with the
 * lock free.
 */
#include "audio/streaming.h"

#include "audio/output.h"
#include "audio/render_callback.h"

PlatformLock streamLock;
EventHandle wakeEvent;
std::atomic<uint8_t> stopRequested{0};
FillCallback fillCallback;

namespace {
ThreadHandle streamingThreadHandle;
uint32_t streamingThreadId;

bool stopping() { return stopRequested.load(std::memory_order_acquire) != 0; }
}  // namespace

void startStreaming() {
    initLock(streamLock);
    wakeEvent = createAutoResetEvent();
    fillCallback = renderCallback;
    // Created after the lock, event and callback, which the thread may use at once.
    streamingThreadHandle = createThread(streamingThread, nullptr, &streamingThreadId);
    raiseThreadPriority(streamingThreadHandle);
}

uint32_t streamingThread(void*) {
    if (stopping()) return 0;
    for (;;) {
        waitEvent(wakeEvent, kWakeTimeoutMs);
        if (stopping()) return 0;
        enterLock(streamLock);
        // shutdownAudio may have released the buffer and the device between the
        // test above and getting the lock: then there is nothing to refill.
        if (!stopping()) refillBuffer();
        leaveLock(streamLock);
        if (stopping()) return 0;
    }
}

uint32_t queryFreeBytes(uint32_t lastWriteOffset, uint32_t* playCursor) {
    uint32_t play = 0;
    uint32_t write = 0;
    if (audioStream.soundBuffer) audioStream.soundBuffer->getCurrentPosition(&play, &write);
    *playCursor = play;
    // If the last offset is 176000 and the cursor 1000, the difference is -175000; adding 176400
    // gives 1400 bytes. Equal offsets give 0, so without a buffer refillBuffer returns before
    // touching it.
    const int32_t difference = int32_t(play - lastWriteOffset);
    if (difference >= 0) return uint32_t(difference);
    const int32_t wrapped = difference + int32_t(audioStream.bufferBytes);
    return wrapped >= 0 ? uint32_t(wrapped) : 0;
}

void refillBuffer() {
    uint32_t playCursor = 0;
    const uint32_t freeBytes = queryFreeBytes(audioStream.writeOffset, &playCursor);
    if (freeBytes == 0) return;
    LockedRegion region{};
    audioStream.soundBuffer->lock(audioStream.writeOffset, freeBytes, region, false);
    fillCallback(region.data1, region.bytes1 / kFrameBytes);
    if (region.data2) fillCallback(region.data2, region.bytes2 / kFrameBytes);
    // Uses the cursor read before filling, which is where the filled stretch ends; bytes played
    // meanwhile are left for the next refill.
    audioStream.writeOffset = playCursor;
    audioStream.soundBuffer->unlock(region);
}

void stopOutput() {
    // Set before the release, so a thread waiting for the lock skips its refill.
    stopRequested.store(1, std::memory_order_release);
    if (audioStream.soundBuffer) audioStream.soundBuffer->stop();
    if (audioStream.soundBuffer) audioStream.soundBuffer->release();
    if (soundDevice) soundDevice->release();
}

void endStreaming() {
    // The thread reads no messages; it ends on stopRequested.
    postThreadQuit(streamingThreadId);
    // Must run without streamLock, which the thread may still need in order to finish; the event
    // and lock are destroyed only afterwards.
    waitThread(streamingThreadHandle);
    closeThread(streamingThreadHandle);
    destroyEvent(wakeEvent);
    deleteLock(streamLock);
}

void shutdownAudio() {
    enterLock(streamLock);
    stopOutput();
    leaveLock(streamLock);
    endStreaming();
}
