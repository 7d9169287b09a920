/*
 * Turns timed MIDI messages into changes to a song's Synth and renders the result.
 * renderInstrument cuts a run into blocks; for each it passes the messages to deliverMidi, hands
 * over the waiting song Events, renders, and only then moves song.frame on, the clock the
 * translated routes take their times from. While nothing can be rendered, noteReleases keeps
 * note-offs as bits, which deliverReleases later replays through deliverMidi.
 */
#include "plugin/instrument.h"

#include <algorithm>
#include <cstring>

#include "plugin/event_order.h"
#include "plugin/live_midi.h"
#include "plugin/voice_panic.h"
#include "synth/synth.h"

namespace {

// Data bytes a channel message takes, by the status byte's high four bits.
uint32_t dataBytes(uint8_t status) {
    const uint32_t kind = status >> 4;
    return kind == 0xC || kind == 0xD ? 1 : 2;
}

bool isRelease(const HostMessage& m) {
    const uint32_t kind = m.bytes[0] >> 4;
    // A note-on with velocity 0 is a release too: 0x93, 60, 0 ends note 60 on channel 3.
    return m.size == 3 && m.bytes[1] < 0x80 && m.bytes[2] < 0x80 && (kind == 0x8 || (kind == 0x9 && m.bytes[2] == 0));
}

}  // namespace

void deliverMidi(PluginSong& song, const HostMessage& message, uint32_t frame) {
    if (message.size == 0 || message.size > 3) return;
    const uint8_t status = message.bytes[0];
    if (status < 0x80 || status >= 0xF0) return;
    const uint32_t needed = dataBytes(status);
    // Only too few bytes are refused: a note-on of 2 bytes is dropped, while a program change of 3
    // passes and its last byte is ignored.
    if (message.size < needed + 1) return;
    for (uint32_t i = 1; i <= needed; ++i) {
        if (message.bytes[i] >= 0x80) return;
    }
    const uint8_t data2 = needed == 2 ? message.bytes[2] : 0;
    switch (song.route) {
    case MidiRoute::direct:
        // The direct route has no event order to wait in, so both controllers act at once.
        if ((status >> 4) == 0xB && message.bytes[1] == kAllNotesOff) {
            releaseChannelVoices(song.synth().channels[status & 0x0F]);
        } else if ((status >> 4) == 0xB && message.bytes[1] == kAllSoundOff) {
            silenceChannelVoices(song.synth().channels[status & 0x0F]);
        } else {
            handleEvent(song.synth(), status, message.bytes[1], data2, 0);
        }
        break;
    case MidiRoute::mapped:
        // Times count from the song's start: with song.frame at 1024, a message 10 frames into the
        // block is at 1034.
        stepMidiRouting(song.routing, *song.order, song.synth(), status, message.bytes[1], data2, song.frame + frame);
        break;
    case MidiRoute::generalMidi:
        stepLiveMidi(*song.live, song.synth(), *song.order, status, message.bytes[1], data2, song.frame + frame);
        break;
    }
}

void resetHeldNotes(HeldNotes& notes) { std::memset(&notes, 0, sizeof notes); }

void noteReleases(HeldNotes& notes, const HostMessage* messages, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (!isRelease(messages[i])) continue;
        const uint32_t channel = messages[i].bytes[0] & 0x0F;
        const uint32_t note = messages[i].bytes[1];
        // Two 64-bit words cover 128 notes: note 100 is bit 36 of word 1. A note released twice
        // sets the same bit and gives one note-off.
        notes.released[channel][note >> 6] |= uint64_t(1) << (note & 63);
    }
}

void deliverReleases(PluginSong& song, HeldNotes& notes) {
    for (uint32_t channel = 0; channel < 16; ++channel) {
        for (uint32_t note = 0; note < 128; ++note) {
            if (notes.released[channel][note >> 6] & (uint64_t(1) << (note & 63))) {
                // Releases come out by channel and note, not in the order they arrived, all at the
                // next block's start.
                deliverMidi(song, {0, 3, {uint8_t(0x80 | channel), uint8_t(note), 0}}, 0);
            }
        }
    }
    resetHeldNotes(notes);
}

void renderInstrument(PluginSong& song, const HostMessage* messages, uint32_t count, float* left, float* right,
                      uint32_t frames, Timing timing) {
    Synth& synth = song.synth();
    LiveMidi* live = song.route == MidiRoute::generalMidi ? song.live.get() : nullptr;
    SongEventOrder* order = song.route != MidiRoute::direct ? song.order.get() : nullptr;
    // Only moves forward across the blocks, so each message is delivered once; this relies on the
    // messages being sorted.
    uint32_t next = 0;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t remaining = frames - done;
        uint32_t n = remaining < uint32_t(kBlockFrames) ? remaining : uint32_t(kBlockFrames);
        if (timing == Timing::sampleAccurate) {
            // The block ends where the next message falls: it takes effect
            // at its own frame.
            while (next < count && messages[next].frame <= done) deliverMidi(song, messages[next++], 0);
            // With a message at frame 100 the first block is 0 to 99 and the next starts at 100.
            // Those due by `done` are already delivered, so n stays at least 1.
            if (next < count && messages[next].frame < done + n) n = messages[next].frame - done;
        }
        const uint32_t end = done + n;
        const bool last = end == frames;
        // (A message at the end of the run counts as the block's last frame.)
        while (next < count && (messages[next].frame < end || last)) {
            // The offset is within the block: frame 300 in the block from 256 gives 44. In a run
            // of 512 frames, a message at 512 is clamped to 511 and gives 255.
            deliverMidi(song, messages[next], std::min(messages[next].frame, end - 1) - done);
            ++next;
        }
        if (order != nullptr) {
            // Notes that end by themselves within the block end at its start,
            // as the block's Events take effect.
            if (live != nullptr) stepLiveClock(*live, synth, *order, song.frame + n - 1);
            // The end is exclusive, so a note-off moved to the next block's first frame waits for
            // that block. It has to come before renderSynth for the Events to be heard in this
            // one.
            deliverSongEvents(*order, synth, song.frame + n);
        }
        renderSynth(synth, left + done, right + done, n);
        // Follows the rendering, so that a Channel taken in the next block gets the sweep as it
        // stands at that block's start.
        if (live != nullptr) advanceLiveMidi(*live, n, synth.random);
        song.frame += n;
        done = end;
    }
    // A run of 0 frames: its messages wait for the next block, as they
    // would take effect at its start.
    for (; next < count; ++next) deliverMidi(song, messages[next], 0);
}
