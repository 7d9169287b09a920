#pragma once
// Output files written whole or not at all. The bytes go to a temporary file
// beside the target ("OUT.tmp-XXXXXX"), which replaces the target only on
// commit(); if the tool fails, returns early or is interrupted (SIGINT,
// SIGTERM, SIGHUP), the temporary file is removed and an existing target is
// left as it was.
//
//   OutputFile out;
//   if (!out.open(path, error) || !out.write(data, size) || !out.commit(error)) ...
#include <cstddef>
#include <cstdint>
#include <string>

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file for `path`; false with the reason in `error`.
    bool open(const std::string& path, std::string& error);
    // Appends bytes; false once any write has failed (commit reports why).
    bool write(const void* data, size_t size);
    // Overwrites bytes already written at `offset` (a header filled in last).
    bool writeAt(uint64_t offset, const void* data, size_t size);
    // Flushes, closes and renames over the target; false with the reason.
    bool commit(std::string& error);
    // Removes the temporary file now.
    void discard();
    // The temporary file's descriptor, for a library that writes the file
    // itself (it must not close it); -1 when not open.
    int descriptor() const { return fd_; }

private:
    int fd_ = -1;
    int errno_ = 0;  // first failed write
    std::string path_;
    std::string temporary_;
};

// Writes `size` bytes to `path` through an OutputFile.
bool writeFileAtomically(const std::string& path, const void* data, size_t size, std::string& error);
