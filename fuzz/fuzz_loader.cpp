// libFuzzer target: arbitrary bytes into the song loader; whatever it accepts
// renders one second, and every sample must be finite.
#include <cstdlib>

#include "fuzz/load_and_render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const LoadAndRenderResult result = loadAndRender(data, size);
    if (!result.finite) std::abort();
    return 0;
}
