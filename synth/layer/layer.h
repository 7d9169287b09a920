#pragma once
// A Layer is one of the four sound generators of a Patch: the song's sound
// parameters followed by the running state of its generators.
#include <cstdint>

#include "synth/layer/envelope.h"
#include "synth/layer/lanes.h"
#include "synth/layer/oscillator.h"
#include "synth/layer/plucked_string.h"
#include "synth/layer/sampler.h"
#include "synth/layer/voice_filter.h"

// A Layer's source: its four sound Oscillators in the waveform of the same
// code (any code but 5 and 6 selects them; one without a waveform leaves
// them silent), the SamplePlayer or the PluckedString.
enum class Generator : int32_t {
    Triangle = int32_t(Waveform::Triangle),
    Square = int32_t(Waveform::Square),
    Saw = int32_t(Waveform::Saw),
    Random = int32_t(Waveform::Random),
    Pulse = int32_t(Waveform::Pulse),
    Sampler = 5,
    String = 6,
    Ramp = int32_t(Waveform::Ramp),
};

// The one of three outputs of a Layer's VoiceFilter that it takes: none (the
// filter does not run), the first stage's low-pass, or, for any other code,
// the second stage's.
enum class VoiceFilterMode : int32_t { Off = 0, FirstStage = 1, SecondStage = 2 };

// The note a Layer plays, as its Voice holds it: all a Layer reads of the
// Voice.
struct LayerNote {
    int32_t note;       // 0..127
    float velocity;     // note-on velocity / 128
    uint8_t retrigger;  // a note has just started: the envelope goes into attack
    uint8_t released;   // the note is released: the envelope goes into release
};

// The envelope and VoiceFilter settings of a Layer's last block, with the
// bits of the parameters they were derived from. Deriving them takes powers;
// a block whose parameters have the same bits takes the settings from here
// instead, which gives the same values. All zero (a reset, a silenced Voice)
// means nothing is derived yet. A memory copy of a Layer copies the settings
// with the parameters they belong to.
struct LayerSettings {
    uint32_t envelopeFrom[4];  // attack, decay, sustain, release
    uint32_t filterFrom[3];    // filterResonance, filterCutoff, knee
    int32_t envelopeValid;
    int32_t filterValid;
    Envelope envelope;   // settings only; level and state unused
    VoiceFilter filter;  // settings only; the stages unused
};

struct Layer {
    // Persisted parameters, in the order the song container stores them.
    int32_t enabled;
    int32_t generator;  // a Generator code; read through generatorOf
    float shape;
    float glide;
    float fineTune;
    float attack;
    float decay;
    float sustain;
    float release;
    float volume;
    int32_t ampLfoEnabled;
    int32_t ampLfoShape;  // a Waveform code
    uint32_t ampLfoRate;
    int32_t pitchLfoEnabled;
    int32_t pitchLfoShape;  // a Waveform code
    uint32_t pitchLfoRate;
    float pitchLfoDepth;
    float filterResonance;
    float filterCutoff;
    int32_t filterMode;  // a VoiceFilterMode code; read through filterModeOf
    int32_t filterTracksAmp;
    int32_t transpose;
    int32_t oscEnabled[4];
    // samplePeriod, loopStart, loopEnd, loopMode and the sample reference are
    // persisted too: the head of the SamplePlayer.
    SamplePlayer samplePlayer;
    // Running state.
    Oscillator oscillators[4];
    Envelope envelope;
    VoiceFilter voiceFilter;
    Oscillator ampLfo;
    Oscillator pitchLfo;
    PluckedString pluckedString;
    float ampLfoLevel;
    LayerSettings settings;
};

// The codes the song stores in a Layer, as the synthesizer reads them. The
// record keeps the stored 32-bit code, whatever its value, so that a song
// keeps every code it was loaded with.
inline Generator generatorOf(const Layer& layer) { return Generator(layer.generator); }
inline VoiceFilterMode filterModeOf(const Layer& layer) { return VoiceFilterMode(layer.filterMode); }

struct Patch {
    Layer layers[4];
};

void resetLayer(Layer& layer);
// Puts the running state back to that of a freshly reset Layer and keeps
// every parameter: a Voice whose copy went wrong starts its next note clean.
void resetLayerState(Layer& layer);
void resetPatch(Patch& patch);
void restartLayer(Layer& layer, const NoiseTable& noise);
void restartPatch(Patch& patch, const NoiseTable& noise);
// Frequency in Hz of the note, transposed, offset by `semitones`.
float lookupPitch(const Layer& layer, const LayerNote& note, float semitones);
// What a block's set-up hands to its frames besides the generators' own
// settings.
struct LayerBlock {
    float gain;        // the note's velocity
    float pitchDepth;  // scale of the pitch LFO's output
};
// Derives every generator's settings for the next block from the current
// parameters and the note's flags; renderLayer calls it at every block.
LayerBlock setupLayerBlock(Layer& layer, const LayerNote& note);
// Renders frameCount (1..256) frames, adding into buffer; true while sounding.
// Every draw is made from `random`, the generator of the Synth the Layer
// belongs to.
bool renderLayer(Layer& layer, float* buffer, const LayerNote& note, uint32_t frameCount, RandomGenerator& random);
bool renderPatch(Patch& patch, float* buffer, const LayerNote& note, uint32_t frameCount, RandomGenerator& random);

// The blocks of up to sixteen Patches (the sounding Voices of a Channel, or
// of several Channels), each with its own note, rendered at once: the first
// passes, then the second passes of all their Layers together (why that is
// exact: "The draw order" in docs/synth.md): up to three as scalars side
// by side, more as lanes, four or (with AVX2) eight at a time, those whose
// VoiceFilters are off in lanes of their own, after the others. lane[k] is
// the lane of the k-th rendering Layer in that order; signal[i][lane[k]] is
// left holding what it adds at frame i. Nothing goes into a buffer: addPatchLanes adds
// the lanes of a run of Patches, in lane order, as renderPatch on each
// Patch in turn adds them. The Patches' rendering Layers may number at most
// kPatchLanes: a Patch whose Layers find no more room is left out (no lane,
// not sounding, its state untouched).
constexpr int kMaxPatches = 16;
constexpr int kPatchLanes = 32;
// The Layers of a Patch that render: those enabled.
inline int patchLayerCount(const Patch& patch) {
    int n = 0;
    for (const Layer& layer : patch.layers) n += layer.enabled != 0 ? 1 : 0;
    return n;
}
struct PatchLanes {
    alignas(32) float signal[kBlockFrames][kPatchLanes];  // the first passes' signal, then what each lane adds
    alignas(32) float lfoOutput[kBlockFrames][kPatchLanes];
    int first[kMaxPatches];  // the first rendering Layer of each Patch, counted over all the Patches
    int count[kMaxPatches];  // its rendering Layers
    int lane[kPatchLanes];   // the lane of each rendering Layer
    bool sounding[kMaxPatches];
};
void runPatches(Patch* const* patches, const LayerNote* const* notes, int count, PatchLanes& lanes, uint32_t frameCount,
                RandomGenerator& random);
// Adds the lanes of Patches from to from + count - 1 into the buffer, frame
// by frame in lane order.
void addPatchLanes(const PatchLanes& lanes, int from, int count, float* buffer, uint32_t frameCount);
// runPatches, then all its lanes added into the buffer.
void renderPatches(Patch* const* patches, const LayerNote* const* notes, int count, PatchLanes& lanes, float* buffer,
                   uint32_t frameCount, RandomGenerator& random);
