// Reading a song file: the TOML parsed, then [song], [header], [[stream]],
// the Samples and each Synth in turn; the whole song checked at the end.
#include "tools/songlib/song_file.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "tools/common/input_file.h"
#include "tools/songlib/song_checks.h"
#include "tools/songlib/song_file_parts.h"

namespace fs = std::filesystem;

// The Channel is released with std::free, so it must come from malloc or its relatives, not from
// new; no destructor runs.
void GeneralMidiSet::ChannelDeleter::operator()(Channel* channel) const { std::free(channel); }

namespace songfile {

// The array maps the number in a key to its field. A null entry marks a number that the general
// path must not store: 8 is a float and has its own branch, while 4 and 13 are reported as unknown
// keys. A bad key is reported and the loop goes on, so one run can show several.
void SongReader::readHeader(const toml::table& table) {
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
        // 11 is the length of "headerField", so atoi sees just what follows it. A key with another
        // prefix keeps -1 and ends up as unknown.
        if (k.rfind("headerField", 0) == 0) index = std::atoi(k.c_str() + 11);
        if (index == 8) {
            const ParamInfo p{"headerField8", ParamKind::float32, 0, nullptr, 0, 0, 0, false, false, 0, 0};
            uint32_t bits;
            // readValue delivers a float as its 32 bits, which memcpy moves into the field
            // unchanged; an assignment would convert the integer to a number instead. The field
            // keeps its old value if reading fails.
            if (readValue(node, p, "header", bits)) std::memcpy(&song_.header.headerField8, &bits, 4);
            continue;
        }
        // atoi is lenient, so the name is built again from the number and compared.
        // "headerField05" gives 5 and "headerField" gives 0, but neither matches the rebuilt name.
        // The range test must precede the array access.
        if (index < 0 || index > 14 || fields[index] == nullptr || k != formatText("headerField%d", index)) {
            d_.error(at(key), formatText("header: unknown key '%s' (headerField0..14 without 4 and 13)", k.c_str()));
            continue;
        }
        const ParamInfo p{"", ParamKind::uint32, 0, nullptr, 0, 0, 0, false, false, 0, 4294967295.0};
        uint32_t bits;
        if (readValue(node, p, "header " + k, bits)) *fields[index] = bits;
    }
}

namespace {

// Both ends of each range are included. The gaps, 95, 96, 217 and 218, and the numbers from 316 up
// return false.
bool unreadStream(int n) { return (n >= 0 && n <= 94) || (n >= 97 && n <= 216) || (n >= 219 && n <= 315); }

}  // namespace

// Each entry is judged by itself: a return inside the callback gives up that entry alone, so later
// ones are still checked.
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
        // The optional can be dereferenced because is_integer was tested above.
        const int64_t n = *number->value<int64_t>();
        if (!unreadStream(int(n)) || n > 387) {
            error(*number, formatText("stream %lld is read by the player (only 0..94, 97..216 and 219..315 "
                                      "may carry free bytes)",
                                      static_cast<long long>(n)));
            return;
        }
        // insert returns false in second when the number is already there. It is noted before the
        // bytes are read, so a repeated number is reported even if the first entry's bytes were
        // bad.
        if (!seen.insert(int(n)).second) {
            error(*number, formatText("stream %lld is given twice", static_cast<long long>(n)));
            return;
        }
        std::vector<uint8_t> data;
        if (readHexBytes(*bytes, data)) song_.unreadStreams.push_back({uint16_t(n), std::move(data)});
    });
}

