#pragma once
// Reading a whole input file; "-" is standard input.
#include <cstdint>
#include <string>
#include <vector>

// Reads the file at `path` (standard input for "-") into `bytes`; false with
// "cannot read: <reason>" in `error` (the caller names the file).
bool readInputFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// How messages name an input path: "standard input" for "-".
std::string inputName(const std::string& path);
