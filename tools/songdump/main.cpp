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

int main(int argc, char** argv) {
    CLI::App app{"Prints a song container as one self-contained song file (TOML) that songc\n"
                 "compiles back into the same song: every parameter, the Samples' bytes and\n"
                 "the scores' events exactly, inline.",
                 "songdump"};
    std::string input, output;
    bool summary = false, check = false;
    app.add_option("SONG", input, "the song container")->required()->type_name("FILE");
    CLI::Option* summaryFlag =
        app.add_flag("--summary", summary, "counts, and per channel its patches, effects and events");
    app.add_flag("--check", check, "the loader's verdict and every problem found (below)")->excludes(summaryFlag);
    app.add_option("-o", output, "write to FILE instead of standard output")->type_name("FILE");
    app.footer("--check gives exit status 1 when the song is rejected, 0 when it loads (warnings for\n"
               "values the synthesizer bounds while playing, and for notes that drive an oscillator\n"
               "to one cycle per frame or more).\n"
               "Exit status: 0 done, 1 bad input, 2 bad usage. See docs/songc.md.");
    if (const int status = parseCommandLine(app, argc, argv); status != kContinue) return status;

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
