/*
 * Writes an output either straight to its target or through a temporary file renamed into place.
 * open picks the route and records it in streamed_; write and writeAt then share one descriptor
 * and stop at the first failure, which stays in errno_ until commit reports it. Only commit puts a
 * temporary file in the target's place; discard, which the destructor and each open also run,
 * removes one that was not committed. A small global table repeats the temporary paths so that the
 * signal handler can reach them.
 */
#include "toolkit/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The temporary files an interrupt must remove (a tool writes at most a few
// at a time). Plain buffers: the signal handler may only call
// async-signal-safe functions.
constexpr int kPendingSlots = 4;
// An entry means something only while its pendingSet flag is set; unwatch leaves the old text
// behind.
char pendingPath[kPendingSlots][4096];
volatile sig_atomic_t pendingSet[kPendingSlots] = {};

void removePendingAndDie(int signal) {
    for (int i = 0; i < kPendingSlots; ++i) {
        if (pendingSet[i]) unlink(pendingPath[i]);
    }
    ::signal(signal, SIG_DFL);
    // With the default action back, the raised signal ends the process, so a parent sees a death
    // by signal and not an ordinary exit.
    raise(signal);
}

// The slot now watched for `path`, or -1 when none is free.
int watch(const std::string& path) {
    // The handlers go in with the first temporary file, so a run that only streams keeps the
    // signal actions it had.
    static bool installed = false;
    if (!installed) {
        for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, removePendingAndDie);
        installed = true;
    }
    // The longest path that fits is 4095 bytes plus the NUL. On -1 the output is still written;
    // only the clean-up on a signal is lost.
    if (path.size() >= sizeof pendingPath[0]) return -1;
    for (int i = 0; i < kPendingSlots; ++i) {
        if (pendingSet[i]) continue;
        // The path is copied before the flag is set: a signal between the two would otherwise make
        // the handler unlink a half-copied name.
        std::memcpy(pendingPath[i], path.c_str(), path.size() + 1);
        pendingSet[i] = 1;
        return i;
    }
    return -1;
}

void unwatch(int slot) {
    if (slot >= 0) pendingSet[slot] = 0;
}

std::string reason(int error) { return std::strerror(error); }

// Follows `path` while it names a symbolic link, each relative link read
// against the folder holding it, and leaves in it the path where the links
// end, which may not exist yet (a dangling link names a file to create).
// False with errno set when the chain cannot be followed.
bool followLinks(std::string& path) {
    for (int hops = 0;; ++hops) {
        struct stat st;
        // ENOENT is a success here: it is where a dangling link ends, or a plain new file.
        if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
        if (!S_ISLNK(st.st_mode)) return true;
        // Forty links are followed and a forty-first is refused, which also ends a cycle.
        if (hops == 40) {
            errno = ELOOP;
            return false;
        }
        char target[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), target, sizeof target);
        if (n < 0) return false;
        // readlink cuts a long target without an error, so a full buffer may hold only part of it.
        if (size_t(n) == sizeof target) {
            errno = ENAMETOOLONG;
            return false;
        }
        const std::string link(target, size_t(n));
        const size_t slash = path.rfind('/');
        // From "out/a.wav", the link "b.wav" leads to "out/b.wav" and "/tmp/b.wav" replaces the
        // whole path. Without a slash in `path` the link is already relative to the current
        // folder.
        if (link[0] == '/' || slash == std::string::npos) {
            path = link;
        } else {
            path = path.substr(0, slash + 1) + link;
        }
    }
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path, std::string& error) {
    // Drops any output still uncommitted, so one object can serve several files in turn.
    discard();
    streamed_ = false;
    ownsDescriptor_ = true;
    errno_ = 0;
    mode_ = -1;
    if (path.empty()) {
        error = "cannot write: " + reason(ENOENT);
        return false;
    }
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        ownsDescriptor_ = false;
        streamed_ = true;
        return true;
    }
    // stat looks through links, so the type tests below apply to the final target, not to the
    // link.
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return openInPlace(path, error);
        if (S_ISDIR(st.st_mode)) {
            error = "cannot write: " + reason(EISDIR);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            error = "cannot write: it is neither a file, a FIFO nor a character device";
            return false;
        }
        std::string target = path;
        struct stat resolved;
        if (!followLinks(target) || stat(target.c_str(), &resolved) != 0) {
            error = "cannot write: " + reason(errno);
            return false;
        }
        // A link that does not name its file by a path (/proc/self/fd/N of a
        // deleted file, say) is written through in place.
        if (resolved.st_dev != st.st_dev || resolved.st_ino != st.st_ino) return openInPlace(path, error);
        mode_ = int(st.st_mode & 07777);
        return openTemporary(target, error);
    }
    // ENOENT leaves two cases, a new name or a dangling link, and followLinks settles both. Other
    // errors, such as a folder that may not be searched, are reported.
    if (errno != ENOENT) {
        error = "cannot write: " + reason(errno);
        return false;
    }
    std::string target = path;
    if (!followLinks(target)) {
        error = "cannot write: " + reason(errno);
        return false;
    }
    return openTemporary(target, error);
}

