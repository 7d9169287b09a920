// fuzz_seeds DIR: writes the loader fuzzer's seed corpus into DIR, containers
// made by the writer: an empty song, one Synth with every default, and random
// valid songs (plain and with odd values) with Samples of both codings, small
// scores and bytes in unread streams.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/command_line.h"
#include "tools/common/output_file.h"
#include "tools/songlib/random_song.h"

namespace {

bool writeSeed(const std::string& folder, const std::string& name, const SongModel& song) {
    std::vector<uint8_t> container;
    std::string error;
    if (!writeSongContainer(song, container, error)) {
        std::fprintf(stderr, "fuzz_seeds: %s: %s\n", name.c_str(), error.c_str());
        return false;
    }
    const std::string path = folder + "/" + name;
    if (!writeFileAtomically(path, container.data(), container.size(), error)) {
        std::fprintf(stderr, "fuzz_seeds: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"fuzz_seeds: writes the loader fuzzer's seed corpus (song containers made by the writer)",
                 "fuzz_seeds"};
    std::string folder;
    uint32_t count = 48;
    app.add_option("DIR", folder, "folder to write the seeds into (must exist)")->required();
    app.add_option("--count", count, "random songs to write")->capture_default_str();
    if (const int status = parseCommandLine(app, argc, argv); status != kContinue) return status;

    SongModel empty;
    if (!writeSeed(folder, "empty.bin", empty)) return kExitBadInput;
    SongModel defaults;
    defaults.synths.push_back(newSynth());
    defaults.scores.emplace_back();
    defaults.channels.emplace_back();
    if (!writeSeed(folder, "defaults.bin", defaults)) return kExitBadInput;
    for (uint32_t seed = 1; seed <= count; ++seed) {
        RandomSongOptions options;
        options.wild = seed % 2 == 0;
        options.maxEvents = 60;
        if (!writeSeed(folder, "random-" + std::to_string(seed) + ".bin", makeRandomSong(seed, options))) {
            return kExitBadInput;
        }
    }
    return kExitOk;
}
