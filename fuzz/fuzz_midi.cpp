// libFuzzer target: a Standard MIDI File translated by the default instrument
// set's General MIDI rules, written as a container, loaded and played
// briefly; every sample must be finite.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/song_inputs.h"

namespace {

std::string defaultSet;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* path = QUILLET_SOURCE_DIR "/data/instruments/default.toml";
    std::ifstream in(path, std::ios::binary);
    defaultSet.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (defaultSet.empty()) {
        std::fprintf(stderr, "fuzz_midi: cannot read %s\n", path);
        std::exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const CompileResult result = compileMidiInput(data, size, defaultSet);
    if (!result.loaded.finite) std::abort();
    return 0;
}
