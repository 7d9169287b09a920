// The render path allocates nothing: every heap allocation of this test
// program is counted while the counter is armed (operator new in all its
// forms, and malloc, calloc and realloc where no sanitizer owns them), and a
// whole song is rendered through the shared render loop with it armed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "audio/render.h"
#include "rich_song.h"
#include "base/memory.h"
#include "support.h"

namespace {

bool armed = false;
long allocations = 0;

}  // namespace

// The C allocation functions, passed on to the C library's own. A sanitizer
// supplies its own malloc; there only operator new is counted.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && defined(__GLIBC__)
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* malloc(size_t size) noexcept {
    if (armed) ++allocations;
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
    if (armed) ++allocations;
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) noexcept {
    if (armed) ++allocations;
    return __libc_realloc(p, size);
}
void* __libc_memalign(size_t alignment, size_t size);
void* aligned_alloc(size_t alignment, size_t size) noexcept {
    if (armed) ++allocations;
    return __libc_memalign(alignment, size);
}
}
constexpr bool kCountsMalloc = true;
#else
constexpr bool kCountsMalloc = false;
#endif

namespace {

// operator new counts only where malloc does not count for it.
void* countedAllocate(size_t size) {
    if (armed && !kCountsMalloc) ++allocations;
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* countedAllocateAligned(size_t size, std::align_val_t alignment) {
    if (armed && !kCountsMalloc) ++allocations;
    const size_t a = size_t(alignment);
    void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

struct Armed {
    Armed() {
        allocations = 0;
        armed = true;
    }
    ~Armed() { armed = false; }
};

}  // namespace

void* operator new(size_t size) { return countedAllocate(size); }
void* operator new[](size_t size) { return countedAllocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return countedAllocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(size_t size, std::align_val_t alignment) { return countedAllocateAligned(size, alignment); }
void* operator new[](size_t size, std::align_val_t alignment) { return countedAllocateAligned(size, alignment); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }


namespace {

TEST(RenderAllocation, CounterSeesEveryKindOfAllocation) {
    long counted = 0;
    {
        Armed scope;
        auto* values = new std::vector<int>(100);
        delete values;
        counted = allocations;
    }
    EXPECT_EQ(counted, 2);  // the vector and its elements
    if (kCountsMalloc) {
        void* volatile block = nullptr;
        {
            Armed scope;
            block = std::malloc(64);
            block = std::realloc(block, 128);
            std::free(block);
            block = std::calloc(4, 16);
            std::free(block);
            block = std::aligned_alloc(64, 128);
            counted = allocations;
        }
        std::free(block);
        EXPECT_EQ(counted, 4);
    }
}

TEST(RenderAllocation, RenderingASongAllocatesNothing) {
    const std::vector<uint8_t> bytes = richsong::build();
    AllocationScope scope;
    SongHeader header{};
    std::string error;
    ASSERT_TRUE(richsong::load(bytes, header, error)) << error;
    Synth& synth = header.synthArray[0];
    static int16_t region[2 * 4096];
    long counted = 0;
    uint32_t done = 0;
    {
        Armed armedScope;
        // Regions of odd sizes too: short final blocks take the same path.
        static const uint32_t kRegions[] = {256, 4096, 300, 1, 2555};
        for (size_t k = 0; done < richsong::kSongFrames; ++k) {
            uint32_t n = kRegions[k % 5];
            if (n > richsong::kSongFrames - done) n = richsong::kSongFrames - done;
            renderRegion(synth, synth.eventQueue, region, n);
            done += n;
        }
        counted = allocations;
    }
    EXPECT_EQ(done, richsong::kSongFrames);
    EXPECT_EQ(counted, 0);
}

}  // namespace
