// songdump: prints a song container as a song file that songc compiles back
// into the same song, or a summary, or the problems of a container.
#include <cstdio>
#include <string>
#include <vector>

#include "songlib/diagnostics.h"
#include "songlib/song_checks.h"
#include "songlib/song_dump.h"
#include "toolkit/command_line.h"
#include "toolkit/input_file.h"
#include "toolkit/input_kind.h"
#include "toolkit/output_file.h"

// Reads a container into a SongModel and then takes one of three ways: a check that prints its
// findings on stderr, a summary, or the whole song as TOML text. Reading comes first for all
// three, so a container that cannot be read ends the run with kExitBadInput whatever was asked
// for. The check returns before any text is made; the other two build their text in memory and
// hand it to the output in one piece.
int main(int argc, char** argv) {
    CLI::App app{
        "Prints a song container as one self-contained song file (TOML) that songc\n"
        "compiles back into the same song: every parameter, the Samples' bytes and\n"
        "the scores' events exactly, inline.",
        "songdump"};
    std::string input, output;
    bool summary = false, check = false, quiet = false, verbose = false;
    app.add_option("SONG", input, "the song container (- for standard input)")->required()->type_name("FILE");
    // The option is kept so that --check can exclude it: giving both flags is a usage error, and
    // the code below need not choose between them.
    CLI::Option* summaryFlag =
        app.add_flag("--summary", summary, "counts, and per channel its patches, effects and events");
    app.add_flag("--check", check, "the loader's verdict and every problem found (below)")->excludes(summaryFlag);
    app.add_option("-o,--output", output, "write to FILE instead of standard output (-)")->type_name("FILE");
    app.add_flag("-q,--quiet", quiet, "no warnings on stderr (errors and --check's verdict stay)");
    app.add_flag("-v,--verbose", verbose, "also say what was read and written, on stderr");
    app.footer(
        "--check gives exit status 1 when the song is rejected, 0 when it loads (warnings for\n"
        "values the synthesizer bounds while playing, and for notes that drive an oscillator\n"
        "to one cycle per frame or more).\n"
        "The song file format is described in songc.md, installed with quillet's\n"
        "documentation (share/doc/quillet).\n"
        "Exit status: 0 done, 1 bad input, 2 bad usage.\n"
        "Examples:\n"
        "  songdump song.bin -o song.toml      a song file that songc compiles back\n"
        "  songdump --summary song.bin         channels, patches, octaves and events\n"
        "  songdump --check song.bin           does the player load it, and what is odd");
    if (const int status = parseCommandLine(app, argc, argv); status != kContinue) return status;

    const std::string name = inputName(input);
    std::vector<uint8_t> bytes;
    std::string error;
    // The size limit applies while reading, so a file beyond kMostContainerBytes is refused here
    // and not passed on to the container reader.
    if (!readInputFile(input, bytes, error, kMostContainerBytes)) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        return kExitBadInput;
    }
    SongModel song;
    if (!readContainer(bytes, song, error)) {
        // If the bytes are recognised as some other kind of input, the advice replaces the
        // reader's error; an empty advice means there is none and the error is shown.
        const std::string advice = notAContainerAdvice(input, bytes);
        std::fprintf(stderr, "%s: error: %s\n", name.c_str(), advice.empty() ? error.c_str() : advice.c_str());
        // With --check a verdict line follows the error even here, since the check's own branch is
        // not reached.
        if (check) std::fprintf(stderr, "%s: rejected\n", name.c_str());
        return kExitBadInput;
    }
    if (verbose) {
        std::fprintf(stderr, "%s: %zu bytes, %zu synth%s, %zu sample%s\n", name.c_str(), bytes.size(),
                     song.synths.size(), song.synths.size() == 1 ? "" : "s", song.samples.size(),
                     song.samples.size() == 1 ? "" : "s");
    }
    std::string text;
    if (check) {
        Diagnostics diagnostics;
        // The song has loaded by now, so this looks for further problems in its contents, with
        // value ranges included. Line and column are 0 because a container has no text positions.
        CheckOptions options;
        options.where = {name, 0, 0};
        options.checkRanges = true;
        checkSong(song, options, diagnostics);
        for (const Diagnostic& d : diagnostics.all()) {
            if (quiet && d.severity == Severity::warning) continue;
            std::fprintf(stderr, "%s\n", Diagnostics::format(d).c_str());
        }
        // The verdict is printed in spite of -q, and its warning count includes the warnings that
        // -q left out above.
        std::fprintf(stderr, "%s: loads%s (%u warning%s)\n", name.c_str(),
                     diagnostics.hasErrors() ? " but breaks a limit" : "", diagnostics.warningCount(),
                     diagnostics.warningCount() == 1 ? "" : "s");
        return diagnostics.hasErrors() ? kExitBadInput : kExitOk;
    }
    text = summary ? summarizeSong(song) : writeSongText(song, name);
    // An empty name becomes "-", so the write, the error message and the verbose test below deal
    // with one spelling of standard output.
    if (output.empty()) output = "-";
    if (!writeFileAtomically(output, text.data(), text.size(), error)) {
        std::fprintf(stderr, "songdump: %s: %s\n", outputName(output).c_str(), error.c_str());
        return kExitBadInput;
    }
    // Nothing is reported for standard output, where the text itself is the result.
    if (verbose && output != "-") std::fprintf(stderr, "wrote %s (%zu bytes)\n", output.c_str(), text.size());
    return kExitOk;
}
