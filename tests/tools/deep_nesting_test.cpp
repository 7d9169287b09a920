// Song files and text scores nested far deeper than any song: refused with
// the place where they pass the limit, before a parser's or the score
// reader's recursion runs out of stack; at the limit they are read as usual,
// on a thread with a small stack too.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "songlib/song_file.h"

namespace {

struct Outcome {
    bool ok = false;
    std::string errors;  // formatted, one a line
};

Outcome compile(const std::string& text) {
    SongModel song;
    Diagnostics diagnostics;
    SongReport report;
    Outcome out;
    out.ok = readSongText(text, "song.toml", ".", SongOptions{}, song, diagnostics, report);
    for (const Diagnostic& d : diagnostics.all()) {
        if (d.severity == Severity::error) out.errors += Diagnostics::format(d) + "\n";
    }
    return out;
}

std::string repeated(const std::string& piece, int count) {
    std::string text;
    text.reserve(piece.size() * size_t(count));
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

// The pieces one after the other (appended, which GCC 12 does not mistake
// for an overlapping copy as it does some chains of +).
std::string joined(std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (std::string_view piece : pieces) text.append(piece);
    return text;
}

// `count` keys joined by dots: a.a.a
std::string dotted(int count) {
    std::string text = "a";
    text.reserve(2 * size_t(count));
    for (int i = 1; i < count; ++i) text += ".a";
    return text;
}

// A song of one Channel whose score is `score`; the score's line k is the
// file's line k + 3.
std::string songWithScore(const std::string& score) {
    return joined({"[[channel]]\n[score]\ntext = '''\n", score, "'''\n"});
}
constexpr uint32_t kScoreFirstLine = 4;

// A part that holds one note inside `depth` nested repeats.
std::string nestedRepeats(int depth) {
    return "part 0\n" + repeated("repeat 1\n", depth) + "c4\n" + repeated("end\n", depth) + "end\n";
}

// Patterns p0 .. p(count-1), each but p0 playing the one before, and a part
// that plays the last: pattern i's `play` is on score line 3i + 2, column 3.
std::string patternChain(int count, const std::string& first = "  c4\n") {
    std::string text = "pattern p0\n" + first + "end\n";
    for (int i = 1; i < count; ++i) {
        text += "pattern p" + std::to_string(i) + "\n  play p" + std::to_string(i - 1) + "\nend\n";
    }
    return text + "part 0\n  play p" + std::to_string(count - 1) + "\nend\n";
}

std::string scoreAt(uint32_t scoreLine, uint32_t column) {
    return "song.toml:" + std::to_string(kScoreFirstLine + scoreLine - 1) + ":" + std::to_string(column) + ": ";
}

constexpr int kDeep = 100000;
constexpr int kTomlLimit = kMaxSongFileNesting;
constexpr int kScoreLimit = 64;

const std::string kTomlTooDeep = "tables, keys, arrays and inline tables nest more than 32 deep here";
const std::string kRepeatsTooDeep = "'repeat' blocks nest more than 64 deep here";
const std::string kPatternsTooDeep = "patterns play patterns more than 64 deep here";
const std::string kPlayTooDeep = "patterns and repeats nest more than 128 deep here as the score plays";

struct Case {
    const char* name;
    std::function<std::string()> text;
    std::string error;  // the first error, from its start; empty: the song compiles
};

// In each shape: far too deep, one level too deep, and at the limit. A TOML
// text at the limit gets past the check to the song file's own (which knows
// no key 'a' or 'x').
std::vector<Case> cases() {
    return {
        {"header",
         [] {
             return joined({"[", dotted(kDeep), "]\n"});
         },
         "song.toml:1:65: " + kTomlTooDeep},
        {"header past the limit",
         [] {
             return joined({"[", dotted(kTomlLimit + 1), "]\n"});
         },
         "song.toml:1:65: " + kTomlTooDeep},
        {"header at the limit",
         [] {
             return joined({"[", dotted(kTomlLimit), "]\n"});
         },
         "song.toml:1:2: song file: unknown key 'a'"},
        {"array of tables",
         [] {
             return joined({"[[", dotted(kDeep), "]]\n"});
         },
         "song.toml:1:64: " + kTomlTooDeep},
        {"array of tables at the limit",
         [] {
             return joined({"[[", dotted(kTomlLimit - 1), "]]\n"});
         },
         "song.toml:1:3: song file: unknown key 'a'"},
        {"dotted key",
         [] {
             return joined({dotted(kDeep), " = 1\n"});
         },
         "song.toml:1:64: " + kTomlTooDeep},
        {"dotted key under a header",
         [] {
             return joined({"[x.y]\n", dotted(kDeep), " = 1\n"});
         },
         "song.toml:2:60: " + kTomlTooDeep},
        {"dotted key at the limit", [] { return dotted(kTomlLimit) + " = 1\n"; },
         "song.toml:1:1: song file: unknown key 'a'"},
        {"arrays",
         [] {
             return joined({"x = ", repeated("[", kDeep), repeated("]", kDeep), "\n"});
         },
         "song.toml:1:36: " + kTomlTooDeep},
        {"arrays at the limit",
         [] {
             return joined({"x = ", repeated("[", kTomlLimit - 1), repeated("]", kTomlLimit - 1), "\n"});
         },
         "song.toml:1:1: song file: unknown key 'x'"},
        // Each "{a = " is two levels: the table and its key.
        {"inline tables",
         [] {
             return joined({"x = ", repeated("{a = ", kDeep), "1", repeated("}", kDeep), "\n"});
         },
         "song.toml:1:85: " + kTomlTooDeep},
        {"inline tables at the limit",
         [] {
             return joined({"x = ", repeated("{a = ", 15), "[1]", repeated("}", 15), "\n"});
         },
         "song.toml:1:1: song file: unknown key 'x'"},
        {"dotted key in an inline table",
         [] {
             return joined({"x = {", dotted(kDeep), " = 1}\n"});
         },
         "song.toml:1:65: " + kTomlTooDeep},
        // Brackets and dots inside strings and comments are no nesting.
        {"strings and comments",
         [] {
             return "x = \"" + repeated("[{a.", kDeep) + "\" # " + repeated("[", kDeep) + "\ny = '''\n" +
                    repeated("[a.a]\n", kDeep) + "'''\nz = \"\"\"\\\"" + repeated("[", kDeep) + "\"\"\"\n";
         },
         "song.toml:1:1: song file: unknown key 'x'"},

        {"repeats", [] { return songWithScore(nestedRepeats(kDeep)); }, scoreAt(2 + kScoreLimit, 1) + kRepeatsTooDeep},
        {"repeats past the limit", [] { return songWithScore(nestedRepeats(kScoreLimit + 1)); },
         scoreAt(2 + kScoreLimit, 1) + kRepeatsTooDeep},
        {"repeats at the limit", [] { return songWithScore(nestedRepeats(kScoreLimit)); }, ""},
        // The part's play is the first; pattern p(count - k + 1) holds the k-th.
        {"patterns", [] { return songWithScore(patternChain(kDeep)); },
         scoreAt(3 * (kDeep - kScoreLimit) + 2, 3) + kPatternsTooDeep + " (pattern 'p99935')"},
        {"patterns past the limit", [] { return songWithScore(patternChain(kScoreLimit + 1)); },
         scoreAt(3 * 1 + 2, 3) + kPatternsTooDeep + " (pattern 'p0')"},
        {"patterns at the limit", [] { return songWithScore(patternChain(kScoreLimit)); }, ""},
        // Patterns at their limit, the first with repeats at theirs: together
        // at the limit of both; one repeat more around the part's play passes it
        // at p0's last repeat.
        {"patterns and repeats at the limit",
         [] {
             return songWithScore(patternChain(
                 kScoreLimit, repeated("repeat 1\n", kScoreLimit) + "c4\n" + repeated("end\n", kScoreLimit)));
         },
         ""},
        {"patterns and repeats past the limit",
         [] {
             std::string score = patternChain(
                 kScoreLimit, repeated("repeat 1\n", kScoreLimit) + "c4\n" + repeated("end\n", kScoreLimit));
             const size_t play = score.rfind("  play");
             score.replace(play, score.size() - play,
                           "repeat 1\n  play p" + std::to_string(kScoreLimit - 1) + "\nend\nend\n");
             return songWithScore(score);
         },
         scoreAt(1 + kScoreLimit, 1) + kPlayTooDeep},
    };
}

void expectOutcome(const Case& c, const Outcome& out) {
    const std::string first = out.errors.substr(0, out.errors.find('\n'));
    if (c.error.empty()) {
        EXPECT_TRUE(out.ok) << c.name << ":\n" << out.errors;
    } else {
        EXPECT_FALSE(out.ok) << c.name;
        EXPECT_EQ(first.substr(0, c.error.size()), c.error) << c.name;
    }
}

TEST(DeepNesting, IsRefusedWithThePlaceBeyondTheLimitAndReadAtIt) {
    for (const Case& c : cases()) expectOutcome(c, compile(c.text()));
}

// songplay's watcher and a plugin host's worker read on threads of their own,
// whose stacks may be far smaller than a program's.
TEST(DeepNesting, IsReadOnAThreadWithASmallStack) {
    struct Job {
        std::vector<Case> cases;
        std::vector<Outcome> outcomes;
    } job{cases(), {}};
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 512 * 1024), 0);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        Job& j = *static_cast<Job*>(argument);
        for (const Case& c : j.cases) j.outcomes.push_back(compile(c.text()));
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, &job), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(job.outcomes.size(), job.cases.size());
    for (size_t i = 0; i < job.cases.size(); ++i) expectOutcome(job.cases[i], job.outcomes[i]);
}

}  // namespace
