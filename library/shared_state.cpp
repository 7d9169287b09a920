/*
 * Loads songs and swaps their random generator and noise table in and out, both under one spin
 * lock. During a load the heap functions link each block into the song's list, so releaseSongState
 * can free the song by walking that list, without knowing how the song is built. StateSwap holds
 * the lock from its constructor to its destructor, so a load or a second swap on the same thread
 * meanwhile would spin forever.
 */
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

// Puts a SongBlock in front of the memory it hands out and links it at the head of the list. It
// needs loading to be set, so it may run only while loadSongState has it installed.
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
    // Steps back to the SongBlock in front, which is there only for memory that recordAllocate
    // returned.
    SongBlock* block = static_cast<SongBlock*>(memory) - 1;
    if (block->previous != nullptr) block->previous->next = block->next;
    if (block->next != nullptr) block->next->previous = block->previous;
    if (loading->blocks == block) loading->blocks = block->next;
    std::free(block);
}

}  // namespace

bool loadSongState(SongState& state, const uint8_t* container, size_t size, LoadError& error) {
    lockShared();
    // What the process had, put back once the song is loaded.
    const RandomGenerator random = randomGenerator;
    float noise[kNoiseTableSize];
    static_assert(sizeof noise == sizeof noiseTable);
    std::memcpy(noise, noiseTable, sizeof noise);
    void* (*const allocate)(size_t) = heapAllocate;
    void (*const release)(void*) = heapRelease;

    state.blocks = nullptr;
    loading = &state;
    heapAllocate = recordAllocate;
    heapRelease = recordRelease;
    seedRandom(1);
    state.header = SongHeader{};
    const bool loaded = loadSong(state.header, container, size, &error);
    // The song's own: what its loading left in the generator and the table.
    state.random = randomGenerator;
    std::memcpy(state.noise, noiseTable, sizeof state.noise);

    heapAllocate = allocate;
    heapRelease = release;
    loading = nullptr;
    randomGenerator = random;
    std::memcpy(noiseTable, noise, sizeof noiseTable);
    unlockShared();
    // A load that fails midway may have taken blocks already; the list still holds them.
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
