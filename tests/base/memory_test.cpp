// Memory services: the allocator's limits, its alignment arithmetic, zeroing,
// the reserved block and AllocationScope.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/memory.h"
#include "song/schema.h"
#include "synth/synth.h"

namespace {

// A heap that hands out addresses of the test's choosing inside one arena and
// records every request.
struct FakeHeap {
    // Aligned to 64 so that an offset into the arena has the same remainder as the address itself
    // for the alignments tested here, which are all divisors of 64.
    alignas(64) static inline uint8_t arena[4096];
    // Moved only by the tests: allocate does not advance it, so consecutive requests get the same
    // address unless a test changes it in between.
    static inline size_t offset = 0;  // arena offset of the next block
    static inline std::vector<size_t> requests;
    static inline int releases = 0;
    static inline bool fail = false;

    static void* allocate(size_t size) {
        // Recorded before the refusal below, so a request that fails still counts as having
        // reached the heap.
        requests.push_back(size);
        if (fail || offset + size > sizeof arena) return nullptr;
        return arena + offset;
    }
    static void release(void*) { ++releases; }
};

// Puts FakeHeap behind the heapAllocate and heapRelease hooks for one test and restores the
// previous hooks afterwards. Tests that need a block larger than the 4096-byte arena use plain
// TEST instead and so run on the hooks already installed.
class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedAllocate = heapAllocate;
        savedRelease = heapRelease;
        heapAllocate = FakeHeap::allocate;
        heapRelease = FakeHeap::release;
        // A non-zero fill, so a zero byte found later proves that the allocator cleared it.
        std::memset(FakeHeap::arena, 0xAA, sizeof FakeHeap::arena);  // memory used before
        FakeHeap::offset = 0;
        FakeHeap::requests.clear();
        FakeHeap::releases = 0;
        FakeHeap::fail = false;
    }
    void TearDown() override {
        heapAllocate = savedAllocate;
        heapRelease = savedRelease;
    }
    void* (*savedAllocate)(size_t) = nullptr;
    void (*savedRelease)(void*) = nullptr;
};

struct AlignmentCase {
    size_t heapOffset;  // heap address relative to a multiple of 64
    uint32_t alignment;
    size_t expectedOffset;
};

class AllocAlignment : public MemoryTest, public ::testing::WithParamInterface<AlignmentCase> {};

TEST_P(AllocAlignment, ReturnsNextMultipleInsideTheBlock) {
    const AlignmentCase c = GetParam();
    FakeHeap::offset = c.heapOffset;
    auto* p = static_cast<uint8_t*>(allocZeroedAligned(100, c.alignment));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(size_t(p - FakeHeap::arena), c.expectedOffset);
    ASSERT_EQ(FakeHeap::requests.size(), 1u);
    // The extra alignment bytes leave room to move the pointer up. With offset 1 and alignment 16
    // the pointer moves 15 bytes to 16, its 100 bytes end at 116, and the heap block ends at 1 +
    // 116 = 117.
    EXPECT_EQ(FakeHeap::requests[0], 100u + c.alignment);
    // The 100 bytes lie inside the heap block and are zero.
    EXPECT_LE(p + 100, FakeHeap::arena + c.heapOffset + FakeHeap::requests[0]);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, AllocAlignment,
                         ::testing::Values(AlignmentCase{0, 4, 0},  // already aligned: unchanged
                                           AlignmentCase{2, 4, 4},  // 2 above a multiple of 4: 2 higher
                                           AlignmentCase{6, 4, 8}, AlignmentCase{4, 8, 8}, AlignmentCase{1, 16, 16},
                                           AlignmentCase{32, 16, 32}));

TEST_F(MemoryTest, ZeroSizeIsNullWithoutAskingTheHeap) {
    EXPECT_EQ(allocZeroedAligned(0, 4), nullptr);
    EXPECT_TRUE(FakeHeap::requests.empty());
}

TEST_F(MemoryTest, AboveTheLimitIsNullWithoutAskingTheHeap) {
    EXPECT_EQ(allocZeroedAligned(268435457u, 4), nullptr);
    // Adding the alignment to this size in 32 bits would wrap to 3, so the limit has to hold for
    // the size as passed.
    EXPECT_EQ(allocZeroedAligned(0xFFFFFFFFu, 4), nullptr);
    EXPECT_TRUE(FakeHeap::requests.empty());
}

TEST(Memory, TheLimitItselfIsServed) {
    AllocationScope scope;
    auto* p = static_cast<uint8_t*>(allocZeroedAligned(268435456u, 4));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4, 0u);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[268435455u], 0);
}

