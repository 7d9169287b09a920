#pragma once
// The output device and the stream buffer: one second of 16-bit stereo sound
// at 44100 Hz that the device plays in an endless loop.
#include <atomic>
#include <cstdint>

#include "base/frame_rate.h"
#include "platform/platform.h"

struct AudioStream {
    SoundBuffer* soundBuffer;  // null before it is created (or when it cannot be)
    uint32_t bufferBytes;      // 176400: one second of 4-byte frames
    uint32_t writeOffset;      // where the next refill starts
    uint32_t sampleRate;       // 44100
    uint8_t stereo;            // 1
};

constexpr uint32_t kFrameBytes = 4;
constexpr uint32_t kStreamBytes = kFrameRate * kFrameBytes;

extern AudioStream audioStream;
// The device the stream belongs to; null when there is none.
extern SoundDevice* soundDevice;
// Set once by startPlayback, never cleared; read by the render callback.
extern std::atomic<bool> playing;

// Brings the audio output up on `device` (what openSoundDevice gave for the
// player window): the stream buffer, cleared to silence, and the streaming
// thread. Reports nothing: with no device or no buffer, the refills find
// nothing to fill.
void initAudio(SoundDevice* device);
void createStream(AudioStream& stream, uint32_t bytes, uint32_t rate, uint8_t stereo);
// Sets `playing`, then starts the buffer looping. A second call does nothing.
void startPlayback();
