// Values of a song file: numbers, flags and names read into parameter
// records with their ranges checked, file names, hex bytes, unknown keys, and
// the places messages name.
#include "songlib/song_file_parts.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "toolkit/did_you_mean.h"

namespace fs = std::filesystem;

namespace songfile {

// Reports each key that is neither in `known` nor a parameter of `params`, which may be null.
// Nothing is removed or returned, so the caller reads on and the recorded errors tell of it.
void SongReader::checkKeys(const toml::table& table, const std::vector<const char*>& known, const ParamTable* params,
                           const std::string& context) {
    for (auto&& [key, node] : table) {
        const std::string k(key.str());
        bool found = false;
        for (const char* name : known) found = found || k == name;
        if (!found && params != nullptr) found = findParam(*params, k) != nullptr;
        if (found) continue;
        // Asked before the spelling help: a key that another table knows is answered with that
        // table, and the search for similar names is left for keys that none of them has.
        const std::string belongs = wrongTable(k, params);
        if (!belongs.empty()) {
            d_.error(at(key),
                     formatText("%s: %s belongs in %s", context.c_str(), quoteText(k).c_str(), belongs.c_str()));
            continue;
        }
        std::vector<std::string> names(known.begin(), known.end());
        if (params != nullptr) {
            for (int i = 0; i < params->count; ++i) names.push_back(paramName(params->params[i]));
        }
        d_.error(at(key), formatText("%s: unknown key %s%s", context.c_str(), quoteText(k).c_str(),
                                     didYouMean(k, names).c_str()));
    }
}

// Names the tables in which `key` would be known, joined by " or ", or gives "" when there is
// none. A null `here` gives "" too, so tables without parameters get just the spelling help. The
// headers follow inInstrument_: for "sample" in a filter table the answer includes
// [[instrument.patch.layer]] or [[channel.patch.layer]].
std::string SongReader::wrongTable(const std::string& key, const ParamTable* here) const {
    if (here == nullptr) return "";
    const char* owner = inInstrument_ ? "instrument" : "channel";
    struct Table {
        const ParamTable* params;
        std::vector<const char*> extra;  // keys read besides the parameters
        std::string written;
    };
    const Table tables[] = {
        {&channelParams, {"octavePatch"}, formatText("[[%s]]", owner)},
        {&filterParams, {}, formatText("[%s.filter]", owner)},
        {&chorusParams, {}, formatText("[%s.chorus]", owner)},
        {&delayParams, {}, formatText("[%s.delay]", owner)},
        {&distortionParams, {}, formatText("[%s.distortion]", owner)},
        {&layerParams, {"oscEnabled", "sample", "sampleRoot"}, formatText("[[%s.patch.layer]]", owner)},
    };
    std::string places;
    for (const Table& t : tables) {
        // Compared by address, so callers have to pass the shared table objects themselves and not
        // copies. The table being read is left out of the advice.
        if (t.params == here) continue;
        bool has = findParam(*t.params, key) != nullptr;
        for (const char* e : t.extra) has = has || key == e;
        if (has) places += (places.empty() ? "" : " or ") + t.written;
    }
    return places;
}

// Null means that the error has been reported. An overlong list gets list.tooMany with its size
// where that function is set; otherwise notList has to cover the length as well, so with most = 4
// and no tooMany, five entries give the notList message.
const toml::array* SongReader::checkTableList(const toml::node& node, const TableList& list) {
    const toml::array* entries = node.as_array();
    if (entries == nullptr || (!list.tooMany && entries->size() > list.most)) {
        error(node, list.notList);
        return nullptr;
    }
    if (entries->size() > list.most) {
        error(node, list.tooMany(entries->size()));
        return nullptr;
    }
    return entries;
}

void SongReader::readTables(const toml::array& entries, const TableList& list,
                            const std::function<void(size_t number, const toml::table& table)>& read) {
    // Numbers come from the position in the list: when entry 1 is not a table, `read` gets 0 and
    // then 2, so later entries keep their places. An entry with unknown keys is reported and still
    // read.
    for (size_t i = 0; i < entries.size(); ++i) {
        const toml::node& node = *entries.get(i);
        const toml::table* table = node.as_table();
        if (table == nullptr) {
            error(node, list.notTable.empty() ? list.entry(i) + " is not a table" : list.notTable);
            continue;
        }
        // A list that states neither known keys nor parameters skips the check, since each key
        // would count as unknown.
        if (!list.known.empty() || list.params != nullptr) checkKeys(*table, list.known, list.params, list.entry(i));
        read(i, *table);
    }
}

void SongReader::readTableList(const toml::node& node, const TableList& list,
                               const std::function<void(size_t number, const toml::table& table)>& read) {
    if (const toml::array* entries = checkTableList(node, list)) readTables(*entries, list, read);
}

// Turns one TOML value into the 32 bits to store for `param`. False means that an error was
// reported and `bits` is untouched. A value outside the soft range is passed to rangeProblem with
// lenient_, and the result is still true with the bits set.
bool SongReader::readValue(const toml::node& node, const ParamInfo& param, const std::string& context, uint32_t& bits) {
    // Parameter names may be dotted; the key in the file is the part after the last dot, so "a.b"
    // is written b. readParams looks its keys up the same way.
    const char* dot = std::strrchr(param.name, '.');
    const std::string name = dot ? dot + 1 : param.name;
    const std::string where = context + ": " + name;
    if (param.kind == ParamKind::float32) {
        float f = 0;
        if (node.is_integer()) {
            f = float(double(*node.value<int64_t>()));
        } else if (node.is_floating_point()) {
            f = float(*node.value<double>());
        } else if (node.is_string() && node.as_string()->get().rfind("bits:", 0) == 0) {
            // This form gives the float's bit pattern directly, bits:0x3F800000 for 1.0, and
            // returns before the range checks, so a NaN can be written exactly. strtoul has to use
            // up all the text after the five characters of the prefix.
            const std::string s = node.as_string()->get();
            char* end = nullptr;
            const unsigned long v = std::strtoul(s.c_str() + 5, &end, 16);
            if (*end != '\0' || s.size() <= 5 || v > 0xFFFFFFFFul) {
                error(node, where + formatText(" %s is not bits:0x followed by 8 hex digits", quoteText(s).c_str()));
                return false;
            }
            bits = uint32_t(v);
            return true;
        } else {
            error(node, where + " is not a number");
            return false;
        }
        std::memcpy(&bits, &f, 4);
        // 1e39 is finite as a double but infinite as a float. An inf written as such goes on to
        // the range check below instead, and an integer cannot overflow here, since 64 bits stay
        // far below the largest float.
        if (std::isinf(f) && node.is_floating_point() && std::isfinite(*node.value<double>())) {
            // Finite as written, but past the largest float: stored as infinity.
            d_.rangeProblem(at(node),
                            where + formatText(" %g is too large for a float (largest %g)", *node.value<double>(),
                                               double(std::numeric_limits<float>::max())),
                            lenient_);
            return true;
        }
        const std::string problem = softRangeProblem(param, f);
        if (!problem.empty()) d_.rangeProblem(at(node), where + " " + problem, lenient_);
        return true;
    }
    int64_t v = 0;
    if (node.is_boolean()) {
        if (param.kind != ParamKind::flag) {
            error(node, where + " is a number, not true or false");
            return false;
        }
        v = *node.value<bool>() ? 1 : 0;
    } else if (node.is_integer()) {
        v = *node.value<int64_t>();
    } else if (node.is_string() && param.valueNames != nullptr) {
        const std::string s = node.as_string()->get();
        v = -1;
        // A name stands for its index in valueNames, the third one for 2. Null entries are values
        // without a name and are stepped over, because the comparison would read through the null
        // pointer.
        for (int i = 0; i < param.valueNameCount; ++i) {
            if (param.valueNames[i] != nullptr && s == param.valueNames[i]) v = i;
        }
        if (v < 0) {
            error(node,
                  where + formatText(" %s is not one of %s", quoteText(s).c_str(), listValueNames(param).c_str()));
            return false;
        }
    } else {
        error(node, where + (param.kind == ParamKind::flag ? " is not true, false or 0..255"
                             : param.valueNames ? " is not a name (" + listValueNames(param) + ") or a number"
                                                : " is not a whole number"));
        return false;
    }
    if (double(v) < param.hardLow || double(v) > param.hardHigh) {
        // Past what the record stores: an error in any mode, told with the
        // range a value should keep to where there is one, so that a
        // parameter's range is said one way.
        const std::string problem = softRangeProblem(param, double(v));
        error(node, where + " " +
                        (!problem.empty() ? problem
                                          : formatText("%lld is outside %.0f..%.0f", static_cast<long long>(v),
                                                       param.hardLow, param.hardHigh)));
        return false;
    }
    const std::string problem = softRangeProblem(param, double(v));
    if (!problem.empty()) d_.rangeProblem(at(node), where + " " + problem, lenient_);
    // Negative values are stored as two's complement, -1 as 0xFFFFFFFF. A uint32 parameter
    // converts straight from the 64-bit value, since 4000000000 does not fit an int32_t.
    bits = uint32_t(int32_t(v));
    if (param.kind == ParamKind::uint32) bits = uint32_t(v);
    return true;
}

// Keys the table lacks and values readValue refuses leave the record's field as it was, so the
// record has to hold its defaults before the call.
void SongReader::readParams(const toml::table& table, const ParamTable& params, void* record,
                            const std::string& context) {
    for (int i = 0; i < params.count; ++i) {
        const ParamInfo& p = params.params[i];
        const char* dot = std::strrchr(p.name, '.');
        const toml::node* node = table.get(dot ? dot + 1 : p.name);
        if (node == nullptr) continue;
        uint32_t bits;
        if (readValue(*node, p, context, bits)) setParamBits(p, record, bits);
    }
}

// Takes a relative name from the song file's folder and refuses a path outside it, unless
// options_.allowOutside turns the error into a warning. The file need not exist: weakly_canonical
// resolves the part that does, and a missing file shows when it is read.
bool SongReader::resolvePath(const toml::node& node, const std::string& what, fs::path& out) {
    if (!node.is_string()) {
        error(node, what + " is not a file name");
        return false;
    }
    const fs::path given(node.as_string()->get());
    const fs::path full = given.is_absolute() ? given : folder_ / given;
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(full, ec);
    const fs::path base = fs::weakly_canonical(folder_.empty() ? fs::path(".") : folder_, ec);
    // Compares whole path components; the file is inside when all parts of `base` are used up.
    // From the folder /a/song, ../songs/x.mid becomes /a/songs/x.mid and is outside, though as
    // plain text it begins with /a/song.
    auto [b, r] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
    if (b != base.end()) {
        if (!options_.allowOutside) {
            error(node, formatText("%s %s lies outside the song file's folder (%s); pass --allow-outside to read it",
                                   what.c_str(), quoteText(given.string()).c_str(), base.string().c_str()));
            return false;
        }
        d_.warning(at(node), formatText("%s %s lies outside the song file's folder (%s); read because of "
                                        "--allow-outside",
                                        what.c_str(), quoteText(given.string()).c_str(), base.string().c_str()));
    }
    out = full;
    return true;
}

// Blanks may stand anywhere, also between the two digits of a byte: "4a 0F" and "4a0 F" both give
// 74 and 15. `out` is emptied first and, after a bad digit, holds the bytes read up to there.
bool SongReader::readHexBytes(const toml::node& node, std::vector<uint8_t>& out) {
    if (!node.is_string()) {
        error(node, "bytes is not a string of hex digits");
        return false;
    }
    const std::string& s = node.as_string()->get();
    out.clear();
    int high = -1;
    for (char ch : s) {
        if (std::isspace(static_cast<unsigned char>(ch))) continue;
        int v;
        if (ch >= '0' && ch <= '9')
            v = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            v = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            v = ch - 'A' + 10;
        else {
            error(node, "bytes: " + quoteText(std::string_view(&ch, 1)) + " is not a hex digit");
            return false;
        }
        // `high` is the first digit of a byte waiting for its second, and -1 when none waits: 4
        // and then a make 4 << 4 | 10 = 74. One still waiting after the loop means an odd count.
        if (high < 0) {
            high = v;
        } else {
            out.push_back(uint8_t(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) {
        error(node, "bytes: an odd number of hex digits");
        return false;
    }
    return true;
}

// Gives the place where a string's content begins, while the node's own place is that of the
// opening quote. readScore passes it on for score.text, so that lines of the score are counted
// from the right spot in the song file.
SourcePlace SongReader::textPlace(const toml::node& node) const {
    SourcePlace place = at(node);
    // Find where the string's characters begin in the file.
    size_t offset = 0;
    // Steps past one line break for each line before the string, which leaves `offset` at the
    // start of its line. If text_ runs out first, the node's own place is returned.
    for (uint32_t line = 1; line < place.line && offset != std::string::npos; ++line) {
        offset = text_.find('\n', offset);
        if (offset != std::string::npos) ++offset;
    }
    if (offset == std::string::npos) return place;
    offset += place.column - 1;
    if (text_.compare(offset, 3, "'''") == 0 || text_.compare(offset, 3, "\"\"\"") == 0) {
        if (offset + 3 < text_.size() && (text_[offset + 3] == '\n' || text_[offset + 3] == '\r')) {
            return {place.file, place.line + 1, 1};
        }
        place.column += 3;
    } else {
        place.column += 1;
    }
    return place;
}

}  // namespace songfile
