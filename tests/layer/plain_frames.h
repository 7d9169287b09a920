#pragma once
// A Layer's block in the plain frame order, one unit step after another:
// what every arrangement of the renderer's work is checked against.
#include <cstdint>

#include "support.h"
#include "synth/layer/layer.h"

constexpr float kPlainWeights[4] = {1.0f, 1.0f, 0.5f, 0.3f};

// The steps of a frame that can wrap, in their order: the pitch LFO, the
// four sound oscillators, the amplitude LFO.
constexpr int kWrappingSteps = 6;

// A step, counting in `wraps` (when given) the wraps of step `kind`: each
// one flips the polarity.
inline void countedStep(Oscillator& osc, int* wraps, int kind) {
    const float polarity = osc.polarity;
    stepOscillator(osc, testRandom);
    if (wraps != nullptr && osc.polarity != polarity) ++wraps[kind];
}

inline bool referenceFrames(Layer& layer, float* buffer, const LayerNote& voice, uint32_t frameCount,
                            int* wraps = nullptr) {
    if (layer.enabled == 0) return false;
    const LayerBlock block = setupLayerBlock(layer, voice);
    bool sounding = true;
    for (uint32_t i = 0; i < frameCount; ++i) {
        float s = 0.0f;
        float p = 0.0f;
        if (layer.pitchLfoEnabled != 0) {
            countedStep(layer.pitchLfo, wraps, 0);
            p = block.pitchDepth * layer.pitchLfo.output;
        }
        if (layer.generator == 5) {
            stepSamplePlayer(layer.samplePlayer);
            s = layer.samplePlayer.output;
        } else if (layer.generator == 6) {
            stepString(layer.pluckedString, testRandom);
            s = layer.pluckedString.output;
        } else {
            for (int k = 0; k < 4; ++k) {
                if (layer.oscEnabled[k] == 0) continue;
                layer.oscillators[k].rateOffset = p;
                countedStep(layer.oscillators[k], wraps, 1 + k);
                s = s + layer.oscillators[k].output * kPlainWeights[k];
            }
        }
        sounding = stepEnvelope(layer.envelope);
        float a = block.gain * layer.envelope.level;
        if (layer.ampLfoEnabled != 0) {
            countedStep(layer.ampLfo, wraps, 5);
            layer.ampLfoLevel = layer.ampLfoLevel + ((layer.ampLfo.output * 0.5f + 0.5f) - layer.ampLfoLevel) * 0.3f;
            a = layer.ampLfoLevel * a;
        }
        a = a + 1e-20f;
        float y = s;
        if (layer.filterMode != 0) {
            stepVoiceFilter(layer.voiceFilter, s, layer.filterTracksAmp != 0 ? a : 1.0f);
            y = layer.filterMode == 1 ? layer.voiceFilter.low1 : layer.voiceFilter.low2;
        }
        buffer[i] = buffer[i] + (y + 1e-20f) * layer.volume * a;
    }
    return sounding;
}
