#pragma once
// Reading a whole input file; "-" is standard input. Only regular files are
// read: a FIFO, a device or a folder is named as what it is, and never waited
// on.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "song/container.h"

// The most bytes a song file, a score, a MIDI file or an instrument set may
// hold: 16 MiB, a thousand times a long song's file, and few enough that no
// such file makes a tool allocate more than about 700 MB.
constexpr size_t kMostInputBytes = size_t(16) << 20;
// The most bytes a song container may hold: its length table and every
// stream full.
constexpr size_t kMostContainerBytes = kStreamTableBytes + size_t(kStreamCount) * kMaxStreamBytes;

// Reads the file at `path` (standard input for "-") into `bytes`; false with
// "cannot read: <reason>" in `error` (the caller names the file), for one
// that is no regular file ("cannot read: it is a FIFO, not a regular file")
// and for one of more than `most` bytes.
bool readInputFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
                   size_t most = kMostInputBytes);

// Opens the regular file at `path` for reading, without waiting on a FIFO or
// a device: its file descriptor, or -1 with the reason in `error` ("it is a
// FIFO, not a regular file", "No such file or directory"). The caller closes
// it.
int openInputFile(const std::string& path, std::string& error);

// How messages name an input path: "standard input" for "-".
std::string inputName(const std::string& path);