bool OutputFile::openInPlace(const std::string& path, std::string& error) {
    // There is no O_CREAT because the target was just seen to exist. O_NOCTTY keeps a terminal
    // opened here from becoming the controlling one.
    fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
        error = "cannot write: " + reason(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0) {
        error = "cannot write: " + reason(errno);
        closeDescriptor();
        return false;
    }
    // Only a regular file reached through an unusual link is emptied: no rename replaces it, so
    // old bytes past the new end would remain.
    if (S_ISREG(st.st_mode) && ftruncate(fd_, 0) != 0) {
        error = "cannot write: " + reason(errno);
        closeDescriptor();
        return false;
    }
    streamed_ = true;
    return true;
}

bool OutputFile::openTemporary(const std::string& target, std::string& error) {
    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    // mkostemp fills in the X's within the string, so `pattern` then holds the real name.
    std::string pattern = target + ".tmp-XXXXXX";
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
        error = "cannot create: " + reason(errno);
        return false;
    }
    // Set only once the file exists, so discard cannot unlink a file that this object did not
    // create.
    target_ = target;
    temporary_ = pattern;
    slot_ = watch(temporary_);
    return true;
}

void OutputFile::closeDescriptor() {
    if (fd_ >= 0 && ownsDescriptor_) close(fd_);
    fd_ = -1;
}

bool OutputFile::write(const void* data, size_t size) {
    if (fd_ < 0 || errno_ != 0) return false;
    const char* p = static_cast<const char*>(data);
    // The system may take fewer bytes than asked, so the loop goes on from where it stopped.
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            errno_ = errno;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool OutputFile::writeAt(uint64_t offset, const void* data, size_t size) {
    if (fd_ < 0 || errno_ != 0) return false;
    if (streamed_) {
        // Recorded like a failed write, so a later commit fails as well.
        errno_ = ESPIPE;
        return false;
    }
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // pwrite leaves the file position alone, so after a header is patched the next write still
        // appends at the end.
        const ssize_t n = ::pwrite(fd_, p, size, off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            errno_ = errno;
            return false;
        }
        p += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

bool OutputFile::commit(std::string& error) {
    if (fd_ < 0) {
        error = "not open";
        return false;
    }
    if (errno_ != 0) {
        error = "cannot write: " + reason(errno_);
        discard();
        return false;
    }
    if (streamed_) {
        // Streamed output has no temporary file to sync or rename, so closing is all that is left;
        // standard output stays open.
        const bool closed = !ownsDescriptor_ || close(fd_) == 0;
        fd_ = -1;
        if (!closed) {
            error = "cannot write: " + reason(errno);
            return false;
        }
        return true;
    }
    // mkstemp makes the file private: give it the permissions of the file it
    // replaces, or those of a new file.
    mode_t mode = mode_t(mode_);
    if (mode_ < 0) {
        // umask can be read only by setting it, so the old value is put straight back. A mask of
        // 022 gives a new file 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd_, mode);
    // Syncing comes before the rename, so the target's name does not pass to data that failed to
    // reach the disk. EINVAL and EROFS mean that the file does not support syncing, and are let
    // through.
    if (fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
        error = "cannot write: " + reason(errno);
        discard();
        return false;
    }
    const int closed = close(fd_);
    // Cleared before the result is tested, so discard does not close the same number twice.
    fd_ = -1;
    if (closed != 0) {
        error = "cannot write: " + reason(errno);
        discard();
        return false;
    }
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        error = "cannot write: " + reason(errno);
        discard();
        return false;
    }
    // The temporary name is gone after the rename; forgetting it here stops the handler and
    // discard from unlinking that name later.
    unwatch(slot_);
    slot_ = -1;
    temporary_.clear();
    return true;
}

void OutputFile::discard() {
    // Calling this again does nothing, as fd_ is then -1 and temporary_ is empty.
    closeDescriptor();
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        unwatch(slot_);
        slot_ = -1;
        temporary_.clear();
    }
}

std::string outputName(const std::string& path) { return path == "-" ? "standard output" : path; }

bool writeFileAtomically(const std::string& path, const void* data, size_t size, std::string& error) {
    OutputFile out;
    if (!out.open(path, error)) return false;
    // The result can be ignored: a failure stays in errno_, and commit reports it.
    out.write(data, size);
    return out.commit(error);
}
