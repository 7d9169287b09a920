/*
 * Sets up the looping stream buffer and starts its playback. initAudio stores the device, creates
 * and silences the buffer, then starts the streaming thread; startPlayback comes later and sets
 * the buffer running.
 */
#include "audio/output.h"

#include <cstring>

#include "audio/streaming.h"

AudioStream audioStream;
SoundDevice* soundDevice;
std::atomic<bool> playing{false};

void createStream(AudioStream& stream, uint32_t bytes, uint32_t rate, uint8_t stereo) {
    stream.soundBuffer = nullptr;
    stream.writeOffset = 0;
    stream.bufferBytes = bytes;
    stream.sampleRate = rate;
    stream.stereo = stereo;
    // Without a device the buffer stays null, which the callers test for.
    if (soundDevice) stream.soundBuffer = soundDevice->createBuffer(bytes, rate, stereo ? 2 : 1);
}

void initAudio(SoundDevice* device) {
    soundDevice = device;
    createStream(audioStream, kStreamBytes, kFrameRate, 1);
    if (audioStream.soundBuffer) {
        LockedRegion region{};
        audioStream.soundBuffer->lock(0, audioStream.bufferBytes, region, true);
        if (region.data1) std::memset(region.data1, 0, region.bytes1);
        audioStream.soundBuffer->unlock(region);
    }
    // Started last, so the thread finds the stream's fields set and the buffer already silent.
    startStreaming();
}

void startPlayback() {
    if (playing.load(std::memory_order_relaxed)) return;
    // Set before the buffer starts, so the refill that follows the cursor's
    // first movement finds it set.
    playing.store(true, std::memory_order_release);
    if (audioStream.soundBuffer) audioStream.soundBuffer->play();
}
