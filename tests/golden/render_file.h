#pragma once
// The stored form of a golden render: 16-bit stereo frames, each sample kept
// as the difference from its straight-line prediction (twice the previous
// sample of its side minus the one before), zigzag-mapped to an unsigned
// value and written 7 bits a byte, low group first, the high bit set on every
// byte but the last. Audio changes smoothly, so most samples take one byte.
//
//   bytes 0..3  "QGR1"
//   bytes 4..7  frame count, little-endian
//   then        the coded samples, left and right of each frame in turn
#include <cstdint>
#include <string>
#include <vector>

namespace golden {

// `samples` holds interleaved stereo frames (left first).
std::vector<uint8_t> encodeRender(const std::vector<int16_t>& samples);
// False with the reason when the bytes are not a whole render.
bool decodeRender(const std::vector<uint8_t>& bytes, std::vector<int16_t>& samples, std::string& error);

}  // namespace golden
