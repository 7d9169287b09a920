#include "synth/layer/layer.h"

#include <cstring>

#include "synth/layer/tables.h"
#include "synth/voice.h"

namespace {

constexpr float kGuard = 1e-20f;           // keeps decaying values out of denormal range
constexpr float kFramePeriod = 2.2675737e-5f;   // 1 / 44100
constexpr float kLfoRateUnit = 3.7792896e-7f;   // 1 / (60 x 44100): cycles per minute to per frame
constexpr float kDetune = 0.15f;                 // semitones of the second oscillator
constexpr float kOscWeights[4] = {1.0f, 1.0f, 0.5f, 0.3f};
constexpr float kFilterKnee = 0.3f;

enum : int32_t { kGeneratorSampler = 5, kGeneratorString = 6 };

}  // namespace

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

void restartLayer(Layer& layer) {
    for (Oscillator& osc : layer.oscillators) restartOscillator(osc);
    restartSamplePlayer(layer.samplePlayer);
    restartOscillator(layer.ampLfo);
    restartOscillator(layer.pitchLfo);
    if (layer.generator == kGeneratorString) restartString(layer.pluckedString);
    if (layer.generator == kGeneratorSampler) layer.envelope.level = 0.0f;
}

void restartPatch(Patch& patch) {
    for (Layer& layer : patch.layers) restartLayer(layer);
}

float lookupPitch(const Layer& layer, const Voice& voice, float semitones) {
    int64_t n = int64_t(voice.note) + int64_t(layer.transpose);
    if (n < 0) n = 0;
    if (n > 127) n = 127;
    float x = float(n) + semitones;
    if (!(x >= 0.0f)) x = 0.0f;  // also NaN
    if (x > 127.0f) x = 127.0f;
    const int i = int(x);
    if (i >= kPitchTableSize - 1) return pitchTable[kPitchTableSize - 1];
    const float t = x - float(i);
    return pitchTable[i] * (1.0f - t) + pitchTable[i + 1] * t;
}

bool renderLayer(Layer& layer, float* buffer, const Voice& voice, uint32_t frameCount) {
    if (layer.enabled == 0) return false;

    // Once per block: every generator's settings from the current parameters.
    const float f0 = lookupPitch(layer, voice, layer.fineTune) * kFramePeriod;
    const float f1 = lookupPitch(layer, voice, layer.fineTune + kDetune) * kFramePeriod;
    const float rates[4] = {f0, f1, 2.0f * f0, 4.0f * f0};
    for (int k = 0; k < 4; ++k) {
        Oscillator& osc = layer.oscillators[k];
        osc.mode = layer.generator;
        osc.pulseWidth = layer.shape;
        osc.rate = rates[k];
        if (layer.generator == 3) osc.rate = osc.rate * 10.0f;
    }

    SamplePlayer& sampler = layer.samplePlayer;
    sampler.rate = f0 * sampler.samplePeriod;
    setupSampleLoop(sampler);

    PluckedString& string = layer.pluckedString;
    string.targetPeriod = 44100.0f / (f0 * 44100.0f);
    string.damping = layer.shape;

    layer.ampLfo.rate = float(layer.ampLfoRate) * kLfoRateUnit;
    layer.ampLfo.mode = layer.ampLfoShape;
    layer.pitchLfo.mode = layer.pitchLfoShape;
    layer.pitchLfo.rate = float(layer.pitchLfoRate) * kLfoRateUnit;
    const float depth = layer.pitchLfoDepth * 0.005f;

    Envelope& env = layer.envelope;
    setupEnvelope(env, layer.attack, layer.decay, layer.sustain, layer.release);
    if (voice.retrigger) env.state = 0;
    if (voice.released) env.state = 3;  // release wins over a retrigger

    const float gain = voice.velocity;
    VoiceFilter& filter = layer.voiceFilter;
    setupVoiceFilter(filter, layer.filterResonance, layer.filterCutoff, kFilterKnee);

    bool sounding = true;
    for (uint32_t i = 0; i < frameCount; ++i) {
        float s = 0.0f;
        float p = 0.0f;
        // The pitch LFO runs whenever enabled, whatever the source, so its
        // random draws do not depend on the generator.
        if (layer.pitchLfoEnabled != 0) {
            stepOscillator(layer.pitchLfo);
            p = depth * layer.pitchLfo.output;
        }

        if (layer.generator == kGeneratorSampler) {
            stepSamplePlayer(sampler);
            s = sampler.output;
        } else if (layer.generator == kGeneratorString) {
            stepString(string);
            s = string.output;
        } else {
            for (int k = 0; k < 4; ++k) {
                if (layer.oscEnabled[k] == 0) continue;
                Oscillator& osc = layer.oscillators[k];
                osc.rateOffset = p;
                stepOscillator(osc);
                s = s + osc.output * kOscWeights[k];
            }
        }

        sounding = stepEnvelope(env);
        float a = gain * env.level;
        if (layer.ampLfoEnabled != 0) {
            stepOscillator(layer.ampLfo);
            layer.ampLfoLevel =
                layer.ampLfoLevel + ((layer.ampLfo.output * 0.5f + 0.5f) - layer.ampLfoLevel) * 0.3f;
            a = layer.ampLfoLevel * a;
        }
        a = a + kGuard;

        float y = s;
        if (layer.filterMode != 0) {
            stepVoiceFilter(filter, s, layer.filterTracksAmp != 0 ? a : 1.0f);
            y = layer.filterMode == 1 ? filter.low1 : filter.low2;
        }
        buffer[i] = buffer[i] + (y + kGuard) * layer.volume * a;
    }
    return sounding;
}

bool renderPatch(Patch& patch, float* buffer, const Voice& voice, uint32_t frameCount) {
    // All four Layers render, whatever the earlier ones report.
    bool sounding = false;
    for (Layer& layer : patch.layers) {
        if (renderLayer(layer, buffer, voice, frameCount)) sounding = true;
    }
    return sounding;
}
