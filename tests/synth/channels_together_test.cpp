// The ChannelFilters of several Channels run together, side by side in
// vector registers, and a Synth block that runs them so between its Channels'
// Voices and the rest of their chains: each must give the bits of the plain
// order, one filter and one Channel after another, on every lane path.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "each_lane_path.h"
#include "support.h"
#include "synth/effects/channel_filter.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"

namespace {

// One to sixteen filters of every design, with their own settings and
// histories and blocks of 1 to 256 frames that reach far beyond full scale,
// against each filter on its own.
TEST(ChannelsTogether, FiltersTogetherMatchEachFilterOnItsOwnOnEveryLanePath) {
    forEachLanePath([&] {
        std::mt19937 rng(20261225);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (int count = 1; count <= kChannels; ++count) {
            SCOPED_TRACE(count);
            std::vector<ChannelFilter> together(static_cast<size_t>(count)), alone(static_cast<size_t>(count));
            std::vector<std::vector<float>> blocks(static_cast<size_t>(count));
            for (int f = 0; f < count; ++f) {
                ChannelFilter& filter = together[size_t(f)];
                resetChannelFilter(filter);
                filter.enabled = 1;
                filter.filterType = int32_t((f + count) % 4);
                filter.cutoff = unit(rng);
                filter.resonance = unit(rng);
                filter.stage1 = {unit(rng) - 0.5f, unit(rng) - 0.5f, unit(rng) - 0.5f, unit(rng) - 0.5f};
                filter.stage2 = {unit(rng) - 0.5f, unit(rng) - 0.5f, unit(rng) - 0.5f, unit(rng) - 0.5f};
                alone[size_t(f)] = filter;
            }
            for (uint32_t frames : {256u, 1u, 37u, 200u}) {
                SCOPED_TRACE(frames);
                std::vector<float*> buffers(static_cast<size_t>(count));
                std::vector<std::vector<float>> expected(static_cast<size_t>(count));
                std::vector<ChannelFilter*> filters(static_cast<size_t>(count));
                for (int f = 0; f < count; ++f) {
                    blocks[size_t(f)] = testSignal(frames, f % 3 == 0 ? 40.0f : 0.9f, uint32_t(rng()));
                    expected[size_t(f)] = blocks[size_t(f)];
                    processChannelFilter(alone[size_t(f)], expected[size_t(f)].data(), expected[size_t(f)].data(),
                                         frames);
                    buffers[size_t(f)] = blocks[size_t(f)].data();
                    filters[size_t(f)] = &together[size_t(f)];
                }
                processChannelFilters(filters.data(), buffers.data(), count, frames);
                for (int f = 0; f < count; ++f) {
                    ASSERT_TRUE(sameBits(blocks[size_t(f)].data(), expected[size_t(f)].data(), frames * sizeof(float)))
                        << "filter " << f;
                    ASSERT_TRUE(sameBits(&together[size_t(f)], &alone[size_t(f)], sizeof(ChannelFilter)))
                        << "history of filter " << f;
                }
            }
        }
    });
}

// The plain order of a Synth block: each Channel with work rendered through
// its whole chain in turn, then the master gain.
void renderPlainOrder(Synth& synth, float* left, float* right, uint32_t frames) {
    std::memset(left, 0, frames * sizeof(float));
    std::memset(right, 0, frames * sizeof(float));
    for (Channel& channel : synth.channels) {
        if (channelHasWork(channel)) renderChannel(channel, left, right, frames, synth.random);
    }
    for (float* side : {left, right}) {
        for (uint32_t i = 0; i < frames; ++i) {
            float v = side[i] * synth.masterGain;
            if (v > 1.0f) v = 1.0f;
            if (v < -1.0f) v = -1.0f;
            side[i] = v;
        }
    }
}

// A block of `together` through renderSynth and of `plain`, which holds the
// same, in the plain order, both from the generator state `start`: the
// output, the Synths and the generator must end the same; `start` takes the
// generator's state after the block.
void renderInBothOrders(Synth& together, Synth& plain, uint32_t& start, uint32_t frames) {
    float left[kBlockFrames], right[kBlockFrames], plainLeft[kBlockFrames], plainRight[kBlockFrames];
    together.random.state = start;
    plain.random.state = start;
    renderSynth(together, left, right, frames);
    renderPlainOrder(plain, plainLeft, plainRight, frames);
    ASSERT_EQ(together.random.state, plain.random.state);
    ASSERT_TRUE(sameBits(left, plainLeft, frames * sizeof(float)));
    ASSERT_TRUE(sameBits(right, plainRight, frames * sizeof(float)));
    ASSERT_TRUE(sameBits(&together, &plain, sizeof(Synth)));
    start = together.random.state;
}

// Channels whose Voices draw random values (random waveforms), with filters,
// and Choruses whose sweeps end their cycles within the blocks rendered, so
// that the draws of a Chorus fall between those of the Channels' Voices: the
// output, every Channel and the random generator must end as in the plain
// order.
TEST(ChannelsTogether, SynthBlocksMatchThePlainChannelOrderOnEveryLanePath) {
    forEachLanePath([&] {
        auto together = makeSynth();
        for (int c = 0; c < 7; ++c) {
            Channel& channel = together->channels[c];
            channel.voiceCount = 3;
            setupVoiceList(channel);
            channel.filter.enabled = c != 3 ? 1 : 0;
            channel.filter.filterType = c % 4;
            channel.filter.cutoff = 0.2f + 0.1f * float(c);
            for (Patch& patch : channel.patches) {
                patch.layers[0].generator = int32_t(c % 2 == 0 ? Generator::Random : Generator::Saw);
                patch.layers[0].sustain = 0.8f;
            }
            if (c % 3 != 2) {
                channel.chorus.enabled = 1;
                // Channel 0 ends its cycle in the first block, Channel 1 in
                // the fourth, the others in none: the blocks in between run
                // the filters together.
                channel.chorus.lfo.rate = 2e-4f;
                channel.chorus.lfo.phase = c == 0 ? 0.99f : c == 1 ? 0.83f : 0.1f * float(c);
            }
            for (int v = 0; v < 3; ++v) noteOn(channel, uint32_t(40 + 7 * c + 5 * v), 0.7f, together->noise);
        }
        auto plain = std::make_unique<Synth>();
        std::memcpy(static_cast<void*>(plain.get()), together.get(), sizeof(Synth));
        uint32_t start = together->random.state;
        for (uint32_t frames : {256u, 256u, 100u, 256u, 256u, 256u, 1u, 256u}) {
            SCOPED_TRACE(frames);
            ASSERT_NO_FATAL_FAILURE(renderInBothOrders(*together, *plain, start, frames));
        }
    });
}

// Sixteen Channels of one to eight sounding Voices and one to four Layers
// (oscillators in every waveform, the string, random LFOs), so that the
// Voices of several Channels share a batch and a Channel's Voices start a
// new one; Channel 5 has a runaway Voice among sane ones, which must be
// silenced in the batch as on its own. No Chorus is on, so every block runs
// the Voices of all Channels together.
TEST(ChannelsTogether, VoicesOfManyChannelsMatchThePlainChannelOrderOnEveryLanePath) {
    forEachLanePath([&] {
        auto together = makeSynth();
        const int32_t generators[] = {0, 1, 2, 3, 4, 6, 7, 2};
        for (int c = 0; c < kChannels; ++c) {
            Channel& channel = together->channels[c];
            const int voices = c == 5 ? kMaxVoices : 1 + (c * 5) % kMaxVoices;
            channel.voiceCount = uint32_t(voices);
            setupVoiceList(channel);
            channel.filter.enabled = c % 3 == 0 ? 1 : 0;
            channel.filter.filterType = c % 4;
            for (Patch& patch : channel.patches) {
                for (int l = 0; l < 4; ++l) {
                    Layer& layer = patch.layers[l];
                    layer.enabled = l <= (c + l) % 4 ? 1 : 0;
                    layer.generator = generators[(c + l) % 8];
                    layer.sustain = 0.8f;
                    layer.release = 8.0f;  // ends within about 30 frames
                    layer.pitchLfoEnabled = (c + l) % 3 == 0 ? 1 : 0;
                    layer.pitchLfoShape = c % 2 == 0 ? 3 : 0;
                    layer.ampLfoEnabled = (c + l) % 2;
                    layer.ampLfoShape = l == 1 ? 3 : 4;
                    layer.ampLfoRate = 90000;
                }
            }
            if (c == 5) {
                channel.octavePatch[7] = 1;
                buildNotePatchMap(channel);
                Layer& runaway = channel.patches[1].layers[0];
                runaway.enabled = 1;
                runaway.generator = 3;
                for (int32_t& on : runaway.oscEnabled) on = 1;
            }
            for (int v = 0; v < voices; ++v) noteOn(channel, uint32_t(30 + 3 * c + 5 * v), 0.7f, together->noise);
            if (c == 5) noteOn(channel, 90, 0.9f, together->noise);
        }
        auto plain = std::make_unique<Synth>();
        std::memcpy(static_cast<void*>(plain.get()), together.get(), sizeof(Synth));
        uint32_t start = together->random.state;
        for (int block = 0; block < 12; ++block) {
            SCOPED_TRACE(block);
            const uint32_t frames = block == 3 ? 1u : block == 7 ? 100u : 256u;
            if (block == 4) {  // every other Voice of each Channel ends within the block
                for (int c = 0; c < kChannels; ++c) {
                    for (int v = 1; v < kMaxVoices; v += 2) {
                        noteOff(together->channels[c], uint32_t(30 + 3 * c + 5 * v));
                        noteOff(plain->channels[c], uint32_t(30 + 3 * c + 5 * v));
                    }
                }
            }
            ASSERT_NO_FATAL_FAILURE(renderInBothOrders(*together, *plain, start, frames));
        }
        int stopped = 0;
        for (const Channel& channel : together->channels) {
            for (uint32_t v = 0; v < channel.voiceCount; ++v) stopped += channel.voices[v].active == 0 ? 1 : 0;
        }
        EXPECT_GT(stopped, 20) << "the released Voices play on";
        const Channel& runawayChannel = together->channels[5];
        EXPECT_EQ(runawayChannel.voices[runawayChannel.noteVoice[90]].active, 0) << "the runaway Voice plays on";
        int sounding = 0;
        for (const Voice& voice : runawayChannel.voices) sounding += voice.active;
        EXPECT_GT(sounding, 0) << "the sane Voices of the runaway's Channel were stopped too";
    });
}

}  // namespace
