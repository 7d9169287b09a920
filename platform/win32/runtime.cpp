// The few pieces of the C++ runtime the player's code (and libquillet's)
// reaches, replaced by small ones. The library's own versions report failures
// by throwing, and linking them brings in the whole exception machinery with
// its demangler (about 100 KB), although the player is built without
// exceptions and never expects one: a failed allocation ends the process
// through handleOutOfMemory, as allocZeroedAligned's own failures do.
#include <cstdlib>
#include <new>

#include "base/memory.h"

namespace {
[[noreturn]] void failAllocation(size_t size) {
    handleOutOfMemory(uint32_t(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size));
    std::abort();
}
}  // namespace

void* operator new(size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block) failAllocation(size);
    return block;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

// What the standard containers call when a size is beyond what they can hold.
namespace std {
// The tag of the non-throwing forms, which the C++ library defines beside
// its own handler functions.
const nothrow_t nothrow{};
void __throw_length_error(const char*) { failAllocation(~size_t(0)); }
void __throw_bad_alloc() { failAllocation(~size_t(0)); }
void __throw_bad_array_new_length() { failAllocation(~size_t(0)); }
}  // namespace std

extern "C" void __cxa_pure_virtual() { std::abort(); }

// Formatted output. The C++ library makes every printf-family call go to
// MinGW's own C99 formatter, which links about 22 KB of float conversion;
// Windows' msvcrt.dll formats just as well once the C99 length modifiers the
// player's messages use are spelt its way: z as I, ll as I64.
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
// Copies `format` with the length modifiers translated; false when it does not
// fit, in which case the format is used as it is.
bool translateFormat(const char* format, char* out, size_t outSize) {
    size_t n = 0;
    auto put = [&](const char* text, size_t length) {
        if (n + length >= outSize) return false;
        std::memcpy(out + n, text, length);
        n += length;
        return true;
    };
    for (const char* p = format; *p;) {
        if (*p != '%') {
            if (!put(p++, 1)) return false;
            continue;
        }
        // A conversion: flags, width and precision go through unchanged.
        const char* start = p++;
        while (*p && std::strchr("-+ #0123456789.*", *p)) ++p;
        if (!put(start, size_t(p - start))) return false;
        if (*p == 'z') {
            if (!put("I", 1)) return false;
            ++p;
        } else if (p[0] == 'l' && p[1] == 'l') {
            if (!put("I64", 3)) return false;
            p += 2;
        }
        if (*p && !put(p++, 1)) return false;
    }
    out[n] = 0;
    return true;
}
}  // namespace

extern "C" int __mingw_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    char translated[512];
    if (!translateFormat(format, translated, sizeof translated)) {
        translated[0] = 0;
        std::strncat(translated, format, sizeof translated - 1);
    }
    if (size == 0) return _vscprintf(translated, args);
    const int written = _vsnprintf(buffer, size, translated, args);
    buffer[size - 1] = 0;
    return written < 0 ? int(size - 1) : written;
}

extern "C" int __mingw_vfprintf(FILE* stream, const char* format, va_list args) {
    char text[1024];
    const int written = __mingw_vsnprintf(text, sizeof text, format, args);
    std::fputs(text, stream);
    return written;
}
