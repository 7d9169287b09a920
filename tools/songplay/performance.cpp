/*
 * Loads a container into a Performance of its own and renders it block by block; end_ counts each
 * block and decides when the song is over.
 */
#include "tools/songplay/performance.h"

#include "audio/render.h"
#include "base/memory.h"
#include "song/load.h"
#include "songlib/channel_mute.h"
#include "synth/synth.h"

Performance::Performance() = default;

Performance::~Performance() = default;

std::unique_ptr<Performance> Performance::load(const std::vector<uint8_t>& container, std::string& error) {
    std::unique_ptr<Performance> performance(new Performance());
    SongHeader header{};
    LoadError loadError{};
    bool loaded;
    {
        // synth_ will point into memory gathered here in blocks_, so it is valid only as long as
        // this Performance.
        BlockCollector collect(performance->blocks_);
        loaded = loadSong(header, container.data(), container.size(), &loadError);
    }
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
        // For frame 1000 three blocks are rendered, 0 to 767, and the next one, 768 to 1023, holds
        // it.
        if (ended() || rendered() + kBlockFrames > frame) return true;
        renderBlock(scratch);
    }
    return ended() || rendered() + kBlockFrames > frame;
}
