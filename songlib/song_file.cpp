// Reading a song file: the TOML parsed, then [song], [header], [[stream]],
// the Samples and each Synth in turn; the whole song checked at the end.
#include "songlib/song_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "songlib/song_checks.h"
#include "songlib/song_file_parts.h"
#include "toolkit/input_file.h"

namespace fs = std::filesystem;

// Turns a song file's text into a SongModel and decides whether the result may be used.
// readSongFile loads the bytes and hands them to readSongText, which scans the nesting, lets
// SongReader::read parse the text and fill the model, then runs checkSong over it. The scan must
// come first, because the parser recurses on each level. Problems go to the shared Diagnostics,
// and many of them do not stop the reading, so one run can report several. The Channels of a
// GeneralMidiSet are released with std::free, so they must come from malloc.
void GeneralMidiSet::ChannelDeleter::operator()(Channel* channel) const { std::free(channel); }

namespace songfile {

void SongReader::readHeader(const toml::table& table) {
    // Maps the number in a key to its place in the header. A null marks a number the integer path
    // refuses: 4 and 13 are no keys at all, and 8 is a float, handled before the lookup.
    uint32_t* fields[15] = {&song_.header.headerField0,
                            &song_.header.headerField1,
                            &song_.header.headerField2,
                            &song_.header.headerField3,
                            nullptr,
                            &song_.header.headerField5,
                            &song_.header.headerField6,
                            &song_.header.headerField7,
                            nullptr,
                            &song_.header.headerField9,
                            &song_.header.headerField10,
                            &song_.header.headerField11,
                            &song_.header.headerField12,
                            nullptr,
                            &song_.header.headerField14};
    for (auto&& [key, node] : table) {
        const std::string k(key.str());
        int index = -1;
        if (k.rfind("headerField", 0) == 0) index = std::atoi(k.c_str() + 11);
        if (index == 8) {
            const ParamInfo p{"headerField8", ParamKind::float32, 0, nullptr, 0, 0, 0, false, false, 0, 0};
            uint32_t bits;
            // readValue hands back the value as 32 bits. Copying them keeps the float's exact
            // bits, where an assignment would convert the integer to a float.
            if (readValue(node, p, "header", bits)) std::memcpy(&song_.header.headerField8, &bits, 4);
            continue;
        }
        // The range tests come before fields[index], which would otherwise be read out of bounds.
        // Comparing k with the name spelled from index refuses what atoi lets pass: headerField07
        // gives 7 and a bare headerField gives 0, yet neither is spelled headerField7 or
        // headerField0.
        if (index < 0 || index > 14 || fields[index] == nullptr || k != formatText("headerField%d", index)) {
            d_.error(at(key),
                     formatText("header: unknown key %s (headerField0..14 without 4 and 13)", quoteText(k).c_str()));
            continue;
        }
        const ParamInfo p{"", ParamKind::uint32, 0, nullptr, 0, 0, 0, false, false, 0, 4294967295.0};
        uint32_t bits;
        if (readValue(node, p, "header " + k, bits)) *fields[index] = bits;
    }
}

namespace {

// The gaps between the free ranges are 95, 96, 217 and 218; negative numbers and everything from
// 316 up are out as well.
bool unreadStream(int n) { return (n >= 0 && n <= 94) || (n >= 97 && n <= 216) || (n >= 219 && n <= 315); }

}  // namespace

void SongReader::readStreams(const toml::node& streams) {
    const TableList list{.notList = "stream is not a list of tables ([[stream]])",
                         .entry = [](size_t) { return std::string("stream"); },
                         .notTable = "stream: each entry is a table with number and bytes",
                         .known = {"number", "bytes"}};
    std::set<int> seen;
    readTableList(streams, list, [&](size_t, const toml::table& t) {
        const toml::node* number = t.get("number");
        const toml::node* bytes = t.get("bytes");
        if (number == nullptr || !number->is_integer() || bytes == nullptr) {
            error(t, "stream: needs number (an integer) and bytes");
            return;
        }
        const int64_t n = *number->value<int64_t>();
        if (!unreadStream(int(n)) || n > 387) {
            error(*number, formatText("stream %lld is read by the player (only 0..94, 97..216 and 219..315 "
                                      "may carry free bytes)",
                                      static_cast<long long>(n)));
            return;
        }
        // The number is noted before its bytes are read, so a second entry with it is refused even
        // when the first one's bytes were bad.
        if (!seen.insert(int(n)).second) {
            error(*number, formatText("stream %lld is given twice", static_cast<long long>(n)));
            return;
        }
        std::vector<uint8_t> data;
        if (readHexBytes(*bytes, data)) song_.unreadStreams.push_back({uint16_t(n), std::move(data)});
    });
}

// Needs text that has passed checkSongFileNesting. It fills song_ in place, so after a false
// return the model may be half filled.
bool SongReader::read() {
    toml::table root;
    try {
        root = toml::parse(text_, display_);
    } catch (const toml::parse_error& e) {
        d_.error({display_, e.source().begin.line, e.source().begin.column}, std::string(e.description()));
        return false;
    }
    checkKeys(root, {"song", "score", "midi", "sample", "channel", "instrument", "synth", "header", "stream"}, nullptr,
              "song file");
    // [song] is taken first, wherever it stands in the text, so that lenient_ is settled before
    // the header, the Samples and the Synths are read.
    if (const toml::node* sn = root.get("song")) {
        if (const toml::table* st = sn->as_table()) {
            checkKeys(*st, {"title", "ranges"}, nullptr, "song");
            if (const toml::node* r = st->get("ranges")) {
                // A value that is not a string becomes the empty string and so fails the same test
                // as a wrong word.
                const std::string s = r->is_string() ? r->as_string()->get() : "";
                if (s != "error" && s != "warn") error(*r, "song: ranges is not one of error, warn");
                lenient_ = s == "warn";
            }
        } else {
            error(*sn, "song is not a table");
        }
    }
    report_.lenient = lenient_;
    if (const toml::node* h = root.get("header")) {
        if (const toml::table* ht = h->as_table())
            readHeader(*ht);
        else
            error(*h, "header is not a table");
    }
    if (const toml::node* s = root.get("stream")) readStreams(*s);
    // Samples come before the Synths: readLayer looks them up by name or number and stores
    // pointers to their decoded bytes, so song_.samples must not change once a Synth has been
    // read.
    readSamples(root.get("sample"));

    const toml::node* synthNode = root.get("synth");
    if (synthNode != nullptr) {
        // These four keys describe the single Synth of a file without [[synth]]. Beside such
        // tables nothing below would read them, hence the error.
        for (const char* key : {"channel", "instrument", "score", "midi"}) {
            if (const toml::node* n = root.get(key)) {
                error(*n, formatText("'%s' at the top level does not mix with [[synth]] tables", key));
            }
        }
        // Counted before a Synth is made: each takes megabytes.
        const TableList list{
            .notList = "synth is not a list of synths ([[synth]], or synth = [] for none)",
            .most = mostSynths(),
            .tooMany =
                [](size_t count) { return formatText("%zu synths: a song holds at most %zu", count, mostSynths()); },
            .entry = [](size_t number) { return formatText("synth %zu", number); },
            .notTable = "each synth is a table ([[synth]])",
            .known = {"channel", "instrument", "score", "midi"}};
        const toml::array* synths = checkTableList(*synthNode, list);
        if (synths == nullptr) return false;
        // synths, scores and channels share one index, so each Synth adds an entry to all three.
        // With synth = [] the lists stay empty.
        for (size_t i = 0; i < synths->size(); ++i) {
            song_.synths.push_back(newSynth());
            song_.scores.emplace_back();
            song_.channels.emplace_back();
        }
        readTables(*synths, list, [&](size_t number, const toml::table& t) { readSynth(t, number); });
    } else {
        // Without [[synth]] the whole file is one Synth: readSynth gets the root table and finds
        // its keys there.
        song_.synths.push_back(newSynth());
        song_.scores.emplace_back();
        song_.channels.emplace_back();
        readSynth(root, 0);
    }
    return !d_.hasErrors();
}

}  // namespace songfile

