#pragma once
// The 44-byte header of a PCM WAV file: 16-bit stereo at 44100 Hz.
#include <array>
#include <cstddef>
#include <cstdint>

constexpr uint32_t kWavHeaderBytes = 44;
// The data chunk's size field is 32 bits: at most this many 4-byte frames.
constexpr uint64_t kWavMaxFrames = (0xFFFFFFFFull - 36) / 4;

std::array<uint8_t, kWavHeaderBytes> wavHeader(uint32_t frames);

// Stores interleaved 16-bit samples as little-endian bytes.
void storeLittleEndian(const int16_t* samples, size_t count, uint8_t* bytes);
