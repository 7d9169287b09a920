#pragma once
// MIDI from the host by a song file's [midi] mapping (rules "as-written"),
// as songc maps a MIDI file for that song file: MIDI channels onto song
// Channels or dropped, notes renumbered per MIDI channel, controllers onto
// the synthesizer's 0..12 or dropped, a controller that repeats its last
// value left out, pitch bends kept or dropped, everything else dropped.
// A plain record; stepping it is real-time safe.
#include <cstdint>
#include <string>

struct MidiMapping;
struct SongEventOrder;
struct Synth;

struct MidiRouting {
    static constexpr int8_t kDrop = -1;
    int8_t channel[16];      // MIDI channel -> song Channel 0..15, or kDrop
    int8_t note[16][128];    // MIDI channel, note -> the note played, or kDrop
    int8_t controller[128];  // MIDI controller -> controller 0..12, or kDrop
    bool bends;
    int16_t last[16][13];  // each song Channel's controllers as last sent, -1: none yet
};

// The mapping of a song file without one: channel n plays Channel n, notes
// as they are, controllers 0..12 as themselves, bends kept.
void resetMidiRouting(MidiRouting& routing);
// True when `routing` maps as the mapping of a song file without one.
bool isPlainMidiRouting(const MidiRouting& routing);
// Back to no controller sent yet, as at the start of a song.
void restartMidiRouting(MidiRouting& routing);

// Maps one channel message arriving at `frame` (44100 Hz frames since the
// song started); the song Events go to `order`. A host's panic reaches the
// mapped Channel whatever the controller mapping: All Notes Off (123) and
// All Sound Off (120) go to `order` as themselves, Reset All Controllers
// (121) forgets the values last sent. Real-time safe.
void stepMidiRouting(MidiRouting& routing, SongEventOrder& order, Synth& synth, uint8_t status, uint8_t data1,
                     uint8_t data2, uint64_t frame);

// The routing of a song file's [midi] mapping as read (MidiMapping,
// songlib/midi_score.h): what the mapping lets through of each MIDI
// channel, a MIDI channel through which nothing reaches its Channel (no note,
// no controller, no bend) dropped, with its panic controllers. Not for the
// audio thread.
void setMidiRouting(MidiRouting& routing, const MidiMapping& mapping);
