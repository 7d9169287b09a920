#pragma once
// What songc makes of a MIDI file for a song file (`songc --instruments SET
// tune.mid`, or a song file whose score is the MIDI file), as a container in
// memory, and the MIDI file's messages at their frames for the plugin.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "song/events.h"
#include "songlib/midi_score.h"
#include "songlib/song_file.h"
#include "songlib/song_model.h"

namespace support {

// Compiles `songFile` with the MIDI file at `midiFile` as its score. False
// with songc's messages in `error`. `framesPerTick`, when not null, receives
// the score's tick.
inline bool compileWithMidi(const std::string& songFile, const std::string& midiFile, std::vector<uint8_t>& container,
                            std::string& error, std::vector<std::string>* warnings = nullptr,
                            double* framesPerTick = nullptr) {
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
    if (framesPerTick != nullptr && !model.scores.empty()) *framesPerTick = model.scores[0].framesPerTick;
    return writeSongContainer(model, container, error);
}

// The MIDI file's channel messages as the song's Events would be sent: each
// at its frame, rounded as songc rounds it; with `framesPerTick` not 0, at
// the frame of the score tick songc places it on instead.
inline std::vector<Event> midiEvents(const std::vector<uint8_t>& bytes, double framesPerTick = 0) {
    MidiFile file;
    Diagnostics diagnostics;
    std::vector<Event> events;
    if (!readMidiFile(bytes, "piece.mid", file, diagnostics)) return events;
    for (size_t i = 0; i < file.messages.size(); ++i) {
        const MidiMessage& m = file.messages[i];
        int32_t frame = int32_t(m.frame);
        uint32_t tick = 0;
        if (framesPerTick > 0 && frameToTick(file.frames[i], framesPerTick, tick)) {
            frame = frameTimeOfTick(tick, framesPerTick);
        }
        events.push_back(Event{frame, m.status, m.data1, m.data2});
    }
    return events;
}

}  // namespace support
