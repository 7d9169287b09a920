// The render loop shared by the player and the offline renderer: the
// conversion of each float sample to a 16-bit one, and where in a region the
// blocks begin and their Events take effect.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "audio/render.h"
#include "synth/event_queue.h"
#include "synth/support.h"

namespace {

struct ConvertCase {
    float value;
    int16_t expected;
};

class ConvertSample : public testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertSample, ClampsScalesAndTruncates) {
    EXPECT_EQ(convertSample(GetParam().value), GetParam().expected) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(Values, ConvertSample,
                         testing::Values(ConvertCase{1.5f, 32767}, ConvertCase{-1.5f, -32767}, ConvertCase{1.0f, 32767},
                                         ConvertCase{-1.0f, -32767}, ConvertCase{0.5f, 16383},
                                         ConvertCase{-0.99999f, -32766}, ConvertCase{0.00002f, 0},
                                         ConvertCase{-0.00002f, 0}, ConvertCase{0.0f, 0},
                                         ConvertCase{std::numeric_limits<float>::quiet_NaN(), -32767},
                                         ConvertCase{std::numeric_limits<float>::infinity(), 32767},
                                         ConvertCase{-std::numeric_limits<float>::infinity(), -32767}));

// A queue with one note-on at `time` on Channel 0 (whose Patch sounds at once).
struct OneNote {
    std::unique_ptr<Synth> synth = makeSynth();
    Event event;
    explicit OneNote(int32_t time) : event{time, 0x90, 60, 127} {
        synth->masterGain = 1.8f;
        Layer& layer = synth->channels[0].patches[0].layers[0];
        layer.attack = 1.0f;  // full level in the first frame
        layer.generator = 1;  // a square: non-zero from its first frame
        layer.filterMode = 0;
        synth->eventQueue = EventQueue{&event, 1, 0, 0};
    }
};

// The first non-zero frame when `frames` are rendered in regions of `region`.
int firstSound(int32_t eventTime, uint32_t region, uint32_t frames = 1200) {
    OneNote song(eventTime);
    std::vector<int16_t> out(2 * frames);
    for (uint32_t at = 0; at < frames; at += region) {
        renderRegion(*song.synth, song.synth->eventQueue, &out[2 * at], std::min(region, frames - at));
    }
    EXPECT_EQ(song.synth->eventQueue.clock, int32_t(frames));
    for (uint32_t i = 0; i < frames; ++i) {
        if (out[2 * i] != 0 || out[2 * i + 1] != 0) return int(i);
    }
    return -1;
}

TEST(RenderRegion, EventTakesEffectAtTheStartOfItsBlock) {
    struct Case {
        int32_t time;
        uint32_t region;
        int expected;
    };
    // A region of 600 is rendered as 256, 256, 88; blocks restart at each region.
    for (Case c :
         {Case{300, 600, 256}, Case{511, 600, 256}, Case{512, 600, 512}, Case{600, 600, 600}, Case{300, 100, 300},
          Case{350, 100, 300}, Case{0, 256, 0}, Case{255, 256, 0}, Case{700, 600, 600}, Case{900, 600, 856}}) {
        EXPECT_EQ(firstSound(c.time, c.region), c.expected) << c.time << " in regions of " << c.region;
    }
}

TEST(RenderRegion, ZeroFramesDispatchAndWriteNothing) {
    OneNote song(0);
    int16_t sentinel[2] = {123, 456};
    renderRegion(*song.synth, song.synth->eventQueue, sentinel, 0);
    EXPECT_EQ(sentinel[0], 123);
    EXPECT_EQ(song.synth->eventQueue.clock, 0);
    EXPECT_EQ(song.synth->eventQueue.readIndex, 0u);
}

// Every frame of a region, left then right, is convertSample of the
// Synth's float output, in a region whose block ends in frames of its own
// and at levels that reach full scale.
TEST(RenderRegion, ConvertsEveryFrameAsConvertSampleDoes) {
    for (float gain : {0.7f, 6.0f}) {
        SCOPED_TRACE(gain);
        OneNote song(0);
        song.synth->masterGain = gain;
        song.synth->channels[0].patches[0].layers[0].generator = 2;  // a saw: every level
        song.synth->channels[0].volume = 4.0f;
        song.synth->channels[0].pan = 0.2f;  // left and right apart
        auto copy = std::make_unique<Synth>();
        std::memcpy(static_cast<void*>(copy.get()), song.synth.get(), sizeof(Synth));
        Event event = song.event;
        copy->eventQueue = EventQueue{&event, 1, 0, 0};
        constexpr uint32_t kFrames = 263;
        std::vector<int16_t> out(2 * kFrames);
        renderRegion(*song.synth, song.synth->eventQueue, out.data(), kFrames);
        std::vector<int16_t> expected(2 * kFrames);
        std::vector<float> left(kFrames), right(kFrames);
        for (uint32_t at = 0; at < kFrames; at += kBlockFrames) {
            const uint32_t n = std::min<uint32_t>(kBlockFrames, kFrames - at);
            dispatchEvents(copy->eventQueue, *copy, n);
            renderSynth(*copy, &left[at], &right[at], n);
        }
        for (uint32_t i = 0; i < kFrames; ++i) {
            expected[2 * i] = convertSample(left[i]);
            expected[2 * i + 1] = convertSample(right[i]);
        }
        EXPECT_EQ(out, expected);
        if (gain > 1.0f) {
            EXPECT_NE(std::count(out.begin(), out.end(), int16_t(32767)), 0) << "no frame at full scale";
        }
    }
}

}  // namespace
