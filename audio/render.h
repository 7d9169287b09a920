#pragma once
// The render loop shared by the player's render callback and the offline
// renderer: one region of frames in blocks of at most 256, each block's Events
// dispatched, the block rendered and converted to 16-bit stereo.
#include <cstdint>

struct Synth;
struct EventQueue;

// Converts one float sample: clamp to [-1, 1] (NaN becomes -1), times 32767,
// truncated toward zero.
int16_t convertSample(float value);

// Renders `frames` frames of interleaved stereo (left first) into out.
void renderRegion(Synth& synth, EventQueue& queue, int16_t* out, uint32_t frames);
