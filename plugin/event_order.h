#pragma once
// The song Events of a translation, put in the order a compiled song's score
// would hand them to the Synth, by songc's own rules
// (songlib/frame_events.h): a note-off that falls on the frame of its
// own note-on moves to the next frame, and one frame's Events go in the
// queue's order. Events wait here until the block that holds them is about
// to be rendered. Fixed arrays; real-time safe.
#include <cstdint>

#include "songlib/frame_events.h"

struct Synth;

struct SongEventOrder {
    static constexpr uint32_t kCapacity = 4096;
    struct Item {
        uint64_t frame;
        uint32_t arrival;  // keeps equal keys in the order they came
        uint8_t status, data1, data2;
    };
    Item items[kCapacity];
    uint32_t count;
    uint32_t arrivals;
    NoteStarts starts;  // the notes sounding, as far as the Events handed over go
};

void resetSongEventOrder(SongEventOrder& order);
// Adds an Event for `frame` (44100 Hz frames since the song started). When
// the table is full, what it holds is handed to the Synth first.
void addSongEvent(SongEventOrder& order, Synth& synth, uint64_t frame, uint8_t status, uint8_t data1, uint8_t data2);
// Hands the Synth, in order, every Event for a frame before `end`; later ones
// (moved note-offs) wait. Controllers 123 and 120 (plugin/voice_panic.h)
// release or silence the Channel's Voices in their place in the order.
void deliverSongEvents(SongEventOrder& order, Synth& synth, uint64_t end);
