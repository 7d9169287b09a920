#pragma once
// printf into a std::string, of any length. Header-only: for the messages of
// the libraries above the core (the writer, the MIDI translation, the tools).
#include <cstdarg>
#include <cstdio>
#include <string>

#if defined(__MINGW32__)
inline std::string formatText(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
inline std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif
inline std::string formatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(size > 0 ? size_t(size) : 0, '\0');
    if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}
