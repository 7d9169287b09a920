/*
 * Plays one song per Instance in blocks of kBlockFrames, whatever sizes the caller asks for.
 * Loading keeps a private copy of the container and parses it into memory held by the instance's
 * BlockList, so a reset can load that copy again. Rendering starts a new block only when the
 * current one is used up, and live MIDI waits, stamped with its song frame, until a block reaches
 * it. Nothing here takes a lock, so calls on one instance must not overlap.
 */
#include "audio/instance.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "audio/render.h"
#include "audio/song_end.h"
#include "base/memory.h"
#include "synth/event_queue.h"
#include "synth/mix_lanes.h"
#include "synth/synth.h"

namespace {

struct PendingMidi {
    uint64_t frame;  // from the song's start
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
};

}  // namespace

struct Instance {
    uint8_t* container;  // a copy of the song's container, for a reset
    size_t containerSize;
    BlockList blocks;  // every block the song's load took
    SongHeader header;
    Synth* synth;              // the song's first, or null
    float left[kBlockFrames];  // the block being handed out
    float right[kBlockFrames];
    uint32_t served;    // frames of it handed out (kBlockFrames: the next block is due)
    uint64_t position;  // frames handed out since the song's start
    uint32_t pendingCount;
    PendingMidi pending[kInstanceMidiSlots];
};

namespace {

// The synth points into the blocks being released, so it is cleared in the same step; the rest of
// the code reads a null synth as "no song".
void releaseBlocks(Instance& instance) {
    instance.blocks.release();
    instance.header = SongHeader{};
    instance.synth = nullptr;
}

// Loads the instance's container into fresh memory; the old song is gone.
bool loadKept(Instance& instance, LoadError* error) {
    releaseBlocks(instance);
    instance.pendingCount = 0;
    // Marks the buffer as used up, so the first render starts a block at frame 0 and later blocks
    // start at multiples of kBlockFrames.
    instance.served = kBlockFrames;
    instance.position = 0;
    SongHeader header{};
    bool loaded;
    {
        // As the innermost collector it sends the loader's blocks to this instance's list; its
        // scope ends before the release below.
        BlockCollector collect(instance.blocks);
        loaded = loadSong(header, instance.container, instance.containerSize, error);
    }
    if (!loaded) {
        // A failed load may already have taken blocks, so these go back too.
        releaseBlocks(instance);
        return false;
    }
    instance.header = header;
    // A song without a Synth still counts as loaded, but plays as silence.
    instance.synth = header.synthCount > 0 ? &header.synthArray[0] : nullptr;
    return true;
}

// The next block into instance.left and .right: its Events, the live
// messages for it in the order they came, then the block itself.
void renderBlock(Instance& instance) {
    Synth& synth = *instance.synth;
    const uint64_t end = instance.position + kBlockFrames;
    dispatchEvents(synth.eventQueue, synth, kBlockFrames);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < instance.pendingCount; ++i) {
        const PendingMidi& m = instance.pending[i];
        // With 256-frame blocks, a message for frame 300 stays queued at block 0 (end 256) and is
        // delivered at block 256 (end 512). One stamped 150 after block 0 was rendered is late,
        // and also goes out at block 256.
        if (m.frame < end) {
            handleEvent(synth, m.status, m.data1, m.data2, 0);
        } else {
            // Moves waiting messages down over the delivered ones in their order; kept never
            // passes i, so no unread entry is overwritten.
            instance.pending[kept++] = m;
        }
    }
    instance.pendingCount = kept;
    renderSynth(synth, instance.left, instance.right, kBlockFrames);
    instance.served = 0;
}

// Hands out `frames` frames through put(left, right, count, done) from the
// current block onward; silence without a song.
template <class Put>
void renderFrames(Instance& instance, uint32_t frames, Put put) {
    // Asking for 600 frames at the song's start hands out 256, 256 and 88; the next call first
    // gets the remaining 168 of the third block.
    for (uint32_t done = 0; done < frames;) {
        if (instance.synth == nullptr) {
            std::memset(instance.left, 0, sizeof instance.left);
            std::memset(instance.right, 0, sizeof instance.right);
            instance.served = 0;
            // Dropped here, since no block will consume them and they would otherwise fill the
            // slots.
            instance.pendingCount = 0;
        } else if (instance.served == kBlockFrames) {
            renderBlock(instance);
        }
        const uint32_t available = kBlockFrames - instance.served;
        const uint32_t n = frames - done < available ? frames - done : available;
        put(instance.left + instance.served, instance.right + instance.served, n, done);
        instance.served += n;
        instance.position += n;
        done += n;
    }
}

}  // namespace

