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

extern MemoryHandler memoryHandler;

// Reserves and zeroes the 32 MiB block; false when the heap cannot supply it.
bool initMemoryHandler();
// Gives the reserved block back; does nothing when none is held.
void releaseMemoryHandler();

// Returns `size` zero bytes at a multiple of `alignment` (a power of two), or
// null for a size of 0 or above 256 MiB. The block is never given back, except
// when an AllocationScope is active (the player's song, tools, tests,
// fuzzing). When the heap cannot supply a size inside the limits,
// outOfMemoryHandler is called, which ends the process.
void* allocZeroedAligned(uint32_t size, uint32_t alignment);

// Ends the process in an orderly way (message, exit status 1). The player's
// platform layer may replace it with one that shows a message box.
extern void (*outOfMemoryHandler)(uint32_t size);

// While a scope is alive, every block allocZeroedAligned hands out is recorded
// and given back when the scope ends. The player holds its song in one until
// the streaming thread has ended. An inner scope gives back what was allocated
// while it was the innermost one; the outer scope keeps the rest.
class AllocationScope {
public:
    AllocationScope();
    ~AllocationScope();
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;

private:
    void* outerBlocks_;  // the enclosing scope's record, or null
};

// The heap functions allocZeroedAligned uses; tests replace them to observe
// the alignment arithmetic. Defaults are malloc and free.
extern void* (*heapAllocate)(size_t size);
extern void (*heapRelease)(void* block);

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
