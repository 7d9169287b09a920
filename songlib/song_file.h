#pragma once
// Reading a song file (TOML, see docs/songc.md) into a SongModel: Samples from
// audio files or inline bytes, Channels with their effects, Patches and
// Layers by name, and the score from a text score or a MIDI file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "midi/midi_set.h"
#include "songlib/diagnostics.h"
#include "songlib/song_model.h"

struct Channel;
struct MidiMapping;

// A General MIDI instrument set as a live MIDI input needs it: what the
// translation knows of it, and each instrument's Channel, to set up the song
// Channel that a ChannelChoice names (Layers that play Samples point into
// the SongModel the set was read into, which must outlive them).
struct GeneralMidiSet {
    struct ChannelDeleter {
        void operator()(Channel* channel) const;
    };
    MidiSet set{};
    std::vector<std::string> names;
    std::vector<std::unique_ptr<Channel, ChannelDeleter>> channels;
};

struct SongOptions {
    bool allowOutside = false;  // files outside the song file's folder may be read
    bool dropBends = false;     // MIDI pitch bends are left out
    // When not empty: the score comes from this file (named on the command
    // line), and the song file gives only the instruments.
    std::string scoreFile;
    // When not null: the score's bytes (a MIDI file or a text score), read
    // in place of the file scoreFile names, which then only names them.
    const std::vector<uint8_t>* scoreBytes = nullptr;
    // When not null and the song file is a General MIDI set: receives it.
    GeneralMidiSet* generalMidi = nullptr;
    // When not null: receives the first Synth's [midi] mapping as read (the
    // mapping of a song file without one when it has none), as the MIDI
    // files of that Synth are mapped (songlib/midi_score.h).
    MidiMapping* midiMapping = nullptr;
    // The level of a MIDI file that General MIDI rules translate: chosen from
    // the whole file's estimated peak (songc's default), or this gain in dB on
    // every Channel (0: the set's own level, as a live input plays it).
    bool chooseMidiLevel = false;
    double midiLevelDb = 0;
};

// The command line's --midi-level: "auto" (chosen from the whole file),
// "off" (0 dB) or a gain in dB from -60 to 60. False, with the options as
// they were, for anything else.
bool readMidiLevelOption(const std::string& text, SongOptions& options);
// The problem with such a text for a command line's check; empty when none.
std::string checkMidiLevelOption(const std::string& text);
constexpr const char* kMidiLevelHelp =
    "the level of a MIDI file played by General MIDI rules: auto (as loud as the whole file's peaks\n"
    "allow, up to about other General MIDI players' loudness), off (the set's own level, as a live\n"
    "input plays it) or a gain in dB";

// What the compile found worth telling: one line per item.
struct SongReport {
    std::vector<std::string> lines;
    bool lenient = false;  // [song] ranges = "warn"
};

// How deep a song file's tables, keys, arrays and inline tables may nest, all
// counted together: `[a.b]` is two deep, `a.b = [[1]]` four. Songs nest a few
// levels; the TOML parser recurses on each level (and frees what it built the
// same way), so a file nested thousands deep would exhaust the stack of the
// thread that reads it: songc's, songplay's watcher, a plugin host's worker.
// At 32 levels the parser needs well under 64 KB of stack.
constexpr int kMaxSongFileNesting = 32;
// Checks `text` for nesting beyond kMaxSongFileNesting by a scan of its
// characters, before any TOML parser sees it. False after reporting the place
// where it goes too deep. readSongText and readSongFile check first; whatever
// else parses a song file's text as TOML calls it too.
bool checkSongFileNesting(const std::string& text, const std::string& displayName, Diagnostics& diagnostics);

// Reads the song file at `path`. Returns false after reporting errors.
bool readSongFile(const std::string& path, const SongOptions& options, SongModel& song, Diagnostics& diagnostics,
                  SongReport& report);
// The same from text; `displayName` names it in messages, relative paths
// resolve against `folder`.
bool readSongText(const std::string& text, const std::string& displayName, const std::string& folder,
                  const SongOptions& options, SongModel& song, Diagnostics& diagnostics, SongReport& report);
