// render_digest BUILTIN.raw FIXTURE.raw [FIXTURE.bin]: the first seconds of
// the built-in song and the whole fixture song of the synthesizer tests
// (every generator, effect and controller), rendered through the shared
// render loop in regions of 256 frames and written as 16-bit little-endian
// stereo. Built against the core compiled at different optimisation levels,
// and run with each lane path (QUILLET_LANE_PATH, lane_path.h), the files must
// be the same byte for byte. FIXTURE.bin receives the fixture
// song's container, for the render tool's tests.
#include <cstdio>
#include <string>
#include <vector>

#include "audio/render.h"
#include "base/memory.h"
#include "data/builtin_song.h"
#include "lane_path.h"
#include "rich_song.h"

namespace {

constexpr uint32_t kBuiltinFrames = 2067 * 256;  // about 12 seconds, whole blocks

bool writeFile(const char* path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path, "wb");
    bool written = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file != nullptr && std::fclose(file) != 0) written = false;
    if (!written) std::fprintf(stderr, "render_digest: %s: cannot write\n", path);
    return written;
}

bool renderToFile(const uint8_t* bytes, size_t size, uint32_t frames, const char* path) {
    AllocationScope scope;
    SongHeader header{};
    LoadError error{};
    if (!loadSong(header, bytes, size, &error) || header.synthCount == 0) {
        std::fprintf(stderr, "render_digest: %s: %s\n", path, error.message);
        return false;
    }
    Synth& synth = header.synthArray[0];
    std::vector<uint8_t> out;
    out.reserve(size_t(frames) * 4);
    int16_t region[2 * 256];
    for (uint32_t done = 0; done < frames; done += 256) {
        const uint32_t n = frames - done < 256 ? frames - done : 256;
        renderRegion(synth, synth.eventQueue, region, n);
        for (uint32_t i = 0; i < 2 * n; ++i) {
            out.push_back(uint8_t(uint16_t(region[i])));
            out.push_back(uint8_t(uint16_t(region[i]) >> 8));
        }
    }
    return writeFile(path, out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: render_digest BUILTIN.raw FIXTURE.raw [FIXTURE.bin]\n");
        return 2;
    }
    // On a processor without the path asked for, the default one renders.
    const LanePathRequest lanes = selectLanePathFromEnvironment();
    if (lanes == LanePathRequest::Unknown) return 2;
    if (lanes == LanePathRequest::Unavailable)
        std::fprintf(stderr, "render_digest: the lane path asked for is missing\n");
    const std::vector<uint8_t> fixture = richsong::build();
    if (argc == 4 && !writeFile(argv[3], fixture)) return 1;
    if (!renderToFile(builtinSong, builtinSongSize, kBuiltinFrames, argv[1])) return 1;
    if (!renderToFile(fixture.data(), fixture.size(), richsong::kSongFrames, argv[2])) return 1;
    return 0;
}
