#include "synth/layer/layer.h"

#include <cstring>

void resetLayer(Layer& layer) {
    std::memset(&layer, 0, sizeof layer);
    layer.enabled = 0;
    layer.generator = 4;
    layer.shape = 0.0f;
    layer.glide = 0.2f;
    layer.fineTune = 0.0f;
    layer.attack = 0.7f;
    layer.decay = 0.2f;
    layer.sustain = 0.3f;
    layer.release = 0.1f;
    layer.volume = 0.4f;
    layer.ampLfoEnabled = 0;
    layer.ampLfoShape = 0;
    layer.ampLfoRate = 480;
    layer.pitchLfoEnabled = 0;
    layer.pitchLfoShape = 7;
    layer.pitchLfoRate = 480;
    layer.pitchLfoDepth = 0.01f;
    layer.filterResonance = 0.2f;
    layer.filterCutoff = 0.5f;
    layer.filterMode = 2;
    layer.filterTracksAmp = 1;
    layer.transpose = 0;
    layer.oscEnabled[0] = 1;
    resetSamplePlayer(layer.samplePlayer);
    for (Oscillator& osc : layer.oscillators) resetOscillator(osc);
    resetOscillator(layer.ampLfo);
    resetOscillator(layer.pitchLfo);
}

void resetPatch(Patch& patch) {
    for (Layer& layer : patch.layers) resetLayer(layer);
    patch.layers[0].enabled = 1;
}
