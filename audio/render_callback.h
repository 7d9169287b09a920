#pragma once
// The stream's fill function: one region of the buffer filled from the
// current Synth, or with silence until a Synth is published and playing.
#include <atomic>
#include <cstdint>

struct Synth;
struct EventQueue;

// Published once by the main thread (release), read by the streaming thread
// (acquire); never cleared.
extern std::atomic<Synth*> currentSynth;
extern std::atomic<EventQueue*> currentQueue;

// Writes exactly frames x 4 bytes at region.
void renderCallback(void* region, uint32_t frames);
