/*
 * Lays out the WAV header and the sample data byte by byte through put16 and put32, so the result
 * is little-endian whatever the host's byte order. No file is touched here: the header is returned
 * by value and the samples go into the caller's buffer, which needs two bytes per sample.
 */
#include "tools/render/wav_writer.h"

#include <cstddef>

namespace {

constexpr uint32_t kSampleRate = 44100;
constexpr uint16_t kChannels = 2;
constexpr uint16_t kBitsPerSample = 16;
constexpr uint16_t kBlockAlign = kChannels * kBitsPerSample / 8;

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

std::array<uint8_t, kWavHeaderBytes> wavHeader(uint32_t frames) {
    // The caller keeps frames within kWavMaxFrames; above it this product, or the 36 added to it
    // below, wraps in 32 bits. One second, 44100 frames, gives 176400 data bytes and a RIFF size
    // of 176436.
    const uint32_t dataBytes = frames * kBlockAlign;
    std::array<uint8_t, kWavHeaderBytes> h{};
    uint8_t* p = h.data();
    const char* tags[] = {"RIFF", "WAVE", "fmt ", "data"};
    for (int i = 0; i < 4; ++i) p[0 + i] = uint8_t(tags[0][i]);
    put32(p + 4, 36 + dataBytes);
    for (int i = 0; i < 4; ++i) p[8 + i] = uint8_t(tags[1][i]);
    for (int i = 0; i < 4; ++i) p[12 + i] = uint8_t(tags[2][i]);
    put32(p + 16, 16);  // size of the fmt chunk
    put16(p + 20, 1);   // PCM
    put16(p + 22, kChannels);
    put32(p + 24, kSampleRate);
    put32(p + 28, kSampleRate * kBlockAlign);
    put16(p + 32, kBlockAlign);
    put16(p + 34, kBitsPerSample);
    for (int i = 0; i < 4; ++i) p[36 + i] = uint8_t(tags[3][i]);
    put32(p + 40, dataBytes);
    return h;
}

void storeLittleEndian(const int16_t* samples, size_t count, uint8_t* bytes) {
    for (size_t i = 0; i < count; ++i) put16(bytes + 2 * i, uint16_t(samples[i]));
}
