// The refill arithmetic: what part of the looping buffer a refill locks, how
// the fill callback is called for it and where the next refill starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

using player_test::resetAudioOutput;

struct FillCall {
    long offset;  // from the start of the buffer
    uint32_t frames;
};

std::vector<FillCall> fillCalls;
const uint8_t* bufferStart;

// Records where it was asked to write and marks exactly the frames it was
// given with the call's number.
void recordFill(void* region, uint32_t frames) {
    uint8_t* bytes = static_cast<uint8_t*>(region);
    fillCalls.push_back({long(bytes - bufferStart), frames});
    std::memset(bytes, int(fillCalls.size()), size_t(frames) * kFrameBytes);
}

class Refill : public testing::Test {
protected:
    void SetUp() override {
        resetAudioOutput();
        soundDevice = &device;
        createStream(audioStream, kStreamBytes, kFrameRate, 1);
        ASSERT_EQ(audioStream.soundBuffer, &device.buffer);
        bufferStart = device.buffer.memoryStart();
        fillCallback = recordFill;
        fillCalls.clear();
    }
    void TearDown() override { resetAudioOutput(); }

    SimulatedDevice device;
};

struct RefillCase {
    const char* name;
    uint32_t writeOffset;
    uint32_t playCursor;
    bool locks;
    uint32_t lockedBytes;
    std::vector<FillCall> calls;  // in call order
};

TEST_F(Refill, LocksThePlayedPartAndFillsItInTimeOrder) {
    const RefillCase cases[] = {
        {"CursorAtWriteOffset", 5000, 5000, false, 0, {}},
        {"CursorAtWriteOffsetZero", 0, 0, false, 0, {}},
        {"Forward", 0, 4096, true, 4096, {{0, 1024}}},
        {"ForwardFromTheMiddle", 100000, 176000, true, 76000, {{100000, 19000}}},
        // Wrapped: the end of the buffer first, then its start up to the cursor.
        {"Wrapped", 170000, 2000, true, 8400, {{170000, 1600}, {0, 500}}},
        {"WrappedByOneFrame", 176396, 4, true, 8, {{176396, 1}, {0, 1}}},
        // A cursor exactly at 0 leaves no second region.
        {"WrappedToZero", 170000, 0, true, 6400, {{170000, 1600}}},
        // Only whole frames are filled; the last one to three bytes are not.
        {"NotWholeFrames", 0, 4097, true, 4097, {{0, 1024}}},
        {"NotWholeFramesFromAnOddOffset", 4097, 8192, true, 4095, {{4097, 1023}}},
        {"WrappedRegionsOfLessThanAFrame", 176398, 3, true, 5, {{176398, 0}, {0, 0}}},
        {"WrappedUnevenRegions", 176001, 1001, true, 1400, {{176001, 99}, {0, 250}}},
        // The cursor one byte behind the last refill: all but one byte.
        {"AlmostAWholeBuffer", 1000, 999, true, 176399, {{1000, 43850}, {0, 249}}},
    };
    for (const RefillCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        audioStream.writeOffset = c.writeOffset;
        device.buffer.setCursor(c.playCursor);
        refillBuffer();

        const std::vector<SimulatedLock> locks = device.buffer.locks();
        ASSERT_EQ(locks.size(), c.locks ? 1u : 0u);
        EXPECT_EQ(device.buffer.unlockCount(), c.locks ? 1u : 0u);
        EXPECT_TRUE(device.buffer.unlockMatchedLock());
        if (c.locks) {
            EXPECT_EQ(locks[0].offset, c.writeOffset);
            EXPECT_EQ(locks[0].bytes, c.lockedBytes);
            EXPECT_FALSE(locks[0].entireBuffer);
        }
        ASSERT_EQ(fillCalls.size(), c.calls.size());
        for (size_t i = 0; i < c.calls.size(); ++i) {
            EXPECT_EQ(fillCalls[i].offset, c.calls[i].offset) << "call " << i;
            EXPECT_EQ(fillCalls[i].frames, c.calls[i].frames) << "call " << i;
        }
        // With nothing to fill, writeOffset stays; otherwise it is the cursor.
        EXPECT_EQ(audioStream.writeOffset, c.locks ? c.playCursor : c.writeOffset);

        // Bytes outside the callbacks' frames keep what the buffer held.
        const std::vector<uint8_t> memory = device.buffer.contents();
        std::vector<uint8_t> expected(memory.size(), 0xA5);
        for (size_t i = 0; i < c.calls.size(); ++i) {
            std::memset(&expected[size_t(c.calls[i].offset)], int(i + 1), size_t(c.calls[i].frames) * kFrameBytes);
        }
        EXPECT_TRUE(memory == expected);
    }
}

