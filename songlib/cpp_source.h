#pragma once
// The container as C++ source or a C header, for embedding it in a program.
#include <cstdint>
#include <string>
#include <vector>

// C++ source defining `symbol` (the bytes, 8-aligned) and `symbol`Size.
std::string containerAsCpp(const std::vector<uint8_t>& bytes, const std::string& symbol);
// A C header (C89 and later, and C++) defining `symbol`, the bytes as
// `const unsigned char symbol[]`, and `symbol`Size, their count; for one
// source file of a program to include.
std::string containerAsC(const std::vector<uint8_t>& bytes, const std::string& symbol);
