#pragma once
// Scores on their way into the container: Events with their exact times in
// frames, the choice of the one framesPerTick of a song, and the conversion
// to the ticks the container stores.
#include <cstdint>
#include <string>
#include <vector>

#include "base/frame_rate.h"
#include "song/events.h"
#include "songlib/diagnostics.h"
#include "writer/writer.h"

// The player counts a song's frames in a signed 32-bit clock: an Event from
// 2^31 frames on (13:31:35) would never sound, one from 2^32 on would sound
// at its time modulo 2^32. Scores end before this frame.
constexpr double kSongEndFrame = 2147483648.0;
// A score that makes more Events than this cannot fit a song, whatever is
// merged or dropped later: a reader stops there instead of collecting more.
constexpr size_t kMostScoreEvents = 4 * kEventListCapacity;

struct TimedEvent {
    double frame;    // exact time in frames from the start of the song
    uint8_t status;  // kind (0x8, 0x9, 0xB, 0xE) << 4 | channel
    uint8_t data1;
    uint8_t data2;
    SourcePlace place;  // where it was written (may be empty)
};

// A score as read from a text score or a MIDI file.
struct ScoreInput {
    std::vector<TimedEvent> timed;    // placed by their exact frame times
    std::vector<TickEvent> raw;       // given in ticks (exact events)
    bool fixedFramesPerTick = false;  // framesPerTick given by the score
    double framesPerTick = 1.0;
    std::vector<double> tickCandidates;  // frames per tick that suit the score, best first
};

// The largest framesPerTick among the candidates (and 1.0, which always
// works) that puts every time within one frame of its exact value.
double chooseFramesPerTick(const std::vector<double>& frames, const std::vector<double>& candidates);

// The nearest tick of a frame time under framesPerTick; false when the time
// cannot be stored (negative, or beyond 32-bit ticks) or lands more than one
// frame away.
bool frameToTick(double frame, double framesPerTick, uint32_t& tick);

// Turns a ScoreInput into the stored score: chooses framesPerTick unless it
// is fixed, places the timed Events (sorted by time, ties in written order)
// followed by the raw ones. The player handles a note-off before a note-on of
// the same frame, so a note whose note-off lands on its note-on's frame (a
// zero-length note) would sound on until the note's next note-off: such a
// note-off moves to the first later tick, with a warning (placeNoteEvent,
// songlib/frame_events.h).
bool buildScore(const ScoreInput& input, ScoreSource& score, Diagnostics& diagnostics, const SourcePlace& where);
