// Songs in instances of their own, loaded and rendered on threads of their
// own at the same time, each give what they give alone, and plain loads on
// threads at once each keep exactly their own blocks; run under
// ThreadSanitizer, which fails the run on any data race between them.
#include <cstdio>
#include <thread>
#include <vector>

#include "audio/instances.h"
#include "synth/layer/tables.h"

int main() {
    // The first thing in the process: threads preparing the shared pitch
    // table at once, as the first loads of several instances would.
    std::vector<std::thread> preparing;
    for (int t = 0; t < 4; ++t) preparing.emplace_back([] { preparePitchTable(); });
    for (std::thread& thread : preparing) thread.join();
    if (!(pitchTable()[69] > 440.001f && pitchTable()[69] < 440.002f)) {
        std::fprintf(stderr, "the pitch table is not built: entry 69 is %g\n", double(pitchTable()[69]));
        return 1;
    }

    const std::vector<std::vector<uint8_t>> songs = {instances::drawingSong(48, 3), instances::drawingSong(41, 2),
                                                     instances::drawingSong(55, 6)};
    const std::vector<std::vector<int16_t>> together = instances::renderTogether(songs);
    std::vector<std::vector<int16_t>> alone;
    for (const std::vector<uint8_t>& song : songs) alone.push_back(instances::renderAlone(song));
    if (alone[0] == alone[1] || alone[1] == alone[2] || alone[0].empty()) {
        std::fprintf(stderr, "the songs do not render as three different songs\n");
        return 1;
    }
    int failures = 0;
    for (size_t i = 0; i < songs.size(); ++i) {
        if (together[i] != alone[i]) {
            std::fprintf(stderr, "song %zu renders otherwise beside the others than alone\n", i);
            ++failures;
        }
    }
    // Plain loads on threads at once, each into a list of its own with no
    // lock between them: each list holds exactly its own loads' blocks.
    std::vector<uint32_t> blocksAlone;
    for (const std::vector<uint8_t>& song : songs) {
        BlockList list;
        if (!instances::loadInto(list, song, 1)) return 1;
        blocksAlone.push_back(list.count());
    }
    const std::vector<uint32_t> collected = instances::collectOnThreads(songs);
    if (collected.size() != songs.size() + 1) return 1;
    for (size_t i = 0; i < songs.size(); ++i) {
        if (collected[i] != blocksAlone[i] * (i + 1)) {
            std::fprintf(stderr, "loads of song %zu on their thread took %u blocks, %u apiece alone\n", i, collected[i],
                         blocksAlone[i]);
            ++failures;
        }
    }
    if (collected.back() != 0) {
        std::fprintf(stderr, "the main thread's list took %u blocks of other threads\n", collected.back());
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
