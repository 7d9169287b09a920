#pragma once
// MIDI from the host translated by an instrument set's General MIDI rules,
// one message at a time, as songc translates a MIDI file (midi) but
// without a plan: a (MIDI channel, instrument) pair gets the next free song
// Channel when it first plays, and once all 16 are taken it shares the
// Channel of the nearest instrument.
//
// A Channel choice puts the instrument into the song's Synth: a copy of its
// Channel, loaded beforehand from a container of the set's instruments, set
// to the chosen position. A Channel of a compiled song plays from the song's
// start, so that its chorus sweep has run since then; the sweep of a copy is
// set to where the sweep of such a Channel stands, which `chorusSweep` keeps.
//
// Everything is prepared when the song loads; the step functions copy plain
// records and set fields: no allocation, no lock, no I/O. The song Events go
// into a SongEventOrder (plugin/event_order.h), to be handed to the Synth in
// a compiled song's order.
#include <cstdint>

#include "midi/midi_translator.h"
#include "song/schema.h"
#include "synth/layer/oscillator.h"

struct Channel;
struct SongEventOrder;
struct Synth;

struct LiveMidi {
    MidiSet set{};
    SongHeader bank{};                               // the set's instruments, 16 to a Synth
    const Channel* channels[kMaxMidiInstruments]{};  // instrument -> its Channel in `bank`
    float panPosition[128]{};
    float panLevel[128]{};
    Oscillator chorusSweep{};  // a chorus sweep that has run since the song started
    MidiTranslator translator{};
    MidiStepOutput out{};
    MidiWarnings reported{};  // the counts last handed on to be worded
    uint64_t reportedAt = 0;  // and the frame they were
    uint64_t epoch = 0;       // the song frame of the translator's frame 0
};

// Sets the translation up once `set`, `bank` and `channels` are in place:
// the position tables, the chorus sweep at its start (`sweep`: a reset
// Chorus's), the translator with no plan.
void setupLiveMidi(LiveMidi& live, const Oscillator& sweep);

// Translates one channel message arriving at `frame` (44100 Hz frames since
// the song started, not before the last one's): a Channel choice takes effect
// in the Synth at once, the song Events go to `order`. All Sound Off (120)
// silences the song Channels its MIDI channel's notes sounded on, after their
// note-offs. Real-time safe.
void stepLiveMidi(LiveMidi& live, Synth& synth, SongEventOrder& order, uint8_t status, uint8_t data1, uint8_t data2,
                  uint64_t frame);
// The note-offs that fall due by `frame` (drum hits, notes that have faded
// out), to `order`. Real-time safe.
void stepLiveClock(LiveMidi& live, Synth& synth, SongEventOrder& order, uint64_t frame);
// `frames` frames played: the chorus sweep runs on. Its draws at its wraps
// come from a copy of `random` (the generator of the song's Synth as it
// stands), which leaves the song's own sequence of draws alone. Real-time
// safe.
void advanceLiveMidi(LiveMidi& live, uint32_t frames, RandomGenerator random);

// True when the warning counts have changed since they were last reported
// and a second has passed since then (`frame`: the song's frame now).
// Real-time safe.
bool liveWarningsDue(const LiveMidi& live, uint64_t frame);
// The counts as they stand have been reported. Real-time safe.
void markLiveWarningsReported(LiveMidi& live, uint64_t frame);
