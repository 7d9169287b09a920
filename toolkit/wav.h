#pragma once
// 16-bit PCM WAV files: the 44-byte header and little-endian samples.
//
//   out.write(wavHeader(44100, 2, frames).data(), kWavHeaderSize);
//   std::vector<uint8_t> bytes; appendSamples(bytes, samples, 2 * frames);
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t kWavHeaderSize = 44;
// The data size is a 32-bit field, and the file size beside it 36 bytes more.
constexpr uint64_t kWavMaxDataBytes = 0xFFFFFFFFull - 36;

// The most frames of 16-bit samples a WAV file holds.
constexpr uint64_t wavMaxFrames(uint32_t channels) { return kWavMaxDataBytes / (2 * uint64_t(channels)); }

// The header of a file of `frames` frames (at most wavMaxFrames(channels)).
std::array<uint8_t, kWavHeaderSize> wavHeader(uint32_t sampleRate, uint32_t channels, uint64_t frames);

// Appends `count` samples as 16-bit little-endian (the order of WAV data and
// of headerless raw output).
void appendSamples(std::vector<uint8_t>& out, const int16_t* samples, size_t count);
