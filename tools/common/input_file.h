#pragma once
// Reading a whole input file.
#include <cstdint>
#include <string>
#include <vector>

// Reads the file at `path` into `bytes`; false with "cannot read: <reason>"
// in `error` (the caller names the file).
bool readInputFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
