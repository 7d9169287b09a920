#include "tools/songplay/performance.h"

#include <cstdlib>

#include "base/memory.h"
#include "song/load.h"
#include "synth/synth.h"
#include "tools/songlib/channel_mute.h"

namespace {

// The loader allocates through allocZeroedAligned, which never gives a block
// back by itself; while a Performance loads, every heap block is noted in its
// list, and the Performance frees them when it goes.
std::vector<void*>* loadingBlocks = nullptr;

void* allocateNoted(size_t size) {
    void* block = std::malloc(size);
    if (block != nullptr && loadingBlocks != nullptr) loadingBlocks->push_back(block);
    return block;
}

}  // namespace

Performance::Performance() = default;

Performance::~Performance() {
    for (void* block : blocks_) std::free(block);
}

std::unique_ptr<Performance> Performance::load(const std::vector<uint8_t>& container, std::string& error) {
    std::unique_ptr<Performance> performance(new Performance());
    SongHeader header{};
    LoadError loadError{};
    void* (*const heap)(size_t) = heapAllocate;
    heapAllocate = allocateNoted;
    loadingBlocks = &performance->blocks_;
    const bool loaded = loadSong(header, container.data(), container.size(), &loadError);
    loadingBlocks = nullptr;
    heapAllocate = heap;
    if (!loaded || header.synthCount == 0) {
        error = loaded ? "the song has no Synth to play" : loadError.message;
        return nullptr;
    }
    performance->synth_ = &header.synthArray[0];  // the player plays the first Synth only
    performance->end_ = SongEnd(lastEventTime(performance->synth_->eventQueue));
    return performance;
}

void Performance::renderBlock(int16_t* out) {
    if (ended()) return;
    renderRegionMuted(*synth_, synth_->eventQueue, out, kBlockFrames, muted_);
    end_.add(out, kBlockFrames);
}

bool Performance::skipTo(uint64_t frame, uint32_t maxBlocks) {
    int16_t scratch[2 * kBlockFrames];
    for (uint32_t i = 0; i < maxBlocks; ++i) {
        if (ended() || rendered() + kBlockFrames > frame) return true;
        renderBlock(scratch);
    }
    return ended() || rendered() + kBlockFrames > frame;
}
