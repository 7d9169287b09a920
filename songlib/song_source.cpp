#include "songlib/song_source.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "base/format_text.h"
#include "songlib/diagnostics.h"
#include "songlib/song_model.h"
#include "toolkit/input_file.h"
#include "toolkit/input_kind.h"

namespace fs = std::filesystem;

namespace {

// A song file by its name or its text (input_kind.h); anything else is
// taken for a container, which says what is wrong with it if it is none.
bool looksLikeSongFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    return recogniseInput(path, bytes) == InputKind::songFile;
}

// The files a song file names (score and Sample files: every `file` and
// `midi` string, at any depth), and its title.
void scanSongFile(const std::string& text, const fs::path& folder, CompiledSong& song) {
    Diagnostics nesting;
    if (!checkSongFileNesting(text, "", nesting)) return;  // the compile reports it
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error&) {
        return;  // the compile reports it
    }
    if (const auto title = root["song"]["title"].value<std::string>()) song.title = *title;
    auto visit = [&](auto&& self, const toml::node& node) -> void {
        if (const toml::table* table = node.as_table()) {
            for (auto&& [key, value] : *table) {
                if ((key.str() == "file" || key.str() == "midi") && value.is_string()) {
                    const fs::path given(value.as_string()->get());
                    song.files.push_back((given.is_absolute() ? given : folder / given).string());
                } else {
                    self(self, value);
                }
            }
        } else if (const toml::array* array = node.as_array()) {
            for (const toml::node& item : *array) self(self, item);
        }
    };
    visit(visit, root);
}

bool compileSongFile(const std::string& text, const std::string& shown, const fs::path& folder,
                     const SongOptions& options, CompiledSong& song, std::vector<std::string>& problems) {
    SongModel model;
    Diagnostics diagnostics;
    SongReport report;
    const bool read =
        readSongText(text, shown, folder.empty() ? "." : folder.string(), options, model, diagnostics, report);
    // Errors first, so that the first line says what keeps the song from playing.
    for (const Diagnostic& d : diagnostics.all()) {
        if (d.severity == Severity::error) problems.push_back(Diagnostics::format(d));
    }
    for (const Diagnostic& d : diagnostics.all()) {
        if (d.severity == Severity::warning) song.notes.push_back(Diagnostics::format(d));
    }
    if (!read || diagnostics.hasErrors()) {
        if (problems.empty()) problems.push_back(shown + ": the song file could not be compiled");
        return false;
    }
    if (!model.channels.empty()) {
        for (size_t c = 0; c < song.channelNames.size(); ++c) song.channelNames[c] = model.channels[0][c].name;
    }
    std::string error;
    if (!writeSongContainer(model, song.container, error)) {
        problems.push_back(shown + ": " + error);
        return false;
    }
    return true;
}

}  // namespace

std::string displayName(const std::string& path) { return path == "-" ? "standard input" : path; }

bool compileSong(const SongInput& input, CompiledSong& song, std::vector<std::string>& problems) {
    song = CompiledSong{};
    const std::string shown = displayName(input.path);
    const bool fromStdin = input.path == "-";
    if (!fromStdin) song.files.push_back(input.path);
    song.title = fromStdin ? shown : fs::path(input.path).filename().string();
    std::string error;

    if (!input.instruments.empty()) {
        // The score is the song's file (songc reads it); the instrument set
        // gives everything else.
        std::vector<uint8_t> setBytes;
        if (!readInputFile(input.instruments, setBytes, error)) {
            problems.push_back(input.instruments + ": " + error);
            return false;
        }
        song.files.push_back(input.instruments);
        const std::string setText(setBytes.begin(), setBytes.end());
        const fs::path setFolder = fs::path(input.instruments).parent_path();
        CompiledSong set;
        scanSongFile(setText, setFolder.empty() ? fs::path(".") : setFolder, set);
        song.files.insert(song.files.end(), set.files.begin(), set.files.end());
        SongOptions options = input.options;
        options.scoreFile = input.path;
        return compileSongFile(setText, input.instruments, setFolder, options, song, problems);
    }

    std::vector<uint8_t> bytes;
    // A container or a song file: the larger of the two bounds, then the
    // song file's own.
    if (!readInputFile(input.path, bytes, error, kMostContainerBytes)) {
        problems.push_back(shown + ": " + error);
        return false;
    }
    if (isMidiFile(bytes)) {
        problems.push_back(shown + ": a MIDI file plays with an instrument set (--instruments default, say)");
        return false;
    }
    if (!looksLikeSongFile(input.path, bytes)) {
        song.container = std::move(bytes);
        return true;
    }
    if (bytes.size() > kMostInputBytes) {
        problems.push_back(
            formatText("%s: cannot read: it holds more than %zu bytes (%zu MiB), the most a song file "
                       "may hold",
                       shown.c_str(), kMostInputBytes, kMostInputBytes >> 20));
        return false;
    }
    const std::string text(bytes.begin(), bytes.end());
    const fs::path folder = fromStdin ? fs::path(".") : fs::path(input.path).parent_path();
    scanSongFile(text, folder.empty() ? fs::path(".") : folder, song);
    SongOptions options = input.options;
    options.scoreFile.clear();
    return compileSongFile(text, shown, folder, options, song, problems);
}
