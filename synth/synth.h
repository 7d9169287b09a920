#pragma once
// One complete synthesizer instance: 16 Channels, the master gain and the
// Synth's EventQueue.
#include <cstdint>

#include "synth/channel.h"
#include "synth/event_queue.h"

constexpr int kChannels = 16;

struct Synth {
    Channel channels[kChannels];
    float masterGain;
    EventQueue eventQueue;
};

void resetSynth(Synth& synth);
// Overwrites frameCount frames of left and right, each sample in [-1, 1].
void renderSynth(Synth& synth, float* left, float* right, uint32_t frameCount);

// The Synth's one entry point for Events.
void handleEvent(Synth& synth, uint8_t status, uint8_t data1, uint8_t data2, uint32_t frameOffset);
void controlChange(Channel& channel, uint32_t controller, uint32_t value);
void applyController(Channel& channel, Patch& patch, uint32_t controller);
