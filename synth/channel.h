#pragma once
// A Channel: persisted parameters, four effects, four template Patches, eight
// Voices with their list and note maps, the mono flag and the controllers.
#include <cstdint>

#include "synth/effects/channel_filter.h"
#include "synth/effects/chorus.h"
#include "synth/effects/delay.h"
#include "synth/effects/distortion.h"
#include "synth/layer/layer.h"
#include "synth/voice.h"

constexpr int kMaxVoices = 8;

struct Channel {
    // Persisted.
    uint32_t octavePatch[12];
    uint32_t voiceCount;
    float pan;
    float volume;
    int32_t enabled;
    // Effects, in storage order (processing order: filter, chorus, delay, distortion).
    ChannelFilter filter;
    Delay delay;
    Chorus chorus;
    Distortion distortion;
    Patch patches[4];
    uint8_t notePatch[128];  // note -> template Patch index
    Voice voices[kMaxVoices];
    int8_t mostRecent;      // head of the voice list
    int8_t oldest;          // tail of the voice list
    int8_t noteVoice[128];  // note -> Voice index that last started it, or kNoVoice
    int32_t mono;
    float controllers[128];
};

void initChannel(Channel& channel);
void resetChannel(Channel& channel);
// Renders one block of 1..256 frames and adds it into left and right.
// Every draw is made from `random`, the generator of the Channel's Synth.
void renderChannel(Channel& channel, float* left, float* right, uint32_t frameCount, RandomGenerator& random);
// The two halves of renderChannel, for a Synth that runs the ChannelFilters
// of several Channels together between them: the sum of the Voices' block
// (1..256 frames) into mono, which holds zeros; then the effects (all, or
// with `filtered` those after the ChannelFilter, which has run), the pan and
// volume law, added into left and right.
void renderChannelVoices(Channel& channel, float* mono, uint32_t frameCount, RandomGenerator& random);
// renderChannelVoices for each of count Channels, in order, into its own
// block, as one run: the Layers of the Voices of several Channels render
// their blocks together, exact as the Channels one after another
// (docs/synth.md).
void renderChannelsVoices(Channel* const* channels, float* const* monos, int count, uint32_t frameCount,
                          RandomGenerator& random);
void finishChannel(Channel& channel, float* mono, float* left, float* right, uint32_t frameCount, bool filtered,
                   RandomGenerator& random);
// False for a Channel that is disabled, or that has no active Voice and no
// effect on: its block adds only zeros (+0.0 or -0.0) and advances nothing.
bool channelHasWork(const Channel& channel);
