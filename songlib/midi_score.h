#pragma once
// Standard MIDI Files (formats 0 and 1): read into channel messages with the
// tempo map applied exactly, then into a score, either as written (notes,
// controllers mapped onto the synthesizer's 0..12, pitch bends, everything
// else dropped with a warning) or by an instrument set's General MIDI rules
// (the translation of midi).
#include <cstdint>
#include <string>
#include <vector>

#include "midi/midi_level.h"
#include "midi/midi_plan.h"
#include "midi/midi_translator.h"
#include "songlib/diagnostics.h"
#include "songlib/score_events.h"

constexpr int kMidiDrop = -1;

// A MIDI file is kept up to 13:31:30, a little before kSongEndFrame, so that
// the block that holds its last Event, and a note-off moved to the next tick,
// still end in time; what lies beyond is left out with a warning.
constexpr double kMidiEndFrame = 48690.0 * double(kFrameRate);
static_assert(kMidiEndFrame + 5 * double(kFrameRate) < kSongEndFrame);

struct MidiMapping {
    int channel[16];             // MIDI channel 0..15 -> synth Channel 0..15, or kMidiDrop
    int controller[128];         // MIDI controller -> synth controller 0..12, or kMidiDrop
    bool controllerMapped[128];  // false: dropped with a warning (not mapped by anyone)
    int note[16][128];           // MIDI channel, note -> note played
    bool keepBends = true;
    // The General MIDI rules of an instrument set ([midi] rules =
    // "general-midi"): the set's programs, banks and drum map.
    bool generalMidi = false;
    MidiSet set;

    MidiMapping();
};

// Reads a Standard MIDI File; `file` names it in messages.
bool readMidiScore(const std::vector<uint8_t>& bytes, const std::string& file, const MidiMapping& mapping,
                   ScoreInput& score, Diagnostics& diagnostics);

// A MIDI file's channel messages in time order, each with its exact frame
// time, the tempo map, and the frames per tick that suit the file. Messages
// from kMidiEndFrame on are left out with a warning, and notes still
// sounding then end at `end`.
struct MidiFile {
    struct Segment {
        uint64_t tick;  // where a tempo starts
        double frame;   // its frame time
        double framesPerTick;
    };
    std::vector<MidiMessage> messages;  // frames rounded to whole frames
    std::vector<double> frames;         // the exact frame time of each message
    std::vector<Segment> tempo;
    std::vector<double> tickCandidates;
    // The latest time an Event of the file may take: its last tick before
    // kMidiEndFrame (a note-off due by itself after it is placed there).
    double end = 0;
    // messages[0, fromFile) are the file's; those after end what sounds at
    // the cut.
    size_t fromFile = 0;

    // The frame time of the last tick of the file at or before `frame`.
    double tickAtOrBefore(double frame) const;
};

bool readMidiFile(const std::vector<uint8_t>& bytes, const std::string& file, MidiFile& midi, Diagnostics& diagnostics);

// What the General MIDI translation of a file chose and found.
struct MidiTranslation {
    std::vector<ChannelChoice> choices;  // each song Channel's instrument, in order of first use
    std::vector<MidiPairUse> uses;       // every (MIDI channel, instrument) pair
    std::vector<std::string> warnings;
    MidiLevel level;             // the file's estimated peak and the gain it would get
    bool tooManyEvents = false;  // the translation stopped at kMostScoreEvents
};

// Translates a MIDI file by the set's General MIDI rules into `score`.
void translateMidiScore(const MidiFile& midi, const MidiSet& set, const std::string& file, ScoreInput& score,
                        MidiTranslation& result);
