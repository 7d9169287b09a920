/*
 * Collects errors and warnings in one list, in the order reported, and counts each severity as it
 * is added. rangeProblem goes through the same two methods, so the counts keep matching the list.
 */
#include "tools/songlib/diagnostics.h"

#include <cstdarg>
#include <cstdio>

void Diagnostics::error(const SourcePlace& place, std::string message) {
    items_.push_back({Severity::error, place, std::move(message)});
    ++errorCount_;
}

void Diagnostics::warning(const SourcePlace& place, std::string message) {
    items_.push_back({Severity::warning, place, std::move(message)});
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
    if (!d.place.file.empty()) {
        text += d.place.file;
        // A column needs a line: {"a.toml", 0, 9} prints as "a.toml: ", without the 9.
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
