#pragma once
// Loads two containers with the player's loader and names the first
// difference between what they load into (empty when none).
#include <cstdint>
#include <string>
#include <vector>

std::string compareLoadedSongs(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
