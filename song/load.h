#pragma once
// Loading a song container: the SongHeader, every Sample decoded, every Synth
// built with its Channels, Layers and EventQueue.
#include <cstddef>
#include <cstdint>

#include "song/container.h"
#include "song/schema.h"

struct Channel;

struct LoadError {
    char message[256];  // e.g. "synth 0, channel 3: voiceCount 9 is outside 0..8"
};

// Loads `size` bytes of container into header. Returns true with a complete
// song, every Synth with its own generator and noise table as the player
// starts it, or false with the error and header untouched. Touches nothing
// but header and the memory it takes, so songs load on any threads at once.
// Every read stays inside the container whatever its bytes. `error` may be
// null.
bool loadSong(SongHeader& header, const uint8_t* container, size_t size, LoadError* error);

// Steps of loadSong, exposed for tests. They read through `table`, whose
// header is the SongHeader being loaded.
// loadSynth resets the Synth with its generator at randomState.
bool loadSynth(StreamTable& table, Synth& synth, uint32_t synthIndex, uint32_t randomState, LoadError* error);
bool loadChannel(StreamTable& table, Channel& channel, uint32_t synthIndex, uint32_t channelIndex, LoadError* error);

// Format checks for printf-style messages. MinGW's C library formats as C99
// does (%zu, %llu) where the plain printf archetype would check msvcrt's rules.
#ifdef __MINGW32__
#define QUILLET_PRINTF_LIKE(formatIndex, firstArgument) __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#else
#define QUILLET_PRINTF_LIKE(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#endif

// printf-style message into error (ignored when error is null).
void setLoadError(LoadError* error, const char* format, ...) QUILLET_PRINTF_LIKE(2, 3);
