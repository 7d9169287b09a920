#pragma once
// Playing a song's Synth from MIDI: the messages of a run take effect at the
// start of the 256-frame block that holds them, blocks counted from the start
// of the run, exactly as a region of the render path treats its Events; or,
// sample-accurate, each at its own frame.
#include <cstdint>

#include "plugin/plugin_song.h"

struct HostMessage {
    uint32_t frame;  // from the start of the run
    uint8_t size;    // 1 to 3
    uint8_t bytes[3];
};

// Hands one MIDI message to the song's Synth by the song's route, `frame`
// frames into the block about to be rendered. Channel messages (status 0x80 to 0xEF)
// with all their data bytes reach handleEvent as a score Event of the same
// bytes would, directly or translated; anything else (system messages, stray
// data bytes, a message cut short or with a status byte among its data) is
// ignored. On every route All Notes Off (controller 123) releases and All
// Sound Off (120) silences the Voices of the song Channel the MIDI channel
// plays (plugin/voice_panic.h); on the direct route they reach nothing
// else.
void deliverMidi(PluginSong& song, const HostMessage& message, uint32_t frame);

// Notes that are released while the song cannot play (a run held off by a
// load), so that they can be released once it plays again.
struct HeldNotes {
    uint64_t released[16][2];
};
void resetHeldNotes(HeldNotes& notes);
// Records the releases among `count` messages.
void noteReleases(HeldNotes& notes, const HostMessage* messages, uint32_t count);
// Hands the recorded releases to the song and forgets them.
void deliverReleases(PluginSong& song, HeldNotes& notes);

// When a message takes effect.
enum class Timing : uint8_t {
    player,          // at the start of the 256-frame block that holds it, as the player plays a song
    sampleAccurate,  // at its own frame: the block is split there
};

// Renders `frames` frames into left and right (the Synth's own output, each
// sample in [-1, 1]) with `count` messages sorted by frame. Messages at or
// past `frames` take effect in the last block; in a run of 0 frames they are
// all handled and nothing is rendered.
void renderInstrument(PluginSong& song, const HostMessage* messages, uint32_t count, float* left, float* right,
                      uint32_t frames, Timing timing = Timing::player);
