#include "base/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// A block a list holds: the heap's block starts with the link to the list's
// next one; 16 bytes keep the heap's alignment for what follows.
struct alignas(16) BlockList::Link {
    Link* next;
    size_t size;  // the heap's block, this head included
};

namespace {

constexpr uint32_t kReservedBytes = 33554432;  // 32 MiB

MemoryHandler memoryHandler = {nullptr, 0};

void reportOutOfMemory(uint32_t size) {
    std::fprintf(stderr, "out of memory: the heap could not supply %u bytes\n", size);
    std::fflush(stderr);
    std::exit(1);
}

// The list the calling thread's blocks go to, or null. Each thread has its
// own, so loads on several threads never touch a shared record. The size
// build of the player (Windows, whose one load runs on its main thread)
// keeps a plain pointer: a thread_local there brings in the compiler's
// emulated thread storage, 2 KB more than the player's spare bytes. The
// library, built for size there too, keeps the thread_local (it defines its
// version macros).
#if defined(__OPTIMIZE_SIZE__) && !defined(QUILLET_LIBRARY_VERSION_MAJOR)
BlockList* collecting = nullptr;
constexpr bool kKeepsForReuse = false;  // the player loads once
#elif defined(__ELF__)
// In the thread's static block, also in the shared library: reaching it then
// takes no call into the dynamic loader (one pointer of the static room that
// every loader keeps for libraries opened later).
[[gnu::tls_model("initial-exec")]] thread_local BlockList* collecting = nullptr;
constexpr bool kKeepsForReuse = true;
#else
thread_local BlockList* collecting = nullptr;
constexpr bool kKeepsForReuse = true;
#endif

void (*outOfMemoryHandler)(uint32_t size) = reportOutOfMemory;

}  // namespace

const MemoryHandler& reservedMemory() { return memoryHandler; }

void setOutOfMemoryHandler(void (*handler)(uint32_t size)) { outOfMemoryHandler = handler; }

void handleOutOfMemory(uint32_t size) { outOfMemoryHandler(size); }

bool initMemoryHandler() {
    memoryHandler.reservedBytes = kReservedBytes;
    memoryHandler.reservedBlock = static_cast<uint8_t*>(std::malloc(kReservedBytes));
    if (memoryHandler.reservedBlock == nullptr) return false;
    std::memset(memoryHandler.reservedBlock, 0, kReservedBytes);
    return true;
}

void releaseMemoryHandler() {
    if (memoryHandler.reservedBlock == nullptr) return;
    std::free(memoryHandler.reservedBlock);
    memoryHandler.reservedBlock = nullptr;
}

void* allocZeroedAligned(uint32_t size, uint32_t alignment) {
    if (size == 0) return nullptr;
    if (size > kLargestAllocation) return nullptr;
    if (alignment == 0) alignment = 1;
    BlockList* const list = collecting;
    const size_t head = list != nullptr ? sizeof(BlockList::Link) : 0;
    const size_t total = head + size_t(size) + alignment;
    uint8_t* heap = nullptr;
    if (kKeepsForReuse && list != nullptr) {
        for (BlockList::Link** kept = &list->kept_; *kept != nullptr; kept = &(*kept)->next) {
            if ((*kept)->size != total) continue;
            heap = reinterpret_cast<uint8_t*>(*kept);
            *kept = (*kept)->next;
            break;
        }
    }
    if (heap == nullptr) heap = static_cast<uint8_t*>(std::malloc(total));
    if (heap == nullptr) {
        outOfMemoryHandler(size);
        return nullptr;  // only reached when a replaced handler returns
    }
    std::memset(heap, 0, total);
    if (list != nullptr) {
        auto* link = reinterpret_cast<BlockList::Link*>(heap);
        link->next = list->blocks_;
        link->size = total;
        list->blocks_ = link;
    }
    return reinterpret_cast<void*>(alignedAddress(reinterpret_cast<uintptr_t>(heap + head), alignment));
}

namespace {

void freeBlocks(BlockList::Link* link) {
    while (link != nullptr) {
        BlockList::Link* const following = link->next;
        std::free(link);
        link = following;
    }
}

uint32_t countBlocks(const BlockList::Link* link) {
    uint32_t n = 0;
    for (; link != nullptr; link = link->next) ++n;
    return n;
}

}  // namespace

void BlockList::release() {
    freeBlocks(blocks_);
    freeBlocks(kept_);
    blocks_ = kept_ = nullptr;
}

void BlockList::recycle() {
    if (!kKeepsForReuse) {
        release();
        return;
    }
    freeBlocks(kept_);
    kept_ = blocks_;
    blocks_ = nullptr;
}

uint32_t BlockList::count() const { return countBlocks(blocks_); }

uint32_t BlockList::keptCount() const { return countBlocks(kept_); }

BlockCollector::BlockCollector(BlockList& list) : outer_(collecting) { collecting = &list; }

BlockCollector::~BlockCollector() { collecting = outer_; }
