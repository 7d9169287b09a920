/*
 * Turns the text of a score into events for a ScoreInput. The text is first cut into lines of
 * tokens that remember their places; the blocks are then read into lists of items, with one cursor
 * over the lines shared by the methods that read. Only after that are the tempo changes sorted and
 * the parts played, which walks the items, follows repeats and patterns, and turns positions in
 * whole notes into frames. Raw blocks skip the playing: their events are stored with their own
 * ticks as they are read. Reading goes on after a bad line to report more errors, while playing
 * stops at its first.
 */
#include "songlib/text_score.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "toolkit/did_you_mean.h"
#include "toolkit/time_text.h"

namespace {

// How deep a score may nest: repeat blocks inside one part or pattern, and
// patterns playing patterns. No song needs more; beyond it the reader's
// recursion would only be a way to exhaust the stack of the thread that reads
// (songplay's watcher, a plugin host's worker thread).
constexpr int kMaxNesting = 64;
// Repeats and patterns together as the score plays: a chain of patterns,
// each with its nested repeats.
constexpr int kMaxPlayNesting = 2 * kMaxNesting;
// Positions run to the end of this bar.
constexpr long kMaxBar = 100000;

// The text of a quoted name is kept without its quotes, while place points at the opening quote.
struct Token {
    std::string text;
    SourcePlace place;
    int barBefore = -1;  // the '|' written just before it (in Line::bars), if any
};

// A line that split keeps has at least one token, which is why the methods that read take
// tokens[0] without a check.
struct Line {
    std::vector<Token> tokens;
    SourcePlace place;
    std::vector<SourcePlace> bars;  // the line's '|' bar lines
    int barAfter = -1;              // the '|' after the last token, if any
};

// The kind bar takes no time and makes no event; it is there so that playing can check where a '|'
// falls.
enum class ItemKind { note, rest, velocity, gate, length, transpose, play, repeat, at, cc, ramp, bend, bar };

// One statement, note, rest or chord as read, before any time is known. What a, b and c hold
// depends on the kind: a is the velocity, gate, semitones, bend, count of a repeat or play, or
// controller number; b is a play's transposition, a cc's value or a ramp's first value; c is a
// ramp's last value.
struct Item {
    ItemKind kind;
    SourcePlace place;
    std::vector<int> notes;     // note or chord
    double length = -1;         // whole notes; -1: the sticky length
    int velocity = -1;          // -1: the sticky velocity
    int a = 0, b = 0, c = 0;    // numbers of the statement
    double span = 0, step = 0;  // ramp length and step, whole notes
    double position = 0;        // at
    std::string name;           // play
    std::vector<Item> body;     // repeat
};

// The place is that of the name, so that a second definition can say at which line the first one
// stands.
struct Pattern {
    std::vector<Item> items;
    SourcePlace place;
};

// The start is in whole notes, and the channel is a resolved number: a part whose channel is
// unknown is not kept.
struct PartBlock {
    int channel;
    double start;
    std::vector<Item> items;
};

// framesAt walks these in order of position and needs the first one at 0; read sorts them and
// fills in the start before anything plays.
struct TempoChange {
    double position;  // whole notes
    double bpm;
};

// The sticky values while a part plays: position and length in whole notes, gate in percent of the
// length. Each part begins with these defaults, a quarter note at velocity 100 held for its full
// length, and each pass of a pattern works on a copy.
struct State {
    double position = 0;
    double length = 0.25;
    int velocity = 100;
    int gate = 100;
    int transpose = 0;
};

// Reads one score and is then used up, since the cursor, patterns, parts and counters are not
// reset. It keeps references to what it is given, so those must outlive it.
class Reader {
public:
    Reader(const ChannelResolver& channels, const ScoreNames& names, ScoreInput& score, Diagnostics& diagnostics)
        : channels_(channels), names_(names), score_(score), d_(diagnostics) {}

    bool read(const std::string& text, const SourcePlace& place);

private:
    const ChannelResolver& channels_;
    const ScoreNames& names_;
    ScoreInput& score_;
    Diagnostics& d_;
    // Filled by split and not changed afterwards: nested readers hold references to its lines,
    // which growth would leave dangling.
    std::vector<Line> lines_;
    // The next line to read, shared by read, readItems, readRaw and skipBlock. Each block reader
    // leaves it just past the 'end' it took, so its caller goes on from there.
    size_t next_ = 0;
    std::map<std::string, Pattern> patterns_;
    std::vector<PartBlock> parts_;
    std::vector<TempoChange> tempos_;
    // Set by a tempo at position 0, whether written without 'at' or with "at 1"; a second one is
    // refused.
    bool tempoAtStart_ = false;
    double barLength_ = 1.0;  // whole notes per bar
    double beatLength_ = 0.25;
    // Set once parsePosition has turned a position into whole notes. A later meter is then
    // refused, because that position was worked out with the old bar length.
    bool positionUsed_ = false;
    bool meterGiven_ = false;              // bar lines are checked against a meter written
    std::vector<SourcePlace> barsWarned_;  // each '|' is told about once, however often it plays
    std::vector<std::string> playing_;     // patterns being played, for recursion
    // Counts across the whole score, not per part. Two nested repeats of 10000 around a rest would
    // make 100 million passes without one event, so a limit on events alone would not end them.
    uint64_t itemsPlayed_ = 0;             // bounds nested repeats of rests
    int repeatDepth_ = 0;                  // repeat blocks open while reading
    int playDepth_ = 0;                    // repeats and patterns open while playing

    void split(const std::string& text, const SourcePlace& place);
    void fail(const SourcePlace& place, std::string message) { d_.error(place, std::move(message)); }

    bool parseInt(const Token& t, long low, long high, const char* what, long& out);
    bool parseNumber(const Token& t, double low, double high, const char* what, double& out);
    bool parseLength(const std::string& text, const SourcePlace& place, double& out);
    bool parsePosition(const Token& t, double& out);
    bool parseNoteToken(const Token& t, Item& item);
    bool parseNoteTail(const std::string& tail, const SourcePlace& place, Item& item);

    // Reads the items of a block up to its `end`; false on a missing end.
    bool readItems(std::vector<Item>& items, const SourcePlace& opened, const char* what);
    bool readItem(const Line& line, std::vector<Item>& items);
    bool readRaw(int channel, const SourcePlace& opened);
    // Passes over the rest of a block that is not read, up to its own 'end'.
    void skipBlock();

    // What is said of a part's Channel that is none: the names there are.
    std::string unknownChannel(const std::string& ref) const;

    // Warns when a '|' played at `position` (whole notes) is not where a bar
    // of the score's meter ends.
    void checkBarLine(const SourcePlace& place, double position);

