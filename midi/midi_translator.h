#pragma once
// MIDI into the song, one message at a time: the translation that songc uses
// for MIDI files and that a live MIDI input uses as notes arrive.
//
// In: MIDI channel messages (status, data1, data2) with the frame at which
// they arrive, in time order. Out: song Events (status for song Channel
// 0..15, data1, data2, each with its frame) and Channel choices (which
// instrument of the set a song Channel plays from which frame on).
//
// The rules, those of a General MIDI renderer within what the synthesizer can
// play:
// - A program change chooses the instrument of the MIDI channel's following
//   notes (bank select where the set has the bank); on a drum channel every
//   key plays the instrument and note the set's drum map gives it. Each (MIDI
//   channel, instrument) pair plays on a Channel of its own, given when the
//   pair first plays. With a plan (a pass over a whole file, see midi_plan.h)
//   the Channels are the plan's; without one, first come, first served, and
//   once all 16 are taken a new pair shares the Channel of the nearest
//   instrument.
// - Velocity, volume (controller 7) and expression (11) give the note the
//   General MIDI curve: a gain of
//   40 log10(velocity/127 x volume/127 x expression/127) dB, times the
//   level of its program or key. That level rides where it costs the
//   velocity no steps: on the Channel's volume (ChannelChoice::level: the
//   loudest program the Channel's pairs play by the plan, or live the
//   program of the note that chose the Channel; 1 for a drum kit) and on
//   the Layers of each Patch of a drum kit's instrument
//   (MidiInstrument::patchLevel: its loudest key there). The velocity byte,
//   a gain of byte/128, carries the rest: the nearest step in dB, never
//   below 1, so that every note of a velocity, volume and expression above 0
//   sounds (at volume or expression 0 it is left out and counted). The
//   steps hold the curve within 1 dB where 128 x gain x r >= kMidiWithin1Db,
//   r the note's level over what its Channel and Patch carry (1 for a
//   program on a Channel of its own): velocity 22..127 at volume and
//   expression 127, 27..127 at the default volume 100; a drum key below its
//   Patch's loudest from higher up (with the default set at most 51..127,
//   at volume 127). Below, the nearest step, 1 at the least (-42 dB, where
//   the curve goes down to -84 dB). Programs of other levels on the Channel,
//   and pairs sharing it, keep their ratio below its level; live, a louder
//   one than the Channel's is held at 127. Changes while
//   notes sound are followed on the most recent note of the Channel, through
//   its Layer 0 and Layer 1 `volume` controllers (5 and 9), for instruments
//   that allow it (MidiInstrument::heldVolume); other sounding notes keep
//   their level. The controllers are set back at the Channel's next note.
// - Sustain (64) and sostenuto (66) hold note-offs as MIDI renderers do;
//   all-notes-off (123..127), all-sound-off (120), reset-all-controllers (121).
// - Pan (10) is the Channel's position, set once, when the Channel is chosen
//   (the plan's most used position of the part, or the position in force);
//   notes played at another position are counted.
// - Everything else (pitch bend, pressure, other controllers, RPN and NRPN)
//   is dropped and counted by kind.
//
// No look-ahead: a message is translated from what came before it. A drum
// key with a length of its own, and a note of an instrument that has decayed
// to silence, end by themselves: stepMidiClock gives such note-offs once
// their frame is reached.
//
// Real time: setupMidiTranslator sets up everything beforehand; the step
// functions allocate nothing, take no lock and do no I/O. Warnings are
// counted in MidiWarnings; describeMidiWarnings (midi_warnings.h) words them.
#include <cstdint>

#include "midi/midi_set.h"

struct MidiMessage {
    uint32_t frame;  // when it arrives
    uint8_t status;  // a channel message: 0x80..0xEF
    uint8_t data1;
    uint8_t data2;
};

struct SongEvent {
    uint32_t frame;
    uint8_t status;  // kind 0x8, 0x9 or 0xB << 4 | song Channel
    uint8_t data1;
    uint8_t data2;
};

struct ChannelChoice {
    uint32_t frame;       // from this frame on
    uint8_t channel;      // song Channel 0..15
    uint8_t instrument;   // index into the set's instruments
    uint8_t pan;          // position 0..127 as controller 10 gives it (64: centre)
    uint8_t midiChannel;  // the MIDI channel (0..15) whose notes chose it
    float level;          // gain on the Channel's volume (MidiTranslator::Channel::level)
};

// The Channels of a whole file, planned beforehand (midi_plan.h).
struct MidiPlan {
    bool planned;                                         // false: first come, first served
    uint8_t channel[kMidiChannels][kMaxMidiInstruments];  // pair -> song Channel, or 0xFF
    // Each Channel's pair (its instrument kNoInstrument when unused) and its
    // position 0..127.
    uint8_t midiChannel[kSongChannels];
    uint8_t instrument[kSongChannels];
    uint8_t pan[kSongChannels];
    float level[kSongChannels];  // each Channel's level (MidiTranslator::Channel::level)
};

