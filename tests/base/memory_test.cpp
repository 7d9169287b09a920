// Memory services: the allocator's limits, its alignment arithmetic, zeroing,
// the reserved block, block lists and their collectors, and AllocationScope.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/memory.h"
#include "song/schema.h"
#include "synth/synth.h"
#include "tests/sanitizers.h"

namespace {

// Caps the process's address space a few MiB above what it maps now, once
// the heap has given back the free memory it holds, so that a request of
// 32 MiB or more cannot be met. For a death test's child only.
void capAddressSpace() {
    malloc_trim(0);
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (file == nullptr || std::fscanf(file, "%lu", &pages) != 1) std::_Exit(3);
    std::fclose(file);
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (8u << 20);
    const rlimit cap{limit, limit};
    if (setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(4);
}

struct AlignmentCase {
    uintptr_t address;
    uint32_t alignment;
    uintptr_t expected;
};

TEST(Memory, AlignedAddressIsTheNextMultiple) {
    const AlignmentCase cases[] = {
        {64, 4, 64},  // already aligned: unchanged
        {66, 4, 68},  // 2 above a multiple of 4: 2 higher
        {70, 4, 72}, {68, 8, 72}, {65, 16, 80}, {96, 16, 96}, {97, 1, 97}, {4097, 4096, 8192}, {0, 64, 0}, {1, 2, 2},
    };
    for (const AlignmentCase& c : cases) {
        EXPECT_EQ(alignedAddress(c.address, c.alignment), c.expected) << c.address << " to " << c.alignment;
    }
}

// Every alignment the loader asks for, with sizes that leave the heap's
// blocks at every offset: the block lies at a multiple and is zero.
TEST(Memory, BlocksAreAlignedAndZero) {
    BlockList list;
    BlockCollector collect(list);
    uint32_t made = 0;
    for (uint32_t alignment : {0u, 1u, 2u, 4u, 8u, 16u, 32u, 64u, 4096u}) {
        for (uint32_t size : {1u, 3u, 7u, 100u, 4099u}) {
            auto* p = static_cast<uint8_t*>(allocZeroedAligned(size, alignment));
            ASSERT_NE(p, nullptr);
            ++made;
            const uint32_t multiple = alignment > 1 ? alignment : 1;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % multiple, 0u) << size << " at " << alignment;
            for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0) << i;
            std::memset(p, 0xAA, size);  // every byte is writable
        }
    }
    EXPECT_EQ(list.count(), made);
}

TEST(Memory, ZeroSizeAndAboveTheLimitAreNullAndTakeNothing) {
    BlockList list;
    BlockCollector collect(list);
    for (uint32_t size : {0u, 268435457u, 0xFFFFFFFFu}) EXPECT_EQ(allocZeroedAligned(size, 4), nullptr) << size;
    EXPECT_EQ(list.count(), 0u);
}

TEST(Memory, TheLimitItselfIsServed) {
    AllocationScope scope;
    auto* p = static_cast<uint8_t*>(allocZeroedAligned(268435456u, 4));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4, 0u);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[268435455u], 0);
}

// Memory the heap hands out again, written over before, comes back zero.
TEST(Memory, ReusedMemoryComesBackZero) {
    BlockList list;
    for (int round = 0; round < 4; ++round) {
        BlockCollector collect(list);
        for (uint32_t size : {24u, 200u, 5000u}) {
            auto* p = static_cast<uint8_t*>(allocZeroedAligned(size, 8));
            ASSERT_NE(p, nullptr);
            for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0) << round << ": " << i << " of " << size;
            std::memset(p, 0xAA, size);
        }
        list.release();
        EXPECT_EQ(list.count(), 0u);
    }
}

// A recycled list's next load takes the blocks of the same size again, each
// zero (a block taken as 5000 bytes comes back whole), asks the heap for
// other sizes, and gives back at its own recycle what it did not take.
TEST(Memory, ARecycledListReusesBlocksOfTheSameSizeZeroed) {
    BlockList list;
    std::vector<uint8_t*> first;
    {
        BlockCollector collect(list);
        for (uint32_t size : {24u, 5000u, 5000u, 200u}) {
            first.push_back(static_cast<uint8_t*>(allocZeroedAligned(size, 16)));
            std::memset(first.back(), 0xAA, size);
        }
    }
    list.recycle();
    EXPECT_EQ(list.count(), 0u);
    EXPECT_EQ(list.keptCount(), 4u);
    {
        BlockCollector collect(list);
        std::vector<uint8_t*> second;
        for (uint32_t size : {5000u, 5000u, 24u, 300u}) {
            auto* p = static_cast<uint8_t*>(allocZeroedAligned(size, 16));
            ASSERT_NE(p, nullptr);
            for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0) << i << " of " << size;
            second.push_back(p);
        }
        const auto taken = [&](uint8_t* p) { return std::find(first.begin(), first.end(), p) != first.end(); };
        EXPECT_TRUE(taken(second[0]) && taken(second[1]) && taken(second[2]));
        EXPECT_NE(second[0], second[1]);
        EXPECT_FALSE(taken(second[3]));   // no block of 300 was kept
        EXPECT_EQ(list.keptCount(), 1u);  // the 200 bytes, not taken
    }
    list.recycle();
    EXPECT_EQ(list.keptCount(), 4u);  // the 200 went back to the heap
    list.release();
    EXPECT_EQ(list.count() + list.keptCount(), 0u);
}

