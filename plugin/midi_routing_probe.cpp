// Learning a song file's [midi] mapping from songc's compile of a probe.
#include <cmath>
#include <cstring>
#include <vector>

#include "plugin/midi_routing.h"
#include "songlib/song_file.h"
#include "songlib/song_model.h"
#include "writer/writer.h"

namespace {

// The probe: slot s at frames 4s to 4s + 3 (a tick is a frame). Slots
// 0..2047 a note of each MIDI channel (on, then off a frame later), slots
// 2048..4095 a controller of each (values 1 then 2, so that the second is
// never a repeat), slots 4096..4111 a pitch bend of each.
constexpr int kNoteSlots = 0, kControllerSlots = 2048, kBendSlots = 4096, kSlots = 4112;

// Appends one event with its delta time. Frames must not go backwards between calls, since the
// unsigned subtraction would wrap to a huge delta.
void putEvent(std::vector<uint8_t>& track, uint32_t& last, uint32_t frame, std::initializer_list<int> bytes) {
    putVarint(track, frame - last);
    for (int b : bytes) track.push_back(uint8_t(b));
    last = frame;
}

// Builds the events first, because the track header in front of them needs their byte count.
std::vector<uint8_t> probeFile() {
    std::vector<uint8_t> track;
    uint32_t last = 0;
    for (int m = 0; m < 16; ++m) {
        for (int n = 0; n < 128; ++n) {
            const uint32_t at = 4 * uint32_t(kNoteSlots + m * 128 + n);
            putEvent(track, last, at, {0x90 | m, n, 64});
            putEvent(track, last, at + 1, {0x80 | m, n, 0});
        }
    }
    for (int m = 0; m < 16; ++m) {
        for (int c = 0; c < 128; ++c) {
            const uint32_t at = 4 * uint32_t(kControllerSlots + m * 128 + c);
            putEvent(track, last, at, {0xB0 | m, c, 1});
            putEvent(track, last, at + 1, {0xB0 | m, c, 2});
        }
    }
    for (int m = 0; m < 16; ++m) putEvent(track, last, 4 * uint32_t(kBendSlots + m), {0xE0 | m, 0, 0x50});
    putEvent(track, last, last, {0xFF, 0x2F, 0x00});
    // Format 0, one track, 22050 ticks to a quarter note. With no tempo event the standard 120
    // quarters a minute applies, so 2 * 22050 gives 44100 ticks a second, one for each frame.
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 22050 >> 8, 22050 & 0xFF};
    const uint32_t size = uint32_t(track.size());
    for (uint8_t b : {uint8_t('M'), uint8_t('T'), uint8_t('r'), uint8_t('k'), uint8_t(size >> 24), uint8_t(size >> 16),
                      uint8_t(size >> 8), uint8_t(size)}) {
        file.push_back(b);
    }
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

}  // namespace

// On failure `routing` is left untouched and the error messages are appended to `error`, joined by
// "; ".
bool learnMidiRouting(const std::string& path, MidiRouting& routing, std::string& error) {
    // Compiled from memory: nothing is written to disk.
    const std::vector<uint8_t> probe = probeFile();
    SongOptions options;
    options.scoreFile = "midi-probe.mid";
    options.scoreBytes = &probe;
    SongModel model;
    Diagnostics diagnostics;
    SongReport report;
    if (!readSongFile(path, options, model, diagnostics, report) || diagnostics.hasErrors() || model.scores.empty()) {
        for (const Diagnostic& d : diagnostics.all()) {
            if (d.severity != Severity::error) continue;
            if (!error.empty()) error += "; ";
            error += Diagnostics::format(d);
        }
        if (error.empty()) error = "the song file does not compile with a MIDI score";
        return false;
    }
    // Everything dropped until the probe shows where it goes.
    std::memset(&routing, 0, sizeof routing);
    // A byte fill works here because the entries are int8_t, so each becomes -1. `bends` stays
    // false from the memset above.
    std::memset(routing.channel, MidiRouting::kDrop, sizeof routing.channel);
    std::memset(routing.note, MidiRouting::kDrop, sizeof routing.note);
    std::memset(routing.controller, MidiRouting::kDrop, sizeof routing.controller);
    restartMidiRouting(routing);
    const ScoreSource& score = model.scores[0];
    for (const TickEvent& e : score.events) {
        // Rounding keeps a product just under a whole frame from falling into the step or slot
        // before.
        const long frame = std::lround(double(e.tick) * score.framesPerTick);
        const long slot = frame / 4, step = frame % 4;
        const int target = e.status & 0x0F;
        if (slot < 0 || slot >= kSlots) continue;
        // The time tells which input it was, the bytes what became of it: frame 2056 is slot 514,
        // step 0, so MIDI channel 4, note 2.
        if (slot < kControllerSlots && step == 0 && (e.status >> 4) == 0x9) {
            const int m = int(slot - kNoteSlots) / 128, n = int(slot - kNoteSlots) % 128;
            routing.channel[m] = int8_t(target);
            routing.note[m][n] = int8_t(e.data1);
        } else if (slot >= kControllerSlots && slot < kBendSlots && step == 1 && (e.status >> 4) == 0xB) {
            // Frame 8733 is slot 2183, step 1, which is 135 past the first controller slot: MIDI
            // channel 1, controller 7. The controller table has no channel index, so of several
            // channels that let a controller through, the last one read sets the entry.
            const int m = int(slot - kControllerSlots) / 128, c = int(slot - kControllerSlots) % 128;
            routing.channel[m] = int8_t(target);
            routing.controller[c] = int8_t(e.data1);
        } else if (slot >= kBendSlots && (e.status >> 4) == 0xE) {
            // Setting the channel here too keeps a MIDI channel routed when its bends come through
            // but all its notes and controllers are dropped.
            routing.channel[slot - kBendSlots] = int8_t(target);
            routing.bends = true;
        }
    }
    return true;
}
