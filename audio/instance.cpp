#include "audio/instance.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "audio/render.h"
#include "base/memory.h"
#include "synth/event_queue.h"
#include "synth/mix_lanes.h"
#include "synth/synth.h"

namespace {

// A heap block a load took, with room ahead of it for the link to the
// instance's previous one; 16 bytes keep the heap's alignment.
struct alignas(16) BlockLink {
    BlockLink* next;
};

struct PendingMidi {
    uint32_t frame;  // from the start of the next render
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
};

}  // namespace

struct Instance {
    uint8_t* container;  // a copy of the song's container, for a reset
    size_t containerSize;
    BlockLink* blocks;  // every block the song's load took
    SongHeader header;
    Synth* synth;  // the song's first, or null
    uint32_t pendingCount;
    PendingMidi pending[kInstanceMidiSlots];
};

namespace {

// The loader takes its memory through the process's heap functions. While
// an instance loads, they note every block in the instance's list; loads in
// several threads take turns at this.
std::atomic_flag loadTurn = ATOMIC_FLAG_INIT;
BlockLink** loadingBlocks = nullptr;

void* allocateLinked(size_t size) {
    auto* link = static_cast<BlockLink*>(std::malloc(sizeof(BlockLink) + size));
    if (link == nullptr) return nullptr;
    link->next = *loadingBlocks;
    *loadingBlocks = link;
    return link + 1;
}

void releaseBlocks(Instance& instance) {
    for (BlockLink* link = instance.blocks; link != nullptr;) {
        BlockLink* next = link->next;
        std::free(link);
        link = next;
    }
    instance.blocks = nullptr;
    instance.header = SongHeader{};
    instance.synth = nullptr;
}

// Loads the instance's container into fresh memory; the old song is gone.
bool loadKept(Instance& instance, LoadError* error) {
    releaseBlocks(instance);
    instance.pendingCount = 0;
    while (loadTurn.test_and_set(std::memory_order_acquire)) {
        // Another instance is loading: its load takes milliseconds.
    }
    void* (*const heap)(size_t) = heapAllocate;
    heapAllocate = allocateLinked;
    loadingBlocks = &instance.blocks;
    SongHeader header{};
    const bool loaded = loadSong(header, instance.container, instance.containerSize, error);
    loadingBlocks = nullptr;
    heapAllocate = heap;
    loadTurn.clear(std::memory_order_release);
    if (!loaded) {
        releaseBlocks(instance);
        return false;
    }
    instance.header = header;
    instance.synth = header.synthCount > 0 ? &header.synthArray[0] : nullptr;
    return true;
}

// Hands the Synth the live messages that fall before `end`, in the order
// they came, each at the start of the block from `start` on.
void deliverPending(Instance& instance, uint32_t start, uint32_t end) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < instance.pendingCount; ++i) {
        const PendingMidi& m = instance.pending[i];
        if (m.frame < end) {
            handleEvent(*instance.synth, m.status, m.data1, m.data2, m.frame > start ? m.frame - start : 0);
        } else {
            instance.pending[kept++] = m;
        }
    }
    instance.pendingCount = kept;
}

// What is left waiting after `frames` frames, counted from the next render.
void countDownPending(Instance& instance, uint32_t frames) {
    for (uint32_t i = 0; i < instance.pendingCount; ++i) instance.pending[i].frame -= frames;
}

}  // namespace

Instance* createInstance() {
    auto* instance = static_cast<Instance*>(std::calloc(1, sizeof(Instance)));
    return instance;
}

void destroyInstance(Instance* instance) {
    if (instance == nullptr) return;
    releaseBlocks(*instance);
    std::free(instance->container);
    std::free(instance);
}

bool loadInstance(Instance& instance, const uint8_t* container, size_t size, LoadError* error) {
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
    if (instance.container == nullptr) {
        instance.pendingCount = 0;
        return true;
    }
    return loadKept(instance, nullptr);
}

void renderInstance(Instance& instance, int16_t* out, uint32_t frames) {
    if (instance.synth == nullptr) {
        std::memset(out, 0, size_t(frames) * 2 * sizeof(int16_t));
        instance.pendingCount = 0;
        return;
    }
    Synth& synth = *instance.synth;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t remaining = frames - done;
        const uint32_t n = remaining < uint32_t(kBlockFrames) ? remaining : uint32_t(kBlockFrames);
        deliverPending(instance, done, done + n);
        renderRegion(synth, synth.eventQueue, out + 2 * size_t(done), n);  // one block
        done += n;
    }
    countDownPending(instance, frames);
}

void renderInstanceFloat(Instance& instance, float* out, uint32_t frames) {
    if (instance.synth == nullptr) {
        std::memset(out, 0, size_t(frames) * 2 * sizeof(float));
        instance.pendingCount = 0;
        return;
    }
    Synth& synth = *instance.synth;
    float left[kBlockFrames];
    float right[kBlockFrames];
    for (uint32_t done = 0; done < frames;) {
        const uint32_t remaining = frames - done;
        const uint32_t n = remaining < uint32_t(kBlockFrames) ? remaining : uint32_t(kBlockFrames);
        deliverPending(instance, done, done + n);
        dispatchEvents(synth.eventQueue, synth, n);
        renderSynth(synth, left, right, n);
        float* frame = out + 2 * size_t(done);
        for (uint32_t i = 0; i < n; ++i) {
            frame[2 * i] = left[i];
            frame[2 * i + 1] = right[i];
        }
        done += n;
    }
    countDownPending(instance, frames);
}

bool sendInstanceMidi(Instance& instance, uint8_t status, uint8_t data1, uint8_t data2, uint32_t frameOffset) {
    if (instance.pendingCount == kInstanceMidiSlots) return false;
    instance.pending[instance.pendingCount++] = PendingMidi{frameOffset, status, data1, data2};
    return true;
}

const Synth* instanceSynth(const Instance& instance) { return instance.synth; }
