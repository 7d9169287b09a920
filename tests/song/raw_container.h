/*
 * Joining writes a table of 16-bit stream lengths, low byte first, and then the stream bytes back
 * to back. Splitting walks that table with a running offset, so it undoes a join as long as each
 * stream holds at most 65535 bytes.
 */
#pragma once
// Containers stream by stream, for tests that shape the bytes themselves:
// split a container into its 388 streams, change them, join them again.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "song/container.h"

namespace songtest {

using Streams = std::vector<std::vector<uint8_t>>;

inline std::vector<uint8_t> joinStreams(const Streams& streams) {
    std::vector<uint8_t> out;
    for (int k = 0; k < kStreamCount; ++k) {
        // A list that is too short is padded with zero lengths, so the table keeps its full size.
        const size_t n = size_t(k) < streams.size() ? streams[k].size() : 0;
        out.push_back(uint8_t(n));
        out.push_back(uint8_t(n >> 8));
    }
    for (size_t k = 0; k < streams.size(); ++k) out.insert(out.end(), streams[k].begin(), streams[k].end());
    return out;
}

inline Streams splitStreams(const std::vector<uint8_t>& container) {
    Streams streams(kStreamCount);
    size_t at = kStreamTableBytes;
    for (int k = 0; k < kStreamCount; ++k) {
        const size_t n = container[2 * k] | container[2 * k + 1] << 8;
        streams[k].assign(container.begin() + long(at), container.begin() + long(at + n));
        at += n;
    }
    return streams;
}

inline void putWord(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

inline void setWord(std::vector<uint8_t>& stream, size_t at, uint32_t v) {
    // Overwrites four existing bytes and never grows the stream, so at + 3 must lie inside it.
    for (int i = 0; i < 4; ++i) stream[at + i] = uint8_t(v >> (8 * i));
}

}  // namespace songtest