namespace {

// Where a TOML text nests deeper than a limit, found without parsing it: the
// scan follows strings, comments, table headers, keys and the brackets of
// values far enough to count each level the parser would build. Malformed
// text is counted as well as it goes; the parser reports what is wrong.
class NestingScan {
public:
    // Keeps a reference to text, which must outlive the scan.
    NestingScan(const std::string& text, int limit) : text_(text), limit_(limit) {}

    // False with the place (line, column) where the text first nests deeper.
    bool fits(uint32_t& line, uint32_t& column);

private:
    struct Open {
        char bracket;  // '[' or '{'
        int depth;     // of what it holds
    };
    const std::string& text_;
    const int limit_;
    // i_ is the character being looked at, line_ counts from 1 and lineStart_ is where that line
    // begins. A column is therefore i_ - lineStart_ + 1, counted in bytes.
    size_t i_ = 0;
    uint32_t line_ = 1;
    size_t lineStart_ = 0;

    // Lets the scan look ahead without bounds tests: past the end it gives a zero character, which
    // matches no quote or bracket.
    char at(size_t k) const { return k < text_.size() ? text_[k] : '\0'; }
    // To be called with i_ on the line break, since the new line starts one past it.
    void newLine() {
        ++line_;
        lineStart_ = i_ + 1;
    }
    // Passes over the string that starts at i_, leaving i_ on its last
    // character (or before the end of the line that cuts it short).
    void skipString();
    // Passes over a comment, leaving i_ before the end of its line.
    void skipComment() {
        while (i_ + 1 < text_.size() && text_[i_ + 1] != '\n') ++i_;
    }
};

void NestingScan::skipString() {
    const char quote = text_[i_];
    const bool basic = quote == '"';
    // Three quotes open a multi-line string. An empty string has only two, so it takes the
    // single-line path below and ends at its second quote.
    if (at(i_ + 1) == quote && at(i_ + 2) == quote) {
        i_ += 3;
        while (i_ < text_.size()) {
            const char c = text_[i_];
            if (basic && c == '\\') {
                if (at(i_ + 1) == '\n') {
                    ++i_;
                    newLine();
                }
                i_ += 2;
                continue;
            }
            if (c == '\n') newLine();
            if (c == quote && at(i_ + 1) == quote && at(i_ + 2) == quote) {
                i_ += 2;
                // Up to two quotes more belong to the string's text.
                for (int k = 0; k < 2 && at(i_ + 1) == quote; ++k) ++i_;
                return;
            }
            ++i_;
        }
        return;
    }
    // In a basic string an escaped quote does not end the text; in a literal one a backslash is
    // plain. A line break cuts an unclosed string short, and stepping back one lets the loop in
    // fits see that break and count it.
    ++i_;
    while (i_ < text_.size() && text_[i_] != '\n') {
        if (text_[i_] == quote) return;
        if (basic && text_[i_] == '\\' && at(i_ + 1) != '\n') ++i_;
        ++i_;
    }
    --i_;
}

// Walks the text once, with depth as the level reached so far. For a.b = [[1]] outside any table,
// the dot makes segments 2, the = raises depth to 2 and the two brackets raise it to 3 and 4. The
// closing brackets bring it back to 2 and the line break to 0.
bool NestingScan::fits(uint32_t& line, uint32_t& column) {
    std::vector<Open> open;  // brackets of values, innermost last
    int tableDepth = 0;      // of the last table header
    int depth = 0;           // of what the key being read names
    int segments = 0;        // of the key being read
    bool keyPosition = true;
    bool statementStart = true;
    // Exactly limit_ levels still fit. line and column are written only when the limit is passed.
    auto tooDeep = [&](int levels) {
        if (levels <= limit_) return false;
        line = line_;
        column = uint32_t(i_ - lineStart_ + 1);
        return true;
    };
    for (i_ = 0; i_ < text_.size(); ++i_) {
        const char c = text_[i_];
        if (c == '\n') {
            newLine();
            // A line break ends a statement only outside brackets; inside a multi-line array the
            // state carries on.
            if (open.empty()) {
                depth = tableDepth;
                keyPosition = true;
                segments = 0;
                statementStart = true;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') continue;
        if (c == '#') {
            skipComment();
            continue;
        }
        // A [ opens a table header only at the start of a statement. After an = or inside open
        // brackets it is an array, even as the first character of its line.
        const bool startsStatement = statementStart && open.empty();
        statementStart = false;
        if (c == '"' || c == '\'') {
            // A quoted key is one segment whatever dots it holds, since skipString passes over
            // them.
            if (keyPosition && segments == 0) segments = 1;
            skipString();
            continue;
        }
        if (startsStatement && c == '[') {
            // A table header, [a.b] or [[a.b]]: the tables it names, and the
            // array for [[ ]].
            int levels = 1;
            // [[a.b]] counts 3: the first table, the array and the dot. The loop below stops
            // before the ] or the line break, and the main loop then takes the ], which rules out
            // a key until the next line.
            if (at(i_ + 1) == '[') {
                ++levels;
                ++i_;
            }
            while (i_ + 1 < text_.size() && text_[i_ + 1] != ']' && text_[i_ + 1] != '\n') {
                ++i_;
                if (text_[i_] == '"' || text_[i_] == '\'') {
                    skipString();
                } else if (text_[i_] == '.' && tooDeep(++levels)) {
                    return false;
                }
            }
            tableDepth = levels;
            depth = tableDepth;
            continue;
        }
        if (c == '[' || c == '{') {
            if (tooDeep(depth + 1)) return false;
            // Each bracket keeps the depth of what it holds: a comma goes back to that depth, the
            // closing bracket to one less.
            open.push_back({c, ++depth});
            keyPosition = c == '{';
            segments = 0;
            continue;
        }
        if (c == ']' || c == '}') {
            // A closing bracket with nothing open is passed over, and its kind is not compared
            // with the opener's.
            if (!open.empty()) {
                depth = open.back().depth - 1;
                open.pop_back();
            }
            keyPosition = false;
            continue;
        }
        if (c == ',') {
            if (!open.empty()) {
                // Drops the levels the last key added. In {a.b = 1, c = 2} whose contents are at
                // depth 2, the = after a.b raises depth to 4 and the comma brings it back to 2 for
                // c.
                depth = open.back().depth;
                keyPosition = open.back().bracket == '{';
                segments = 0;
            }
            continue;
        }
        if (!keyPosition) continue;  // numbers, dates, true and false
        if (c == '=') {
            // A statement that begins with = has no key and still counts as one level.
            depth += std::max(segments, 1);
            keyPosition = false;
            continue;
        }
        if (c == '.') {
            // The segment after the dot is counted before it is read: in a.b.c the two dots test
            // depth + 2 and depth + 3.
            if (tooDeep(depth + ++segments)) return false;
            continue;
        }
        if (segments == 0) segments = 1;
    }
    return true;
}

}  // namespace

bool checkSongFileNesting(const std::string& text, const std::string& displayName, Diagnostics& diagnostics) {
    NestingScan scan(text, kMaxSongFileNesting);
    uint32_t line = 0, column = 0;
    if (scan.fits(line, column)) return true;
    diagnostics.error(
        {displayName, line, column},
        formatText("tables, keys, arrays and inline tables nest more than %d deep here", kMaxSongFileNesting));
    return false;
}

bool readSongText(const std::string& text, const std::string& displayName, const std::string& folder,
                  const SongOptions& options, SongModel& song, Diagnostics& diagnostics, SongReport& report) {
    if (!checkSongFileNesting(text, displayName, diagnostics)) return false;
    songfile::SongReader reader(text, displayName, fs::path(folder), options, song, diagnostics, report);
    const bool ok = reader.read();
    if (!ok) return false;
    // checkSong sees only a song that was read without errors. Line and column 0 stand for the
    // file as a whole, as in readSongFile's message for a file it cannot read.
    CheckOptions check;
    check.where = {displayName, 0, 0};
    checkSong(song, check, diagnostics);
    return !diagnostics.hasErrors();
}

bool readMidiLevelOption(const std::string& text, SongOptions& options) {
    if (text == "auto" || text == "off") {
        // Both words store 0 dB, replacing any gain set earlier; they differ only in
        // chooseMidiLevel.
        options.chooseMidiLevel = text == "auto";
        options.midiLevelDb = 0;
        return true;
    }
    char* end = nullptr;
    const double db = std::strtod(text.c_str(), &end);
    // strtod must use up the whole text, so 6dB is refused. Empty text needs its own test, because
    // strtod then stops where it began, which is also the end. The negated range refuses NaN too,
    // since NaN fails both comparisons.
    if (text.empty() || end != text.c_str() + text.size() || !(db >= -60 && db <= 60)) return false;
    options.chooseMidiLevel = false;
    options.midiLevelDb = db;
    return true;
}

std::string checkMidiLevelOption(const std::string& text) {
    // The value goes into a throwaway SongOptions; only whether it can be read matters here.
    SongOptions options;
    return readMidiLevelOption(text, options) ? std::string()
                                              : quoteText(text) + " is not auto, off or a gain from -60 to 60 dB";
}

bool readSongFile(const std::string& path, const SongOptions& options, SongModel& song, Diagnostics& diagnostics,
                  SongReport& report) {
    std::vector<uint8_t> bytes;
    std::string problem;
    if (!readInputFile(path, bytes, problem)) {
        diagnostics.error({path, 0, 0}, problem);
        return false;
    }
    // A bare file name has no parent path; the "." below then stands for its folder.
    const fs::path folder = fs::path(path).parent_path();
    return readSongText(std::string(bytes.begin(), bytes.end()), path, folder.empty() ? "." : folder.string(), options,
                        song, diagnostics, report);
}
