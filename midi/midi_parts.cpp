/*
 * Resolves a MIDI channel's state into the instrument, note and level that a key plays. A part
 * starts from setupMidiPart, and its bank takes effect only when changeMidiProgram next runs.
 * midiNoteTarget then reads the drum map or the part's stored instrument, and leaves the part as
 * it is.
 */
#include "midi/midi_parts.h"

#include <cstring>

void setupMidiPart(const MidiSet& set, int midiChannel, MidiPart& part) {
    std::memset(&part, 0, sizeof part);
    part.volume = 100;
    part.expression = 127;
    part.pan = 64;
    // Shifting first brings the channel's bit to the bottom: a mask of 1 << 9 gives 1 for channel
    // 9 and 0 for the others.
    part.drums = (set.drumChannels >> midiChannel & 1) != 0;
    part.instrument = set.program[0];
    part.level = set.programLevel[0];
}

void changeMidiProgram(const MidiSet& set, int midiChannel, MidiPart& part, uint8_t program, MidiWarnings* warnings) {
    part.program = program;
    // A drum channel stays one; the set's drum bank makes any channel one.
    part.drums = (set.drumChannels >> midiChannel & 1) != 0 || (set.drumBank != 0 && part.bank == set.drumBank);
    if (part.drums) {
        // Any kit number plays the set's kit, as the standard kit.
        if (program != 0 && warnings != nullptr) ++warnings->kitChanges[program];
        // The melodic instrument and level stay as they were, since midiNoteTarget doesn't read
        // them while `drums` is set.
        return;
    }
    if (part.bank != 0) {
        for (int i = 0; i < set.bankEntryCount; ++i) {
            const MidiBankEntry& e = set.bankEntries[i];
            if (e.bank == part.bank && e.program == program) {
                part.instrument = e.instrument;
                part.level = e.level;
                return;
            }
        }
        // A miss falls through to the same program of bank 0. Only the first miss keeps its bank
        // and program; later ones just add to the count.
        if (warnings != nullptr) {
            if (warnings->bankMisses++ == 0) {
                warnings->firstMissBank = part.bank;
                warnings->firstMissProgram = program;
            }
        }
    }
    part.instrument = set.program[program];
    part.level = set.programLevel[program];
}

bool midiNoteTarget(const MidiSet& set, const MidiPart& part, uint8_t note, uint8_t& instrument, uint8_t& played,
                    float& level, MidiWarnings* warnings) {
    if (part.drums) {
        const MidiDrumKey& key = set.drums[note];
        if (key.instrument == kNoInstrument || key.instrument >= set.instrumentCount) {
            if (warnings != nullptr) ++warnings->unmappedKeys[note];
            return false;
        }
        instrument = key.instrument;
        played = key.note;
        level = key.level;
        return true;
    }
    if (part.instrument == kNoInstrument || part.instrument >= set.instrumentCount) {
        if (warnings != nullptr) ++warnings->unmappedPrograms;
        return false;
    }
    instrument = part.instrument;
    played = note;
    level = part.level;
    return true;
}

// The product is squared: volume 100 at expression 127 gives x = 0.787 and a gain of 0.62.
double midiPartGain(const MidiPart& part) {
    const double x = double(part.volume) * part.expression / (127.0 * 127.0);
    return x * x;
}
