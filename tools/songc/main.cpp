// songc: compiles a song file (TOML) with its score, or a score with an
// instrument set, into a song container.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/memory.h"
#include "song/load.h"
#include "songlib/cpp_source.h"
#include "songlib/song_dump.h"
#include "songlib/song_file.h"
#include "toolkit/command_line.h"
#include "toolkit/input_file.h"
#include "toolkit/input_kind.h"
#include "toolkit/instrument_sets.h"
#include "toolkit/output_file.h"

namespace {

// The array's name in --cpp and --c must be a C and C++ identifier.
std::string checkCppName(const std::string& name) {
    // The ranges are spelled out in ASCII, so the answer does not depend on the locale as it could
    // with std::isalpha.
    const auto letter = [](char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // The empty test comes first and short-circuits, so an empty name is rejected without its
    // first character being looked at. A digit cannot come first: "2song" fails here.
    bool ok = !name.empty() && letter(name[0]);
    // After the first character digits count too. One bad character makes ok false for good:
    // "song2" passes, "my-song" fails at the dash. An empty return means accepted, which is what
    // CLI11 expects of a validator function.
    for (const char c : name) ok = ok && (letter(c) || (c >= '0' && c <= '9'));
    return ok ? std::string() : "'" + name + "' is not a C++ name";
}

}  // namespace

// Runs in stages, each of which can end the program: options, choice of the song file, reading it
// into a SongModel, building the container in memory, a trial load of it, then writing. No output
// file is opened before the trial load has passed, so bad input is reported without touching the
// targets. Wrong use of the options returns kExitUsage, and failures from reading onwards return
// kExitBadInput.
int main(int argc, char** argv) {
    CLI::App app{
        "Compiles a song file (TOML) and its score into a song container. With\n"
        "--instruments, INPUT is a score (a Standard MIDI File or a text score) and\n"
        "the Samples and Channels come from the instrument set.",
        "songc"};
    // The defaults of symbol and midiLevel must be set before the options are added, because
    // capture_default_str copies the current value into the help text at that moment.
    std::string input, output, instruments, cppFile, cFile, symbol = "builtinSong", midiLevel = "auto";
    SongOptions options;
    bool quiet = false, verbose = false, strict = false;
    app.add_option("INPUT", input, "the song file; with --instruments, the score (- for standard input)")
        ->required()
        ->type_name("FILE");
    app.add_option("-o,--output", output,
                   "the container to write (default: INPUT's name with .bin; - for standard output)")
        ->type_name("FILE");
    app.add_option("--instruments", instruments, "an instrument set: a song file, or a set's name such as 'default'")
        ->type_name("SET");
    app.add_option("--cpp", cppFile, "also write the container as C++ source (- for standard output)")
        ->type_name("FILE");
    app.add_option("--c", cFile, "also write the container as a C header (- for standard output)")->type_name("FILE");
    app.add_option("--symbol", symbol, "the array's name in --cpp and --c (NAMESize holds its size)")
        ->type_name("NAME")
        ->check(CLI::Validator(checkCppName, ""))
        ->capture_default_str();
    app.add_flag("--allow-outside", options.allowOutside, "let the song file name files outside its own folder");
    app.add_flag("--drop-bends", options.dropBends, "leave MIDI pitch bends out");
    app.add_option("--midi-level", midiLevel, kMidiLevelHelp)
        ->type_name("auto|off|DB")
        ->check(CLI::Validator(checkMidiLevelOption, ""))
        ->capture_default_str();
    app.add_flag("-W,--warnings-as-errors", strict, "fail on any warning");
    app.add_flag("-q,--quiet", quiet, "no warnings and no report on stderr (errors stay; with -W, warnings too)");
    app.add_flag("-v,--verbose", verbose, "also print the compiled song's summary (as songdump --summary) on stderr");
    std::string setList;
    // The separator goes in front of each name but the first, so two sets read "a, b" with no
    // comma left over.
    for (const std::string& set : instrumentSetNames()) setList += (setList.empty() ? "" : ", ") + set;
    app.footer("The named instrument sets: " + (setList.empty() ? std::string("none found") : setList) +
               " (share/quillet/instruments beside the tool's bin folder).\n"
               "The song file format and the text score are described in songc.md, installed with\n"
               "quillet's documentation (share/doc/quillet).\n"
               "Exit status: 0 written, 1 bad input (nothing written), 2 bad usage.\n"
               "Examples:\n"
               "  songc song.toml                          writes song.bin\n"
               "  songc --instruments default tune.mid -o tune.bin\n"
               "  songc song.toml --cpp song.cpp -W        also C++ source; any warning fails");
    // A status other than kContinue ends the run here, before any input is read.
    if (const int status = parseCommandLine(app, argc, argv); status != kContinue) return status;
    // The result can be ignored: checkMidiLevelOption ran the same parser over a level given by
    // the user, and the default "auto" is one of its accepted words.
    readMidiLevelOption(midiLevel, options);
    const auto usage = [](const std::string& problem) {
        std::fprintf(stderr, "songc: %s\n(songc --help for usage)\n", problem.c_str());
        return kExitUsage;
    };
    if (output.empty()) {
        if (input == "-") {
            return usage("INPUT is standard input: name the container with -o (- for standard output)");
        }
        // stem drops the folder and the last extension, so "songs/tune.toml" becomes "tune.bin" in
        // the current folder, not beside the input. Standard input has no name to derive from,
        // hence the usage error above.
        output = std::filesystem::path(input).stem().string() + ".bin";
    }
    // Each comparison counts as 0 or 1. "-o - --cpp -" adds up to 2 and is refused, since two
    // outputs would run together in one stream. The test comes after the default name is filled
    // in, and that ends in ".bin", so it does not count.
    if (int(output == "-") + int(cppFile == "-") + int(cFile == "-") > 1) {
        return usage("only one of -o, --cpp and --c can be standard output");
    }

    // The song file and how messages name it: as given, or for a named
    // instrument set by its name.
    std::string songFile = input;
    std::string songName = inputName(input);
    // With --instruments the roles change: the set becomes the song file that is parsed, and INPUT
    // is handed on as the score in options.scoreFile.
    if (!instruments.empty()) {
        songFile = instruments;
        songName = instruments;
        // An existing path wins over a set of the same name; the named sets are searched when
        // nothing exists at that path.
        if (!std::filesystem::exists(songFile)) {
            const std::string named = findInstrumentSet(instruments);
            if (!named.empty()) {
                songFile = named;
                songName = "instrument set '" + instruments + "'";
            } else {
                const std::vector<std::string> sets = instrumentSetNames();
                std::string list;
                for (const std::string& set : sets) list += (list.empty() ? "" : ", ") + set;
                return usage("--instruments: '" + instruments + "' is neither a file nor a set there is (" +
                             (list.empty() ? std::string("none") : list) + ")" + didYouMean(instruments, sets));
            }
        }
        options.scoreFile = input;
    }

    SongModel song;
    Diagnostics diagnostics;
    SongReport report;
    std::vector<uint8_t> songBytes;
    std::string problem;
    bool read = false;
    if (!readInputFile(songFile, songBytes, problem)) {
        // The problem concerns the file as a whole, so line and column are 0. read stays false,
        // which leads to the common error exit below once the diagnostics are printed.
        diagnostics.error({songName, 0, 0}, problem);
    } else if (recogniseInput(songFile, songBytes) == InputKind::midiFile) {
        diagnostics.error({songName, 0, 0},
                          instruments.empty()
                              ? "this is a Standard MIDI File, not a song file; pass --instruments default to "
                                "compile it with the default instrument set: " +
                                    songcCommand(InputKind::midiFile, input)
                              : "this is a Standard MIDI File, not an instrument set; give it as INPUT: songc "
                                "--instruments default " +
                                    instruments);
    } else {
        // A bare name such as "song.toml" has an empty parent path, which the call below turns
        // into "."; "songs/a.toml" gives "songs".
        const std::string folder = songFile == "-" ? "." : std::filesystem::path(songFile).parent_path().string();
        read = readSongText(std::string(songBytes.begin(), songBytes.end()), songName, folder.empty() ? "." : folder,
                            options, song, diagnostics, report);
    }
    for (const Diagnostic& d : diagnostics.all()) {
        // With -W the warnings are printed even under -q, because they are then the reason for the
        // failure.
        if (quiet && !strict && d.severity == Severity::warning) continue;
        std::fprintf(stderr, "%s\n", Diagnostics::format(d).c_str());
    }
    // Both tests matter: read is false if the text was never parsed, and the diagnostics can hold
    // errors of their own. This comes before the strict test, so errors are reported ahead of
    // warnings.
    if (!read || diagnostics.hasErrors()) {
        std::fprintf(stderr, "songc: %u error%s; nothing written\n", diagnostics.errorCount(),
                     diagnostics.errorCount() == 1 ? "" : "s");
        return kExitBadInput;
    }
    if (strict && diagnostics.warningCount() > 0) {
        std::fprintf(stderr, "songc: %u warning%s with --warnings-as-errors; nothing written\n",
                     diagnostics.warningCount(), diagnostics.warningCount() == 1 ? "" : "s");
        return kExitBadInput;
    }
    std::vector<uint8_t> container;
    std::string error;
    if (!writeSongContainer(song, container, error)) {
        std::fprintf(stderr, "%s: %s; nothing written\n", songName.c_str(), error.c_str());
        return kExitBadInput;
    }
    {
        // The player's own loader must accept what was built.
        AllocationScope scope;
        SongHeader header{};
        LoadError loadError{};
        if (!loadSong(header, container.data(), container.size(), &loadError)) {
            std::fprintf(stderr, "%s: the container built would be rejected: %s; nothing written\n", songName.c_str(),
                         loadError.message);
            return kExitBadInput;
        }
    }
    if (!quiet) {
        for (const std::string& line : report.lines) std::fprintf(stderr, "%s\n", line.c_str());
    }
    if (verbose) std::fputs(summarizeSong(song).c_str(), stderr);
    // Every file or none: each goes to a temporary file first, and the
    // targets are replaced only once everything is written.
    OutputFile bin, cpp, c;
    // The container is opened and written but not yet committed. write takes no error argument, so
    // a failure there can leave error empty, and the message falls back to "cannot write it".
    if (!bin.open(output, error) || !bin.write(container.data(), container.size())) {
        std::fprintf(stderr, "songc: %s: %s\n", outputName(output).c_str(),
                     error.empty() ? "cannot write it" : error.c_str());
        return kExitBadInput;
    }
    // The sources beside the container: the C++ source, the C header.
    struct Source {
        const std::string& path;
        OutputFile& file;
        std::string text;
    };
    // The text is generated just for an option that was given; an empty path marks the entry as
    // unused and both loops pass over it.
    Source sources[] = {{cppFile, cpp, cppFile.empty() ? std::string() : containerAsCpp(container, symbol)},
                        {cFile, c, cFile.empty() ? std::string() : containerAsC(container, symbol)}};
    // Writing and committing are separate loops on purpose: a source that cannot be written
    // returns here while no target has been committed yet.
    for (Source& source : sources) {
        if (source.path.empty()) continue;
        if (!source.file.open(source.path, error) || !source.file.write(source.text.data(), source.text.size())) {
            std::fprintf(stderr, "songc: %s: %s; nothing written\n", outputName(source.path).c_str(),
                         error.empty() ? "cannot write it" : error.c_str());
            return kExitBadInput;
        }
    }
    for (Source& source : sources) {
        if (!source.path.empty() && !source.file.commit(error)) {
            std::fprintf(stderr, "songc: %s: %s\n", outputName(source.path).c_str(), error.c_str());
            return kExitBadInput;
        }
    }
    // The container is committed last, so a source whose commit fails returns before the
    // container's target is replaced.
    if (!bin.commit(error)) {
        std::fprintf(stderr, "songc: %s: %s\n", outputName(output).c_str(), error.c_str());
        return kExitBadInput;
    }
    if (!quiet) std::fprintf(stderr, "wrote %s (%zu bytes)\n", outputName(output).c_str(), container.size());
    return kExitOk;
}