TEST(Memory, InitReservesAZeroedBlockAndReleaseGivesItBack) {
    ASSERT_TRUE(initMemoryHandler());
    ASSERT_NE(reservedMemory().reservedBlock, nullptr);
    EXPECT_EQ(reservedMemory().reservedBytes, 33554432u);
    EXPECT_EQ(reservedMemory().reservedBlock[0], 0);
    EXPECT_EQ(reservedMemory().reservedBlock[33554431u], 0);
    releaseMemoryHandler();
    EXPECT_EQ(reservedMemory().reservedBlock, nullptr);
    releaseMemoryHandler();  // without a block: nothing to do
    EXPECT_EQ(reservedMemory().reservedBlock, nullptr);
}

// Each collector takes the blocks made while it is the thread's innermost;
// the one outside takes the thread's blocks again once the inner one ends.
// An AllocationScope is such a collector with a list of its own.
TEST(Memory, CollectorsNest) {
    BlockList outer, inner, innermost;
    {
        BlockCollector collectOuter(outer);
        allocZeroedAligned(8, 4);
        {
            BlockCollector collectInner(inner);
            allocZeroedAligned(8, 4);
            allocZeroedAligned(8, 4);
            {
                BlockCollector collectInnermost(innermost);
                allocZeroedAligned(8, 4);
            }
            {
                AllocationScope scope;  // its blocks are its own, given back at its end
                allocZeroedAligned(8, 4);
                allocZeroedAligned(8, 4);
            }
            allocZeroedAligned(8, 4);
        }
        allocZeroedAligned(8, 4);
        inner.release();  // the list goes on being the owner of nothing
    }
    EXPECT_EQ(outer.count(), 2u);
    EXPECT_EQ(inner.count(), 0u);
    EXPECT_EQ(innermost.count(), 1u);
}

TEST(Memory, AReleasedListCollectsAgain) {
    BlockList list;
    BlockCollector collect(list);
    allocZeroedAligned(16, 4);
    list.release();
    allocZeroedAligned(16, 4);
    allocZeroedAligned(16, 4);
    EXPECT_EQ(list.count(), 2u);
}

// Threads allocating at once, each into its own list (thread i makes
// 50 * (i + 1) blocks), while the main thread's collector is active: each
// list holds exactly its thread's blocks, and the main thread's none.
TEST(Memory, ACollectorTakesOnlyItsThreadsBlocks) {
    constexpr int kThreads = 4;
    BlockList mainList;
    BlockCollector collect(mainList);
    uint32_t counts[kThreads] = {};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            BlockList list;
            BlockCollector collectHere(list);
            for (int i = 0; i < 50 * (t + 1); ++i) {
                auto* p = static_cast<uint8_t*>(allocZeroedAligned(uint32_t(32 + i), 16));
                if (p != nullptr) p[0] = uint8_t(t);
            }
            counts[t] = list.count();
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(counts[t], uint32_t(50 * (t + 1))) << t;
    EXPECT_EQ(mainList.count(), 0u);
}

TEST(Memory, RecordsGetTheirNaturalAlignment) {
    AllocationScope scope;
    Event* events = allocRecords<Event>(3);
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(events) % alignof(Event), 0u);
    Sample* samples = allocRecords<Sample>(2);  // holds a pointer
    ASSERT_NE(samples, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(samples) % alignof(Sample), 0u);
    EXPECT_EQ(allocRecords<Synth>(0), nullptr);
    EXPECT_EQ(allocRecords<Synth>(0x7FFFFFFF), nullptr);  // past 256 MiB, even though the product wraps 32 bits
}

// The heap failing, under a cap on the address space: the reserved block is
// refused, and a block inside the limits ends the process. Each runs in a
// process of its own started afresh, whose heap holds no spare room that
// other tests left (a finished thread's heap serves a request its own
// thread's cannot). AddressSanitizer's heap ends the process itself when the
// cap is reached.
TEST(MemoryDeath, InitReportsFalseWhenTheHeapCannotSupplyTheBlock) {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's heap does not return null";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            capAddressSpace();
            const bool reserved = initMemoryHandler();
            std::_Exit(!reserved && reservedMemory().reservedBlock == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(MemoryDeath, HeapFailureInsideTheLimitsEndsTheProcessWithStatus1) {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's heap does not return null";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool collecting : {false, true}) {
        EXPECT_EXIT(
            {
                capAddressSpace();
                BlockList list;
                if (collecting) {
                    BlockCollector collect(list);
                    allocZeroedAligned(100000000, 4);
                } else {
                    allocZeroedAligned(100000000, 4);
                }
            },
            ::testing::ExitedWithCode(1), "out of memory.*100000000 bytes");
    }
}

}  // namespace
