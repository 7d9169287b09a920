// The C interface (include/quillet/quillet.h) over the core: a song's first
// Synth rendered in blocks of 256 frames counted from the song's start, with
// live MIDI handed to it at block starts. Built without exceptions and
// without the C++ library's containers, so that it links into a program
// with no C++ runtime.
#include "quillet/quillet.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/render.h"
#include "audio/song_end.h"
#include "library/shared_state.h"
#include "synth/synth.h"

// The build sets the version from the project's.
#ifndef QUILLET_LIBRARY_VERSION_MAJOR
#error "QUILLET_LIBRARY_VERSION_MAJOR, _MINOR and _PATCH are set by the build"
#endif
#define QUILLET_TEXT(x) #x
#define QUILLET_STRING(x) QUILLET_TEXT(x)
#define QUILLET_LIBRARY_VERSION                   \
    QUILLET_STRING(QUILLET_LIBRARY_VERSION_MAJOR) \
    "." QUILLET_STRING(QUILLET_LIBRARY_VERSION_MINOR) "." QUILLET_STRING(QUILLET_LIBRARY_VERSION_PATCH)

namespace {

constexpr uint32_t kWaitingMessages = 1024;

struct LiveMessage {
    uint64_t frame;  // from the song's start
    uint8_t status, data1, data2;
};

}  // namespace

struct quillet {
    SongState song;
    uint8_t* container;  // a copy, for reset and for measuring the length
    size_t containerSize;
    float left[kBlockFrames];
    float right[kBlockFrames];
    uint32_t served;    // frames of the current block already handed out
    uint64_t position;  // frames handed out since the start
    LiveMessage waiting[kWaitingMessages];
    uint32_t waitingCount;
    int64_t length;  // -1 until measured
    char error[256];
};

namespace {

void formatText(char* out, size_t size, const char* format, ...) QUILLET_PRINTF_LIKE(3, 4);
void formatText(char* out, size_t size, const char* format, ...) {
    if (out == nullptr || size == 0) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(out, size, format, args);
    va_end(args);
    out[size - 1] = 0;
}

#define QUILLET_FAIL(q, status, ...) (formatText((q)->error, sizeof(q)->error, __VA_ARGS__), (status))

Synth& synthOf(quillet& q) { return q.song.header.synthArray[0]; }

// The song loaded afresh into q, whose container is set: what create and
// reset share. False with the reason in error.
bool loadInstance(quillet& q, char* error, size_t errorSize) {
    LoadError loadError{};
    if (!loadSongState(q.song, q.container, q.containerSize, loadError)) {
        formatText(error, errorSize, "%s", loadError.message);
        return false;
    }
    if (q.song.header.synthCount == 0) {
        releaseSongState(q.song);
        formatText(error, errorSize, "the song has no Synth to play");
        return false;
    }
    q.served = kBlockFrames;
    q.position = 0;
    q.waitingCount = 0;
    return true;
}

void destroyInstance(quillet* q) {
    releaseSongState(q->song);
    std::free(q->container);
    std::free(q);
}

// The next block into q.left and q.right: its score Events, the live
// messages for it in the order they came, then the block itself.
void renderBlock(quillet& q) {
    Synth& synth = synthOf(q);
    const uint64_t end = q.position + kBlockFrames;
    StateSwap swap(q.song);
    dispatchEvents(synth.eventQueue, synth, kBlockFrames);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < q.waitingCount; ++i) {
        const LiveMessage& m = q.waiting[i];
        if (m.frame < end) {
            handleEvent(synth, m.status, m.data1, m.data2, 0);
        } else {
            q.waiting[kept++] = m;
        }
    }
    q.waitingCount = kept;
    renderSynth(synth, q.left, q.right, kBlockFrames);
    q.served = 0;
}