// The request is 10 + 4 = 14 bytes from offset 2, so bytes 2 to 15 are cleared, including the
// slack around the aligned pointer at 4. Byte 16 is the first one outside and must keep its fill.
TEST_F(MemoryTest, WholeRequestIsZeroedAlsoWhenTheHeapReusesMemory) {
    FakeHeap::offset = 2;
    allocZeroedAligned(10, 4);
    // size + alignment bytes from the heap address are cleared.
    for (int i = 2; i < 2 + 14; ++i) EXPECT_EQ(FakeHeap::arena[i], 0) << i;
    EXPECT_EQ(FakeHeap::arena[16], 0xAA);
}

TEST_F(MemoryTest, ReleaseWithoutABlockDoesNothing) {
    memoryHandler.reservedBlock = nullptr;
    releaseMemoryHandler();
    EXPECT_EQ(FakeHeap::releases, 0);
    EXPECT_EQ(memoryHandler.reservedBlock, nullptr);
}

// Unlike a failed allocZeroedAligned, this failure is returned to the caller and the process goes
// on. The request is exactly 32 MiB, with no alignment bytes added, and reservedBytes holds that
// size even without a block.
TEST_F(MemoryTest, InitReportsFalseWhenTheHeapCannotSupplyTheBlock) {
    FakeHeap::fail = true;
    EXPECT_FALSE(initMemoryHandler());
    EXPECT_EQ(memoryHandler.reservedBlock, nullptr);
    EXPECT_EQ(memoryHandler.reservedBytes, 33554432u);
    ASSERT_EQ(FakeHeap::requests.size(), 1u);
    EXPECT_EQ(FakeHeap::requests[0], 33554432u);
}

TEST(Memory, InitReservesAZeroedBlockAndReleaseGivesItBack) {
    ASSERT_TRUE(initMemoryHandler());
    ASSERT_NE(memoryHandler.reservedBlock, nullptr);
    EXPECT_EQ(memoryHandler.reservedBlock[0], 0);
    EXPECT_EQ(memoryHandler.reservedBlock[33554431u], 0);
    releaseMemoryHandler();
    EXPECT_EQ(memoryHandler.reservedBlock, nullptr);
}

TEST_F(MemoryTest, ScopeGivesBackWhatWasAllocatedWhileItLived) {
    allocZeroedAligned(8, 4);  // outside any scope: kept
    {
        AllocationScope outer;
        allocZeroedAligned(8, 4);
        {
            AllocationScope inner;
            allocZeroedAligned(8, 4);
            allocZeroedAligned(8, 4);
        }
        // The inner scope released its own two blocks only. The outer one then releases its two,
        // giving 4, while the block allocated before both scopes is never counted.
        EXPECT_EQ(FakeHeap::releases, 2);
        allocZeroedAligned(8, 4);
    }
    EXPECT_EQ(FakeHeap::releases, 4);
}

TEST_F(MemoryTest, RecordsGetTheirNaturalAlignment) {
    FakeHeap::offset = 4;  // a multiple of 4 but not of 8
    Event* events = allocRecords<Event>(3);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(events) % alignof(Event), 0u);
    // 1028 is again a multiple of 4 but not of 8, so a type with 8-byte alignment must be moved up
    // to 1032.
    FakeHeap::offset = 1028;
    Sample* samples = allocRecords<Sample>(2);  // holds a pointer
    EXPECT_EQ(reinterpret_cast<uintptr_t>(samples) % alignof(Sample), 0u);
    EXPECT_EQ(FakeHeap::requests.back(), 2 * sizeof(Sample) + alignof(Sample));
    EXPECT_EQ(allocRecords<Synth>(0), nullptr);
    EXPECT_EQ(allocRecords<Synth>(0x7FFFFFFF), nullptr);  // past 256 MiB, even though the product wraps 32 bits
}

TEST(MemoryDeath, HeapFailureInsideTheLimitsEndsTheProcessWithStatus1) {
    // The statement runs in a child process, so the replaced heapAllocate does not reach later
    // tests. The message must name the 1000 bytes the caller asked for, not the size with the
    // alignment added.
    EXPECT_EXIT(
        {
            heapAllocate = [](size_t) -> void* { return nullptr; };
            allocZeroedAligned(1000, 4);
        },
        ::testing::ExitedWithCode(1), "out of memory.*1000 bytes");
}

}  // namespace
