#pragma once
// Random valid songs, for the round-trip property of songc and songdump and
// for the fuzzer's seed corpus: every parameter, Sample and Event drawn at
// random within what the loader accepts.
#include <cstdint>

#include "songlib/song_model.h"

struct RandomSongOptions {
    bool wild = true;  // odd values too: NaN and infinite floats, unusual bytes
    uint32_t maxEvents = 400;
};

SongModel makeRandomSong(uint32_t seed, const RandomSongOptions& options);
