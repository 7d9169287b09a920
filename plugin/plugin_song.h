#pragma once
// The songs the plugin plays: a song loaded off the audio thread into memory
// that the plugin owns and gives back, with the random generator and noise
// table its loading left behind, put in place when the song starts playing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin/midi_routing.h"
#include "song/schema.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"
#include "synth/synth.h"

// How MIDI from the host reaches a song's Synth.
enum class MidiRoute : uint8_t {
    direct,       // channel n plays Channel n, bytes as the score's Events
    mapped,       // a song file's [midi] mapping (plugin/midi_routing.h)
    generalMidi,  // an instrument set's General MIDI rules choose the Channels (plugin/live_midi.h)
};

struct LiveMidi;
struct SongEventOrder;

struct PluginSong {
    SongHeader header{};
    RandomGenerator random{};        // as the player's is once the song is loaded
    float noise[kNoiseTableSize]{};  // the noise table loading built
    MidiRoute route = MidiRoute::direct;
    std::string path;                       // empty without a song (the General MIDI set, or the built-in song)
    std::vector<void*> blocks;              // the heap blocks the song lives in
    std::unique_ptr<LiveMidi> live;         // the translation, for MidiRoute::generalMidi
    MidiRouting routing{};                  // for MidiRoute::mapped
    std::unique_ptr<SongEventOrder> order;  // the translated routes' Events, in a compiled song's order
    uint64_t frame = 0;                     // 44100 Hz frames played since the song started

    PluginSong() = default;
    PluginSong(const PluginSong&) = delete;
    PluginSong& operator=(const PluginSong&) = delete;
    ~PluginSong();

    // The Synth the plugin plays: the song's first.
    Synth& synth() { return header.synthArray[0]; }
};

// Loads a song container as the player does (the random generator at its
// start-up state, then loadSong). The process-wide generator and tables are
// left as they were: the song carries its own copies. Null with a message
// when the song does not load or has no Synth. Not for the audio thread.
std::unique_ptr<PluginSong> loadPluginSong(const uint8_t* bytes, size_t size, const std::string& path,
                                           std::string& error);
// The same from a file: a song container, or a song file (.toml) compiled in
// memory as songc compiles it. A song file with a [midi] mapping maps MIDI
// as songc maps a MIDI file for it; one with General MIDI rules (an
// instrument set) is played through the translation: its Synth with every
// Channel free, the Channels chosen as the MIDI comes.
std::unique_ptr<PluginSong> loadPluginSongFile(const std::string& path, std::string& error);
// The instrument set `default` in the bundle at `bundlePath` (its
// instruments/ folder), played through the translation; the song's path is
// empty. Null with a message when the plugin is built without the song
// toolchain or the set is not there.
std::unique_ptr<PluginSong> loadGeneralMidiPluginSong(const std::string& bundlePath, std::string& error);
// The song built into the player.
std::unique_ptr<PluginSong> loadBuiltinPluginSong(std::string& error);

// Makes the song's generator and noise table the process-wide ones. Real-time
// safe: a copy of a few kilobytes.
void startPluginSong(const PluginSong& song);

// The synthesizer's generator and tables are process-wide, so loading (which
// rebuilds them) must not overlap rendering. The audio thread never waits:
// enterRender fails while a load is under way, and that run is silent. A
// loader waits until the render under way, if any, has finished.
bool enterRender();
void leaveRender();

// One plugin instance at a time may play in a process: the generator and the
// tables cannot be shared by two Synths playing side by side.
bool claimInstrument();
void releaseInstrument();
