#pragma once
// One complete synthesizer instance: 16 Channels, the master gain, the
// Synth's EventQueue, and the random generator and noise table everything
// it renders draws from. A Synth shares no mutable state with any other:
// Synths render side by side on any threads, one thread per Synth at a time.
#include <cstdint>

#include "synth/channel.h"
#include "synth/event_queue.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"

constexpr int kChannels = 16;

struct Synth {
    Channel channels[kChannels];
    float masterGain;
    EventQueue eventQueue;
    RandomGenerator random;  // every draw of the render path
    NoiseTable noise;        // excites the string Layers
};

// Sets the Channels up, the generator at randomState, then the noise table
// from its next 2048 draws.
void resetSynth(Synth& synth, uint32_t randomState = kRandomStart);
// Overwrites frameCount frames of left and right, each sample in [-1, 1].
void renderSynth(Synth& synth, float* left, float* right, uint32_t frameCount);

// The controllers that change a Channel's sound; every other number (0,
// 13..127) is only stored. The Layer controllers change Layer 0 or Layer 1 of
// the Channel's first Patch and of its most recent Voice.
enum class Controller : uint32_t {
    Mono = 1,  // 64 and above: one Voice at a time
    Layer0Cutoff = 2,
    Layer0Resonance = 3,
    Layer0Shape = 4,
    Layer0Volume = 5,
    Layer1Cutoff = 6,
    Layer1Resonance = 7,
    Layer1Shape = 8,
    Layer1Volume = 9,
    ChannelCutoff = 10,     // the ChannelFilter's
    ChannelResonance = 11,  // the ChannelFilter's
    Glide = 12,             // Layers 0 and 1
};

// The Synth's one entry point for Events.
void handleEvent(Synth& synth, uint8_t status, uint8_t data1, uint8_t data2, uint32_t frameOffset);
void controlChange(Channel& channel, uint32_t controller, uint32_t value);
void applyController(Channel& channel, Patch& patch, uint32_t controller);
