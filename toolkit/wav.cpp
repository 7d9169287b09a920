/*
 * Lays out WAV headers and samples one byte at a time, low byte first, so the result doesn't
 * depend on the host's byte order.
 */
#include "toolkit/wav.h"

#include <cstring>

namespace {

void put16(uint8_t* at, uint32_t value) {
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

void put32(uint8_t* at, uint32_t value) {
    put16(at, value & 0xFFFF);
    put16(at + 2, value >> 16);
}

}  // namespace

std::array<uint8_t, kWavHeaderSize> wavHeader(uint32_t sampleRate, uint32_t channels, uint64_t frames) {
    const uint32_t blockAlign = 2 * channels;
    // Fits 32 bits only while frames stays within wavMaxFrames(channels); 44100 stereo frames give
    // 176400.
    const uint32_t dataBytes = uint32_t(frames * blockAlign);
    std::array<uint8_t, kWavHeaderSize> h{};
    std::memcpy(&h[0], "RIFF", 4);
    // The RIFF size leaves out its own tag and size field: 44 - 8 = 36.
    put32(&h[4], 36 + dataBytes);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    put32(&h[16], 16);  // the format chunk's size
    put16(&h[20], 1);   // PCM
    put16(&h[22], channels);
    put32(&h[24], sampleRate);
    put32(&h[28], sampleRate * blockAlign);
    put16(&h[32], blockAlign);
    put16(&h[34], 16);  // bits per sample
    std::memcpy(&h[36], "data", 4);
    put32(&h[40], dataBytes);
    return h;
}

void appendSamples(std::vector<uint8_t>& out, const int16_t* samples, size_t count) {
    const size_t at = out.size();
    out.resize(at + 2 * count);
    // The cast keeps the two's complement bits: -2 becomes 0xFFFE, stored as FE FF.
    for (size_t i = 0; i < count; ++i) put16(&out[at + 2 * i], uint16_t(samples[i]));
}
