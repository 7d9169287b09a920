// songdump: prints a song container as a song file that songc compiles back
// into the same song, or a summary, or the problems of a container.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/command_line.h"
#include "tools/common/input_file.h"
#include "tools/common/output_file.h"
#include "tools/songc/diagnostics.h"
#include "tools/songc/song_checks.h"
#include "tools/songc/song_dump.h"

namespace {

const char* const kUsage =
    "usage: songdump [--summary | --check] SONG.bin [-o OUT.toml]\n"
    "\n"
    "Prints a song container as one self-contained song file (TOML) that songc\n"
    "compiles back into the same song: every parameter, the Samples' bytes and\n"
    "the scores' events exactly, inline.\n"
    "\n"
    "  --summary   counts, and per channel its patches, effects and events\n"
    "  --check     the loader's verdict and every problem found: exit status 1\n"
    "              when the song is rejected, 0 when it loads (warnings for\n"
    "              values the synthesizer bounds while playing, and for notes\n"
    "              that drive an oscillator to one cycle per frame or more)\n"
    "  -o FILE     write to FILE instead of standard output\n"
    "  --help      this text\n"
    "\n"
    "Exit status: 0 done, 1 bad input, 2 bad usage. See docs/songc.md.\n";

int usageError(const std::string& message) {
    std::fprintf(stderr, "songdump: %s\n(songdump --help for usage)\n", message.c_str());
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    std::string input, output;
    bool summary = false, check = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (arg == "--summary") {
            summary = true;
        } else if (arg == "--check") {
            check = true;
        } else if (arg == "-o") {
            if (i + 1 >= argc) return usageError("-o needs a file name");
            output = argv[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            return usageError("unknown option '" + arg + "'");
        } else if (input.empty()) {
            input = arg;
        } else {
            return usageError("more than one input");
        }
    }
    if (input.empty()) return usageError("no container given");
    if (summary && check) return usageError("--summary and --check do not go together");

    std::vector<uint8_t> bytes;
    std::string error;
    if (!readInputFile(input, bytes, error)) {
        std::fprintf(stderr, "%s: %s\n", input.c_str(), error.c_str());
        return kExitBadInput;
    }
    SongModel song;
    if (!readContainer(bytes, song, error)) {
        std::fprintf(stderr, "%s: error: %s\n", input.c_str(), error.c_str());
        if (check) std::fprintf(stderr, "%s: rejected\n", input.c_str());
        return kExitBadInput;
    }
    std::string text;
    if (check) {
        Diagnostics diagnostics;
        CheckOptions options;
        options.where = {input, 0, 0};
        options.checkRanges = true;
        checkSong(song, options, diagnostics);
        for (const Diagnostic& d : diagnostics.all()) std::fprintf(stderr, "%s\n", Diagnostics::format(d).c_str());
        std::fprintf(stderr, "%s: loads%s (%u warning%s)\n", input.c_str(), diagnostics.hasErrors() ? " but breaks a limit" : "",
                     diagnostics.warningCount(), diagnostics.warningCount() == 1 ? "" : "s");
        return diagnostics.hasErrors() ? kExitBadInput : kExitOk;
    }
    text = summary ? summarizeSong(song) : writeSongText(song, input);
    if (output.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0 ? kExitOk : kExitBadInput;
    }
    if (!writeFileAtomically(output, text.data(), text.size(), error)) {
        std::fprintf(stderr, "songdump: %s: %s\n", output.c_str(), error.c_str());
        return kExitBadInput;
    }
    return kExitOk;
}
