#pragma once
// Small Standard MIDI Files for tests, byte by byte:
//
//   midi::Track t;
//   t.tempo(0, 500000).at(0, {0x90, 60, 100}).at(480, {60, 0});
//   std::vector<uint8_t> file = midi::midiFile(0, 480, {t});
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "writer/writer.h"

namespace midi {

using Bytes = std::vector<uint8_t>;

inline void append(Bytes& out, std::initializer_list<int> bytes) {
    for (int b : bytes) out.push_back(uint8_t(b));
}

// One track's body: delta times and event bytes as written.
struct Track {
    Bytes body;
    Track& at(uint32_t delta, std::initializer_list<int> bytes) {
        putVarint(body, delta);
        append(body, bytes);
        return *this;
    }
    Track& tempo(uint32_t delta, uint32_t microsecondsPerQuarter) {
        return at(delta, {0xFF, 0x51, 0x03, int(microsecondsPerQuarter >> 16), int(microsecondsPerQuarter >> 8 & 0xFF),
                          int(microsecondsPerQuarter & 0xFF)});
    }
};

inline Bytes midiFile(int format, int division, const std::vector<Track>& tracks) {
    Bytes out;
    append(out, {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, format, 0, int(tracks.size()), division >> 8, division & 0xFF});
    for (const Track& t : tracks) {
        Bytes body = t.body;
        append(body, {0x00, 0xFF, 0x2F, 0x00});
        append(out, {'M', 'T', 'r', 'k', int(body.size() >> 24), int(body.size() >> 16 & 0xFF),
                     int(body.size() >> 8 & 0xFF), int(body.size() & 0xFF)});
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

}  // namespace midi