// What was not played as written, counted.
constexpr int kMaxMidiShares = 64;
struct MidiShare {
    uint8_t midiChannel;
    uint8_t instrument;
    uint8_t channel;  // the song Channel it shares
};
struct MidiWarnings {
    uint32_t controllers[128];  // dropped controller changes, by number
    uint32_t pitchBends;
    uint32_t polyPressure;
    uint32_t channelPressure;
    uint32_t bankMisses;  // program changes in a bank the set does not have
    uint8_t firstMissBank;
    uint8_t firstMissProgram;
    uint32_t kitChanges[128];          // program changes on a drum channel to kit 1..127, by kit (the set has one)
    uint32_t unmappedPrograms;         // notes of a program the set gives no instrument
    uint32_t unmappedKeys[128];        // drum notes of keys outside the drum map
    uint32_t silentNotes;              // notes at volume or expression 0 (or a level of 0)
    uint32_t otherMessages;            // not channel messages
    uint32_t lostEvents;               // a step's output or the pending note-offs were full
    uint32_t otherPan[kMidiChannels];  // notes played while the part's pan was another than its Channel's
    uint8_t shareCount;
    uint32_t moreShares;  // shares beyond kMaxMidiShares
    MidiShare shares[kMaxMidiShares];
};

// The Events and Channel choices of one step.
constexpr int kMaxStepEvents = 448;
struct MidiStepOutput {
    uint16_t eventCount;
    uint16_t choiceCount;
    SongEvent events[kMaxStepEvents];
    ChannelChoice choices[kSongChannels];
};

constexpr int kMaxPendingNoteOffs = 256;

struct MidiTranslator {
    const MidiSet* set;
    MidiPlan plan;
    MidiWarnings warnings;

    struct Part {  // a MIDI channel
        uint8_t program;
        uint8_t bank;        // bank select MSB, taken at the next program change
        uint8_t instrument;  // of the current program
        float level;         // of the current program
        uint8_t volume;
        uint8_t expression;
        uint8_t pan;
        bool drums;
        bool sustain;
        bool sostenuto;
    } parts[kMidiChannels];

    struct Note {         // a MIDI channel's note
        uint8_t channel;  // the song Channel it plays on, 0xFF: not sounding
        uint8_t note;     // the note played there
        uint8_t flags;
    } notes[kMidiChannels][128];

    struct Channel {  // a song Channel
        bool chosen;
        uint8_t instrument;
        uint8_t pan;
        uint8_t lastMidiChannel;  // of the most recent note
        uint8_t lastMidiNote;
        bool altered;  // controllers 5 and 9 follow a change; set back at the next note
        uint8_t volumeController[2];
        double lastGain;  // volume and expression gain of the most recent note
        // The gain the Channel's volume carries: the level of the loudest
        // program it plays (the plan's; live, that of the note that chose
        // it); 1 for a drum kit's instrument, whose Patches carry the keys'
        // levels (MidiInstrument::patchLevel).
        float level;
    } channels[kSongChannels];

    uint8_t pairChannel[kMidiChannels][kMaxMidiInstruments];  // 0xFF: not given yet
    uint8_t holders[kSongChannels][128];                      // MIDI notes sounding on each song Channel's note

    struct Pending {
        uint32_t frame;
        uint8_t midiChannel;
        uint8_t midiNote;
    } pending[kMaxPendingNoteOffs];
    uint16_t pendingCount;
};

// Sets the translator up for `set`, which must outlive it; `plan` may be
// null (live input). Starts from the General MIDI defaults: program 0,
// volume 100, expression 127, pan 64, pedals up.
void setupMidiTranslator(MidiTranslator& translator, const MidiSet& set, const MidiPlan* plan);
// Back to the state of setupMidiTranslator with the same set and plan: every
// Channel free, every count 0.
void resetMidiTranslator(MidiTranslator& translator);

// Translates one message; `out` receives what it gives (first the note-offs
// due by the message's frame). Real-time safe.
void stepMidiTranslator(MidiTranslator& translator, const MidiMessage& message, MidiStepOutput& out);
// The note-offs of drum hits due by `frame`, for a live input between
// messages. Real-time safe.
void stepMidiClock(MidiTranslator& translator, uint32_t frame, MidiStepOutput& out);
// Every note-off still to come, at its own frame (the end of a file).
void finishMidiTranslator(MidiTranslator& translator, MidiStepOutput& out);

// The note-on velocity for a velocity, volume and expression (0..127) and
// the level of the program or key relative to what its Channel and Patch
// carry: 128 x the General MIDI gain x level, at the nearest step in dB
// (between n and n + 1 the boundary is their geometric mean), at most 127
// and at least 1: 0 only when velocity, volume or expression is 0.
uint8_t noteVelocity(int velocity, int volume, int expression, float level = 1);
// Where the velocity's steps follow the General MIDI curve within 1 dB: when
// 128 x the gain noteVelocity is asked for is at least this (4 / 10^(1/20)),
// the nearest step is within 1 dB of it. Below, the steps (1, 2, 3 are 6 and
// 3.5 dB apart) give the nearest, and never less than velocity 1.
constexpr double kMidiWithin1Db = 3.5651;
// Channel pan 0..1 for a position 0..127 (64 the centre), and the factor on
// the Channel's volume that keeps its loudness the same at every position
// (the synthesizer's pan law loses level at the centre that a
// constant-power law keeps).
float panPosition(int pan);
float panLevel(int pan);
