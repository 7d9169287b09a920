#pragma once
// The song container built into the player and used as the tools' default.
#include <cstdint>

extern const uint8_t builtinSong[];
extern const uint32_t builtinSongSize;
