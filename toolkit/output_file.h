#pragma once
// Output files as the tools write them, one set of rules for every tool:
//
// - "-" is standard output, written in place.
// - A symbolic link (or a chain of them) is followed: its target is written
//   and the link stays as it was. A dangling link creates its target.
// - A regular file, new or existing, is written whole or not at all: the
//   bytes go to a temporary file beside it ("OUT.tmp-XXXXXX"), which replaces
//   it only on commit(); if the tool fails, returns early or is interrupted
//   (SIGINT, SIGTERM, SIGHUP), the temporary file is removed and an existing
//   file is left as it was. A replaced file keeps its permissions.
// - A FIFO or a character device (a pipe, a terminal, /dev/null) is opened
//   and written in place, streamed in order: nothing is renamed over it.
// - Anything else (a folder, a block device, a socket) is refused.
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

    // Opens `path` by the rules above; false with the reason in `error`.
    bool open(const std::string& path, std::string& error);
    // True when the bytes go straight to the target in the order written
    // (standard output, a FIFO, a device): writeAt is not available, and what
    // was written stays written even if the tool then fails.
    bool streamed() const { return streamed_; }
    // Appends bytes; false once any write has failed (commit reports why).
    bool write(const void* data, size_t size);
    // Overwrites bytes already written at `offset` (a header filled in last);
    // only when not streamed().
    bool writeAt(uint64_t offset, const void* data, size_t size);
    // Flushes and closes; a temporary file then replaces the target. False
    // with the reason.
    bool commit(std::string& error);
    // Removes the temporary file now (a streamed target is only closed).
    void discard();

private:
    bool openInPlace(const std::string& path, std::string& error);
    bool openTemporary(const std::string& target, std::string& error);
    void closeDescriptor();

    int slot_ = -1;  // the interrupt handler's entry for the temporary file
    int fd_ = -1;
    bool streamed_ = false;
    bool ownsDescriptor_ = true;  // false for standard output
    int errno_ = 0;               // first failed write
    int mode_ = -1;               // permissions of the file replaced; -1 for a new file
    std::string target_;          // the file the temporary one replaces
    std::string temporary_;
};

// How messages name an output path: "standard output" for "-".
std::string outputName(const std::string& path);

// Writes `size` bytes to `path` through an OutputFile (atomically where the
// target is a regular file).
bool writeFileAtomically(const std::string& path, const void* data, size_t size, std::string& error);
