#pragma once
// Decompressing deflate streams (RFC 1951), bare or in a gzip member
// (RFC 1952). The built-in song travels deflated inside the player.
//
// The decoder works in the caller's buffers and allocates nothing. Every read
// of the input and every write of the output is checked against its size: a
// stream that is truncated, corrupt or larger than the room it is given makes
// the call return false, and nothing is written outside out[0, capacity).
#include <cstddef>
#include <cstdint>

// Inflates the deflate stream in[0, inSize) into out[0, capacity). On success
// *outSize holds the bytes written and, when inUsed is not null, *inUsed the
// bytes of input the stream took (up to the byte holding its last bit).
bool inflateRaw(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity, size_t* outSize,
                size_t* inUsed = nullptr);

// Inflates a gzip member: the header (its optional extra field, name, comment
// and header check are skipped), the deflate stream, which must end where the
// trailer begins, and the trailer, whose CRC-32 and length must match what was
// inflated.
bool inflateGzip(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity, size_t* outSize);

// The inflated length a gzip member's trailer gives (modulo 2^32), or 0 when
// in is too short to be a member.
uint32_t gzipInflatedSize(const uint8_t* in, size_t inSize);

// CRC-32 as gzip computes it (reflected polynomial 0xEDB88320).
uint32_t crc32(const uint8_t* bytes, size_t size);
