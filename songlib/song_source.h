#pragma once
// What songplay plays and render renders, made into a song container: a
// container as it is, a song file compiled in memory with its score and
// Samples, or a score (MIDI or text) with an instrument set, all as songc
// compiles them.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "songlib/song_file.h"

struct SongInput {
    std::string path;         // the song; "-" for standard input
    std::string instruments;  // an instrument set's song file: `path` is then the score
    SongOptions options;      // allowOutside, dropBends (scoreFile is set from the above)
};

struct CompiledSong {
    std::vector<uint8_t> container;
    std::string title;               // the song file's [song] title, else the file's name
    std::vector<std::string> files;  // every file it was made from
    std::vector<std::string> notes;  // warnings of the compile, one line each
    // The names the song file gives the first Synth's Channels (empty where
    // none is given, and for a container, which keeps no names).
    std::array<std::string, 16> channelNames;
};

// Reads and compiles the song. False with the problems, one line each, every
// line naming the file and, where there is one, the place ("song.toml:3:7:
// ..."); the first line is the first error.
bool compileSong(const SongInput& input, CompiledSong& song, std::vector<std::string>& problems);

// The name shown for a path: "standard input" for "-".
std::string displayName(const std::string& path);
