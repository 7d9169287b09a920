/*
 * Turns interleaved stereo samples into QGR1 bytes and back. Both directions walk the samples in
 * the same order and keep a two-sample history per side that starts at zero, so encoder and
 * decoder form identical predictions. Each decoded sample feeds the next two predictions of its
 * side, so decoding stops at the first bad one.
 */
#include "golden/render_file.h"

#include <cstring>

namespace golden {
namespace {

constexpr char kMagic[4] = {'Q', 'G', 'R', '1'};

// history[0] is the newer sample, so 10 then 13 predicts 16. With 16-bit samples the encoder's
// residual can reach 131070 either way, too wide for 16-bit arithmetic.
int32_t predict(const int32_t (&history)[2]) { return 2 * history[0] - history[1]; }

}  // namespace

std::vector<uint8_t> encodeRender(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out(kMagic, kMagic + 4);
    const uint32_t frames = uint32_t(samples.size() / 2);
    for (int k = 0; k < 4; ++k) out.push_back(uint8_t(frames >> (8 * k)));
    int32_t history[2][2] = {};
    for (size_t i = 0; i < 2 * size_t(frames); ++i) {
        int32_t(&h)[2] = history[i % 2];
        const int32_t x = samples[i];
        const int32_t residual = x - predict(h);
        // Folds the sign into bit 0 so that small residuals of either sign stay short: -1 becomes
        // 1, 1 becomes 2, and -200 becomes 399, written as 0x8F 0x03.
        uint32_t z = (uint32_t(residual) << 1) ^ uint32_t(residual >> 31);
        while (z >= 0x80) {
            out.push_back(uint8_t(z | 0x80));
            z >>= 7;
        }
        out.push_back(uint8_t(z));
        h[1] = h[0];
        h[0] = x;
    }
    return out;
}

bool decodeRender(const std::vector<uint8_t>& bytes, std::vector<int16_t>& samples, std::string& error) {
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kMagic, 4) != 0) {
        error = "not a golden render (no QGR1 header)";
        return false;
    }
    uint32_t frames = 0;
    for (int k = 0; k < 4; ++k) frames |= uint32_t(bytes[4 + k]) << (8 * k);
    samples.assign(2 * size_t(frames), 0);
    int32_t history[2][2] = {};
    size_t at = 8;
    for (size_t i = 0; i < samples.size(); ++i) {
        uint32_t z = 0;
        for (int shift = 0;; shift += 7) {
            // Five groups at most, shifts 0 to 28, so a run of continuation bytes cannot take the
            // shift past the 32-bit value.
            if (at >= bytes.size() || shift > 28) {
                error = "sample " + std::to_string(i) + " of " + std::to_string(samples.size()) + " is cut short";
                return false;
            }
            const uint8_t b = bytes[at++];
            z |= uint32_t(b & 0x7F) << shift;
            if ((b & 0x80) == 0) break;
        }
        int32_t(&h)[2] = history[i % 2];
        const int32_t residual = int32_t(z >> 1) ^ -int32_t(z & 1);
        const int32_t x = predict(h) + residual;
        if (x < -32768 || x > 32767) {
            error = "sample " + std::to_string(i) + " decodes to " + std::to_string(x) + ", outside 16 bits";
            return false;
        }
        samples[i] = int16_t(x);
        h[1] = h[0];
        h[0] = x;
    }
    if (at != bytes.size()) {
        error = std::to_string(bytes.size() - at) + " bytes after the last frame";
        return false;
    }
    return true;
}

}  // namespace golden
