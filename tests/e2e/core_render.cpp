// core_render OUT.raw FRAMES REGION [SONG.bin]: FRAMES frames of the built-in
// song (or of SONG.bin) rendered through the shared render loop in refill
// regions of REGION frames, as `render --raw --frames FRAMES --region REGION`
// does, and written as 16-bit little-endian stereo.
// core_render --fixture OUT.bin: writes the synthesizer tests' fixture song
// (every generator, effect and controller) as a song container.
//
// Built by the Windows build from the player's own core and mathematics
// functions and run under Wine, its output must be the render tool's byte for
// byte (scripts/e2e/check-windows-core.sh).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/render.h"
#include "base/memory.h"
#include "data/builtin_song.h"
#include "song/load.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"
#include "synth/rich_song.h"
#include "synth/synth.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: core_render OUT.raw FRAMES REGION [SONG.bin] | core_render --fixture OUT.bin\n");
    return 2;
}

bool readFile(const char* path, std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

bool parseCount(const char* text, uint32_t& value) {
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (end == text || *end != 0 || parsed > 0xFFFFFFFFull) return false;
    value = uint32_t(parsed);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--fixture") == 0) {
        const std::vector<uint8_t> fixture = richsong::build();
        std::FILE* file = std::fopen(argv[2], "wb");
        bool written = file != nullptr && std::fwrite(fixture.data(), 1, fixture.size(), file) == fixture.size();
        if (file != nullptr && std::fclose(file) != 0) written = false;
        if (!written) std::fprintf(stderr, "core_render: %s: cannot write\n", argv[2]);
        return written ? 0 : 1;
    }
    uint32_t frames = 0, region = 0;
    if ((argc != 4 && argc != 5) || !parseCount(argv[2], frames) || !parseCount(argv[3], region) || region == 0) {
        return usage();
    }
    std::vector<uint8_t> song;
    if (argc == 5) {
        if (!readFile(argv[4], song)) {
            std::fprintf(stderr, "core_render: %s: cannot read\n", argv[4]);
            return 1;
        }
    } else {
        song.assign(builtinSong, builtinSong + builtinSongSize);
    }

    // As the player and the render tool start: the random generator at its
    // start-up state, then the song.
    AllocationScope scope;
    SongHeader header{};
    LoadError error{};
    if (!loadSong(header, song.data(), song.size(), &error) || header.synthCount == 0) {
        std::fprintf(stderr, "core_render: %s: %s\n", argc == 5 ? argv[4] : "built-in song",
                     header.synthCount == 0 ? "no Synth" : error.message);
        return 1;
    }
    Synth& synth = header.synthArray[0];

    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "core_render: %s: cannot create\n", argv[1]);
        return 1;
    }
    std::vector<int16_t> buffer(2 * size_t(region));
    std::vector<uint8_t> bytes(4 * size_t(region));
    bool written = true;
    for (uint32_t done = 0; done < frames && written;) {
        const uint32_t n = frames - done < region ? frames - done : region;
        renderRegion(synth, synth.eventQueue, buffer.data(), n);
        for (uint32_t i = 0; i < 2 * n; ++i) {
            bytes[2 * i] = uint8_t(uint16_t(buffer[i]));
            bytes[2 * i + 1] = uint8_t(uint16_t(buffer[i]) >> 8);
        }
        written = std::fwrite(bytes.data(), 4, n, out) == n;
        done += n;
    }
    if (std::fclose(out) != 0) written = false;
    if (!written) std::fprintf(stderr, "core_render: %s: cannot write\n", argv[1]);
    return written ? 0 : 1;
}
