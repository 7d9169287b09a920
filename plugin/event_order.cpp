#include "plugin/event_order.h"

#include <algorithm>
#include <cstring>

#include "plugin/voice_panic.h"
#include "synth/synth.h"

namespace {

using Item = SongEventOrder::Item;

// Where an Event of a frame stands in the player's queue: its Channel, then
// note-offs, note-ons, controllers by number, pitch bends.
uint32_t queueRank(const Item& e) {
    const uint32_t channel = e.status & 0x0F;
    uint32_t kind = 3;
    switch (e.status >> 4) {
    case 0x8: kind = 0; break;
    case 0x9: kind = e.data2 == 0 ? 0 : 1; break;
    case 0xB: kind = 2; break;
    default: break;
    }
    return channel << 16 | kind << 8 | (kind == 2 ? e.data1 : 0);
}

bool isNoteOn(const Item& e) { return (e.status >> 4) == 0x9 && e.data2 != 0; }
bool isNoteOff(const Item& e) { return (e.status >> 4) == 0x8 || ((e.status >> 4) == 0x9 && e.data2 == 0); }

}  // namespace

void resetSongEventOrder(SongEventOrder& order) {
    order.count = 0;
    order.arrivals = 0;
    for (auto& row : order.started) std::fill(row, row + 128, int64_t(-1));
}

void addSongEvent(SongEventOrder& order, Synth& synth, uint64_t frame, uint8_t status, uint8_t data1, uint8_t data2) {
    if (order.count == SongEventOrder::kCapacity) deliverSongEvents(order, synth, UINT64_MAX);
    order.items[order.count++] = {frame, order.arrivals++, status, data1, data2};
}

void deliverSongEvents(SongEventOrder& order, Synth& synth, uint64_t end) {
    Item* items = order.items;
    const uint32_t count = order.count;
    if (count == 0) return;
    // In time order, as the score holds them, and a note-off on the frame of
    // its note-on moved to the next frame.
    std::sort(items, items + count, [](const Item& a, const Item& b) {
        return a.frame != b.frame ? a.frame < b.frame : a.arrival < b.arrival;
    });
    for (uint32_t i = 0; i < count; ++i) {
        Item& e = items[i];
        if (!isNoteOn(e) && !isNoteOff(e)) continue;
        int64_t& started = order.started[e.status & 0x0F][e.data1 & 0x7F];
        if (isNoteOn(e)) {
            started = int64_t(e.frame);
            continue;
        }
        if (started >= 0 && int64_t(e.frame) <= started) e.frame = uint64_t(started) + 1;
        started = -1;
    }
    // Then as the player's queue holds each frame's Events.
    std::sort(items, items + count, [](const Item& a, const Item& b) {
        if (a.frame != b.frame) return a.frame < b.frame;
        const uint32_t ra = queueRank(a), rb = queueRank(b);
        return ra != rb ? ra < rb : a.arrival < b.arrival;
    });
    uint32_t delivered = 0;
    while (delivered < count && items[delivered].frame < end) {
        const Item& e = items[delivered++];
        if ((e.status >> 4) == 0xB && (e.data1 == kAllNotesOff || e.data1 == kAllSoundOff)) {
            Channel& channel = synth.channels[e.status & 0x0F];
            if (e.data1 == kAllNotesOff)
                releaseChannelVoices(channel);
            else
                silenceChannelVoices(channel);
            continue;
        }
        handleEvent(synth, e.status, e.data1, e.data2, 0);
    }
    // What waits: a note-off moved past the block. Its note-on is handed
    // over, so it is not moved again.
    std::memmove(items, items + delivered, (count - delivered) * sizeof(Item));
    order.count = count - delivered;
}
