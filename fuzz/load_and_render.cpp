#include "fuzz/load_and_render.h"

#include <cmath>
#include <cstdint>

#include "base/memory.h"
#include "song/load.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"
#include "synth/synth.h"

namespace {

struct Player {
    Synth& synth;
    LoadAndRenderResult& result;
    float left[kBlockFrames];
    float right[kBlockFrames];

    void render() {
        dispatchEvents(synth.eventQueue, synth, kBlockFrames);
        renderSynth(synth, left, right, kBlockFrames);
        for (int i = 0; i < kBlockFrames; ++i) {
            if (!std::isfinite(left[i]) || !std::isfinite(right[i])) result.finite = false;
        }
    }

    // The Events not yet handed over, or null.
    const Event* next() const {
        const EventQueue& queue = synth.eventQueue;
        return queue.readIndex == queue.writeIndex ? nullptr : &queue.events[queue.readIndex];
    }

    // Moves the clock a whole number of blocks, handing nothing over, to
    // the block that holds `time` (Events before the clock are passed over
    // as the player passes them). False when that block would end past the
    // last frame time a queue can hold.
    bool skipTo(int32_t time) {
        const int64_t clock = synth.eventQueue.clock;
        const int64_t gap = int64_t(time) - clock;
        const int64_t skip = gap >= kBlockFrames ? gap / kBlockFrames * kBlockFrames : 0;
        if (clock + skip + kBlockFrames > INT32_MAX) return false;
        synth.eventQueue.clock = int32_t(clock + skip);
        return true;
    }
};

}  // namespace

LoadAndRenderResult loadAndRender(const uint8_t* data, size_t size) {
    LoadAndRenderResult result{false, false, true};
    // One list per thread, recycled from run to run: a load takes the blocks
    // of the one before, zeroed again, and touches no fresh pages (which
    // otherwise cost the most of a run).
    thread_local BlockList blocks;
    struct Recycle {
        BlockList& list;
        ~Recycle() { list.recycle(); }
    } recycle{blocks};
    BlockCollector collector(blocks);
    SongHeader header{};
    LoadError error{};
    if (!loadSong(header, data, size, &error)) return result;
    result.accepted = true;
    if (header.synthCount == 0) return result;
    result.rendered = true;
    Player player{header.synthArray[0], result, {}, {}};
    for (uint32_t b = 0; b < kFuzzStartBlocks; ++b) player.render();
    // Each block that holds Events is rendered, up to a bound; the Events
    // after it are handed over block by block without rendering.
    uint32_t eventBlocks = 0;
    while (const Event* e = player.next()) {
        if (!player.skipTo(e->time)) break;
        if (eventBlocks < kFuzzEventBlocks) {
            player.render();
            ++eventBlocks;
        } else {
            dispatchEvents(player.synth.eventQueue, player.synth, kBlockFrames);
        }
    }
    for (uint32_t b = 0; b < kFuzzEndBlocks; ++b) player.render();
    return result;
}