Instance* createInstance() {
    void* memory = std::malloc(sizeof(Instance));
    // The parentheses zero the members, so a new instance starts with a null container and synth.
    return memory != nullptr ? new (memory) Instance() : nullptr;
}

void destroyInstance(Instance* instance) {
    if (instance == nullptr) return;
    std::free(instance->container);
    instance->~Instance();  // its song's blocks go with it
    std::free(instance);
}

bool loadInstance(Instance& instance, const uint8_t* container, size_t size, LoadError* error) {
    // The old song goes before the new copy is made, so a failure leaves the instance without a
    // song instead of with the old one.
    releaseBlocks(instance);
    std::free(instance.container);
    instance.container = nullptr;
    instance.containerSize = 0;
    if (container != nullptr && size > 0) {
        instance.container = static_cast<uint8_t*>(std::malloc(size));
        if (instance.container == nullptr) {
            setLoadError(error, "container: no memory for a copy of its %zu bytes", size);
            return false;
        }
        std::memcpy(instance.container, container, size);
        instance.containerSize = size;
    }
    return loadKept(instance, error);
}

bool resetInstance(Instance& instance) {
    // With no container there is nothing to load again; only the queue and the clock go back.
    if (instance.container == nullptr) {
        instance.pendingCount = 0;
        instance.served = kBlockFrames;
        instance.position = 0;
        return true;
    }
    return loadKept(instance, nullptr);
}

void renderInstance(Instance& instance, int16_t* out, uint32_t frames) {
    renderFrames(instance, frames, [out](const float* left, const float* right, uint32_t n, uint32_t done) {
        // Widened before doubling, so a large frame offset does not wrap at 32 bits where size_t
        // is wider.
        int16_t* frame = out + 2 * size_t(done);
        for (uint32_t i = 0; i < n; ++i) {
            frame[2 * i] = convertSample(left[i]);
            frame[2 * i + 1] = convertSample(right[i]);
        }
    });
}

void renderInstanceFloat(Instance& instance, float* out, uint32_t frames) {
    renderFrames(instance, frames, [out](const float* left, const float* right, uint32_t n, uint32_t done) {
        float* frame = out + 2 * size_t(done);
        for (uint32_t i = 0; i < n; ++i) {
            frame[2 * i] = left[i];
            frame[2 * i + 1] = right[i];
        }
    });
}

uint64_t instancePosition(const Instance& instance) { return instance.position; }

bool sendInstanceMidi(Instance& instance, uint8_t status, uint8_t data1, uint8_t data2, uint32_t frameOffset) {
    if (instance.pendingCount == kInstanceMidiSlots) return false;
    // Stamped with an absolute song frame, so the message keeps its place however later renders
    // are split.
    instance.pending[instance.pendingCount++] = PendingMidi{instance.position + frameOffset, status, data1, data2};
    return true;
}

bool measureInstanceLength(const Instance& instance, uint64_t& frames) {
    if (instance.synth == nullptr) return false;
    Instance* measure = createInstance();
    if (measure == nullptr) return false;
    // Loads the kept container anew, so the measurement starts at frame 0 and leaves out live MIDI
    // sent to the original.
    if (!loadInstance(*measure, instance.container, instance.containerSize, nullptr)) {
        destroyInstance(measure);
        return false;
    }
    // Read before any rendering, because the scan covers only Events still queued.
    const int64_t lastEvent = lastEventTime(measure->synth->eventQueue);
    // With no Events lastEvent is -1, which makes the limit 0 + 3600 x 44100 = 158760000 frames.
    const uint64_t limit = uint64_t(lastEvent + 1) + uint64_t(SongEnd::kTailLimitSeconds * kFrameRate);
    SongEnd end(lastEvent);
    int16_t buffer[2 * kBlockFrames];
    while (!end.finished() && end.rendered() < limit) {
        const uint64_t left = limit - end.rendered();
        // Shortens the final piece so that rendering stops exactly at the limit.
        const uint32_t n = left < uint64_t(kBlockFrames) ? uint32_t(left) : uint32_t(kBlockFrames);
        renderInstance(*measure, buffer, n);
        end.add(buffer, n);
    }
    destroyInstance(measure);
    frames = end.length();
    return true;
}

const Synth* instanceSynth(const Instance& instance) { return instance.synth; }
