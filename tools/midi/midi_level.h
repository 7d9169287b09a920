#pragma once
// The level of a whole MIDI file, chosen before it is translated: how loud
// its peaks would be at the set's own level, estimated from the notes that
// start together and what each instrument's notes peak at, and the gain that
// brings the file's loudness near other General MIDI renderers' without
// letting it reach full scale. Only a pass over a whole file can choose it;
// a live input plays at the set's own level (a gain of 1).
#include <cstddef>

#include "tools/midi/midi_translator.h"

// The level, -50 dB, below which nothing of a note is heard beside others:
// MidiInstrument::decayLength is the time a note takes to fade to it.
constexpr double kMidiFadedOut = 0.0031623;

// What one note of an instrument peaks at: the largest sample magnitude of
// the output (1 is full scale) of a note at the greatest gain (velocity
// 128/128), its Channel alone at the centre, over the notes 36 to 84.
// Measured on the default set; an instrument not named here counts as the
// peakiest.
struct MidiPeakFactor {
    const char* instrument;
    float peak;
    bool plucked;  // its notes start from the same burst of noise: struck together they add in phase
};
extern const MidiPeakFactor kMidiPeakFactors[];
extern const size_t kMidiPeakFactorCount;
// The factor of the instrument named `name`.
float midiPeakFactor(const char* name);
// Whether the instrument's notes start alike, so that notes struck together
// add in phase (plucked strings start from the same burst of noise).
bool midiNotesAddInPhase(const char* name);
// What a hit of drum key `key` peaks at, the same way (a drum kit's parts
// play each key at a note and level of its own). A key not measured counts
// as the peakiest.
float midiDrumPeakFactor(int key);

struct MidiLevel {
    double estimatedPeak;  // at a gain of 1, full scale 1
    double gain;           // the gain chosen for the file's Channels
    bool limited;          // the gain is held down by the estimated peak
};

// The peak that the file's notes would reach at a gain of 1, with the
// Channels and positions of `plan`, and the gain that the file gets.
MidiLevel estimateMidiLevel(const MidiSet& set, const MidiPlan& plan, const MidiMessage* messages, size_t count);

// The gain at which a file that would peak at `estimatedPeak` plays: raised
// towards the loudness that General MIDI renderers give, and lowered so that
// its peaks stay clear of full scale.
double chooseMidiGain(double estimatedPeak, bool& limited);
