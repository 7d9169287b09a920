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
// instance without a song. Takes memory and, while it loads, the process's
// heap functions (loads in several threads take turns), so not inside an
// AllocationScope, whose blocks are its own; never run it on a thread that
// renders another instance in real time.
bool loadInstance(Instance& instance, const uint8_t* container, size_t size, LoadError* error);
// Back to the start of the song, as just loaded; pending live MIDI is
// dropped. False, without a song, only when the memory cannot be had again.
bool resetInstance(Instance& instance);

// Renders `frames` frames (any number) of interleaved stereo, left first, at
// 44100 Hz, as the player's render loop renders one region: from the
// region's start in blocks of 256 frames (the last one shorter), each
// block's Events (the live MIDI that falls in it, then the song's) taking
// effect at the block's start. So the split of a song into regions is part
// of what is heard; the same splits give the same bits. Real-time safe: no
// allocation, no lock, no I/O.
void renderInstance(Instance& instance, int16_t* out, uint32_t frames);
// The same as floats in [-1, 1], before the conversion to 16 bits.
void renderInstanceFloat(Instance& instance, float* out, uint32_t frames);

// A MIDI channel message for live play, `frameOffset` frames from the start
// of the next render: it takes effect at the start of the block holding
// that frame, before the song's Events there (later renders count it down).
// Note on and off (velocity 0 is an off) and controllers reach the song's
// first Synth as its score's do; other messages have no effect. False when
// the messages waiting number kInstanceMidiSlots already. Real-time safe.
constexpr uint32_t kInstanceMidiSlots = 1024;
bool sendInstanceMidi(Instance& instance, uint8_t status, uint8_t data1, uint8_t data2, uint32_t frameOffset);

// The Synth the instance plays (its Event queue tells the song's length),
// or null without a song.
const Synth* instanceSynth(const Instance& instance);
