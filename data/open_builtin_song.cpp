/*
 * Allocates the size the gzip data gives, then inflates into that block in one pass.
 */
#include "data/open_builtin_song.h"

#include "base/memory.h"
#include "song/inflate.h"

SongBytes openBuiltinSong() {
    const uint32_t size = gzipInflatedSize(builtinSongPacked, builtinSongPackedSize);
    auto* bytes = static_cast<uint8_t*>(allocZeroedAligned(size, 8));
    size_t written = 0;
    // A failed allocation short-circuits before inflateGzip.
    if (!bytes || !inflateGzip(builtinSongPacked, builtinSongPackedSize, bytes, size, &written)) {
        return {nullptr, 0};
    }
    return {bytes, uint32_t(written)};
}
