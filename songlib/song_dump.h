#pragma once
// From a container back to words: the loaded song as a SongModel, written as
// a self-contained song file that songc compiles into the same song, and a
// short summary.
#include <cstdint>
#include <string>
#include <vector>

#include "songlib/song_model.h"

// Loads the container with the player's loader and takes from it the header,
// each Sample's stored bytes, each Synth's persisted parameters and each
// score's ticks. False with the loader's message when it rejects the song.
bool readContainer(const std::vector<uint8_t>& container, SongModel& song, std::string& error);

// The song file (the [[synth]] form, samples' bytes and the scores inline).
std::string writeSongText(const SongModel& song, const std::string& origin);

std::string summarizeSong(const SongModel& song);

// A float written so that reading it back as a double and rounding to float
// gives the same bits ("bits:0x..." for NaN).
std::string floatText(float value);
