#pragma once
// The heaviest load a song can ask for, one Channel at a time: eight Voices,
// four oscillator Layers in Patch 0 with all four oscillators, both LFOs and
// the VoiceFilter on, and all four channel effects on (distortion curve 0,
// the one with two powers and an arc tangent per frame). bench_synth plays it
// on a Synth, bench_plugin through the plugin.
#include "synth/synth.h"

inline void setupWorstCaseChannel(Channel& channel, int c) {
    static const int32_t kOscillatorGenerators[] = {0, 1, 2, 3, 4, 7};
    channel.voiceCount = kMaxVoices;
    channel.filter.enabled = 1;
    channel.chorus.enabled = 1;
    channel.delay.enabled = 1;
    channel.distortion.enabled = 1;
    channel.distortion.mode = 0;
    channel.volume = 0.2f;
    for (int l = 0; l < 4; ++l) {
        Layer& layer = channel.patches[0].layers[l];
        layer.enabled = 1;
        layer.generator = kOscillatorGenerators[(c + l) % 6];
        for (int32_t& on : layer.oscEnabled) on = 1;
        layer.ampLfoEnabled = 1;
        layer.pitchLfoEnabled = 1;
        layer.attack = 0.1f;
        layer.sustain = 1.0f;
        layer.volume = 0.3f;
    }
}