    double framesAt(double position) const;
    // False after reporting a position from kSongEndFrame on.
    bool emit(double position, uint8_t kind, int channel, int data1, int data2, const SourcePlace& place);
    bool play(const std::vector<Item>& items, int channel, State& state);
};

// Compares the position, counted in bars, with the nearest whole number. In 3/4 a '|' after four
// quarter notes is at 1.0 / 0.75 = 1.333 bars; that is 1 beat into bar 2, so the warning says it
// falls at 2:2, 1 beat past the bar line. It only warns, and playing goes on.
void Reader::checkBarLine(const SourcePlace& place, double position) {
    if (!meterGiven_) return;
    const double bars = position / barLength_;
    const double whole = std::round(bars);
    // Lengths such as /3 do not add up exactly in a double, so a small difference passes; it may
    // grow with the number of bars, as the rounding does.
    if (std::fabs(bars - whole) <= 1e-9 * std::max(1.0, whole)) return;
    // A '|' in a pattern or repeat comes by once per pass; its place identifies it, so the warning
    // is given for the first pass that is off.
    for (const SourcePlace& p : barsWarned_) {
        if (p.line == place.line && p.column == place.column && p.file == place.file) return;
    }
    barsWarned_.push_back(place);
    const double beats = barLength_ / beatLength_;
    // Beats into the bar it falls in, and how far it is from the nearer bar
    // line, both as a message shows them (to a millionth of a beat).
    const double into = std::round((bars - std::floor(bars)) * beats * 1e6) / 1e6;
    // A '|' exactly in the middle of a bar counts as short of the next bar line.
    const bool past = into < beats / 2;
    const double off = past ? into : beats - into;
    const long bar = long(std::floor(bars)) + 1;
    // beatLength_ is 1/D of the meter N/D, so rounding its inverse gives D back without keeping it
    // apart.
    d_.warning(place, formatText("the bar before this '|' does not add up to %g/%d: it falls at %ld:%g, %g beat%s %s",
                                 beats, int(std::lround(1.0 / beatLength_)), bar, into + 1, off, off == 1 ? "" : "s",
                                 past ? "past the bar line" : "before the next"));
}

// Builds the message in three steps: what is wrong, a near name if there is one, then the list of
// names. The wording depends on whether the names come from an instrument set or from a song.
std::string Reader::unknownChannel(const std::string& ref) const {
    std::string text = formatText(names_.instruments ? "%s is neither an instrument of the set nor a channel 0..15"
                                                     : "channel %s is neither a channel of the song nor 0..15",
                                  quoteText(ref).c_str());
    text += didYouMean(ref, names_.names);
    std::string list;
    for (const std::string& name : names_.names) {
        if (!list.empty()) list += ", ";
        // As a score writes it: a name with a space in quotes.
        // A name too long to show whole is cut as every quoted text is.
        if (name.size() > kQuotedLength) {
            list += quoteText(name);
        } else {
            list += name.find_first_of(" \t") == std::string::npos ? name : '"' + name + '"';
        }
    }
    if (!list.empty()) text += (names_.instruments ? "; the set's instruments: " : "; the song's channels: ") + list;
    return text;
}

// The note letter of a token written without its octave ("gb" of "gb/8",
// "c" of "c*2"), or an empty string when the token is something else.
std::string withoutOctave(const std::string& s) {
    if (s.empty() || s[0] < 'a' || s[0] > 'g') return "";
    size_t end = 1;
    if (end < s.size() && (s[end] == '#' || s[end] == 'b')) ++end;
    // Only the end of the token, a '/' or a '*' may follow the letter. "gb/8" gives "gb", while
    // "c4" and "bass" give an empty string and get the general message.
    if (end < s.size() && s[end] != '/' && s[end] != '*') return "";
    return s.substr(0, end);
}

// False when nothing is left from `from` on, so callers can hand the text to atoi or atol knowing
// that it has a digit and no sign.
bool isDigits(const std::string& s, size_t from = 0) {
    if (from >= s.size()) return false;
    for (size_t i = from; i < s.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

void Reader::split(const std::string& text, const SourcePlace& place) {
    uint32_t lineNumber = place.line;
    size_t start = 0;
    bool first = true;
    // The comparison includes the end so that empty text and text after a last newline still pass
    // through once; the break at the bottom ends the loop.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string content = text.substr(start, end - start);
        // Lines ending in CR LF leave the CR behind, which would hide the end of the content from
        // the column work below.
        if (!content.empty() && content.back() == '\r') content.pop_back();
        // A comment starts with a '#' that starts a token: the '#' of a sharp
        // (c#4) is part of its note.
        for (size_t k = 0; k < content.size(); ++k) {
            if (content[k] == '#' && (k == 0 || std::isspace(static_cast<unsigned char>(content[k - 1])))) {
                content.resize(k);
                break;
            }
        }
        Line line;
        line.place = {place.file, lineNumber, 1};
        // Only the first line can start inside another file's line; the lines after it count their
        // columns from 1.
        const uint32_t firstColumn = first && place.column > 0 ? place.column : 1;
        size_t i = 0;
        while (i < content.size()) {
            while (i < content.size() && std::isspace(static_cast<unsigned char>(content[i]))) ++i;
            if (i >= content.size()) break;
            size_t j = i;
            std::string word;
            if (content[i] == '"') {
                // A quoted name, spaces and all: part "square lead".
                j = content.find('"', i + 1);
                if (j == std::string::npos) {
                    fail({place.file, lineNumber, uint32_t(firstColumn + i)}, "a quoted name has no closing '\"'");
                    // Gives up the rest of this line, as it is unclear where the name ends; tokens
                    // before the quote are kept.
                    break;
                }
                word = content.substr(i + 1, j - i - 1);
                line.tokens.push_back({word, {place.file, lineNumber, uint32_t(firstColumn + i)}});
                i = j + 1;
                continue;
            }
            while (j < content.size() && !std::isspace(static_cast<unsigned char>(content[j]))) ++j;
            word = content.substr(i, j - i);
            // A '|' is a bar line only when it stands alone between spaces. It goes to bars and
            // not to tokens, so it does not count as an argument of a statement.
            if (word == "|") {
                line.bars.push_back({place.file, lineNumber, uint32_t(firstColumn + i)});
            } else {
                line.tokens.push_back({word, {place.file, lineNumber, uint32_t(firstColumn + i)}});
            }
            i = j;
        }
        if (!line.tokens.empty()) {
            line.place = line.tokens[0].place;
            lines_.push_back(std::move(line));
            // Each bar line goes before the token that follows it, or after
            // the line's last one.
            Line& kept = lines_.back();
            // Tokens and bars are both in column order, so t never has to go back. In "c4 | e4 |"
            // the first bar goes to e4 as barBefore and the second becomes barAfter. Two bars
            // before the same token leave only the later one, which is enough since both fall at
            // the same position.
            size_t t = 0;
            for (size_t b = 0; b < kept.bars.size(); ++b) {
                while (t < kept.tokens.size() && kept.tokens[t].place.column < kept.bars[b].column) ++t;
                if (t < kept.tokens.size()) {
                    kept.tokens[t].barBefore = int(b);
                } else {
                    kept.barAfter = int(b);
                }
            }
        }
        if (end == text.size()) break;
        start = end + 1;
        ++lineNumber;
        first = false;
    }
}

// Takes the number only if the whole token is used up. strtoll reports a number too big for it in
// errno, and the range test comes before the cast to long, which may be narrower. out is left
// alone on failure.
bool Reader::parseInt(const Token& t, long low, long high, const char* what, long& out) {
    const std::string& s = t.text;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0' || errno != 0 || v < low || v > high) {
        fail(t.place, formatText("%s %s is not a whole number from %ld to %ld", what, quoteText(s).c_str(), low, high));
        return false;
    }
    out = long(v);
    return true;
}

bool Reader::parseNumber(const Token& t, double low, double high, const char* what, double& out) {
    const std::string& s = t.text;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // strtod also accepts "nan" and "inf"; the test for a finite value is needed because NaN would
    // pass both range comparisons.
    if (s.empty() || *end != '\0' || !std::isfinite(v) || v < low || v > high) {
        fail(t.place, formatText("%s %s is not a number from %g to %g", what, quoteText(s).c_str(), low, high));
        return false;
    }
    out = v;
    return true;
}

// "/4", "/8.", "*2", "/2+/8"
bool Reader::parseLength(const std::string& text, const SourcePlace& place, double& out) {
    // Adds up the pieces joined by '+', in whole notes: "/2+/8" is 0.5 + 0.125 = 0.625, and "*2"
    // is two whole notes. out is written as the pieces are read, so it is meaningful only when the
    // result is true.
    out = 0;
    size_t i = 0;
    if (text.empty()) {
        fail(place, "a length is missing");
        return false;
    }
    while (i < text.size()) {
        const char op = text[i];
        if (op != '/' && op != '*') {
            fail(place, formatText("length %s is not like /4, /8., *2 or /2+/8", quoteText(text).c_str()));
            return false;
        }
        size_t j = i + 1;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
        // j - i counts the operator too, so a piece has one to five digits; the limit keeps the
        // number within what atol can hold.
        if (j == i + 1 || j - i > 6) {
            fail(place, formatText("length %s is not like /4, /8., *2 or /2+/8", quoteText(text).c_str()));
            return false;
        }
        const long n = std::atol(text.substr(i + 1, j - i - 1).c_str());
        if (n <= 0) {
            fail(place, formatText("length %s has a zero in it", quoteText(text).c_str()));
            return false;
        }
        double part = op == '/' ? 1.0 / double(n) : double(n);
        if (j < text.size() && text[j] == '.') {
            // A dot makes its own piece half as long again, so "/8." is 0.1875. After one dot only
            // '+' or the end may follow.
            part *= 1.5;
            ++j;
        }
        out += part;
        i = j;
        if (i < text.size()) {
            if (text[i] != '+') {
                fail(place, formatText("length %s is not like /4, /8., *2 or /2+/8", quoteText(text).c_str()));
                return false;
            }
            ++i;
            if (i == text.size()) {
                fail(place, formatText("length %s ends with '+'", quoteText(text).c_str()));
                return false;
            }
        }
    }
    return true;
}

// Turns BAR or BAR:BEAT, both counted from 1, into whole notes by the present meter. In 3/4, "3:2"
// is 2 * 0.75 + 1 * 0.25 = 1.75. Beats may have a fraction and may run past the bar: in 4/4, "1:5"
// is the same place as "2".
bool Reader::parsePosition(const Token& t, double& out) {
    const size_t colon = t.text.find(':');
    const std::string barText = t.text.substr(0, colon);
    if (!isDigits(barText)) {
        fail(t.place, formatText("position %s is not BAR or BAR:BEAT", quoteText(t.text).c_str()));
        return false;
    }
    const long bar = std::atol(barText.c_str());
    double beat = 1;
    if (colon != std::string::npos) {
        const std::string beatText = t.text.substr(colon + 1);
        char* end = nullptr;
        beat = std::strtod(beatText.c_str(), &end);
        // The comparison is negated so that a beat of NaN, which strtod accepts, is refused as
        // well.
        if (beatText.empty() || *end != '\0' || !(beat >= 1)) {
            fail(t.place, formatText("position %s is not BAR or BAR:BEAT (beats from 1)", quoteText(t.text).c_str()));
            return false;
        }
    }
    if (bar < 1 || bar > kMaxBar) {
        fail(t.place, formatText("position %s: bars count from 1 to %ld", quoteText(t.text).c_str(), kMaxBar));
        return false;
    }
    out = double(bar - 1) * barLength_ + (beat - 1) * beatLength_;
    // The bar is already bounded, but the beat is not: this stops a huge or infinite beat from
    // carrying the position past the last bar.
    if (!(out < double(kMaxBar) * barLength_)) {
        fail(t.place, formatText("position %s is out of range (past bar %ld)", quoteText(t.text).c_str(), kMaxBar));
        return false;
    }
    positionUsed_ = true;
    return true;
}

// Length and velocity after a note, rest or chord: "/8.v90", "v90", "".
bool Reader::parseNoteTail(const std::string& tail, const SourcePlace& place, Item& item) {
    // Everything before the first 'v' is the length and everything after it the velocity. An empty
    // length leaves item.length at -1, so the sticky one is used when the item plays.
    const size_t v = tail.find('v');
    const std::string lengthText = tail.substr(0, v);
    if (!lengthText.empty() && !parseLength(lengthText, place, item.length)) return false;
    if (v != std::string::npos) {
        const std::string velocityText = tail.substr(v + 1);
        if (!isDigits(velocityText) || std::atol(velocityText.c_str()) < 1 || std::atol(velocityText.c_str()) > 127) {
            fail(place, formatText("velocity %s is not from 1 to 127", quoteText("v" + velocityText).c_str()));
            return false;
        }
        // Depends on the caller having set item.kind before the call, as parseNoteToken does for
        // rests, notes and chords.
        if (item.kind == ItemKind::rest) {
            fail(place, "a rest has no velocity");
            return false;
        }
        item.velocity = std::atoi(velocityText.c_str());
    }
    return true;
}

// Tells how many characters at the start form a note name, or 0 for none: 3 for "eb3/8" and for
// "c-1v90". It looks at the form alone; whether the note exists is for parseNoteName to say.
size_t noteNameEnd(const std::string& s) {
    // n60 | letter [#|b] [-] digits
    if (s.empty()) return 0;
    size_t i = 0;
    if (s[0] == 'n') {
        i = 1;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        return i > 1 ? i : 0;
    }
    const char letter = char(std::tolower(static_cast<unsigned char>(s[0])));
    if (letter < 'a' || letter > 'g') return 0;
    i = 1;
    // A 'b' after the letter is a flat only when an octave follows it, so "bb3" is b flat.
    if (i < s.size() && (s[i] == '#' || (s[i] == 'b' && i + 1 < s.size() &&
                                         (std::isdigit(static_cast<unsigned char>(s[i + 1])) || s[i + 1] == '-')))) {
        ++i;
    }
    if (i < s.size() && s[i] == '-') ++i;
    const size_t digits = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    return i > digits ? i : 0;
}

// Tries a chord, then a rest, then a single note, by the first characters. item.kind is set before
// the tail is parsed, because parseNoteTail refuses a velocity on a rest by looking at it.
bool Reader::parseNoteToken(const Token& t, Item& item) {
    const std::string& s = t.text;
    if (s[0] == '[') {
        // A chord: "[c4", "e4", "g4]/2" arrive as one token only when written
        // without spaces; readItem joins the pieces first.
        const size_t close = s.find(']');
        if (close == std::string::npos) {
            fail(t.place, "a chord '[' has no closing ']'");
            return false;
        }
        item.kind = ItemKind::note;
        std::string inner = s.substr(1, close - 1);
        // Commas become spaces, so "[c4,e4]" and "[c4 e4]" are read by the same loop.
        for (char& ch : inner) {
            if (ch == ',') ch = ' ';
        }
        size_t i = 0;
        while (i < inner.size()) {
            while (i < inner.size() && inner[i] == ' ') ++i;
            if (i >= inner.size()) break;
            size_t j = inner.find(' ', i);
            if (j == std::string::npos) j = inner.size();
            const std::string name = inner.substr(i, j - i);
            const int note = parseNoteName(name);
            if (note < 0) {
                const std::string letter = withoutOctave(name);
                fail(t.place, letter.empty()
                                  ? formatText("%s in the chord is not a note name such as c4, f#2, eb3 or n60",
                                               quoteText(name).c_str())
                                  : formatText("the note %s in the chord has no octave (%s4, say)", letter.c_str(),
                                               letter.c_str()));
                return false;
            }
            item.notes.push_back(note);
            i = j;
        }
        if (item.notes.empty()) {
            fail(t.place, "the chord has no notes");
            return false;
        }
        // One tail after the ']' holds for the whole chord; a length inside the brackets fails as
        // part of a note name.
        return parseNoteTail(s.substr(close + 1), t.place, item);
    }
    // An 'r' counts as a rest only alone or before a length, so another word that starts with r
    // falls through to the error below.
    if (s[0] == 'r' && (s.size() == 1 || s[1] == '/' || s[1] == '*')) {
        item.kind = ItemKind::rest;
        return parseNoteTail(s.substr(1), t.place, item);
    }
    const size_t end = noteNameEnd(s);
    if (end == 0) {
        const std::string letter = withoutOctave(s);
        if (!letter.empty()) {
            fail(t.place, formatText("%s: the note %s has no octave (%s4, say)", quoteText(s).c_str(), letter.c_str(),
                                     letter.c_str()));
        } else {
            fail(t.place, formatText("%s is not a note, a rest or a statement", quoteText(s).c_str()));
        }
        return false;
    }
    const int note = parseNoteName(s.substr(0, end));
    // The form was already accepted by noteNameEnd, so a failure here means that the note is out
    // of range, as with g#9, which would be 128.
    if (note < 0) {
        fail(t.place, formatText("note %s is outside c-1 (0) .. g9 (127)", quoteText(s.substr(0, end)).c_str()));
        return false;
    }
    item.kind = ItemKind::note;
    item.notes.push_back(note);
    return parseNoteTail(s.substr(end), t.place, item);
}

// Used for parts, patterns and repeat bodies alike. It takes lines up to the 'end' that closes
// this block, while a nested repeat takes its own 'end' within readItem.
bool Reader::readItems(std::vector<Item>& items, const SourcePlace& opened, const char* what) {
    while (next_ < lines_.size()) {
        const Line& line = lines_[next_++];
        if (line.tokens[0].text == "end") {
            if (line.tokens.size() > 1) fail(line.tokens[1].place, "nothing may follow 'end'");
            // The block is closed even when words follow 'end'; taking it as open would make later
            // lines part of it.
            return true;
        }
        if (!readItem(line, items)) {
            // Skip to the end of this block so later blocks still get checked.
            continue;
        }
    }
    // Reported at the line that opened the block, as the end of the text says nothing about which
    // block is open.
    fail(opened, formatText("%s has no 'end'", what));
    return false;
}

// Compares the first word with the statements before trying notes, since several statements, such
// as "at" and "cc", begin with a note letter. A statement takes its whole line and adds one item;
// a line of notes adds one item for each, plus its bar lines.
bool Reader::readItem(const Line& line, std::vector<Item>& items) {
    const std::vector<Token>& tk = line.tokens;
    const std::string& word = tk[0].text;
    Item item;
    item.place = tk[0].place;
    // The counts include the statement's own word, so expect(2, 2, ...) asks for exactly one
    // argument. It must come first in each condition, because the checks after it index tk without
    // looking at its size.
    auto expect = [&](size_t low, size_t high, const char* usage) {
        if (tk.size() < low || tk.size() > high) {
            fail(tk[0].place, formatText("usage: %s", usage));
            return false;
        }
        return true;
    };
    long n = 0;
    if (word == "v" || word == "vel") {
        if (!expect(2, 2, "v VELOCITY") || !parseInt(tk[1], 1, 127, "velocity", n)) return false;
        item.kind = ItemKind::velocity;
        item.a = int(n);
    } else if (word == "gate") {
        std::string text = tk.size() > 1 ? tk[1].text : "";
        if (!text.empty() && text.back() == '%') text.pop_back();
        // Without an argument t is only filled with something to parse; expect then fails first
        // and parseInt is not reached.
        Token t = tk.size() > 1 ? Token{text, tk[1].place} : tk[0];
        if (!expect(2, 2, "gate PERCENT") || !parseInt(t, 1, 100, "gate", n)) return false;
        item.kind = ItemKind::gate;
        item.a = int(n);
    } else if (word == "len") {
        if (!expect(2, 2, "len LENGTH") || !parseLength(tk[1].text, tk[1].place, item.length)) return false;
        item.kind = ItemKind::length;
    } else if (word == "transpose") {
        if (!expect(2, 2, "transpose SEMITONES") || !parseInt(tk[1], -127, 127, "transposition", n)) return false;
        item.kind = ItemKind::transpose;
        item.a = int(n);
    } else if (word == "play") {
        if (!expect(2, 4, "play PATTERN [xN] [+K|-K]")) return false;
        item.kind = ItemKind::play;
        item.name = tk[1].text;
        item.a = 1;
        // The count and the transposition may come in either order. The first character tells them
        // apart, and atoi takes the sign along, so "-12" gives -12.
        for (size_t i = 2; i < tk.size(); ++i) {
            const std::string& s = tk[i].text;
            if (s[0] == 'x' && isDigits(s, 1)) {
                item.a = std::atoi(s.c_str() + 1);
                if (item.a < 1 || item.a > 10000) {
                    fail(tk[i].place, formatText("repeat count %s is not from x1 to x10000", quoteText(s).c_str()));
                    return false;
                }
            } else if ((s[0] == '+' || s[0] == '-') && isDigits(s, 1)) {
                item.b = std::atoi(s.c_str());
                if (item.b < -127 || item.b > 127) {
                    fail(tk[i].place, formatText("transposition %s is outside -127..+127", quoteText(s).c_str()));
                    return false;
                }
            } else {
                fail(tk[i].place, formatText("%s is neither a repeat count (x4) nor a transposition (+5, -12)",
                                             quoteText(s).c_str()));
                return false;
            }
        }
    } else if (word == "repeat") {
        // The body is read even after a bad count, so that its 'end' does
        // not close the enclosing block.
        const bool counted = expect(2, 2, "repeat N ... end") && parseInt(tk[1], 1, 10000, "repeat count", n);
        item.kind = ItemKind::repeat;
        item.a = int(n);
        if (repeatDepth_ >= kMaxNesting) {
            fail(tk[0].place, formatText("'repeat' blocks nest more than %d deep here", kMaxNesting));
            // readItems is not called for this block, so its lines have to be passed over here;
            // otherwise its 'end' would close the block around it.
            skipBlock();
            return false;
        }
        ++repeatDepth_;
        const bool ended = readItems(item.body, tk[0].place, "'repeat'");
        --repeatDepth_;
        // Dropping the item after a bad count is harmless to the lines that follow, since the body
        // and its 'end' are already consumed.
        if (!ended || !counted) return false;
    } else if (word == "at") {
        if (!expect(2, 2, "at POSITION") || !parsePosition(tk[1], item.position)) return false;
        item.kind = ItemKind::at;
    } else if (word == "cc") {
        long c = 0, v = 0;
        if (!expect(3, 3, "cc CONTROLLER VALUE") || !parseInt(tk[1], 0, 12, "controller", c) ||
            !parseInt(tk[2], 0, 127, "controller value", v)) {
            return false;
        }
        item.kind = ItemKind::cc;
        item.a = int(c);
        item.b = int(v);
    } else if (word == "mono") {
        if (!expect(2, 2, "mono on|off")) return false;
        if (tk[1].text != "on" && tk[1].text != "off") {
            fail(tk[1].place, formatText("mono %s is neither on nor off", quoteText(tk[1].text).c_str()));
            return false;
        }
        // mono has no kind of its own: "mono on" plays exactly as "cc 1 127", and "mono off" as
        // "cc 1 0".
        item.kind = ItemKind::cc;
        item.a = 1;
        item.b = tk[1].text == "on" ? 127 : 0;
    } else if (word == "ramp") {
        long c = 0, from = 0, to = 0;
        if (!expect(5, 7, "ramp CONTROLLER FROM TO LENGTH [every LENGTH]") ||
            !parseInt(tk[1], 0, 12, "controller", c) || !parseInt(tk[2], 0, 127, "controller value", from) ||
            !parseInt(tk[3], 0, 127, "controller value", to) || !parseLength(tk[4].text, tk[4].place, item.span)) {
            return false;
        }
        // Without 'every', the ramp sets a value each thirty-second note.
        item.step = 1.0 / 32;
        if (tk.size() > 5) {
            if (tk.size() != 7 || tk[5].text != "every") {
                fail(tk[5].place, "usage: ramp CONTROLLER FROM TO LENGTH [every LENGTH]");
                return false;
            }
            if (!parseLength(tk[6].text, tk[6].place, item.step)) return false;
        }
        item.kind = ItemKind::ramp;
        item.a = int(c);
        item.b = int(from);
        item.c = int(to);
    } else if (word == "bend") {
        if (!expect(2, 2, "bend VALUE") || !parseInt(tk[1], -8192, 8191, "pitch bend", n)) return false;
        item.kind = ItemKind::bend;
        item.a = int(n);
    } else {
        // Notes, rests and chords; a line may hold many. A chord written with
        // spaces ("[c4 e4 g4]/2") is joined back into one token.
        for (size_t i = 0; i < tk.size(); ++i) {
            Token t = tk[i];
            const int barBefore = t.barBefore;
            // Adds pieces until one has the ']': "[c4", "e4" and "g4]/2" become "[c4 e4 g4]/2". If
            // none has it, the rest of the line is taken and parseNoteToken reports the open
            // chord. i moves along, so the pieces are not read again as notes.
            if (t.text[0] == '[' && t.text.find(']') == std::string::npos) {
                bool closed = false;
                while (i + 1 < tk.size() && !closed) {
                    const std::string& piece = tk[++i].text;
                    t.text += ' ' + piece;
                    closed = piece.find(']') != std::string::npos;
                }
            }
            // The bar goes in ahead of its note, so that it is checked at the position the note
            // starts from.
            if (barBefore >= 0) {
                Item bar;
                bar.kind = ItemKind::bar;
                bar.place = line.bars[size_t(barBefore)];
                items.push_back(std::move(bar));
            }
            Item note;
            note.place = t.place;
            if (!parseNoteToken(t, note)) return false;
            items.push_back(std::move(note));
        }
        // A bar line at the end of a line has no token after it to hang on, so it is added after
        // the last note.
        if (line.barAfter >= 0) {
            Item bar;
            bar.kind = ItemKind::bar;
            bar.place = line.bars[size_t(line.barAfter)];
            items.push_back(std::move(bar));
        }
        return true;
    }
    items.push_back(std::move(item));
    return true;
}

// Starts with one block open, the one whose first line has just been read. Only 'repeat' can open
// another inside a part or pattern, so counting those against each 'end' finds the right one.
void Reader::skipBlock() {
    int open = 1;
    while (next_ < lines_.size() && open > 0) {
        const std::string& word = lines_[next_++].tokens[0].text;
        if (word == "end") {
            --open;
        } else if (word == "repeat") {
            ++open;
        }
    }
}

// Stores events as status byte, data and tick, in the order written, without tempo, transposition
// or a velocity check. channel must be 0 to 15, as it shares a byte with the kind: 'on' for
// channel 3 becomes 0x93.
bool Reader::readRaw(int channel, const SourcePlace& opened) {
    while (next_ < lines_.size()) {
        const Line& line = lines_[next_++];
        const std::vector<Token>& tk = line.tokens;
        const std::string& word = tk[0].text;
        if (word == "end") return true;
        int kind = 0;
        size_t values = 0;
        if (word == "off") {
            kind = 0x8;
            values = 1;
        } else if (word == "on") {
            kind = 0x9;
            values = 2;
        } else if (word == "cc") {
            kind = 0xB;
            values = 2;
        } else if (word == "bend") {
            kind = 0xE;
            values = 2;
        } else {
            fail(tk[0].place, formatText("%s is not one of off, on, cc, bend (or end)", quoteText(word).c_str()));
            continue;
        }
        // The 2 stands for the word itself and the tick.
        if (tk.size() != 2 + values) {
            fail(tk[0].place, formatText("usage: %s", kind == 0x8   ? "off TICK NOTE"
                                                      : kind == 0x9 ? "on TICK NOTE VELOCITY"
                                                      : kind == 0xB ? "cc TICK CONTROLLER VALUE"
                                                                    : "bend TICK LSB MSB"));
            continue;
        }
        long d1 = 0, d2 = 0;
        char* end = nullptr;
        const unsigned long long t = std::strtoull(tk[1].text.c_str(), &end, 10);
        // isDigits refuses a minus sign, which strtoull would accept and wrap round. A number too
        // big for strtoull comes back as its largest value and fails the range test.
        if (!isDigits(tk[1].text) || t > 4294967295ull) {
            fail(tk[1].place, formatText("tick %s is not from 0 to 4294967295", quoteText(tk[1].text).c_str()));
            continue;
        }
        if (!parseInt(tk[2], 0, kind == 0xB ? 12 : 255, kind == 0xB ? "controller" : "data byte", d1)) continue;
        // For 'off' there is no second value, so d2 stays 0.
        if (values == 2 && !parseInt(tk[3], 0, 255, "data byte", d2)) continue;
        score_.raw.push_back({uint32_t(t), uint8_t(kind << 4 | channel), uint8_t(d1), uint8_t(d2)});
    }
    fail(opened, "'raw' has no 'end'");
    return false;
}

// Adds the time of each stretch of constant tempo up to the position. With 120 from the start and
// 60 from position 1, position 1.5 is 1 * 4 * 60 / 120 = 2 seconds plus 0.5 * 4 * 60 / 60 = 2
// seconds, so 4 seconds of frames. Of two changes at one position the later in the list holds,
// since the stretch between them is empty.
double Reader::framesAt(double position) const {
    // Quarter notes per minute, segment by segment.
    double frames = 0;
    double from = 0;
    double bpm = tempos_.empty() ? 120.0 : tempos_[0].bpm;
    for (const TempoChange& t : tempos_) {
        if (t.position >= position) break;
        frames += (t.position - from) * 4.0 * 60.0 / bpm * double(kFrameRate);
        from = t.position;
        bpm = t.bpm;
    }
    return frames + (position - from) * 4.0 * 60.0 / bpm * double(kFrameRate);
}

bool Reader::emit(double position, uint8_t kind, int channel, int data1, int data2, const SourcePlace& place) {
    const double frame = framesAt(position);
    // Negated so that a frame that is not a number is refused too.
    if (!(frame < kSongEndFrame)) {
        fail(place, formatText("the score reaches frame %.0f (%s), past the last a song plays", kSongEndFrame,
                               timeText(kSongEndFrame / double(kFrameRate)).c_str()));
        return false;
    }
    score_.timed.push_back({frame, uint8_t(kind << 4 | channel), uint8_t(data1), uint8_t(data2), place});
    return true;
}

// Walks the items and changes state as it goes; repeat and play call it again for their bodies.
// False means that an error has been reported, and every level then returns at once, so the score
// may be left partly filled.
bool Reader::play(const std::vector<Item>& items, int channel, State& state) {
    constexpr uint64_t kMaxItemsPlayed = 20000000;
    for (const Item& item : items) {
        if (++itemsPlayed_ > kMaxItemsPlayed) {
            fail(item.place, formatText("the score plays more than %llu notes, rests and statements (repeats "
                                        "nested too deep?)",
                                        static_cast<unsigned long long>(kMaxItemsPlayed)));
            return false;
        }
        switch (item.kind) {
        case ItemKind::note: {
            // A length written on a note stays for the notes and rests after it, while a velocity
            // on a note is for that note alone.
            if (item.length >= 0) state.length = item.length;
            const int velocity = item.velocity >= 0 ? item.velocity : state.velocity;
            // The gate shortens the sound but not the step: with gate 50 a quarter note sounds for
            // 0.125 whole notes and the next one still starts 0.25 later.
            const double sounding = state.length * state.gate / 100.0;
            for (int base : item.notes) {
                // The sum is checked here because the transposition, from statements and from the
                // patterns being played, is known only now.
                const int note = base + state.transpose;
                if (note < 0 || note > 127) {
                    fail(item.place,
                         formatText("note %d transposed by %+d is %d, outside 0..127", base, state.transpose, note));
                    return false;
                }
                if (!emit(state.position, 0x9, channel, note, velocity, item.place) ||
                    !emit(state.position + sounding, 0x8, channel, note, 0, item.place)) {
                    return false;
                }
            }
            // Outside the loop over the notes, so that a chord starts together and moves the
            // position once.
            state.position += state.length;
            break;
        }
        case ItemKind::rest:
            if (item.length >= 0) state.length = item.length;
            state.position += state.length;
            break;
        case ItemKind::velocity: state.velocity = item.a; break;
        case ItemKind::gate: state.gate = item.a; break;
        case ItemKind::length: state.length = item.length; break;
        // Transpositions add up: "transpose 5" written twice gives 10.
        case ItemKind::transpose: state.transpose += item.a; break;
        // The position is counted from the start of the score, even inside a pattern, and it may
        // go back.
        case ItemKind::at: state.position = item.position; break;
        case ItemKind::bar: checkBarLine(item.place, state.position); break;
        case ItemKind::cc:
            if (!emit(state.position, 0xB, channel, item.a, item.b, item.place)) return false;
            break;
        case ItemKind::bend: {
            // Shifts -8192..8191 to 0..16383 and sends the low seven bits first, then the high
            // seven. A bend of 0 becomes 8192, sent as 0 and 64.
            const int value = item.a + 8192;
            if (!emit(state.position, 0xE, channel, value & 0x7F, value >> 7, item.place)) return false;
            break;
        }
        case ItemKind::ramp: {
            // At least one step, so that the first and last values are both reached and x does not
            // divide by zero. A span of /4 every /32 has 0.25 / 0.03125 = 8 steps; from 0 to 127
            // it sets 0, 16, 32, 48, 64, 79, 95, 111 and 127.
            const double steps = std::max(1.0, std::round(item.span / item.step));
            // Compared as a double, before the cast to int below: a long span with a tiny step
            // could exceed what an int holds.
            if (steps > 100000) {
                fail(item.place, "the ramp has more than 100000 steps");
                return false;
            }
            int last = -1;
            for (int k = 0; k <= int(steps); ++k) {
                const double x = double(k) / steps;
                const int value = int(std::lround(item.b + (item.c - item.b) * x));
                // Sends only changes of value, so a ramp from 10 to 12 over many steps makes three
                // events. The position is not moved: the ramp runs under the notes that follow it.
                if (value == last) continue;
                if (!emit(state.position + item.span * x, 0xB, channel, item.a, value, item.place)) return false;
                last = value;
            }
            break;
        }
        case ItemKind::repeat: {
            if (playDepth_ >= kMaxPlayNesting) {
                fail(item.place, formatText("patterns and repeats nest more than %d deep here as the score plays",
                                            kMaxPlayNesting));
                return false;
            }
            ++playDepth_;
            bool played = true;
            // The passes share one state, so what the body changes carries over: "transpose 1" in
            // the body raises each pass by one more semitone.
            for (int k = 0; k < item.a && played; ++k) played = play(item.body, channel, state);
            --playDepth_;
            if (!played) return false;
            break;
        }
        case ItemKind::play: {
            // Looked up while playing, when the whole text has been read, so a pattern may be
            // defined after the part that plays it.
            auto found = patterns_.find(item.name);
            if (found == patterns_.end()) {
                std::vector<std::string> names;
                for (const auto& [name, pattern] : patterns_) names.push_back(name);
                fail(item.place, formatText("pattern %s is not defined%s", quoteText(item.name).c_str(),
                                            didYouMean(item.name, names).c_str()));
                return false;
            }
            // playing_ holds the patterns open at this moment, so this finds a loop through other
            // patterns too, while the same pattern may well be played twice in a row.
            if (std::find(playing_.begin(), playing_.end(), item.name) != playing_.end()) {
                fail(item.place, formatText("pattern %s plays itself", quoteText(item.name).c_str()));
                return false;
            }
            if (playing_.size() >= size_t(kMaxNesting)) {
                fail(item.place, formatText("patterns play patterns more than %d deep here (pattern %s)", kMaxNesting,
                                            quoteText(item.name).c_str()));
                return false;
            }
            if (playDepth_ >= kMaxPlayNesting) {
                fail(item.place, formatText("patterns and repeats nest more than %d deep here as the score plays",
                                            kMaxPlayNesting));
                return false;
            }
            playing_.push_back(item.name);
            ++playDepth_;
            bool played = true;
            for (int k = 0; k < item.a && played; ++k) {
                // Each pass starts from the caller's values and hands back only its position, so
                // velocity, gate, length and transposition set in a pattern end with it. For the
                // same reason "play riff x4 +5" is 5 higher in each pass and does not climb.
                State inner = state;
                inner.transpose += item.b;
                played = play(found->second.items, channel, inner);
                state.position = inner.position;
            }
            // Undone before the result is looked at, so the depth and the list of open patterns
            // match again on both ways out.
            --playDepth_;
            playing_.pop_back();
            if (!played) return false;
            break;
        }
        }
        // Checked after each item, at each level, so a repeat or pattern that makes too much stops
        // inside its body and not only when it is done.
        if (score_.timed.size() > kMostScoreEvents) {
            fail(item.place, formatText("the score makes more than %zu events", kMostScoreEvents));
            return false;
        }
    }
    return true;
}

// Reads the top-level statements in order, then sorts the tempos and plays the parts. Patterns,
// parts and tempos are only collected at first, because a tempo written at the bottom still
// affects a part above it.
bool Reader::read(const std::string& text, const SourcePlace& place) {
    split(text, place);
    const uint32_t errorsBefore = d_.errorCount();
    while (next_ < lines_.size()) {
        const Line& line = lines_[next_++];
        const std::vector<Token>& tk = line.tokens;
        const std::string& word = tk[0].text;
        if (word == "tempo") {
            double bpm = 0, position = 0;
            if (tk.size() != 2 && !(tk.size() == 4 && tk[2].text == "at")) {
                fail(tk[0].place, "usage: tempo BPM [at POSITION]");
                continue;
            }
            if (!parseNumber(tk[1], 1, 10000, "tempo", bpm)) continue;
            if (tk.size() == 4 && !parsePosition(tk[3], position)) continue;
            // Covers both a tempo without 'at' and one whose position works out as the start.
            if (position == 0) {
                if (tempoAtStart_) {
                    fail(tk[0].place, "the tempo at the start is given twice");
                    continue;
                }
                tempoAtStart_ = true;
            }
            tempos_.push_back({position, bpm});
        } else if (word == "meter") {
            const std::string s = tk.size() == 2 ? tk[1].text : "";
            const size_t slash = s.find('/');
            if (tk.size() != 2 || slash == std::string::npos || !isDigits(s.substr(0, slash)) ||
                !isDigits(s.substr(slash + 1)) || std::atoi(s.c_str()) < 1 || std::atoi(s.c_str() + slash + 1) < 1) {
                fail(tk[0].place, "usage: meter N/D, for example meter 3/4");
                continue;
            }
            if (positionUsed_) {
                fail(tk[0].place, "meter must come before the first position ('at')");
                continue;
            }
            // For 6/8 a beat is 0.125 and a bar 0.75 whole notes. atoi stops at the '/', which
            // lets the same string give the upper number.
            beatLength_ = 1.0 / std::atoi(s.c_str() + slash + 1);
            barLength_ = beatLength_ * std::atoi(s.c_str());
            meterGiven_ = true;
        } else if (word == "frames-per-tick") {
            if (tk.size() != 2) {
                fail(tk[0].place, "usage: frames-per-tick F");
                continue;
            }
            double f = 0;
            const std::string& s = tk[1].text;
            // Gives the value as the bits of a double, so that no digit is lost in decimal text:
            // bits:0x4059000000000000 is 100. A plain number goes through strtod instead.
            if (s.rfind("bits:", 0) == 0) {
                char* end = nullptr;
                const unsigned long long bits = std::strtoull(s.c_str() + 5, &end, 16);
                if (*end != '\0' || s.size() <= 5) {
                    fail(tk[1].place, formatText("%s is not bits:0x followed by 16 hex digits", quoteText(s).c_str()));
                    continue;
                }
                std::memcpy(&f, &bits, sizeof f);
            } else {
                char* end = nullptr;
                f = std::strtod(s.c_str(), &end);
                if (s.empty() || *end != '\0') {
                    fail(tk[1].place, formatText("frames-per-tick %s is not a number", quoteText(s).c_str()));
                    continue;
                }
            }
            score_.fixedFramesPerTick = true;
            score_.framesPerTick = f;
        } else if (word == "pattern") {
            if (tk.size() != 2) {
                fail(tk[0].place, "usage: pattern NAME ... end");
                continue;
            }
            // After the error the second body is still read, to take its 'end' and check its
            // lines; emplace then leaves the first definition in place.
            if (patterns_.count(tk[1].text)) {
                fail(tk[1].place, formatText("pattern %s is defined twice (first at line %u)",
                                             quoteText(tk[1].text).c_str(), patterns_[tk[1].text].place.line));
            }
            Pattern pattern;
            pattern.place = tk[1].place;
            readItems(pattern.items, tk[0].place, "the pattern");
            patterns_.emplace(tk[1].text, std::move(pattern));
        } else if (word == "part" || word == "raw") {
            if (!(tk.size() == 2 || (word == "part" && tk.size() == 4 && tk[2].text == "at"))) {
                fail(tk[0].place,
                     word == "part" ? "usage: part CHANNEL [at POSITION] ... end" : "usage: raw CHANNEL ... end");
                continue;
            }
            const int channel = channels_(tk[1].text);
            // Goes on after an unknown channel so that the block's own lines are checked and its
            // 'end' is taken; a part is then left out of parts_.
            if (channel < 0) fail(tk[1].place, unknownChannel(tk[1].text));
            if (word == "raw") {
                // The 0 only keeps the status byte well formed while the block is checked, as the
                // error is already reported.
                readRaw(channel < 0 ? 0 : channel, tk[0].place);
                continue;
            }
            PartBlock part;
            part.channel = channel;
            part.start = 0;
            if (tk.size() == 4 && !parsePosition(tk[3], part.start)) continue;
            readItems(part.items, tk[0].place, "the part");
            if (channel >= 0) parts_.push_back(std::move(part));
        } else {
            fail(tk[0].place, formatText("%s is not one of tempo, meter, pattern, part, raw, frames-per-tick "
                                         "(notes go inside a part or a pattern)",
                                         quoteText(word).c_str()));
        }
    }
    // Stops before playing when the loop above reported errors: a refused line is missing from its
    // block, so whatever followed it would play at the wrong time.
    if (d_.errorCount() > errorsBefore) return false;
    // Stable, so changes at the same position keep the order of the text and the last one written
    // holds.
    std::stable_sort(tempos_.begin(), tempos_.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.position < b.position; });
    // framesAt takes the tempo of the first change from position 0 on, so a score whose first
    // change comes later needs the default of 120 put in front of it.
    if (!tempos_.empty() && tempos_[0].position > 0) tempos_.insert(tempos_.begin(), {0, 120.0});
    // Each part starts with a fresh State at its own start, so parts sound together and no sticky
    // value passes from one to the next.
    for (const PartBlock& part : parts_) {
        State state;
        state.position = part.start;
        if (!play(part.items, part.channel, state)) return false;
    }
    // Frames per tick that suit the score: a 1/960 of a quarter note at each
    // tempo, and its multiples.
    std::vector<double> bpms;
    for (const TempoChange& t : tempos_) bpms.push_back(t.bpm);
    if (bpms.empty()) bpms.push_back(120.0);
    for (int k : {1,  2,  3,  4,  5,  6,  8,   10,  12,  15,  16,  20,  24,  30,   32,
                  40, 48, 60, 64, 80, 96, 120, 160, 192, 240, 320, 480, 960, 1920, 3840}) {
        // The length in frames of a k-th of a quarter note. At 120 a quarter lasts 0.5 seconds, so
        // k = 4 gives the frames of 0.125 seconds. The coarse divisions come first, each for all
        // tempos before the next.
        for (double bpm : bpms) score_.tickCandidates.push_back(60.0 / bpm * double(kFrameRate) / double(k));
    }
    return true;
}

}  // namespace

