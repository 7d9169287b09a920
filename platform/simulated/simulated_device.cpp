/*
 * Plays the part of a sound card under a test's control: the player locks, fills and unlocks
 * memory while the test moves the cursor and collects the bytes it passes. One mutex guards the
 * buffer's state, and a successful lock keeps it held until unlock, so advance and the test's
 * queries wait for the player to finish writing. Calls made after release are counted instead of
 * failing, which lets a test check the player's shutdown order.
 */
#include "platform/simulated/simulated_device.h"

// Clears the results of any earlier use, since the device hands out the same buffer object each
// time.
void SimulatedBuffer::create(uint32_t bytes) {
    std::lock_guard<std::mutex> guard(mutex);
    memory.assign(bytes, 0xA5);  // not silent: the player must clear it
    recording.clear();
    lockLog.clear();
    cursor = unlocks = queries = plays = afterRelease = 0;
    playing = released = false;
    unlocksMatched = true;
}

void SimulatedBuffer::lock(uint32_t offset, uint32_t bytes, LockedRegion& region, bool entireBuffer) {
    std::unique_lock<std::mutex> guard(mutex);
    region = LockedRegion{};
    if (released) {
        ++afterRelease;
        return;
    }
    const uint32_t size = uint32_t(memory.size());
    if (entireBuffer) {
        region.data1 = memory.data();
        region.bytes1 = size;
    } else if (offset < size && bytes <= size) {
        // Comparing with size - offset avoids overflow in offset + bytes. With size 1000, offset
        // 900 and bytes 300, the first region gets 100 bytes and the second 200.
        const uint32_t first = bytes < size - offset ? bytes : size - offset;
        region.data1 = memory.data() + offset;
        region.bytes1 = first;
        if (bytes > first) {
            region.data2 = memory.data();
            region.bytes2 = bytes - first;
        }
    }
    // A range that does not fit is logged as well, with an empty region, and still needs its
    // unlock.
    lockLog.push_back({offset, bytes, entireBuffer, region});
    // The cursor stands still while the player writes.
    heldWhileLocked = std::move(guard);
}

void SimulatedBuffer::unlock(const LockedRegion& region) {
    // No lock is held, either because lock was refused after release or because it was never
    // called; both count as misuse.
    if (!heldWhileLocked.owns_lock()) {
        std::lock_guard<std::mutex> guard(mutex);
        ++afterRelease;
        unlocksMatched = false;
        return;
    }
    // The mutex has been held since lock added its entry, so the last entry is the one being
    // unlocked.
    const LockedRegion& given = lockLog.back().region;
    if (given.data1 != region.data1 || given.bytes1 != region.bytes1 || given.data2 != region.data2 ||
        given.bytes2 != region.bytes2) {
        unlocksMatched = false;
    }
    ++unlocks;
    heldWhileLocked.unlock();
    heldWhileLocked = std::unique_lock<std::mutex>();
}

void SimulatedBuffer::getCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) {
    std::lock_guard<std::mutex> guard(mutex);
    if (released) ++afterRelease;
    ++queries;
    *playCursor = cursor;
    *writeCursor = cursor;
}

void SimulatedBuffer::play() {
    std::lock_guard<std::mutex> guard(mutex);
    if (released) ++afterRelease;
    ++plays;
    playing = true;
}

void SimulatedBuffer::stop() {
    std::lock_guard<std::mutex> guard(mutex);
    if (released) ++afterRelease;
    playing = false;
}

void SimulatedBuffer::release() {
    std::lock_guard<std::mutex> guard(mutex);
    if (released) ++afterRelease;
    // The memory and the records stay, so a test can still read them afterwards.
    released = true;
}

void SimulatedBuffer::advance(uint32_t bytes) {
    std::lock_guard<std::mutex> guard(mutex);
    const uint32_t size = uint32_t(memory.size());
    // Goes byte by byte so the recording follows the wrap: with size 8 and the cursor at 6,
    // advancing 4 records bytes 6, 7, 0 and 1 and leaves the cursor at 2.
    for (uint32_t i = 0; i < bytes; ++i) {
        recording.push_back(memory[cursor]);
        cursor = cursor + 1 == size ? 0 : cursor + 1;
    }
}

// The position must be below the buffer's size, as advance reads memory there unchecked.
void SimulatedBuffer::setCursor(uint32_t position) {
    std::lock_guard<std::mutex> guard(mutex);
    cursor = position;
}

std::vector<uint8_t> SimulatedBuffer::played() const {
    std::lock_guard<std::mutex> guard(mutex);
    return recording;
}

std::vector<SimulatedLock> SimulatedBuffer::locks() const {
    std::lock_guard<std::mutex> guard(mutex);
    return lockLog;
}

uint32_t SimulatedBuffer::unlockCount() const {
    std::lock_guard<std::mutex> guard(mutex);
    return unlocks;
}

uint32_t SimulatedBuffer::positionQueries() const {
    std::lock_guard<std::mutex> guard(mutex);
    return queries;
}

uint32_t SimulatedBuffer::playCount() const {
    std::lock_guard<std::mutex> guard(mutex);
    return plays;
}

bool SimulatedBuffer::unlockMatchedLock() const {
    std::lock_guard<std::mutex> guard(mutex);
    return unlocksMatched;
}

bool SimulatedBuffer::isReleased() const {
    std::lock_guard<std::mutex> guard(mutex);
    return released;
}

uint32_t SimulatedBuffer::useAfterRelease() const {
    std::lock_guard<std::mutex> guard(mutex);
    return afterRelease;
}

std::vector<uint8_t> SimulatedBuffer::contents() const {
    std::lock_guard<std::mutex> guard(mutex);
    return memory;
}

SoundBuffer* SimulatedDevice::createBuffer(uint32_t bytes, uint32_t rate, uint32_t channels) {
    // Noted before the refusal, so a test sees the requested format even when creation fails.
    createdRate = rate;
    createdChannels = channels;
    if (refuseBuffer) return nullptr;
    buffer.create(bytes);
    return &buffer;
}

void SimulatedDevice::release() { released = true; }
