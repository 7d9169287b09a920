#include "fuzz/load_and_render.h"

#include <cmath>

#include "base/memory.h"
#include "song/load.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"
#include "synth/synth.h"

LoadAndRenderResult loadAndRender(const uint8_t* data, size_t size) {
    LoadAndRenderResult result{false, false, true};
    AllocationScope scope;
    SongHeader header{};
    LoadError error{};
    if (!loadSong(header, data, size, &error)) return result;
    result.accepted = true;
    if (header.synthCount == 0) return result;
    result.rendered = true;
    Synth& synth = header.synthArray[0];
    float left[kBlockFrames];
    float right[kBlockFrames];
    for (uint32_t done = 0; done < 44100;) {
        const uint32_t n = 44100 - done < uint32_t(kBlockFrames) ? 44100 - done : uint32_t(kBlockFrames);
        dispatchEvents(synth.eventQueue, synth, n);
        renderSynth(synth, left, right, n);
        for (uint32_t i = 0; i < n; ++i) {
            if (!std::isfinite(left[i]) || !std::isfinite(right[i])) result.finite = false;
        }
        done += n;
    }
    return result;
}
