#include "synth/synth.h"

#include <cstring>

#include "synth/layer/tables.h"

void resetSynth(Synth& synth) {
    std::memset(synth.channels, 0, sizeof synth.channels);
    synth.masterGain = 0.0f;
    for (Channel& channel : synth.channels) initChannel(channel);
    buildPitchTable();
    buildNoiseTable();  // 2048 draws from the shared random generator
    synth.masterGain = 6.0f;
}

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
        for (Channel& channel : synth.channels) {
            if (channelHasWork(channel)) renderChannel(channel, l, r, n);
        }
        for (uint32_t i = 0; i < n; ++i) {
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
