#pragma once
// A synthesizer instance: one song loaded into memory of its own and played
// as the player plays it, its first Synth from the song's start. It shares
// no mutable state with any other instance: any number may live in a
// process, each used by one thread at a time. Built for a library's handle:
// created, loaded, rendered, fed live MIDI, reset and destroyed.
#include <cstddef>
#include <cstdint>

#include "song/load.h"

struct Synth;
struct Instance;

// A new instance without a song: it renders silence. Null when the memory
// cannot be had.
Instance* createInstance();
// Gives back the instance and every block its song took. Null is allowed.
void destroyInstance(Instance* instance);

// Loads `size` bytes of song container (copied: the caller's bytes may go),
// in place of the song the instance holds. True with the song at its
// start; false with the loader's message in `error` (which may be null), the
// instance without a song. Takes memory, which is the instance's alone
// (also inside an AllocationScope, which keeps none of it); loads of other
// instances on other threads go on at the same time. Never run it on a
// thread that renders another instance in real time.
bool loadInstance(Instance& instance, const uint8_t* container, size_t size, LoadError* error);
// Back to the start of the song, as just loaded; pending live MIDI is
// dropped. False, without a song, only when the memory cannot be had again.
bool resetInstance(Instance& instance);

// Renders `frames` frames (any number) of interleaved stereo, left first, at
// 44100 Hz. The song plays in blocks of 256 frames counted from its start,
// each block's Events (the song's, then the live MIDI that falls in it)
// taking effect at the block's start, as the render tool's default regions
// of 256 render it: the output does not depend on how it is split into
// calls. Real-time safe: no allocation, no lock, no I/O.
void renderInstance(Instance& instance, int16_t* out, uint32_t frames);
// The same as floats in [-1, 1], before the conversion to 16 bits.
void renderInstanceFloat(Instance& instance, float* out, uint32_t frames);
// Frames rendered since the song's start.
uint64_t instancePosition(const Instance& instance);

// A MIDI channel message for live play, `frameOffset` frames from the next
// frame to be rendered: it takes effect at the start of the block that holds
// that frame (the next block, when that one has begun), after the song's
// Events there and the messages sent before it. Note on and off (velocity 0
// is an off) and controllers reach the song's first Synth as its score's do;
// other messages have no effect. False when the messages waiting number
// kInstanceMidiSlots already. Real-time safe.
constexpr uint32_t kInstanceMidiSlots = 1024;
bool sendInstanceMidi(Instance& instance, uint8_t status, uint8_t data1, uint8_t data2, uint32_t frameOffset);

// The song's length in frames, as the render tool ends a render: its last
// Event, then the frames until its output has been silent for two seconds
// (audio/song_end.h), measured on a copy of the song loaded afresh; the
// instance itself is left where it is. False without a song, or when the
// copy cannot be loaded (no memory).
bool measureInstanceLength(const Instance& instance, uint64_t& frames);

// The Synth the instance plays (its Event queue tells the song's length),
// or null without a song.
const Synth* instanceSynth(const Instance& instance);
