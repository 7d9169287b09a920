#pragma once
// The built-in song as the player carries it: a gzip member of the song
// container (the same bytes as builtinSong), inflated when the player starts.
#include <cstdint>

extern const uint8_t builtinSongPacked[];
extern const uint32_t builtinSongPackedSize;

struct SongBytes {
    const uint8_t* bytes;  // null when the packed copy does not inflate
    uint32_t size;
};

// Inflates the packed copy into a block from allocZeroedAligned, which lives
// as long as the process (or the active AllocationScope).
SongBytes openBuiltinSong();
