#pragma once
// The level of a whole MIDI file, chosen before it is translated: how loud
// its peaks would be at the set's own level, estimated from the notes that
// start together and what each instrument's notes peak at, and the gain that
// brings the file's loudness near other General MIDI renderers' without
// letting it reach full scale. Only a pass over a whole file can choose it;
// a live input plays at the set's own level (a gain of 1).
#include <cstddef>
#include <cstdint>

#include "midi/midi_translator.h"

// The level, -50 dB, below which nothing of a note is heard beside others:
// MidiInstrument::decayLength is the time a note takes to fade to it.
constexpr double kMidiFadedOut = 0.0031623;

// How the notes of an instrument that start in the same block add up.
enum class MidiPhase : uint8_t {
    // They start at phases of their own: they add as energies.
    apart,
    // They start from the same burst of noise (the plucked string) and rise
    // over its first periods: notes of different keys have parted by the time
    // they are heard and add as energies, notes of the same key (on other
    // MIDI channels, or other instruments of the kind) play the same wave and
    // add in phase.
    unison,
    // They start from the same burst at their full level (an attack that ends
    // at its first step): all of them add in phase.
    struck,
};

// What one note of an instrument peaks at: the largest sample magnitude of
// the output (1 is full scale) of a note at the greatest gain (velocity
// 128/128), its Channel alone at the centre, over the notes 36 to 84.
// Measured on the default set; an instrument not named here counts as the
// peakiest, its notes as struck together.
struct MidiPeakFactor {
    const char* instrument;
    float peak;
    MidiPhase phase;
};
extern const MidiPeakFactor kMidiPeakFactors[];
extern const size_t kMidiPeakFactorCount;
// The factor of the instrument named `name`.
float midiPeakFactor(const char* name);
// How the notes of the instrument named `name` struck together add up.
MidiPhase midiNotePhase(const char* name);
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
