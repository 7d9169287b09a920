#pragma once
// One playing of a loaded song: its own memory, its first Synth (which owns
// its random generator and noise table) and where it has got to. Several may
// be alive at once (the song playing and a new version catching up with it),
// each rendering independently of the others.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/song_end.h"
#include "base/memory.h"
#include "song/container.h"

struct Synth;

class Performance {
public:
    static constexpr uint32_t kBlockFrames = 256;  // one region of the render grid

    ~Performance();
    Performance(const Performance&) = delete;
    Performance& operator=(const Performance&) = delete;

    // Loads `container` as the player does (the random generator at its
    // start-up state). Null with the loader's message in `error`.
    static std::unique_ptr<Performance> load(const std::vector<uint8_t>& container, std::string& error);

    // Renders the next block of the grid into `out` (kBlockFrames frames of
    // interleaved stereo), unless the song has ended.
    void renderBlock(int16_t* out);
    // Renders silently, at most `maxBlocks` blocks, while the block that holds
    // `frame` lies ahead; true once it is the next one (or the song has ended).
    bool skipTo(uint64_t frame, uint32_t maxBlocks);

    // The Channels left out of the mix from the next block on (bit c for
    // Channel c); the others sound as in the whole song.
    void setMuted(uint16_t muted) { muted_ = muted; }

    // Frames rendered from the start (a multiple of kBlockFrames).
    uint64_t rendered() const { return end_.rendered(); }
    bool ended() const { return end_.finished(); }
    // The song's length once it has ended, otherwise what is known of it.
    uint64_t length() const { return ended() ? end_.length() : std::max(end_.length(), end_.expectedLength()); }
    // Frames of rendered song that are certain to belong to the song.
    uint64_t certain() const { return end_.length(); }

private:
    Performance();

    BlockList blocks_;  // every block its load allocated
    Synth* synth_ = nullptr;
    uint16_t muted_ = 0;
    SongEnd end_{-1};
};
