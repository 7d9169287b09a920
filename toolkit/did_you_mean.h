#pragma once
// "Did you mean" for a misspelt name: the known name nearest to what was
// written, by edit distance (insertions, deletions, substitutions and swaps
// of neighbours, letter case ignored). Shared by the song file reader (keys,
// pattern and Channel names) and the tools' command lines (options,
// instrument sets).
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

// The number of edits that turn `a` into `b`, or limit + 1 when it is more
// than `limit`.
inline size_t editDistance(std::string_view a, std::string_view b, size_t limit) {
    const size_t difference = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (difference > limit) return limit + 1;
    auto same = [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    };
    // Three rows of the table: two back (for swaps), one back, this one.
    std::vector<size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) last[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = same(a[i - 1], b[j - 1]) ? 0 : 1;
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
            if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1])) {
                row[j] = std::min(row[j], before[j - 2] + 1);
            }
        }
        std::swap(before, last);
        std::swap(last, row);
    }
    return std::min(last[b.size()], limit + 1);
}

// The name nearest to `given` when it is near enough to be a slip (one edit
// in a short name, up to three in a long one), else an empty string. A single
// character is near everything short, so it is near nothing; names over 64
// characters are never near either: no hostile input costs more than that.
inline std::string nearestName(std::string_view given, const std::vector<std::string>& names) {
    if (given.size() < 2 || given.size() > 64) return "";
    const size_t limit = std::clamp<size_t>(given.size() / 3, 1, 3);
    std::string best;
    size_t bestDistance = limit + 1;
    for (const std::string& name : names) {
        if (name.empty() || name == given) continue;
        const size_t d = editDistance(given, name, limit);
        if (d < bestDistance) {
            bestDistance = d;
            best = name;
        }
    }
    return best;
}

// " (did you mean 'attack'?)" after a message about `given`, or nothing.
inline std::string didYouMean(std::string_view given, const std::vector<std::string>& names) {
    const std::string near = nearestName(given, names);
    if (near.empty()) return "";
    std::string text = " (did you mean '";
    text += near;
    text += "'?)";
    return text;
}
