// The C interface (include/quillet/quillet.h) over the core's instances
// (audio/instance.h): what the C caller hands in is checked and every
// failure worded here. Built without exceptions and without the C++
// library's containers, so that it links into a program with no C++
// runtime.
#include "quillet/quillet.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/instance.h"
#include "audio/song_end.h"
#include "synth/synth.h"

// The build sets the version from the project's.
#ifndef QUILLET_LIBRARY_VERSION_MAJOR
#error "QUILLET_LIBRARY_VERSION_MAJOR, _MINOR and _PATCH are set by the build"
#endif
// QUILLET_STRING is needed around this: # keeps its argument from being expanded, so QUILLET_TEXT
// alone would give the name QUILLET_LIBRARY_VERSION_MAJOR and not its number.
#define QUILLET_TEXT(x) #x
#define QUILLET_STRING(x) QUILLET_TEXT(x)
#define QUILLET_LIBRARY_VERSION                   \
    QUILLET_STRING(QUILLET_LIBRARY_VERSION_MAJOR) \
    "." QUILLET_STRING(QUILLET_LIBRARY_VERSION_MINOR) "." QUILLET_STRING(QUILLET_LIBRARY_VERSION_PATCH)

// Taken with calloc and given back with free, so its members must stay plain data that needs no
// constructor or destructor. It owns its instance.
struct quillet {
    Instance* instance;
    int64_t length;  // -1 until measured
    // Starts empty through calloc and is written by QUILLET_FAIL; a later call that succeeds
    // leaves the old text in place.
    char error[256];
};

namespace {

void formatText(char* out, size_t size, const char* format, ...) QUILLET_PRINTF_LIKE(3, 4);
void formatText(char* out, size_t size, const char* format, ...) {
    // With size 0, size - 1 below would wrap round to a huge index. The create functions pass the
    // caller's buffer on unchecked, null included, and rely on this line.
    if (out == nullptr || size == 0) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(out, size, format, args);
    va_end(args);
    out[size - 1] = 0;
}

// A comma expression: it writes the text, then has the value of status, so that a check can fail
// in one return statement. q must not be null, and error must stay an array for sizeof to give its
// whole size.
#define QUILLET_FAIL(q, status, ...) (formatText((q)->error, sizeof(q)->error, __VA_ARGS__), (status))

// The inner call picks the core's overload by its argument type and does not recurse. It comes
// before the free, since the pointer it needs lies in q.
void destroyInstance(quillet* q) {
    destroyInstance(q->instance);
    std::free(q);
}

template <class Sample, class Render>
quillet_status renderFrames(quillet* q, Sample* out, size_t frames, Render render) {
    if (q == nullptr) return QUILLET_ERROR_ARGUMENT;
    if (instanceSynth(*q->instance) == nullptr) {
        return QUILLET_FAIL(q, QUILLET_ERROR_SONG, "the song did not load again");
    }
    if (out == nullptr && frames > 0) return QUILLET_FAIL(q, QUILLET_ERROR_ARGUMENT, "no output buffer");
    // A frame takes at most 8 bytes (two floats), so up to this limit the output's size in bytes
    // fits size_t.
    if (frames > SIZE_MAX / 8) return QUILLET_FAIL(q, QUILLET_ERROR_ARGUMENT, "%zu frames is too many", frames);
    for (size_t done = 0; done < frames;) {
        const size_t left = frames - done;
        // The core is handed a 32-bit count, so a long request is split: 150000 frames go as
        // 65536, 65536 and 18928, each written 2 * done samples into out.
        const uint32_t n = left < 65536 ? uint32_t(left) : 65536u;
        render(*q->instance, out + 2 * done, n);
        done += n;
    }
    return QUILLET_OK;
}

// Data bytes a channel message takes, by the status byte's high four bits.
size_t dataBytes(uint8_t status) {
    // 0xC5 gives 0xC and so 1; 0x93 gives 9 and so 2. Statuses from 0xF0 up would give 2 as well,
    // so the caller must have refused them before.
    const uint32_t kind = status >> 4;
    return kind == 0xC || kind == 0xD ? 1 : 2;
}

}  // namespace

extern "C" {

uint32_t quillet_version(void) {
    // 0.1.0 gives 100. The numbers order as the versions do while minor and patch stay below 100.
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
    if (q != nullptr) q->instance = createInstance();
    // Either allocation may have failed. free accepts null, and destroyInstance is not used here
    // because there is no instance to hand it.
    if (q == nullptr || q->instance == nullptr) {
        std::free(q);
        formatText(error, error_size, "out of memory");
        return QUILLET_ERROR_MEMORY;
    }
    q->length = -1;
    LoadError loadError{};
    const bool loaded = loadInstance(*q->instance, static_cast<const uint8_t*>(container), size, &loadError);
    if (!loaded || instanceSynth(*q->instance) == nullptr) {
        // The loader's message goes through %s, so that a percent sign in it is not taken for a
        // format.
        formatText(error, error_size, "%s", loaded ? "the song has no Synth to play" : loadError.message);
        destroyInstance(q);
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
        // The first pass allocates too, so bytes is not null even for an empty file. For 100000
        // bytes the loop reads 65536, grows to 131072, reads the other 34464, and ends on a read
        // of 0.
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
    // A read of 0 means the end or an error alike; ferror tells them apart and must be asked
    // before the file is closed.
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
    return renderFrames(q, out, frames, renderInstance);
}

quillet_status quillet_render_float(quillet* q, float* out, size_t frames) {
    return renderFrames(q, out, frames, renderInstanceFloat);
}

uint64_t quillet_position(const quillet* q) { return q == nullptr ? 0 : instancePosition(*q->instance); }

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
    // size matches needed by now, so bytes[2] is read only when it exists. A message with one data
    // byte passes 0 for the second: 0xC3 0x05 goes on as 0xC3, 5, 0.
    if (!sendInstanceMidi(*q->instance, bytes[0], bytes[1], uint8_t(needed == 2 ? bytes[2] : 0), frame_offset)) {
        return QUILLET_FAIL(q, QUILLET_ERROR_FULL, "%u MIDI messages wait already", kInstanceMidiSlots);
    }
    return QUILLET_OK;
}

quillet_status quillet_length(quillet* q, uint64_t* frames) {
    if (q == nullptr) return QUILLET_ERROR_ARGUMENT;
    if (frames == nullptr) return QUILLET_FAIL(q, QUILLET_ERROR_ARGUMENT, "no place for the length");
    // A failed measurement leaves -1, so the next call tries again. quillet_reset keeps a measured
    // length, since the song stays the same.
    if (q->length < 0) {
        uint64_t length = 0;
        if (!measureInstanceLength(*q->instance, length)) {
            return QUILLET_FAIL(q, QUILLET_ERROR_SONG, "the song did not load again to be measured");
        }
        q->length = int64_t(length);
    }
    *frames = uint64_t(q->length);
    return QUILLET_OK;
}

quillet_status quillet_reset(quillet* q) {
    if (q == nullptr) return QUILLET_ERROR_ARGUMENT;
    if (!resetInstance(*q->instance)) return QUILLET_FAIL(q, QUILLET_ERROR_SONG, "the song did not load again");
    return QUILLET_OK;
}

}  // extern "C"