// Most errors are collected and reading goes on, so that one run shows many. It stops early just
// for text that does not parse and for a synth list that fails its check. The result is false if
// the diagnostics hold any error at the end.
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
    if (const toml::node* sn = root.get("song")) {
        if (const toml::table* st = sn->as_table()) {
            checkKeys(*st, {"title", "ranges"}, nullptr, "song");
            if (const toml::node* r = st->get("ranges")) {
                // A value that is not a string is turned into "", which matches neither word and
                // so gets the same message as a misspelt one.
                const std::string s = r->is_string() ? r->as_string()->get() : "";
                if (s != "error" && s != "warn") error(*r, "song: ranges is not one of error, warn");
                lenient_ = s == "warn";
            }
        } else {
            error(*sn, "song is not a table");
        }
    }
    // lenient_ is settled before the header, streams, samples and synths are read, so the choice
    // is in place for all of them.
    report_.lenient = lenient_;
    if (const toml::node* h = root.get("header")) {
        if (const toml::table* ht = h->as_table())
            readHeader(*ht);
        else
            error(*h, "header is not a table");
    }
    if (const toml::node* s = root.get("stream")) readStreams(*s);
    // Called even without a "sample" key; the pointer is then null.
    readSamples(root.get("sample"));

    const toml::node* synthNode = root.get("synth");
    // There are two layouts. With a synth key each table is one synth, and "synth = []" gives a
    // song with none. Without the key the top level itself is the single synth.
    if (synthNode != nullptr) {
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
        // synths, scores and channels are parallel: index i in each belongs to the same synth, so
        // they must grow together. All entries exist before the first table is read.
        for (size_t i = 0; i < synths->size(); ++i) {
            song_.synths.push_back(newSynth());
            song_.scores.emplace_back();
            song_.channels.emplace_back();
        }
        readTables(*synths, list, [&](size_t number, const toml::table& t) { readSynth(t, number); });
    } else {
        song_.synths.push_back(newSynth());
        song_.scores.emplace_back();
        song_.channels.emplace_back();
        // The root table stands in for a [[synth]] table, so its channel, instrument, score and
        // midi keys are read as those of synth 0.
        readSynth(root, 0);
    }
    return !d_.hasErrors();
}

}  // namespace songfile

// checkSong runs over the finished model, so it is reached only after a read without errors. It
// can add errors of its own, hence the second look at the diagnostics. On false the song may be
// partly filled and should not be used.
bool readSongText(const std::string& text, const std::string& displayName, const std::string& folder,
                  const SongOptions& options, SongModel& song, Diagnostics& diagnostics, SongReport& report) {
    songfile::SongReader reader(text, displayName, fs::path(folder), options, song, diagnostics, report);
    const bool ok = reader.read();
    if (!ok) return false;
    CheckOptions check;
    check.where = {displayName, 0, 0};
    checkSong(song, check, diagnostics);
    return !diagnostics.hasErrors();
}

// Accepts "auto", "off" or a gain in dB. options is changed only on success. A number turns the
// automatic choice off, and "off" amounts to a fixed gain of 0 dB.
bool readMidiLevelOption(const std::string& text, SongOptions& options) {
    if (text == "auto" || text == "off") {
        options.chooseMidiLevel = text == "auto";
        options.midiLevelDb = 0;
        return true;
    }
    char* end = nullptr;
    const double db = std::strtod(text.c_str(), &end);
    // The whole text must be a number: "-6.5" passes, "6dB" stops at the d and fails, 61 is out of
    // range. Empty text needs its own test, as strtod then stops at the end too. Writing the range
    // as a negated "inside" also refuses NaN, for which every comparison is false.
    if (text.empty() || end != text.c_str() + text.size() || !(db >= -60 && db <= 60)) return false;
    options.chooseMidiLevel = false;
    options.midiLevelDb = db;
    return true;
}

// Runs the real parser on a throwaway SongOptions, so the validator and the later reading cannot
// disagree on what is valid. Empty means accepted.
std::string checkMidiLevelOption(const std::string& text) {
    SongOptions options;
    return readMidiLevelOption(text, options) ? std::string()
                                              : "'" + text + "' is not auto, off or a gain from -60 to 60 dB";
}

bool readSongFile(const std::string& path, const SongOptions& options, SongModel& song, Diagnostics& diagnostics,
                  SongReport& report) {
    std::vector<uint8_t> bytes;
    std::string problem;
    if (!readInputFile(path, bytes, problem)) {
        diagnostics.error({path, 0, 0}, problem);
        return false;
    }
    // A path without a folder has an empty parent, passed on as "." below.
    const fs::path folder = fs::path(path).parent_path();
    return readSongText(std::string(bytes.begin(), bytes.end()), path, folder.empty() ? "." : folder.string(), options,
                        song, diagnostics, report);
}
