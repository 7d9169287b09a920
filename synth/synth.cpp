#include "synth/synth.h"

#include <cmath>
#include <cstring>

#include "synth/layer/tables.h"
#include "synth/mix_lanes.h"

void resetSynth(Synth& synth, uint32_t randomState) {
    std::memset(synth.channels, 0, sizeof synth.channels);
    synth.masterGain = 0.0f;
    for (Channel& channel : synth.channels) initChannel(channel);
    synth.random.state = randomState;
    buildNoiseTable(synth.noise, synth.random);  // 2048 draws
    synth.masterGain = 6.0f;
}

namespace {

#if !QUILLET_COMPACT_LAYER
// False when the Chorus of a Channel may reach the end of its sweep's cycle
// within the next frameCount frames, and so make a random draw. Each step
// adds rate and rateOffset to a phase that stays below 2 in magnitude while
// this holds, each addition rounding by at most 2^-24.
bool chorusDrawsNone(const Chorus& chorus, uint32_t frameCount) {
    if (chorus.enabled == 0) return true;
    const double phase = chorus.lfo.phase;
    const double step = std::fabs(double(chorus.lfo.rate)) + std::fabs(double(chorus.lfo.rateOffset)) + 0x1p-23;
    return phase >= -1.0 && step < 1e-3 && phase + double(frameCount) * step < 1.0;
}

// A block of every Channel with work, in three rounds: the Voices of all of
// them together (renderChannelsVoices), then the ChannelFilters, all
// together where two or more run, then the rest of each Channel's chain and
// the mix. Exact only when no Chorus draws in the block (docs/synth.md):
// false, with nothing done, when a Chorus may draw.
bool renderInRounds(Synth& synth, float* left, float* right, uint32_t n) {
    for (const Channel& channel : synth.channels) {
        if (channelHasWork(channel) && !chorusDrawsNone(channel.chorus, n)) return false;
    }

    alignas(32) float mono[kChannels][kBlockFrames];
    Channel* working[kChannels];
    float* buffers[kChannels];
    int count = 0;
    for (int c = 0; c < kChannels; ++c) {
        Channel& channel = synth.channels[c];
        if (!channelHasWork(channel)) continue;
        std::memset(mono[c], 0, n * sizeof(float));
        working[count] = &channel;
        buffers[count] = mono[c];
        ++count;
    }
    renderChannelsVoices(working, buffers, count, n, synth.random);

    ChannelFilter* filters[kChannels];
    float* filterBuffers[kChannels];
    int filtered = 0;
    for (int k = 0; k < count; ++k) {
        if (!channelFilterRuns(working[k]->filter)) continue;
        filters[filtered] = &working[k]->filter;
        filterBuffers[filtered] = buffers[k];
        ++filtered;
    }
    const bool together = filtered >= 2;
    if (together) processChannelFilters(filters, filterBuffers, filtered, n);
    for (int k = 0; k < count; ++k) finishChannel(*working[k], buffers[k], left, right, n, together, synth.random);
    return true;
}
#endif

}  // namespace

void renderSynth(Synth& synth, float* left, float* right, uint32_t frameCount) {
    std::memset(left, 0, frameCount * sizeof(float));
    std::memset(right, 0, frameCount * sizeof(float));
    const float gain = synth.masterGain;
    for (uint32_t position = 0; position < frameCount;) {
        const uint32_t remaining = frameCount - position;
        const uint32_t n = remaining < uint32_t(kBlockFrames) ? remaining : uint32_t(kBlockFrames);
        float* l = left + position;
        float* r = right + position;
        // A Channel without work is skipped: the zeros it would add leave
        // the mix as it is, since the mix starts at +0.0 and so never holds
        // -0.0, the one value that adding +0.0 changes.
#if !QUILLET_COMPACT_LAYER
        if (!renderInRounds(synth, l, r, n))
#endif
        {
            for (Channel& channel : synth.channels) {
                if (channelHasWork(channel)) renderChannel(channel, l, r, n, synth.random);
            }
        }
        uint32_t i = 0;
#if QUILLET_MIX_LANES
        const __m128 g = _mm_set1_ps(gain);
        for (; i + 4 <= n; i += 4) {
            _mm_storeu_ps(l + i, clampToUnit(_mm_mul_ps(_mm_loadu_ps(l + i), g)));
            _mm_storeu_ps(r + i, clampToUnit(_mm_mul_ps(_mm_loadu_ps(r + i), g)));
        }
#endif
        for (; i < n; ++i) {
            float a = l[i] * gain;
            float b = r[i] * gain;
            if (a > 1.0f) a = 1.0f;
            if (a < -1.0f) a = -1.0f;
            if (b > 1.0f) b = 1.0f;
            if (b < -1.0f) b = -1.0f;
            l[i] = a;
            r[i] = b;
        }
        position += n;
    }
}
