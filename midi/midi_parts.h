#pragma once
// What a MIDI channel's notes play: its program (and bank) or the drum map.
// Shared by the translator and the plan, so that both see the same pairs.
#include "midi/midi_translator.h"

using MidiPart = MidiTranslator::Part;

// A part at the General MIDI defaults.
void setupMidiPart(const MidiSet& set, int midiChannel, MidiPart& part);
// A program change with the bank selected before it; misses are counted in
// `warnings` when it is not null.
void changeMidiProgram(const MidiSet& set, int midiChannel, MidiPart& part, uint8_t program, MidiWarnings* warnings);
// The instrument, the note and the level that a note of the part plays;
// false when the set has none for it (counted in `warnings` when not null).
bool midiNoteTarget(const MidiSet& set, const MidiPart& part, uint8_t note, uint8_t& instrument, uint8_t& played,
                    float& level, MidiWarnings* warnings);
// The part's volume and expression as a gain, by the General MIDI curve.
double midiPartGain(const MidiPart& part);
