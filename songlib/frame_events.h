#pragma once
// The Events of one frame as a compiled song hands them to the Synth. The
// writer stores a Channel's score as tracks (note-offs, note-ons, controllers
// 0..12 one by one, pitch bends) and the loader sorts the Events by time,
// keeping that order within a frame: Channel by Channel, each Channel's
// note-offs, then its note-ons, its controllers by number, its pitch bends.
// Since a frame's note-offs come first, a note whose note-off falls on its
// note-on's frame would sound on until its next note-off: songc moves such a
// note-off past the frame. Both rules for whatever places Events as songc
// does (songc itself, the plugin's live MIDI); plain functions on fixed
// tables, real-time safe.
#include <algorithm>
#include <cstdint>

// Where an Event stands among the Events of its frame, lower first; Events
// of one place keep the order they came in. Controllers above 12, which a
// score does not store (a host's All Notes Off, say), follow 0..12 by number.
constexpr uint32_t frameEventPlace(uint8_t status, uint8_t data1) {
    uint32_t kind = 3;  // pitch bends (and anything else) last
    switch (status >> 4) {
    case 0x8: kind = 0; break;
    case 0x9: kind = 1; break;
    case 0xB: kind = 2; break;
    default: break;
    }
    return uint32_t(status & 0x0F) << 16 | kind << 8 | (kind == 2 ? (data1 & 0x7F) : 0);
}

// The frame of each Channel and note's sounding note-on, for the note-off
// rule.
struct NoteStarts {
    int64_t frame[16][128];  // -1: not sounding
};

inline void resetNoteStarts(NoteStarts& starts) {
    for (auto& row : starts.frame) std::fill(row, row + 128, int64_t(-1));
}

// The frame an Event at `frame` is placed at; Events go through in time
// order. A note-on sounds its note from its frame; a note-off (or a note-on
// of velocity 0) ends it, and when it falls at or before its note-on's frame
// it is placed at the frame after. Everything else keeps its frame.
inline int64_t placeNoteEvent(NoteStarts& starts, uint8_t status, uint8_t data1, uint8_t data2, int64_t frame) {
    const int kind = status >> 4;
    if (kind != 0x8 && kind != 0x9) return frame;
    int64_t& started = starts.frame[status & 0x0F][data1 & 0x7F];
    if (kind == 0x9 && (data2 & 0x7F) != 0) {
        started = frame;
        return frame;
    }
    const int64_t placed = started >= 0 && frame <= started ? started + 1 : frame;
    started = -1;
    return placed;
}
