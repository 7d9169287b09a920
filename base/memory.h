#pragma once
// Memory services: the reserved start-up block and the one allocator through
// which the song loader obtains every record and array.
#include <cstddef>
#include <cstdint>

// The largest block allocZeroedAligned serves: 256 MiB, still served.
constexpr uint32_t kLargestAllocation = 268435456;

struct MemoryHandler {
    uint8_t* reservedBlock;  // null before initMemoryHandler succeeds and after release
    uint32_t reservedBytes;  // 33554432 (32 MiB)
};

// The reserved block as it stands; the player's alone, which no load
// touches.
const MemoryHandler& reservedMemory();

// Reserves and zeroes the 32 MiB block; false when the heap cannot supply it.
bool initMemoryHandler();
// Gives the reserved block back; does nothing when none is held.
void releaseMemoryHandler();

// Returns `size` zero bytes at a multiple of `alignment` (a power of two), or
// null for a size of 0 or above 256 MiB. The block is never given back, except
// when it was taken while a BlockCollector was active on the calling thread:
// then it belongs to that collector's BlockList (a load's memory, kept by
// whoever loaded). When the heap cannot supply a size inside the limits,
// the out-of-memory handler is called, which ends the process.
void* allocZeroedAligned(uint32_t size, uint32_t alignment);

// The first multiple of `alignment` (a power of two) at or above `address`:
// where allocZeroedAligned places its block within the heap's, which it
// takes `alignment` bytes larger than asked.
constexpr uintptr_t alignedAddress(uintptr_t address, uint32_t alignment) {
    const uintptr_t remainder = address & (uintptr_t(alignment) - 1);
    return remainder == 0 ? address : address - remainder + alignment;
}

// What a failed allocation of `size` bytes does: by default it ends the
// process in an orderly way (message, exit status 1). The player's platform
// layer replaces it at start-up, before anything loads, with one that shows
// a message box.
void setOutOfMemoryHandler(void (*handler)(uint32_t size));
// Calls that handler; for the platform's own allocation functions.
void handleOutOfMemory(uint32_t size);

// The memory of one or more loads, owned by whoever keeps the list: every
// block allocZeroedAligned hands out on a thread while a BlockCollector for
// the list is that thread's innermost. Releasing the list, or destroying it,
// gives every block back. Lists share nothing: loads into lists of their own
// on several threads at once need no lock.
class BlockList {
public:
    BlockList() = default;
    ~BlockList() { release(); }
    BlockList(const BlockList&) = delete;
    BlockList& operator=(const BlockList&) = delete;

    // Gives back every block (also those kept for reuse); the list is empty
    // and may collect again.
    void release();
    // For a caller that loads again and again into one list (a fuzzer, a
    // tool that reloads): the blocks held are kept for the next load, which
    // takes a kept block of the same size, zeroed again, before asking the
    // heap, and so touches no fresh pages. Kept blocks that the load after
    // this one does not take are given back at its recycle(), so a list
    // keeps at most one load's blocks spare. (The size build of the player
    // gives back at once.)
    void recycle();
    // Blocks held, and blocks kept for reuse.
    uint32_t count() const;
    uint32_t keptCount() const;

    struct Link;  // the head of a block the list holds

private:
    friend void* allocZeroedAligned(uint32_t size, uint32_t alignment);
    Link* blocks_ = nullptr;  // the newest first
    Link* kept_ = nullptr;    // given back by recycle(), not yet taken again
};

// While alive, the blocks allocZeroedAligned hands out on this thread go to
// `list`; other threads are not affected. Collectors nest: when one ends,
// the one it was made inside (or none) collects again. A collector ends on
// the thread it was made on, before its list goes.
class BlockCollector {
public:
    explicit BlockCollector(BlockList& list);
    ~BlockCollector();
    BlockCollector(const BlockCollector&) = delete;
    BlockCollector& operator=(const BlockCollector&) = delete;

private:
    BlockList* outer_;  // the thread's collector before this one, or null
};

// A BlockList of its own that collects the thread's blocks while the scope
// lives, and gives them back when it ends. An inner scope gives back what
// was allocated while it was the innermost one; the outer scope keeps the
// rest.
class AllocationScope {
public:
    AllocationScope() : collector_(blocks_) {}

private:
    BlockList blocks_;  // made before the collector and released after it ends
    BlockCollector collector_;
};

// Allocates `count` zeroed records of T with at least T's natural alignment
// (never less than 4). This is the safe form of the loader's allocations:
// records that hold pointers need 8-byte alignment on 64-bit targets. Null for
// a count of 0 or a total above 256 MiB.
template <class T>
T* allocRecords(uint32_t count) {
    uint64_t bytes = uint64_t(count) * sizeof(T);
    if (bytes > kLargestAllocation) return nullptr;
    return static_cast<T*>(allocZeroedAligned(uint32_t(bytes), alignof(T) < 4 ? 4 : alignof(T)));
}
