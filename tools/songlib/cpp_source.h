#pragma once
// The container as C++ source, for embedding it in a program.
#include <cstdint>
#include <string>
#include <vector>

// C++ source defining `symbol` (the bytes, 8-aligned) and `symbol`Size.
std::string containerAsCpp(const std::vector<uint8_t>& bytes, const std::string& symbol);
