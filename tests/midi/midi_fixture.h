#pragma once
// A small instrument set and a driver that feeds messages to a translator and
// keeps what comes out, for the translation's tests.
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include "midi/midi_translator.h"

namespace midifix {

enum Instrument : uint8_t { piano, organ, bass, strings, kit, hats, count };

// Programs 0..15 piano, 16..23 organ, 32..39 bass, 48..55 strings, the rest
// piano; bank 8 program 0 the organ. The organ follows level changes while
// its notes sound (controller values 40 and 20 at its own level); the bass
// fades out by itself in 500 frames. Drum keys
// 36 (kit note 36), 38 (kit note 40 at half level), 42 and 46 (hi-hats,
// notes 60 and 62, 100 and 1000 frames long, one choke group).
inline MidiSet makeSet() {
    MidiSet set;
    resetMidiSet(set);
    const struct {
        const char* name;
        uint8_t family;
    } list[] = {{"piano", 0}, {"organ", 2}, {"bass", 4}, {"strings", 6}, {"kit", kFamilyDrums}, {"hats", kFamilyDrums}};
    for (const auto& i : list) {
        MidiInstrument& m = set.instruments[set.instrumentCount++];
        std::strcpy(m.name, i.name);
        m.family = i.family;
    }
    set.instruments[organ].heldVolume[0] = 40;
    set.instruments[organ].heldVolume[1] = 20;
    set.instruments[bass].decayLength = 500;
    for (int p = 0; p < 128; ++p) {
        set.program[p] = p >= 16 && p < 24 ? organ : p >= 32 && p < 40 ? bass : p >= 48 && p < 56 ? strings : piano;
    }
    set.bankEntries[set.bankEntryCount++] = {8, 0, organ, 1.0f};
    set.drums[36] = {kit, 36, 0, 0, 1.0f};
    set.drums[38] = {kit, 40, 0, 0, 0.5f};
    set.drums[42] = {hats, 60, 1, 100, 1.0f};
    set.drums[46] = {hats, 62, 1, 1000, 1.0f};
    return set;
}

struct Driver {
    MidiSet set = makeSet();
    std::unique_ptr<MidiTranslator> t = std::make_unique<MidiTranslator>();
    std::unique_ptr<MidiStepOutput> out = std::make_unique<MidiStepOutput>();
    std::vector<SongEvent> events;
    std::vector<ChannelChoice> choices;

    explicit Driver(const MidiPlan* plan = nullptr) { setupMidiTranslator(*t, set, plan); }

    // One message; returns the Events it gave.
    std::vector<SongEvent> send(uint32_t frame, int status, int data1, int data2 = 0) {
        stepMidiTranslator(*t, {frame, uint8_t(status), uint8_t(data1), uint8_t(data2)}, *out);
        return take();
    }
    std::vector<SongEvent> clock(uint32_t frame) {
        stepMidiClock(*t, frame, *out);
        return take();
    }
    std::vector<SongEvent> take() {
        std::vector<SongEvent> given(out->events, out->events + out->eventCount);
        events.insert(events.end(), given.begin(), given.end());
        choices.insert(choices.end(), out->choices, out->choices + out->choiceCount);
        return given;
    }
};

}  // namespace midifix

inline bool operator==(const SongEvent& a, const SongEvent& b) {
    return a.frame == b.frame && a.status == b.status && a.data1 == b.data1 && a.data2 == b.data2;
}
inline std::ostream& operator<<(std::ostream& out, const SongEvent& e) {
    return out << "{" << e.frame << ", 0x" << std::hex << int(e.status) << std::dec << ", " << int(e.data1) << ", "
               << int(e.data2) << "}";
}
