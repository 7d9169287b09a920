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
#include "base/memory.h"
#include "rich_song.h"
#include "support.h"

#include "allocation_counter.h"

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
