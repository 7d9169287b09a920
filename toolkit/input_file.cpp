/*
 * Loads an input whole into memory under a size cap. readInputFile hands "-" straight to readAll
 * on standard input; any other path first goes through openInputFile, which turns away all but
 * regular files. For a path the cap is checked twice: against the size fstat gives, then against
 * the bytes that arrive. Reasons from openInputFile come without a prefix, and readInputFile puts
 * "cannot read: " before them.
 */
#include "toolkit/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format_text.h"

namespace {

// What a path that is no regular file is, for messages.
const char* kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

// The shift rounds down to whole MiB: 16777216 bytes read as 16 MiB.
std::string tooLarge(size_t most) {
    return formatText("it holds more than %zu bytes (%zu MiB), the most an input may hold", most, most >> 20);
}

// Reads what is left of `fd`, at most `most` bytes, retrying reads that a
// signal interrupted.
bool readAll(int fd, std::vector<uint8_t>& bytes, size_t most, std::string& error) {
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::string("cannot read: ") + std::strerror(errno);
            return false;
        }
        if (got == 0) return true;
        // Tested before the insert, so `bytes` never grows past `most`; exactly `most` bytes still
        // pass. After a failure `bytes` keeps the chunks read so far.
        if (bytes.size() + size_t(got) > most) {
            error = "cannot read: " + tooLarge(most);
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

}  // namespace

int openInputFile(const std::string& path, std::string& error) {
    int fd;
    do {
        // Without O_NONBLOCK, opening a FIFO waits for a writer.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    struct stat status {};
    // Asked of the open descriptor, not the path, so the type tested is that of the very file that
    // will be read.
    if (::fstat(fd, &status) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        error = std::string("it is ") + kindOf(status.st_mode) + ", not a regular file";
        ::close(fd);
        return -1;
    }
    // O_NONBLOCK was needed only for the open; the caller gets an ordinary blocking descriptor.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool readInputFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error, size_t most) {
    bytes.clear();
    if (path == "-") return readAll(STDIN_FILENO, bytes, most, error);
    std::string problem;
    const int fd = openInputFile(path, problem);
    if (fd < 0) {
        error = "cannot read: " + problem;
        return false;
    }
    struct stat status {};
    // A failing fstat only skips this early refusal, since readAll enforces the cap again, also
    // for a file that grows meanwhile.
    if (::fstat(fd, &status) == 0 && uint64_t(status.st_size) > most) {
        // Refused before a byte is read.
        ::close(fd);
        error = "cannot read: " + tooLarge(most);
        return false;
    }
    const bool ok = readAll(fd, bytes, most, error);
    ::close(fd);
    return ok;
}

std::string inputName(const std::string& path) { return path == "-" ? "standard input" : path; }
