#pragma once
// Where songplay's stream goes: the sound device the player uses, or a file
// standing in for it (raw 16-bit little-endian stereo at 44100 Hz), paced
// like the device or as fast as the stream is made.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class StreamOutput {
public:
    virtual ~StreamOutput() = default;
    // Frames that can be handed over now.
    virtual uint64_t room() = 0;
    // Hands frames over; false (with error()) when they cannot be written.
    virtual bool write(const int16_t* frames, uint32_t count) = 0;
    // Frames handed over that have been played.
    virtual uint64_t played() = 0;
    // Frames handed over so far.
    uint64_t written() const { return written_; }
    // True when running dry would be heard (a file paced like the device
    // does not mind).
    virtual bool mustNotRunDry() const = 0;
    // Waits a little for room (not at all when nothing is played in time).
    virtual void pause() = 0;
    // With drain, returns once everything handed over has been played (or a
    // quit signal has come); otherwise stops at once.
    virtual void finish(bool drain) = 0;
    const std::string& error() const { return error_; }

protected:
    uint64_t written_ = 0;
    std::string error_;
};

class SoundDevice;

// The player's audio output on this system (ALSA, or the null device that
// keeps time when there is none).
std::unique_ptr<StreamOutput> openDeviceOutput();
// The same on a given device; the output releases it when it finishes.
std::unique_ptr<StreamOutput> openDeviceOutput(SoundDevice* device);
// A file, or standard output for "-". Null with the reason in `error`.
std::unique_ptr<StreamOutput> openFileOutput(const std::string& path, bool inTime, std::string& error);
