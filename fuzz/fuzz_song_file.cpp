// libFuzzer target: song file text into the song file compiler (with a score
// of its own after a zero byte); what it compiles is written as a container,
// loaded and played briefly, and every sample must be finite. Sample files
// are looked up in the source tree's data/ folder.
#include <cstdlib>

#include "fuzz/song_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const CompileResult result = compileSongInput(data, size, QUILLET_SOURCE_DIR "/data");
    if (!result.loaded.finite) std::abort();
    return 0;
}
