#pragma once
// A sound device for tests: its play cursor moves only when the test says so,
// it keeps every byte the cursor passes (what a listener would have heard, in
// play order) and it records how the player used it.
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/platform.h"

struct SimulatedLock {
    uint32_t offset;
    uint32_t bytes;
    bool entireBuffer;
    LockedRegion region;  // what lock handed out
};

class SimulatedBuffer final : public SoundBuffer {
public:
    void lock(uint32_t offset, uint32_t bytes, LockedRegion& region, bool entireBuffer) override;
    void unlock(const LockedRegion& region) override;
    void getCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) override;
    void play() override;
    void stop() override;
    void release() override;

    // Moves the play cursor forward by `bytes` (wrapping), appending the bytes
    // it passes to the recording. Waits while the buffer is locked.
    void advance(uint32_t bytes);
    // Puts the cursor at `position` without recording anything.
    void setCursor(uint32_t position);

    // What the test reads, under the buffer's own mutex.
    std::vector<uint8_t> played() const;
    std::vector<SimulatedLock> locks() const;
    uint32_t unlockCount() const;
    uint32_t positionQueries() const;
    uint32_t playCount() const;
    bool unlockMatchedLock() const;  // every unlock had the last lock's four values
    bool isReleased() const;
    uint32_t useAfterRelease() const;  // calls made after release
    std::vector<uint8_t> contents() const;
    const uint8_t* memoryStart() const { return memory.data(); }

private:
    friend class SimulatedDevice;
    void create(uint32_t bytes);

    mutable std::mutex mutex;
    std::unique_lock<std::mutex> heldWhileLocked;
    std::vector<uint8_t> memory;
    std::vector<uint8_t> recording;
    std::vector<SimulatedLock> lockLog;
    uint32_t cursor = 0;
    uint32_t unlocks = 0;
    uint32_t queries = 0;
    uint32_t plays = 0;
    uint32_t afterRelease = 0;
    bool playing = false;
    bool released = false;
    bool unlocksMatched = true;
};

class SimulatedDevice final : public SoundDevice {
public:
    SoundBuffer* createBuffer(uint32_t bytes, uint32_t rate, uint32_t channels) override;
    void release() override;

    SimulatedBuffer buffer;
    uint32_t createdRate = 0;
    uint32_t createdChannels = 0;
    bool released = false;
    bool refuseBuffer = false;  // createBuffer fails, as a device without memory would
};
