#pragma once
// What the song file and MIDI fuzzers do with each input, shared with the
// ordinary tests that replay their kept inputs: compile it as songc does
// (song file or score in, container out through the writer), then load the
// container and play it briefly (fuzz/load_and_render.h).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/load_and_render.h"

struct CompileResult {
    bool compiled;  // the compiler took the input without an error
    bool written;   // the writer made a container of it
    LoadAndRenderResult loaded;
};

// A song file's text; where the input holds a zero byte, the text before it
// is the song file (its instruments) and the bytes after it the score, as
// `songc --instruments SONG SCORE` reads them (a text score, or a MIDI file
// by its first bytes). Relative paths resolve against `folder`.
CompileResult compileSongInput(const uint8_t* data, size_t size, const std::string& folder);

// A Standard MIDI File played by an instrument set's General MIDI rules, as
// `songc --instruments default FILE.mid` compiles it: `setText` is the set's
// song file, the level chosen from the whole file.
CompileResult compileMidiInput(const uint8_t* data, size_t size, const std::string& setText);
