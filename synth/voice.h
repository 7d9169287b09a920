#pragma once
// The voice pool of a Channel and note allocation.
#include <cstdint>

#include "synth/layer/layer.h"

struct Channel;

// Voices and template Patches are referred to by index inside their Channel,
// so that a Channel (and a Synth) stays a plain value one memory copy
// duplicates. kNoVoice stands for a null reference.
constexpr int8_t kNoVoice = -1;

struct Voice {
    int8_t next;       // next older Voice in the voice list, or kNoVoice
    int8_t prev;       // next more recent Voice, or kNoVoice
    LayerNote played;  // the note, its velocity, the retrigger and released flags
    uint8_t active;
    Patch patch;  // private copy of a template Patch
};

void setupVoiceList(Channel& channel);
void buildNotePatchMap(Channel& channel);
// A string Layer a note starts is excited by `noise`, the table of the
// Channel's Synth.
void noteOn(Channel& channel, uint32_t note, float velocity, const NoiseTable& noise);
void noteOff(Channel& channel, uint32_t note);
void startVoice(Voice& voice, uint32_t note, float velocity, const Patch& source, const NoiseTable& noise);
void retargetVoice(Voice& voice, uint32_t note);
void releaseVoice(Voice& voice);
