// songc: compiles a song file (TOML) with its score, or a score with an
// instrument set, into a song container.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/memory.h"
#include "song/load.h"
#include "tools/common/command_line.h"
#include "tools/common/output_file.h"
#include "tools/songc/cpp_source.h"
#include "tools/songc/song_file.h"

#ifndef QUILLET_INSTRUMENTS_DIR
#define QUILLET_INSTRUMENTS_DIR "data/instruments"
#endif

namespace {

const char* const kUsage =
    "usage: songc [options] INPUT [-o OUT.bin]\n"
    "\n"
    "Compiles a song file (TOML) and its score into a song container. With\n"
    "--instruments, INPUT is a score (a Standard MIDI File or a text score) and\n"
    "the Samples and Channels come from the instrument set.\n"
    "\n"
    "options:\n"
    "  -o FILE              the container to write (default: INPUT's name with .bin)\n"
    "  --instruments SET    an instrument set: a song file, or a name such as\n"
    "                       'default' (" QUILLET_INSTRUMENTS_DIR "/default.toml)\n"
    "  --cpp FILE           also write the container as C++ source\n"
    "  --symbol NAME        the C++ array's name (default builtinSong; NAMESize too)\n"
    "  --allow-outside      let the song file name files outside its own folder\n"
    "  --drop-bends         leave MIDI pitch bends out\n"
    "  -W, --warnings-as-errors  fail on any warning\n"
    "  -q, --quiet          report only warnings and errors\n"
    "  --help               this text\n"
    "\n"
    "Exit status: 0 written, 1 bad input (nothing written), 2 bad usage.\n"
    "The song file format and the text score: docs/songc.md.\n";

int usageError(const std::string& message) {
    std::fprintf(stderr, "songc: %s\n(songc --help for usage)\n", message.c_str());
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    std::string input, output, instruments, cppFile, symbol = "builtinSong";
    SongOptions options;
    bool quiet = false, strict = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (arg == "-o") {
            if (!value(output)) return usageError("-o needs a file name");
        } else if (arg == "--instruments") {
            if (!value(instruments)) return usageError("--instruments needs a set");
        } else if (arg == "--cpp") {
            if (!value(cppFile)) return usageError("--cpp needs a file name");
        } else if (arg == "--symbol") {
            if (!value(symbol) || symbol.empty()) return usageError("--symbol needs a name");
        } else if (arg == "--allow-outside") {
            options.allowOutside = true;
        } else if (arg == "--drop-bends") {
            options.dropBends = true;
        } else if (arg == "-q" || arg == "--quiet") {
            quiet = true;
        } else if (arg == "-W" || arg == "--warnings-as-errors") {
            strict = true;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return usageError("unknown option '" + arg + "'");
        } else if (input.empty()) {
            input = arg;
        } else {
            return usageError("more than one input ('" + input + "' and '" + arg + "')");
        }
    }
    if (input.empty()) return usageError("no input file");
    if (output.empty()) output = std::filesystem::path(input).stem().string() + ".bin";

    std::string songFile = input;
    if (!instruments.empty()) {
        songFile = instruments;
        if (!std::filesystem::exists(songFile)) {
            const std::string named = std::string(QUILLET_INSTRUMENTS_DIR) + "/" + instruments + ".toml";
            if (instruments.find('/') == std::string::npos && std::filesystem::exists(named)) {
                songFile = named;
            } else {
                std::fprintf(stderr, "songc: instrument set '%s' is neither a file nor one of %s/*.toml\n",
                             instruments.c_str(), QUILLET_INSTRUMENTS_DIR);
                return kExitBadInput;
            }
        }
        options.scoreFile = input;
    }

    SongModel song;
    Diagnostics diagnostics;
    SongReport report;
    const bool read = readSongFile(songFile, options, song, diagnostics, report);
    for (const Diagnostic& d : diagnostics.all()) std::fprintf(stderr, "%s\n", Diagnostics::format(d).c_str());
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
        std::fprintf(stderr, "%s: %s; nothing written\n", songFile.c_str(), error.c_str());
        return kExitBadInput;
    }
    {
        // The player's own loader must accept what was built.
        AllocationScope scope;
        SongHeader header{};
        LoadError loadError{};
        if (!loadSong(header, container.data(), container.size(), &loadError)) {
            std::fprintf(stderr, "%s: the container built would be rejected: %s; nothing written\n", songFile.c_str(),
                         loadError.message);
            return kExitBadInput;
        }
    }
    if (!quiet) {
        for (const std::string& line : report.lines) std::fprintf(stderr, "%s\n", line.c_str());
    }
    // Both files or neither: each goes to a temporary file first, and the
    // targets are replaced only once everything is written.
    OutputFile bin, cpp;
    if (!bin.open(output, error) || !bin.write(container.data(), container.size())) {
        std::fprintf(stderr, "songc: %s: %s\n", output.c_str(), error.empty() ? "cannot write it" : error.c_str());
        return kExitBadInput;
    }
    if (!cppFile.empty()) {
        const std::string source = containerAsCpp(container, symbol);
        if (!cpp.open(cppFile, error) || !cpp.write(source.data(), source.size()) || !cpp.commit(error)) {
            std::fprintf(stderr, "songc: %s: %s; nothing written\n", cppFile.c_str(),
                         error.empty() ? "cannot write it" : error.c_str());
            return kExitBadInput;
        }
    }
    if (!bin.commit(error)) {
        std::fprintf(stderr, "songc: %s: %s\n", output.c_str(), error.c_str());
        return kExitBadInput;
    }
    if (!quiet) std::fprintf(stderr, "wrote %s (%zu bytes)\n", output.c_str(), container.size());
    return kExitOk;
}