// Hands out `frames` frames through put(q, from, count, done), from the
// current block onward.
template <class Put>
quillet_status renderFrames(quillet* q, const void* out, size_t frames, Put put) {
    if (q == nullptr) return QUILLET_ERROR_ARGUMENT;
    if (q->song.header.synthArray == nullptr) return QUILLET_FAIL(q, QUILLET_ERROR_SONG, "the song did not load again");
    if (out == nullptr && frames > 0) return QUILLET_FAIL(q, QUILLET_ERROR_ARGUMENT, "no output buffer");
    if (frames > SIZE_MAX / 8) return QUILLET_FAIL(q, QUILLET_ERROR_ARGUMENT, "%zu frames is too many", frames);
    for (size_t done = 0; done < frames;) {
        if (q->served == kBlockFrames) renderBlock(*q);
        const size_t available = kBlockFrames - q->served;
        const size_t n = frames - done < available ? frames - done : available;
        put(*q, q->served, n, done);
        q->served += uint32_t(n);
        q->position += n;
        done += n;
    }
    return QUILLET_OK;
}

// Data bytes a channel message takes, by the status byte's high four bits.
size_t dataBytes(uint8_t status) {
    const uint32_t kind = status >> 4;
    return kind == 0xC || kind == 0xD ? 1 : 2;
}

}  // namespace

extern "C" {

uint32_t quillet_version(void) {
    return QUILLET_LIBRARY_VERSION_MAJOR * 10000 + QUILLET_LIBRARY_VERSION_MINOR * 100 + QUILLET_LIBRARY_VERSION_PATCH;
}

const char* quillet_version_string(void) { return QUILLET_LIBRARY_VERSION; }

quillet_status quillet_create(const void* container, size_t size, quillet** out, char* error, size_t error_size) {
    if (error != nullptr && error_size > 0) error[0] = 0;
    if (out == nullptr) {
        formatText(error, error_size, "no place for the instance");
        return QUILLET_ERROR_ARGUMENT;
    }
    *out = nullptr;
    if (container == nullptr && size > 0) {
        formatText(error, error_size, "no container");
        return QUILLET_ERROR_ARGUMENT;
    }
    auto* q = static_cast<quillet*>(std::calloc(1, sizeof(quillet)));
    if (q == nullptr) {
        formatText(error, error_size, "out of memory");
        return QUILLET_ERROR_MEMORY;
    }
    q->container = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
    if (q->container == nullptr) {
        std::free(q);
        formatText(error, error_size, "out of memory");
        return QUILLET_ERROR_MEMORY;
    }
    if (size > 0) std::memcpy(q->container, container, size);
    q->containerSize = size;
    q->length = -1;
    if (!loadInstance(*q, error, error_size)) {
        std::free(q->container);
        std::free(q);
        return QUILLET_ERROR_SONG;
    }
    *out = q;
    return QUILLET_OK;
}

quillet_status quillet_create_from_file(const char* path, quillet** out, char* error, size_t error_size) {
    if (error != nullptr && error_size > 0) error[0] = 0;
    if (out != nullptr) *out = nullptr;
    if (path == nullptr || out == nullptr) {
        formatText(error, error_size, "no file or no place for the instance");
        return QUILLET_ERROR_ARGUMENT;
    }
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        formatText(error, error_size, "%s: cannot open: %s", path, std::strerror(errno));
        return QUILLET_ERROR_FILE;
    }
    // Read in steps, so that a stream of unknown length reads as well.
    size_t size = 0, capacity = 0;
    uint8_t* bytes = nullptr;
    bool failed = false;
    for (;;) {
        if (size == capacity) {
            capacity = capacity == 0 ? 65536 : capacity * 2;
            auto* grown = static_cast<uint8_t*>(std::realloc(bytes, capacity));
            if (grown == nullptr) {
                failed = true;
                break;
            }
            bytes = grown;
        }
        const size_t got = std::fread(bytes + size, 1, capacity - size, file);
        size += got;
        if (got == 0) break;
    }
    failed = failed || std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        std::free(bytes);
        formatText(error, error_size, "%s: cannot read the file", path);
        return QUILLET_ERROR_FILE;
    }
    char reason[256] = "";
    const quillet_status status = quillet_create(bytes, size, out, reason, sizeof reason);
    std::free(bytes);
    if (status != QUILLET_OK) formatText(error, error_size, "%s: %s", path, reason);
    return status;
}

void quillet_destroy(quillet* q) {
    if (q != nullptr) destroyInstance(q);
}

const char* quillet_error(const quillet* q) { return q == nullptr ? "no instance" : q->error; }

