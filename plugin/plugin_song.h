#pragma once
// The songs the plugin plays: a song loaded off the audio thread into memory
// that the plugin owns and gives back. Each song's Synths own their random
// generator and noise table, so any number of songs play side by side, in
// any number of plugin instances, on any threads.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/memory.h"
#include "plugin/midi_routing.h"
#include "song/schema.h"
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
    MidiRoute route = MidiRoute::direct;
    std::string path;                       // empty without a song (the General MIDI set, or the built-in song)
    BlockList blocks;                       // the blocks the song lives in
    std::unique_ptr<LiveMidi> live;         // the translation, for MidiRoute::generalMidi
    MidiRouting routing{};                  // for MidiRoute::mapped
    std::unique_ptr<SongEventOrder> order;  // the translated routes' Events, in a compiled song's order
    uint64_t frame = 0;                     // 44100 Hz frames played since the song started
    // The container the song was loaded from, for a session to keep a copy
    // of; empty for a song played through the General MIDI translation.
    std::vector<uint8_t> container;

    PluginSong() = default;
    PluginSong(const PluginSong&) = delete;
    PluginSong& operator=(const PluginSong&) = delete;
    ~PluginSong();

    // The Synth the plugin plays: the song's first.
    Synth& synth() { return header.synthArray[0]; }
};

// Loads a song container as the player does. Null with a message when the
// song does not load or has no Synth. Not for the audio thread; loads on
// several threads go on at once, each into its own song's memory, and
// rendering is never held off by them.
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
// A song saved by songCopy: its container and how MIDI reaches it. Null
// with a message when the copy is damaged or does not load. Not for the
// audio thread.
std::unique_ptr<PluginSong> loadPluginSongCopy(const uint8_t* bytes, size_t size, const std::string& path,
                                               std::string& error);
// The copy of `song` a session keeps: empty for a song that has none.
std::vector<uint8_t> songCopy(const PluginSong& song);
// The song built into the player.
std::unique_ptr<PluginSong> loadBuiltinPluginSong(std::string& error);
