/*
 * Collects errors and warnings with their places and turns them into text. The error and warning
 * methods append an item and count it, rangeProblem chooses between the two, and format builds the
 * finished line. quoteText stands apart from the collection and prepares input text for use inside
 * a message.
 */
#include "songlib/diagnostics.h"

namespace {

// A message is a clause that others join ("a; b") or follow: one that ends in
// a full stop (as libraries' and the system's texts may) loses it.
std::string withoutFullStop(std::string message) {
    // Trailing blanks and line ends go first, since they may hide the full stop: "failed.\r\n"
    // becomes "failed". Text ending in ".." or "..." keeps its dots.
    while (!message.empty() && (message.back() == ' ' || message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    if (message.size() >= 2 && message.back() == '.' && message[message.size() - 2] != '.') message.pop_back();
    return message;
}

}  // namespace

void Diagnostics::error(const SourcePlace& place, std::string message) {
    items_.push_back({Severity::error, place, withoutFullStop(std::move(message))});
    ++errorCount_;
}

void Diagnostics::warning(const SourcePlace& place, std::string message) {
    items_.push_back({Severity::warning, place, withoutFullStop(std::move(message))});
    ++warningCount_;
}

void Diagnostics::rangeProblem(const SourcePlace& place, std::string message, bool lenient) {
    if (lenient) {
        warning(place, std::move(message));
    } else {
        error(place, std::move(message));
    }
}

std::string Diagnostics::format(const Diagnostic& d) {
    std::string text;
    // Each part needs the one before it: no line without a file, no column without a line.
    if (!d.place.file.empty()) {
        text += d.place.file;
        if (d.place.line > 0) {
            text += ':' + std::to_string(d.place.line);
            if (d.place.column > 0) text += ':' + std::to_string(d.place.column);
        }
        text += ": ";
    }
    if (d.severity == Severity::warning) text += "warning: ";
    text += d.message;
    return text;
}

namespace {

void appendShown(std::string& out, std::string_view text) {
    for (char ch : text) {
        // Taken as unsigned because char may be signed, and UTF-8 bytes from 0x80 up would then
        // pass for control characters.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == 0x7F) {
            out += formatText("\\x%02X", byte);
        } else {
            out += ch;
        }
    }
}

// Moves a cut back to the start of a UTF-8 character.
size_t characterStart(std::string_view text, size_t at) {
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

}  // namespace

std::string quoteText(std::string_view text) {
    std::string out = "'";
    if (text.size() <= kQuotedLength) {
        appendShown(out, text);
        out += '\'';
        return out;
    }
    constexpr size_t kTail = 12;
    // For 100 bytes of ASCII this keeps bytes 0 to 24 (40 - 12 - 3 = 25) and the last 12, which
    // with the dots makes 40. In valid UTF-8 a cut moves back by at most 3 bytes.
    const size_t headEnd = characterStart(text, kQuotedLength - kTail - 3);
    const size_t tailStart = characterStart(text, text.size() - kTail);
    appendShown(out, text.substr(0, headEnd));
    out += "...";
    appendShown(out, text.substr(tailStart));
    out += formatText("' (%zu bytes)", text.size());
    return out;
}