// Gives the note number from 0 to 127, or -1 if the name is malformed or out of range; the whole
// string must be the name, so a length after it makes it fail.
int parseNoteName(const std::string& name) {
    if (name.size() >= 2 && name[0] == 'n' && isDigits(name, 1)) {
        const long n = std::atol(name.c_str() + 1);
        // At most three digits after the 'n': "n60" is 60, while "n0060" is refused.
        return n <= 127 && name.size() <= 4 ? int(n) : -1;
    }
    if (name.empty() || noteNameEnd(name) != name.size()) return -1;
    // Semitones above the c of the same octave, so a and b, first in the alphabet, are the
    // highest.
    static const int steps[7] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
    const char letter = char(std::tolower(static_cast<unsigned char>(name[0])));
    int note = steps[letter - 'a'];
    size_t i = 1;
    // noteNameEnd has made sure that digits follow, so reading one character after the letter and
    // after the sign stays inside the name.
    if (name[i] == '#') {
        ++note;
        ++i;
    } else if (name[i] == 'b') {
        --note;
        ++i;
    }
    const long octave = std::atol(name.c_str() + i);
    if (octave < -1 || octave > 9) return -1;
    // Octave -1 starts at 0, so c4 is 5 * 12 = 60 and eb3 is 4 - 1 + 48 = 51. The sharp or flat
    // may cross an octave: cb4 is 59, the same as b3.
    note += int(octave + 1) * 12;
    // The octave test is not enough: cb-1 comes out as -1 and g#9 as 128.
    return note >= 0 && note <= 127 ? note : -1;
}

// Makes a new Reader for each score. Events are added to score as they are found, so after a false
// result it may hold some of them and should not be used.
bool readTextScore(const std::string& text, const SourcePlace& place, const ChannelResolver& channels,
                   ScoreInput& score, Diagnostics& diagnostics, const ScoreNames& names) {
    Reader reader(channels, names, score, diagnostics);
    return reader.read(text, place);
}
