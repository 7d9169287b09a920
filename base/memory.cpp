/*
 * Hands out zeroed, aligned memory by asking the heap for size plus alignment bytes and moving the
 * address up to the next multiple. The result can therefore lie inside its heap block and must not
 * be passed to heapRelease. An AllocationScope records the raw heap addresses instead and frees
 * them when it ends.
 */
#include "base/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

MemoryHandler memoryHandler = {nullptr, 0};

void* (*heapAllocate)(size_t size) = std::malloc;
void (*heapRelease)(void* block) = std::free;

namespace {

constexpr uint32_t kReservedBytes = 33554432;  // 32 MiB

void reportOutOfMemory(uint32_t size) {
    std::fprintf(stderr, "out of memory: the heap could not supply %u bytes\n", size);
    std::fflush(stderr);
    std::exit(1);
}

// Heap blocks handed out while an AllocationScope is alive.
std::vector<void*>* scopeBlocks = nullptr;

}  // namespace

void (*outOfMemoryHandler)(uint32_t size) = reportOutOfMemory;

bool initMemoryHandler() {
    memoryHandler.reservedBytes = kReservedBytes;
    memoryHandler.reservedBlock = static_cast<uint8_t*>(heapAllocate(kReservedBytes));
    if (memoryHandler.reservedBlock == nullptr) return false;
    std::memset(memoryHandler.reservedBlock, 0, kReservedBytes);
    return true;
}

void releaseMemoryHandler() {
    if (memoryHandler.reservedBlock == nullptr) return;
    heapRelease(memoryHandler.reservedBlock);
    memoryHandler.reservedBlock = nullptr;
}

void* allocZeroedAligned(uint32_t size, uint32_t alignment) {
    if (size == 0) return nullptr;
    if (size > kLargestAllocation) return nullptr;
    if (alignment == 0) alignment = 1;
    const size_t total = size_t(size) + alignment;
    auto* heap = static_cast<uint8_t*>(heapAllocate(total));
    if (heap == nullptr) {
        outOfMemoryHandler(size);
        return nullptr;  // only reached when a replaced handler returns
    }
    std::memset(heap, 0, total);
    if (scopeBlocks != nullptr) scopeBlocks->push_back(heap);
    // The mask relies on alignment being a power of two. With 16, address 1004 leaves remainder 12
    // and becomes 1004 - 12 + 16 = 1008; the 4 skipped bytes come out of the added 16.
    const uintptr_t remainder = reinterpret_cast<uintptr_t>(heap) & (alignment - 1);
    if (remainder == 0) return heap;
    return heap - remainder + alignment;
}

AllocationScope::AllocationScope() : outerBlocks_(scopeBlocks) { scopeBlocks = new std::vector<void*>(); }

AllocationScope::~AllocationScope() {
    // Works on the current global list, so scopes must end in the reverse order of their creation.
    for (void* block : *scopeBlocks) heapRelease(block);
    delete scopeBlocks;
    scopeBlocks = static_cast<std::vector<void*>*>(outerBlocks_);
}
