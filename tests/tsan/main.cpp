// Songs in instances of their own, rendered on threads of their own at the
// same time, each give what they give alone; run under ThreadSanitizer,
// which fails the run on any data race between them.
#include <cstdio>
#include <vector>

#include "audio/instances.h"

int main() {
    const std::vector<std::vector<uint8_t>> songs = {instances::drawingSong(48, 3), instances::drawingSong(41, 2),
                                                     instances::drawingSong(55, 6)};
    std::vector<std::vector<int16_t>> alone;
    for (const std::vector<uint8_t>& song : songs) alone.push_back(instances::renderAlone(song));
    if (alone[0] == alone[1] || alone[1] == alone[2] || alone[0].empty()) {
        std::fprintf(stderr, "the songs do not render as three different songs\n");
        return 1;
    }
    const std::vector<std::vector<int16_t>> together = instances::renderTogether(songs);
    int failures = 0;
    for (size_t i = 0; i < songs.size(); ++i) {
        if (together[i] != alone[i]) {
            std::fprintf(stderr, "song %zu renders otherwise beside the others than alone\n", i);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
