#include "library/shared_state.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/memory.h"

namespace {

std::atomic_flag sharedLock = ATOMIC_FLAG_INIT;

void lockShared() {
    while (sharedLock.test_and_set(std::memory_order_acquire)) {
    }
}

void unlockShared() { sharedLock.clear(std::memory_order_release); }

// The song whose load is under way (under the lock).
SongState* loading = nullptr;

void* recordAllocate(size_t size) {
    auto* block = static_cast<SongBlock*>(std::malloc(sizeof(SongBlock) + size));
    if (block == nullptr) return nullptr;
    block->previous = nullptr;
    block->next = loading->blocks;
    if (block->next != nullptr) block->next->previous = block;
    loading->blocks = block;
    return block + 1;
}

void recordRelease(void* memory) {
    if (memory == nullptr) return;
    SongBlock* block = static_cast<SongBlock*>(memory) - 1;
    if (block->previous != nullptr) block->previous->next = block->next;
    if (block->next != nullptr) block->next->previous = block->previous;
    if (loading->blocks == block) loading->blocks = block->next;
    std::free(block);
}

}  // namespace

bool loadSongState(SongState& state, const uint8_t* container, size_t size, LoadError& error) {
    lockShared();
    const RandomGenerator random = randomGenerator;
    static_assert(sizeof(SongState::noise) == sizeof noiseTable);
    // The process-wide table is saved in the song's own until the load is
    // done with it.
    std::memcpy(state.noise, noiseTable, sizeof noiseTable);
    void* (*const allocate)(size_t) = heapAllocate;
    void (*const release)(void*) = heapRelease;
    state.blocks = nullptr;
    loading = &state;
    heapAllocate = recordAllocate;
    heapRelease = recordRelease;

    seedRandom(1);
    state.header = SongHeader{};
    const bool loaded = loadSong(state.header, container, size, &error);
    float saved[kNoiseTableSize];
    std::memcpy(saved, state.noise, sizeof saved);
    state.random = randomGenerator;
    std::memcpy(state.noise, noiseTable, sizeof noiseTable);

    heapAllocate = allocate;
    heapRelease = release;
    loading = nullptr;
    randomGenerator = random;
    std::memcpy(noiseTable, saved, sizeof noiseTable);
    unlockShared();
    if (!loaded) releaseSongState(state);
    return loaded;
}

void releaseSongState(SongState& state) {
    for (SongBlock* block = state.blocks; block != nullptr;) {
        SongBlock* next = block->next;
        std::free(block);
        block = next;
    }
    state.blocks = nullptr;
    state.header = SongHeader{};
}

StateSwap::StateSwap(SongState& state) : state_(state) {
    lockShared();
    random_ = randomGenerator;
    std::memcpy(noise_, noiseTable, sizeof noise_);
    randomGenerator = state.random;
    std::memcpy(noiseTable, state.noise, sizeof noiseTable);
}

StateSwap::~StateSwap() {
    state_.random = randomGenerator;
    std::memcpy(state_.noise, noiseTable, sizeof noiseTable);
    randomGenerator = random_;
    std::memcpy(noiseTable, noise_, sizeof noise_);
    unlockShared();
}
