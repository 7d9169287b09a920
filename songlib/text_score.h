#pragma once
// The project's own plain-text score: tempo, parts of notes, rests, chords and
// controller changes on named Channels, patterns with repeats and
// transposition, and exact tick events. See docs/songc.md.
#include <functional>
#include <string>
#include <vector>

#include "songlib/diagnostics.h"
#include "songlib/score_events.h"

// Resolves a Channel reference (a name from the song file or 0..15); -1 when
// there is none such.
using ChannelResolver = std::function<int(const std::string&)>;

// The names a score's parts may give, for the message about one that is
// none of them: the song's Channels, or the instruments of a set.
struct ScoreNames {
    bool instruments = false;
    std::vector<std::string> names;
};

// Reads `text`; `place` is where its first line lies (file, line, column of the
// first character), so that messages point into the file that holds it.
// Returns false after reporting errors.
bool readTextScore(const std::string& text, const SourcePlace& place, const ChannelResolver& channels,
                   ScoreInput& score, Diagnostics& diagnostics, const ScoreNames& names = {});

// Note number of a name such as "c4", "f#2", "eb-1", "n60"; -1 when it is not one.
int parseNoteName(const std::string& name);
