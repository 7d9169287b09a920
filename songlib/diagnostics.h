#pragma once
// Problems found while compiling or checking a song, each with the place it
// comes from: "song.toml:42:9: channel 'bass': ...".
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/format_text.h"

struct SourcePlace {
    std::string file;   // empty: no file
    uint32_t line = 0;  // 0: no line
    uint32_t column = 0;
};

enum class Severity { warning, error };

struct Diagnostic {
    Severity severity;
    SourcePlace place;
    std::string message;
};

class Diagnostics {
public:
    void error(const SourcePlace& place, std::string message);
    void warning(const SourcePlace& place, std::string message);
    // "warn" mode: problems the player tolerates are reported as warnings.
    void rangeProblem(const SourcePlace& place, std::string message, bool lenient);

    bool hasErrors() const { return errorCount_ > 0; }
    uint32_t errorCount() const { return errorCount_; }
    uint32_t warningCount() const { return warningCount_; }
    const std::vector<Diagnostic>& all() const { return items_; }

    // "file:line:column: message" (or "file: message"), prefixed by "warning: "
    // for warnings.
    static std::string format(const Diagnostic& d);

private:
    std::vector<Diagnostic> items_;
    uint32_t errorCount_ = 0;
    uint32_t warningCount_ = 0;
};

// Text from the song's files as a message quotes it: 'text', with bytes that
// are not printable written as \xNN. A text longer than kQuotedLength is
// shown by its start and end around "...", followed by its length:
// 'abcdefg...xyz' (1000000 bytes). Every message that quotes a token, key,
// name or file name of the input goes through it, so that no hostile input
// makes a message of unbounded length.
constexpr size_t kQuotedLength = 40;
std::string quoteText(std::string_view text);
