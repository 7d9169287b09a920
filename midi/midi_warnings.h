#pragma once
// The translator's counts in words, one line per warning, for songc to print
// and a plugin to report. Not for the audio thread: it builds strings.
#include <string>
#include <vector>

#include "midi/midi_translator.h"

std::vector<std::string> describeMidiWarnings(const MidiTranslator& translator);

// "MIDI channel 3 'bass'": a pair in messages.
std::string describeMidiPair(const MidiSet& set, int midiChannel, int instrument);