quillet_status quillet_render_s16(quillet* q, int16_t* out, size_t frames) {
    return renderFrames(q, out, frames, [out](const quillet& s, uint32_t from, size_t n, size_t done) {
        int16_t* frame = out + 2 * done;
        for (size_t i = 0; i < n; ++i) {
            frame[2 * i] = convertSample(s.left[from + i]);
            frame[2 * i + 1] = convertSample(s.right[from + i]);
        }
    });
}

quillet_status quillet_render_float(quillet* q, float* out, size_t frames) {
    return renderFrames(q, out, frames, [out](const quillet& s, uint32_t from, size_t n, size_t done) {
        float* frame = out + 2 * done;
        for (size_t i = 0; i < n; ++i) {
            frame[2 * i] = s.left[from + i];
            frame[2 * i + 1] = s.right[from + i];
        }
    });
}

uint64_t quillet_position(const quillet* q) { return q == nullptr ? 0 : q->position; }

quillet_status quillet_send_midi(quillet* q, const uint8_t* bytes, size_t size, uint32_t frame_offset) {
    if (q == nullptr) return QUILLET_ERROR_ARGUMENT;
    if (bytes == nullptr) return QUILLET_FAIL(q, QUILLET_ERROR_ARGUMENT, "no MIDI bytes");
    if (size == 0 || bytes[0] < 0x80 || bytes[0] >= 0xF0) {
        return QUILLET_FAIL(q, QUILLET_ERROR_MIDI, "not a channel message (status 0x80 to 0xEF)");
    }
    const size_t needed = dataBytes(bytes[0]);
    if (size != needed + 1) {
        return QUILLET_FAIL(q, QUILLET_ERROR_MIDI, "status 0x%02X takes %zu data bytes, not %zu", bytes[0], needed,
                            size - 1);
    }
    for (size_t i = 1; i <= needed; ++i) {
        if (bytes[i] >= 0x80) return QUILLET_FAIL(q, QUILLET_ERROR_MIDI, "data byte %zu is 0x%02X", i, bytes[i]);
    }
    if (q->waitingCount == kWaitingMessages) {
        return QUILLET_FAIL(q, QUILLET_ERROR_FULL, "%u MIDI messages wait already", kWaitingMessages);
    }
    q->waiting[q->waitingCount++] =
        LiveMessage{q->position + frame_offset, bytes[0], bytes[1], uint8_t(needed == 2 ? bytes[2] : 0)};
    return QUILLET_OK;
}

quillet_status quillet_length(quillet* q, uint64_t* frames) {
    if (q == nullptr) return QUILLET_ERROR_ARGUMENT;
    if (frames == nullptr) return QUILLET_FAIL(q, QUILLET_ERROR_ARGUMENT, "no place for the length");
    if (q->length < 0) {
        // The song once more, rendered as the render tool renders it: regions
        // of 256 frames until the song ends.
        SongState measure{};
        LoadError loadError{};
        if (!loadSongState(measure, q->container, q->containerSize, loadError)) {
            return QUILLET_FAIL(q, QUILLET_ERROR_SONG, "%s", loadError.message);
        }
        Synth& synth = measure.header.synthArray[0];
        const int64_t lastEvent = lastEventTime(synth.eventQueue);
        const uint64_t limit = uint64_t(lastEvent + 1) + uint64_t(SongEnd::kTailLimitSeconds * kStreamRate);
        SongEnd end(lastEvent);
        int16_t buffer[2 * kBlockFrames];
        {
            StateSwap swap(measure);
            while (!end.finished() && end.rendered() < limit) {
                const uint64_t left = limit - end.rendered();
                const uint32_t n = left < uint64_t(kBlockFrames) ? uint32_t(left) : uint32_t(kBlockFrames);
                renderRegion(synth, synth.eventQueue, buffer, n);
                end.add(buffer, n);
            }
        }
        releaseSongState(measure);
        q->length = int64_t(end.length());
    }
    *frames = uint64_t(q->length);
    return QUILLET_OK;
}

quillet_status quillet_reset(quillet* q) {
    if (q == nullptr) return QUILLET_ERROR_ARGUMENT;
    releaseSongState(q->song);
    if (!loadInstance(*q, q->error, sizeof q->error)) return QUILLET_ERROR_SONG;
    return QUILLET_OK;
}

}  // extern "C"