TEST_F(Refill, NothingToFillBeforeTheBufferPlays) {
    // Before startPlayback the cursor stays at 0: every refill finds nothing.
    for (int i = 0; i < 3; ++i) refillBuffer();
    EXPECT_EQ(device.buffer.locks().size(), 0u);
    EXPECT_EQ(device.buffer.positionQueries(), 3u);
    EXPECT_EQ(audioStream.writeOffset, 0u);
}

TEST_F(Refill, FirstRefillAfterPlaybackStartsLeavesWriteOffsetAtTheCursor) {
    startPlayback();
    EXPECT_EQ(device.buffer.playCount(), 1u);
    device.buffer.advance(7 * 1024);
    refillBuffer();
    EXPECT_EQ(audioStream.writeOffset, 7u * 1024);
    ASSERT_EQ(fillCalls.size(), 1u);
    EXPECT_EQ(fillCalls[0].offset, 0);
    EXPECT_EQ(fillCalls[0].frames, 7u * 256);
    // The next refill starts there.
    device.buffer.advance(1024);
    refillBuffer();
    ASSERT_EQ(fillCalls.size(), 2u);
    EXPECT_EQ(fillCalls[1].offset, 7 * 1024);
    EXPECT_EQ(fillCalls[1].frames, 256u);
}

TEST_F(Refill, AWholeBufferLengthOfProgressCannotBeSeen) {
    startPlayback();
    device.buffer.advance(4096);
    refillBuffer();
    device.buffer.advance(kStreamBytes);
    refillBuffer();
    EXPECT_EQ(fillCalls.size(), 1u);
    EXPECT_EQ(audioStream.writeOffset, 4096u);
}

TEST_F(Refill, StartPlaybackTwiceStartsTheBufferOnce) {
    startPlayback();
    startPlayback();
    EXPECT_EQ(device.buffer.playCount(), 1u);
    EXPECT_TRUE(playing.load());
}

TEST(QueryFreeBytes, WithoutABufferTheCursorReadsAsZero) {
    resetAudioOutput();
    audioStream.bufferBytes = kStreamBytes;
    uint32_t cursor = 1234;
    EXPECT_EQ(queryFreeBytes(0, &cursor), 0u);
    EXPECT_EQ(cursor, 0u);
    // From 1000 forward to a cursor of 0 is the rest of the buffer.
    EXPECT_EQ(queryFreeBytes(1000, &cursor), kStreamBytes - 1000);
    // An offset further back than a whole buffer gives nothing.
    EXPECT_EQ(queryFreeBytes(kStreamBytes + 5, &cursor), 0u);
}

TEST(CreateStream, OneSecondOfStereoSixteenBitFrames) {
    resetAudioOutput();
    SimulatedDevice device;
    soundDevice = &device;
    audioStream.writeOffset = 99;
    createStream(audioStream, kStreamBytes, kFrameRate, 1);
    EXPECT_EQ(audioStream.bufferBytes, 176400u);
    EXPECT_EQ(audioStream.sampleRate, 44100u);
    EXPECT_EQ(audioStream.stereo, 1);
    EXPECT_EQ(audioStream.writeOffset, 0u);
    EXPECT_EQ(device.createdRate, 44100u);
    EXPECT_EQ(device.createdChannels, 2u);
    EXPECT_EQ(device.buffer.contents().size(), 176400u);
    resetAudioOutput();
}

TEST(CreateStream, ADeviceThatRefusesTheBufferLeavesItNull) {
    resetAudioOutput();
    SimulatedDevice device;
    device.refuseBuffer = true;
    soundDevice = &device;
    createStream(audioStream, kStreamBytes, kFrameRate, 1);
    EXPECT_EQ(audioStream.soundBuffer, nullptr);
    // Playback without a buffer only sets the flag, and refills find nothing.
    startPlayback();
    EXPECT_TRUE(playing.load());
    fillCallback = recordFill;
    fillCalls.clear();
    refillBuffer();
    EXPECT_TRUE(fillCalls.empty());
    resetAudioOutput();
}

}  // namespace
