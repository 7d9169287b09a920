// The mixing loops (a Channel's pan and volume law into the mix, the master
// gain) work on several frames at a time where they can and frame by frame on
// what is left: a block must give the bits of the same frames rendered one at
// a time, for levels within, at and beyond full scale, and -0.0.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "support.h"

namespace {

const float kLevels[] = {0.25f, -0.0f, 1.0f, -1.0f, 1.5f, -2.5f, 1e30f, -1e-30f};

TEST(MixLoops, ChannelBlocksGiveTheBitsOfSingleFrames) {
    for (float level : kLevels) {
        for (float pan : {0.0f, 0.3f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << "level " << level << " pan " << pan);
            auto block = makeChannel();
            makeConstantSource(*block, level);
            block->pan = pan;
            block->volume = 3.0f;
            auto frames = std::make_unique<Channel>();
            std::memcpy(static_cast<void*>(frames.get()), block.get(), sizeof(Channel));
            for (uint32_t n : {256u, 7u, 3u}) {
                std::vector<float> left = testSignal(n, 0.5f, 1), right = testSignal(n, 0.5f, 2);
                std::vector<float> oneLeft = left, oneRight = right;
                renderChannel(*block, left.data(), right.data(), n, testRandom);
                for (uint32_t i = 0; i < n; ++i) renderChannel(*frames, &oneLeft[i], &oneRight[i], 1, testRandom);
                ASSERT_TRUE(sameBits(left.data(), oneLeft.data(), n * sizeof(float))) << n;
                ASSERT_TRUE(sameBits(right.data(), oneRight.data(), n * sizeof(float))) << n;
            }
        }
    }
}

TEST(MixLoops, SynthBlocksGiveTheBitsOfSingleFrames) {
    for (float level : kLevels) {
        SCOPED_TRACE(level);
        auto block = makeSynth();
        for (int c = 0; c < 3; ++c) {
            makeConstantSource(block->channels[c], c == 1 ? -level : level);
            block->channels[c].volume = 2.0f;
            block->channels[c].pan = 0.2f * float(c);
        }
        auto frames = std::make_unique<Synth>();
        std::memcpy(static_cast<void*>(frames.get()), block.get(), sizeof(Synth));
        for (uint32_t n : {256u, 5u}) {
            std::vector<float> left(n), right(n), oneLeft(n), oneRight(n);
            renderSynth(*block, left.data(), right.data(), n);
            for (uint32_t i = 0; i < n; ++i) renderSynth(*frames, &oneLeft[i], &oneRight[i], 1);
            ASSERT_TRUE(sameBits(left.data(), oneLeft.data(), n * sizeof(float))) << n;
            ASSERT_TRUE(sameBits(right.data(), oneRight.data(), n * sizeof(float))) << n;
        }
    }
}

}  // namespace
