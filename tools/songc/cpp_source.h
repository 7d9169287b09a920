#pragma once
// Writing an output file whole or not at all: the bytes go to a temporary
// file next to it, which is renamed over the target only when complete.
#include <cstdint>
#include <string>
#include <vector>

bool writeFileAtomically(const std::string& path, const void* data, size_t size, std::string& error);

// C++ source defining `symbol` (the bytes, 8-aligned) and `symbol`Size.
std::string containerAsCpp(const std::vector<uint8_t>& bytes, const std::string& symbol);
