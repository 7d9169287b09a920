/*
 * Loads a whole input into memory chunk by chunk without asking for its size, so a pipe serves as
 * well as a file, and supplies the name that messages give it.
 */
#include "tools/common/input_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool readInputFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    bytes.clear();
    const bool standardInput = path == "-";
    std::FILE* file = standardInput ? stdin : std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    const bool failed = std::ferror(file) != 0;
    // fclose may change errno, so the reason for the failed read is kept before it. An empty input
    // is a success with no bytes.
    const int savedErrno = errno;
    if (!standardInput) std::fclose(file);
    if (failed) {
        error = std::string("cannot read: ") + std::strerror(savedErrno);
        return false;
    }
    return true;
}

std::string inputName(const std::string& path) { return path == "-" ? "standard input" : path; }
