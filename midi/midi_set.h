#pragma once
// An instrument set as the MIDI translation sees it: which instrument each
// General MIDI program (and bank) plays, the drum map, and what the
// translation needs to know of each instrument. A plain record with fixed
// arrays: set up once (songc reads it from a song file, a plugin builds it
// before it starts), then only read.
#include <cstdint>

constexpr int kMidiChannels = 16;
constexpr int kSongChannels = 16;
constexpr int kMaxMidiInstruments = 64;
constexpr int kMaxMidiBankEntries = 64;
constexpr uint8_t kNoInstrument = 0xFF;
constexpr int kFamilyDrums = 16;  // the family of a drum kit's instruments; melodic ones are 0..15

struct MidiInstrument {
    char name[32];   // as the set names it, for messages
    uint8_t family;  // General MIDI family (program / 8) of its first program, or kFamilyDrums
    // The controller values 5 and 9 (Layer 0 and Layer 1 `volume`) that give
    // the instrument's own level. Not 0: changes of volume and expression
    // while its notes sound are followed on the most recent note of its
    // Channel through these controllers. 0: they are not (the instrument has
    // more Layers, or Patches whose levels differ).
    uint8_t heldVolume[2];
    // Frames after which a note of an instrument that decays to silence by
    // itself has faded out, so that it ends even while its key is held; 0:
    // the instrument sustains.
    uint32_t decayLength;
    // The Patch (0..3) that notes of each octave (note / 12) play, as the
    // instrument's Channel gives it.
    uint8_t octavePatch[11];
    // The gain each Patch's Layers carry on the song Channel, so that the
    // velocity keeps its steps for what the Patch plays: for a drum kit's
    // instrument the level of its loudest key in the Patch
    // (setMidiPatchLevels), 1 elsewhere.
    float patchLevel[4];
};

// A drum key: the instrument (a part of the kit) and the note it plays there,
// and how long it sounds.
struct MidiDrumKey {
    uint8_t instrument;  // kNoInstrument: the key is not in the kit
    uint8_t note;
    uint8_t choke;    // not 0: a hit of another key of the same group ends this one (hi-hats)
    uint32_t length;  // frames until its note-off; 0: the MIDI note-off ends it (pedals apply)
    float level;      // gain on its notes, so that the sounds of the kit sit level with each other
};

// A program of a bank other than 0 that the set has.
struct MidiBankEntry {
    uint8_t bank;  // bank select MSB (controller 0)
    uint8_t program;
    uint8_t instrument;
    float level;
};

struct MidiSet {
    uint8_t instrumentCount;
    MidiInstrument instruments[kMaxMidiInstruments];
    uint8_t program[128];     // program of bank 0 -> instrument
    float programLevel[128];  // gain on the program's notes: programs that share an instrument differ in level
    uint8_t bankEntryCount;
    MidiBankEntry bankEntries[kMaxMidiBankEntries];
    MidiDrumKey drums[128];
    uint16_t drumChannels;  // bit c: MIDI channel c (0..15) plays the drum map (bit 9: channel 10)
    uint8_t drumBank;       // a bank select MSB that turns any channel into a drum channel (0: none)
};

// An empty set: no instruments, every program and key unassigned (at level
// 1), channel 10 the drum channel.
void resetMidiSet(MidiSet& set);

// Each drum kit instrument's patchLevel from the drum map and its
// octavePatch: the level of the loudest key whose note plays the Patch (1
// where no key does); 1 for every other instrument.
void setMidiPatchLevels(MidiSet& set);
// The patchLevel of the Patch that `note` plays on `instrument`.
float midiPatchLevel(const MidiSet& set, uint8_t instrument, uint8_t note);

// How far apart two instruments are when one has to play on the other's
// Channel: 0 for the same instrument, then by family (neighbouring General
// MIDI families sound alike), drums only near drums.
int instrumentDistance(const MidiSet& set, uint8_t a, uint8_t b);
