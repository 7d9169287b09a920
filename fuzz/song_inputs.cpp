/*
 * Compiles fuzz input held in memory into a container and plays it, recording how far it got. Both
 * entry points only prepare the text and SongOptions, then call compile(), which stops at the
 * first stage that fails: reading, writing, then loadAndRender(). The options point at the score
 * bytes, so each entry point keeps its vector alive until compile() returns.
 */
#include "fuzz/song_inputs.h"

#include <cstring>
#include <vector>

#include "songlib/song_file.h"
#include "songlib/song_model.h"

namespace {

CompileResult compile(const std::string& text, const std::string& name, const std::string& folder,
                      const SongOptions& options) {
    // finite starts true so that refused input, which is never rendered, does not make the fuzz
    // target abort.
    CompileResult result{false, false, {false, false, true}};
    thread_local SpareSynth spare;  // the Synth of one run serves the next
    SongModel song;
    Diagnostics diagnostics;
    SongReport report;
    if (!readSongText(text, name, folder, options, song, diagnostics, report) || diagnostics.hasErrors()) {
        return result;
    }
    result.compiled = true;
    std::vector<uint8_t> container;
    std::string error;
    if (!writeSongContainer(song, container, error)) return result;
    result.written = true;
    result.loaded = loadAndRender(container.data(), container.size());
    return result;
}

}  // namespace

CompileResult compileSongInput(const uint8_t* data, size_t size, const std::string& folder) {
    const auto* end = data + size;
    // The size is tested first because empty input may come with a null pointer, which memchr must
    // not get.
    const auto* zero = static_cast<const uint8_t*>(size == 0 ? nullptr : std::memchr(data, 0, size));
    if (zero == nullptr) return compile(std::string(data, end), "fuzz.toml", folder, SongOptions{});
    const std::vector<uint8_t> score(zero + 1, end);
    SongOptions options;
    options.scoreFile = "fuzz.score";
    options.scoreBytes = &score;
    return compile(std::string(data, zero), "fuzz.toml", folder, options);
}

CompileResult compileMidiInput(const uint8_t* data, size_t size, const std::string& setText) {
    const std::vector<uint8_t> midi(data, data + size);
    SongOptions options;
    options.scoreFile = "fuzz.mid";
    options.scoreBytes = &midi;
    options.chooseMidiLevel = true;
    return compile(setText, "instrument set 'default'", ".", options);
}
