#pragma once
// What songc makes of a MIDI file for a song file (`songc --instruments SET
// tune.mid`, or a song file whose score is the MIDI file), as a container in
// memory, and the MIDI file's messages at their frames for the plugin.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "song/events.h"
#include "tools/songlib/midi_score.h"
#include "tools/songlib/song_file.h"
#include "tools/songlib/song_model.h"

namespace support {

// Compiles `songFile` with the MIDI file at `midiFile` as its score. False
// with songc's messages in `error`.
inline bool compileWithMidi(const std::string& songFile, const std::string& midiFile, std::vector<uint8_t>& container,
                            std::string& error, std::vector<std::string>* warnings = nullptr) {
    SongOptions options;
    options.scoreFile = midiFile;
    SongModel model;
    Diagnostics diagnostics;
    SongReport report;
    const bool read = readSongFile(songFile, options, model, diagnostics, report);
    for (const Diagnostic& d : diagnostics.all()) {
        if (d.severity == Severity::error) error += Diagnostics::format(d) + "\n";
        if (d.severity == Severity::warning && warnings != nullptr) warnings->push_back(d.message);
    }
    if (!read || diagnostics.hasErrors()) return false;
    return writeSongContainer(model, container, error);
}

// The MIDI file's channel messages as the song's Events would be sent: each
// at its frame, rounded as songc rounds it.
inline std::vector<Event> midiEvents(const std::vector<uint8_t>& bytes) {
    MidiFile file;
    Diagnostics diagnostics;
    std::vector<Event> events;
    if (!readMidiFile(bytes, "piece.mid", file, diagnostics)) return events;
    for (const MidiMessage& m : file.messages) events.push_back(Event{int32_t(m.frame), m.status, m.data1, m.data2});
    return events;
}

}  // namespace support
