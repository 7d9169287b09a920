#include "plugin/event_order.h"

#include <algorithm>
#include <cstring>

#include "plugin/voice_panic.h"
#include "synth/synth.h"

namespace {

using Item = SongEventOrder::Item;

}  // namespace

void resetSongEventOrder(SongEventOrder& order) {
    order.count = 0;
    order.arrivals = 0;
    resetNoteStarts(order.starts);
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
        e.frame = uint64_t(placeNoteEvent(order.starts, e.status, e.data1, e.data2, int64_t(e.frame)));
    }
    // Then as the player's queue holds each frame's Events.
    std::sort(items, items + count, [](const Item& a, const Item& b) {
        if (a.frame != b.frame) return a.frame < b.frame;
        const uint32_t ra = frameEventPlace(a.status, a.data1), rb = frameEventPlace(b.status, b.data1);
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
