#pragma once
// Loading a song container: the SongHeader, every Sample decoded, every Synth
// built with its Channels, Layers and EventQueue.
#include <cstddef>
#include <cstdint>

#include "song/schema.h"

struct Channel;

struct LoadError {
    char message[256];  // e.g. "synth 0, channel 3: voiceCount 9 is outside 0..8"
};

// Loads `size` bytes of container into header. Returns true with a complete
// song, or false with the error and header untouched. Every read stays inside
// the container whatever its bytes.
bool loadSong(SongHeader& header, const uint8_t* container, size_t size, LoadError* error);

// Steps of loadSong, exposed for tests.
bool loadSynth(StreamTable& table, Synth& synth, uint32_t synthIndex, LoadError* error);
bool loadChannel(StreamTable& table, Channel& channel, uint32_t synthIndex, uint32_t channelIndex,
                 LoadError* error);
