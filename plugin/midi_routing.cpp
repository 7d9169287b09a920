/*
 * Turns a song file's MIDI mapping into flat lookup tables and passes each channel message through
 * them. resetMidiRouting() or setMidiRouting() fills the tables before stepMidiRouting() may use
 * them; stepping then alters nothing but the last controller values. Messages that survive go to
 * addSongEvent() with the song Channel in the status byte.
 */
#include "plugin/midi_routing.h"

#include <cstring>

#include "plugin/event_order.h"
#include "plugin/voice_panic.h"
#include "songlib/midi_score.h"

void resetMidiRouting(MidiRouting& routing) {
    std::memset(&routing, 0, sizeof routing);
    for (int m = 0; m < 16; ++m) {
        routing.channel[m] = int8_t(m);
        for (int n = 0; n < 128; ++n) routing.note[m][n] = int8_t(n);
    }
    for (int c = 0; c < 128; ++c) routing.controller[c] = c <= 12 ? int8_t(c) : MidiRouting::kDrop;
    routing.bends = true;
    restartMidiRouting(routing);
}

// The last values sent are left out of the comparison, so a routing already in use can still count
// as plain.
bool isPlainMidiRouting(const MidiRouting& routing) {
    MidiRouting plain;
    resetMidiRouting(plain);
    return std::memcmp(routing.channel, plain.channel, sizeof plain.channel) == 0 &&
           std::memcmp(routing.note, plain.note, sizeof plain.note) == 0 &&
           std::memcmp(routing.controller, plain.controller, sizeof plain.controller) == 0 &&
           routing.bends == plain.bends;
}

void restartMidiRouting(MidiRouting& routing) {
    for (auto& row : routing.last) {
        // A data byte is 0 to 127, so -1 matches none and the first value of each controller gets
        // through.
        for (int16_t& value : row) value = -1;
    }
}

void setMidiRouting(MidiRouting& routing, const MidiMapping& mapping) {
    std::memset(&routing, 0, sizeof routing);
    // memset works here because the entries are single bytes and kDrop is -1, every bit set.
    std::memset(routing.channel, MidiRouting::kDrop, sizeof routing.channel);
    std::memset(routing.note, MidiRouting::kDrop, sizeof routing.note);
    std::memset(routing.controller, MidiRouting::kDrop, sizeof routing.controller);
    restartMidiRouting(routing);
    bool controllers = false;
    for (int c = 0; c < 128; ++c) controllers = controllers || mapping.controller[c] != kMidiDrop;
    for (int m = 0; m < 16; ++m) {
        const int target = mapping.channel[m];
        if (target < 0 || target > 15) continue;
        bool notes = false;
        for (int n = 0; n < 128; ++n) {
            const int note = mapping.note[m][n];
            if (note < 0 || note > 127) continue;
            routing.note[m][n] = int8_t(note);
            notes = true;
        }
        // Leaving the channel at kDrop also stops its panic controllers, since stepMidiRouting()
        // returns on a dropped channel before looking at the message. Controllers and bends are
        // mapped for the whole file, so either one keeps a channel that has no notes.
        if (!notes && !controllers && !mapping.keepBends) continue;
        routing.channel[m] = int8_t(target);
        for (int c = 0; c < 128; ++c) {
            const int controller = mapping.controller[c];
            if (controller >= 0 && controller <= 12) routing.controller[c] = int8_t(controller);
        }
        routing.bends = routing.bends || mapping.keepBends;
    }
}

void stepMidiRouting(MidiRouting& routing, SongEventOrder& order, Synth& synth, uint8_t status, uint8_t data1,
                     uint8_t data2, uint64_t frame) {
    const int m = status & 0x0F;
    const int target = routing.channel[m];
    if (target < 0 || target > 15) return;
    switch (status >> 4) {
    case 0x8:
    case 0x9: {
        const int note = routing.note[m][data1 & 0x7F];
        if (note < 0) return;
        const bool on = (status >> 4) == 0x9 && data2 > 0;
        // A note-on with velocity 0 is a note-off: with MIDI channel 3 mapped to Channel 5 and the
        // note unchanged, 0x93 60 0 goes out as 0x85 60 0. Release velocities are replaced by 0.
        addSongEvent(order, synth, frame, uint8_t((on ? 0x90 : 0x80) | target), uint8_t(note), on ? data2 : 0);
        return;
    }
    case 0xB: {
        // Tested before the controller table, which would drop 120 and 123 because it holds just
        // targets 0 to 12.
        if (data1 == kAllNotesOff || data1 == kAllSoundOff) {
            addSongEvent(order, synth, frame, uint8_t(0xB0 | target), data1, 0);
            return;
        }
        if (data1 == kResetControllers) {
            // The controllers' next values are sent again, whatever they repeat.
            for (int16_t& value : routing.last[target]) value = -1;
            return;
        }
        const int controller = routing.controller[data1 & 0x7F];
        if (controller < 0 || controller > 12) return;
        // Kept per song Channel, not per MIDI channel: if MIDI channels 0 and 1 both play Channel
        // 4 and each sets controller 7 to 100, the second message is left out.
        int16_t& last = routing.last[target][controller];
        if (last == data2) return;
        last = data2;
        addSongEvent(order, synth, frame, uint8_t(0xB0 | target), uint8_t(controller), data2);
        return;
    }
    case 0xE:
        if (routing.bends) addSongEvent(order, synth, frame, uint8_t(0xE0 | target), data1, data2);
        return;
    default: return;
    }
}
