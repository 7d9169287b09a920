#include "synth/layer/layer.h"

#include <cstring>

#include "synth/layer/tables.h"
#include "synth/voice.h"

namespace {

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

namespace {

enum class Source { Oscillators, Sampler, String };

// The frame loop, one instance per kind of source (and, for the sound
// oscillators, per mode: all four run in the Layer's generator mode). The running state is
// worked on in local copies, written back at the end of the block: the
// buffer might otherwise alias any of it and force every value through
// memory at every frame. Copies change no arithmetic.
template <Source source, int32_t oscMode = kNoWaveform>
bool renderFrames(Layer& layer, float* buffer, uint32_t frameCount, const LayerBlock& block) {
    Oscillator osc0 = layer.oscillators[0];
    Oscillator osc1 = layer.oscillators[1];
    Oscillator osc2 = layer.oscillators[2];
    Oscillator osc3 = layer.oscillators[3];
    Oscillator pitchLfo = layer.pitchLfo;
    Oscillator ampLfo = layer.ampLfo;
    Envelope env = layer.envelope;
    VoiceFilter filter = layer.voiceFilter;
    SamplePlayer sampler = layer.samplePlayer;
    PluckedString& string = layer.pluckedString;
    float ampLfoLevel = layer.ampLfoLevel;

    const bool pitchLfoOn = layer.pitchLfoEnabled != 0;
    const bool ampLfoOn = layer.ampLfoEnabled != 0;
    const bool on0 = layer.oscEnabled[0] != 0;
    const bool on1 = layer.oscEnabled[1] != 0;
    const bool on2 = layer.oscEnabled[2] != 0;
    const bool on3 = layer.oscEnabled[3] != 0;
    const int32_t filterMode = layer.filterMode;
    const bool tracksAmp = layer.filterTracksAmp != 0;
    const float volume = layer.volume;

    bool sounding = true;
    for (uint32_t i = 0; i < frameCount; ++i) {
        float s = 0.0f;
        float p = 0.0f;
        // The pitch LFO runs whenever enabled, whatever the source, so its
        // random draws do not depend on the generator.
        if (pitchLfoOn) {
            stepOscillator(pitchLfo);
            p = block.pitchDepth * pitchLfo.output;
        }

        if constexpr (source == Source::Sampler) {
            stepSamplePlayer(sampler);
            s = sampler.output;
        } else if constexpr (source == Source::String) {
            stepString(string);
            s = string.output;
        } else {
            // Disabled oscillators are not advanced.
            if (on0) {
                osc0.rateOffset = p;
                stepOscillatorIn<oscMode>(osc0);
                s = s + osc0.output * kOscWeights[0];
            }
            if (on1) {
                osc1.rateOffset = p;
                stepOscillatorIn<oscMode>(osc1);
                s = s + osc1.output * kOscWeights[1];
            }
            if (on2) {
                osc2.rateOffset = p;
                stepOscillatorIn<oscMode>(osc2);
                s = s + osc2.output * kOscWeights[2];
            }
            if (on3) {
                osc3.rateOffset = p;
                stepOscillatorIn<oscMode>(osc3);
                s = s + osc3.output * kOscWeights[3];
            }
        }

        sounding = stepEnvelope(env);
        float a = block.gain * env.level;
        if (ampLfoOn) {
            stepOscillator(ampLfo);
            ampLfoLevel = ampLfoLevel + ((ampLfo.output * 0.5f + 0.5f) - ampLfoLevel) * 0.3f;
            a = ampLfoLevel * a;
        }
        a = a + kDenormalGuard;

        float y = s;
        if (filterMode != 0) {
            stepVoiceFilter(filter, s, tracksAmp ? a : 1.0f);
            y = filterMode == 1 ? filter.low1 : filter.low2;
        }
        buffer[i] = buffer[i] + (y + kDenormalGuard) * volume * a;
    }

    layer.oscillators[0] = osc0;
    layer.oscillators[1] = osc1;
    layer.oscillators[2] = osc2;
    layer.oscillators[3] = osc3;
    layer.pitchLfo = pitchLfo;
    layer.ampLfo = ampLfo;
    layer.envelope = env;
    layer.voiceFilter = filter;
    layer.samplePlayer = sampler;
    layer.ampLfoLevel = ampLfoLevel;
    return sounding;
}

}  // namespace

LayerBlock setupLayerBlock(Layer& layer, const Voice& voice) {
    LayerBlock block;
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
    block.pitchDepth = layer.pitchLfoDepth * 0.005f;

    Envelope& env = layer.envelope;
    setupEnvelope(env, layer.attack, layer.decay, layer.sustain, layer.release);
    if (voice.retrigger) env.state = 0;
    if (voice.released) env.state = 3;  // release wins over a retrigger

    block.gain = voice.velocity;
    setupVoiceFilter(layer.voiceFilter, layer.filterResonance, layer.filterCutoff, kFilterKnee);
    return block;
}

bool renderLayer(Layer& layer, float* buffer, const Voice& voice, uint32_t frameCount) {
    if (layer.enabled == 0) return false;
    const LayerBlock block = setupLayerBlock(layer, voice);
    switch (layer.generator) {
    case kGeneratorSampler: return renderFrames<Source::Sampler>(layer, buffer, frameCount, block);
    case kGeneratorString: return renderFrames<Source::String>(layer, buffer, frameCount, block);
    case 0: return renderFrames<Source::Oscillators, 0>(layer, buffer, frameCount, block);
    case 1: return renderFrames<Source::Oscillators, 1>(layer, buffer, frameCount, block);
    case 2: return renderFrames<Source::Oscillators, 2>(layer, buffer, frameCount, block);
    case 3: return renderFrames<Source::Oscillators, 3>(layer, buffer, frameCount, block);
    case 4: return renderFrames<Source::Oscillators, 4>(layer, buffer, frameCount, block);
    case 7: return renderFrames<Source::Oscillators, 7>(layer, buffer, frameCount, block);
    default: return renderFrames<Source::Oscillators, kNoWaveform>(layer, buffer, frameCount, block);
    }
}

bool renderPatch(Patch& patch, float* buffer, const Voice& voice, uint32_t frameCount) {
    // All four Layers render, whatever the earlier ones report.
    bool sounding = false;
    for (Layer& layer : patch.layers) {
        if (renderLayer(layer, buffer, voice, frameCount)) sounding = true;
    }
    return sounding;
}
