/*
 * Collects output in a mkstemp file that commit() renames onto the target. The first failed write
 * stays in errno_, which makes later writes refuse and commit() fail, so a caller may check
 * commit() alone. Failed commits and the destructor clean up through discard(). Beside the object,
 * watch() and unwatch() keep a process-wide copy of the temporary path for the signal handler.
 */
#include "tools/common/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The temporary file an interrupt must remove (one at a time per process,
// which is all the tools need). A plain buffer: the signal handler may only
// call async-signal-safe functions.
char pendingPath[4096];
volatile sig_atomic_t pendingSet = 0;

void removePendingAndDie(int signal) {
    if (pendingSet) unlink(pendingPath);
    ::signal(signal, SIG_DFL);
    // With the default action restored, raising the signal again ends the process by that signal,
    // which is what its parent then sees.
    raise(signal);
}

void watch(const std::string& path) {
    if (path.size() >= sizeof pendingPath) return;
    std::memcpy(pendingPath, path.c_str(), path.size() + 1);
    // Set after the copy, because the handler unlinks whatever path the buffer holds once the flag
    // is up.
    pendingSet = 1;
    static bool installed = false;
    if (!installed) {
        for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, removePendingAndDie);
        installed = true;
    }
}

void unwatch() { pendingSet = 0; }

std::string reason(int error) { return std::strerror(error); }

}  // namespace

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path, std::string& error) {
    discard();
    path_ = path;
    // Staying in the target's directory keeps both names on one filesystem, which rename() needs.
    // mkstemp fills in the X's in place.
    std::string pattern = path + ".tmp-XXXXXX";
    fd_ = mkstemp(pattern.data());
    if (fd_ < 0) {
        error = "cannot create: " + reason(errno);
        return false;
    }
    temporary_ = pattern;
    watch(temporary_);
    errno_ = 0;
    return true;
}

bool OutputFile::write(const void* data, size_t size) {
    if (fd_ < 0 || errno_ != 0) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            errno_ = errno;
            return false;
        }
        // A write may take only part of the data, so the loop goes on with the rest.
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool OutputFile::writeAt(uint64_t offset, const void* data, size_t size) {
    if (fd_ < 0 || errno_ != 0) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // pwrite leaves the file position alone, so a later write() still appends.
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
    // mkstemp makes the file private; give it the permissions of a new file.
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back at once; a mask of 022 gives
    // 0644.
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
    // EINVAL and EROFS mean the descriptor doesn't support syncing, not that data was lost.
    if (fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
        error = "cannot write: " + reason(errno);
        discard();
        return false;
    }
    const int closed = close(fd_);
    // Cleared before the result is checked, so that discard() can't close the descriptor twice.
    fd_ = -1;
    if (closed != 0) {
        error = "cannot write: " + reason(errno);
        discard();
        return false;
    }
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        error = "cannot write: " + reason(errno);
        discard();
        return false;
    }
    unwatch();
    // With no name left, the destructor's discard() has nothing to remove.
    temporary_.clear();
    return true;
}

void OutputFile::discard() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        // Unlinked while still watched, so an interrupt in between leaves no file behind.
        unlink(temporary_.c_str());
        unwatch();
        temporary_.clear();
    }
}

bool writeFileAtomically(const std::string& path, const void* data, size_t size, std::string& error) {
    OutputFile out;
    if (!out.open(path, error)) return false;
    // The result can be ignored: commit() reports a failed write from errno_.
    out.write(data, size);
    return out.commit(error);
}
