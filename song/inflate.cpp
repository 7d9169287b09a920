#include "song/inflate.h"

#include <cstring>
#include <initializer_list>

namespace {

// A canonical Huffman code: how many codes there are of each length, and the
// symbols in code order (by length, then by symbol).
struct HuffmanCode {
    uint16_t lengthCount[16];
    uint16_t symbols[288];
};

// Builds the code for `count` symbols from their code lengths (0: unused).
// False for an over-subscribed set of lengths; an incomplete code is kept,
// and reading one of its unassigned codes fails the stream.
bool setupCode(HuffmanCode& code, const uint8_t* lengths, int count) {
    std::memset(code.lengthCount, 0, sizeof code.lengthCount);
    for (int symbol = 0; symbol < count; ++symbol) ++code.lengthCount[lengths[symbol]];
    uint16_t offsets[16];
    int left = 1;
    offsets[1] = 0;
    for (int length = 1; length < 16; ++length) {
        left = 2 * left - code.lengthCount[length];
        if (left < 0) return false;
        if (length < 15) offsets[length + 1] = uint16_t(offsets[length] + code.lengthCount[length]);
    }
    for (int symbol = 0; symbol < count; ++symbol) {
        if (lengths[symbol]) code.symbols[offsets[lengths[symbol]]++] = uint16_t(symbol);
    }
    return true;
}

// Lengths 3..258 and distances 1..32768: base value and extra bits per code.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block lists the code-length code's lengths.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Inflater {
    const uint8_t* in;
    size_t inSize;
    size_t inPos;
    uint32_t bitBuffer;  // the next bitCount bits of input, lowest first
    uint32_t bitCount;   // always below 8 between reads
    uint8_t* out;
    size_t capacity;
    size_t outPos;
    bool failed;

    // The next `count` bits (at most 16), first bit lowest; 0 and failed once
    // the input is exhausted.
    uint32_t readBits(uint32_t count) {
        uint32_t bits = bitBuffer;
        while (bitCount < count) {
            if (inPos >= inSize) {
                failed = true;
                return 0;
            }
            bits |= uint32_t(in[inPos++]) << bitCount;
            bitCount += 8;
        }
        bitBuffer = bits >> count;
        bitCount -= count;
        return bits & ((1u << count) - 1);
    }

    // One symbol of `code`, its bits read one at a time from the first; -1
    // for a code the set does not assign or exhausted input.
    int decodeSymbol(const HuffmanCode& code) {
        int bits = 0, first = 0, index = 0;
        for (int length = 1; length < 16; ++length) {
            bits |= int(readBits(1));
            const int count = code.lengthCount[length];
            if (bits - first < count) return failed ? -1 : code.symbols[index + bits - first];
            index += count;
            first = (first + count) << 1;
            bits <<= 1;
        }
        return -1;
    }

    bool decodeStored() {
        bitBuffer = 0;  // the rest of the current byte
        bitCount = 0;
        if (inSize - inPos < 4) return false;
        const uint32_t length = in[inPos] | uint32_t(in[inPos + 1]) << 8;
        const uint32_t complement = in[inPos + 2] | uint32_t(in[inPos + 3]) << 8;
        inPos += 4;
        if ((length ^ complement) != 0xFFFF || length > inSize - inPos || length > capacity - outPos) {
            return false;
        }
        if (length) std::memcpy(out + outPos, in + inPos, length);
        inPos += length;
        outPos += length;
        return true;
    }

    // Literals and copies up to the end-of-block symbol.
    bool decodeCodes(const HuffmanCode& literals, const HuffmanCode& distances) {
        for (;;) {
            int symbol = decodeSymbol(literals);
            if (symbol < 0) return false;
            if (symbol < 256) {
                if (outPos == capacity) return false;
                out[outPos++] = uint8_t(symbol);
                continue;
            }
            if (symbol == 256) return true;
            symbol -= 257;
            if (symbol >= 29) return false;
            const size_t length = kLengthBase[symbol] + readBits(kLengthExtra[symbol]);
            symbol = decodeSymbol(distances);
            if (symbol < 0 || symbol >= 30) return false;
            const size_t distance = kDistanceBase[symbol] + readBits(kDistanceExtra[symbol]);
            if (failed || distance > outPos || length > capacity - outPos) return false;
            // Byte by byte: the copy may overlap what it writes.
            for (size_t i = 0; i < length; ++i, ++outPos) out[outPos] = out[outPos - distance];
        }
    }

    bool decodeFixed() {
        uint8_t lengths[288 + 30];
        std::memset(lengths, 8, 144);
        std::memset(lengths + 144, 9, 112);
        std::memset(lengths + 256, 7, 24);
        std::memset(lengths + 280, 8, 8);
        std::memset(lengths + 288, 5, 30);
        HuffmanCode literals, distances;
        setupCode(literals, lengths, 288);
        setupCode(distances, lengths + 288, 30);
        return decodeCodes(literals, distances);
    }

    bool decodeDynamic() {
        const int literalCount = int(readBits(5)) + 257;
        const int distanceCount = int(readBits(5)) + 1;
        const int lengthCodeCount = int(readBits(4)) + 4;
        if (literalCount > 286 || distanceCount > 30) return false;

        uint8_t lengths[286 + 30] = {};
        for (int i = 0; i < lengthCodeCount; ++i) lengths[kCodeLengthOrder[i]] = uint8_t(readBits(3));
        HuffmanCode literals, distances;
        if (failed || !setupCode(literals, lengths, 19)) return false;

        // The literal/length and distance code lengths, run-length coded as
        // one sequence.
        const int total = literalCount + distanceCount;
        for (int n = 0; n < total;) {
            const int symbol = decodeSymbol(literals);
            if (symbol < 0) return false;
            if (symbol < 16) {
                lengths[n++] = uint8_t(symbol);
                continue;
            }
            uint8_t repeated = 0;
            int times;
            if (symbol == 16) {
                if (n == 0) return false;
                repeated = lengths[n - 1];
                times = 3 + int(readBits(2));
            } else if (symbol == 17) {
                times = 3 + int(readBits(3));
            } else {
                times = 11 + int(readBits(7));
            }
            if (failed || times > total - n) return false;
            while (times--) lengths[n++] = repeated;
        }
        if (lengths[256] == 0) return false;  // no end-of-block code
        if (!setupCode(literals, lengths, literalCount) ||
            !setupCode(distances, lengths + literalCount, distanceCount)) {
            return false;
        }
        return decodeCodes(literals, distances);
    }
};

uint32_t readLittle32(const uint8_t* bytes) {
    return bytes[0] | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

constexpr size_t kGzipHeaderBytes = 10;
constexpr size_t kGzipTrailerBytes = 8;

}  // namespace

bool inflateRaw(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity, size_t* outSize, size_t* inUsed) {
    Inflater inflater{in, inSize, 0, 0, 0, out, capacity, 0, false};
    for (bool last = false; !last;) {
        last = inflater.readBits(1);
        const uint32_t type = inflater.readBits(2);
        if (inflater.failed) return false;
        const bool decoded = type == 0   ? inflater.decodeStored()
                             : type == 1 ? inflater.decodeFixed()
                             : type == 2 ? inflater.decodeDynamic()
                                         : false;
        if (!decoded) return false;
    }
    *outSize = inflater.outPos;
    if (inUsed) *inUsed = inflater.inPos;
    return true;
}

bool inflateGzip(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity, size_t* outSize) {
    enum : uint8_t { kHeaderCheck = 2, kExtra = 4, kName = 8, kComment = 16, kReserved = 0xE0 };
    if (inSize < kGzipHeaderBytes + kGzipTrailerBytes || in[0] != 0x1F || in[1] != 0x8B || in[2] != 8 ||
        (in[3] & kReserved)) {
        return false;
    }
    const size_t end = inSize - kGzipTrailerBytes;
    const uint8_t flags = in[3];
    size_t pos = kGzipHeaderBytes;
    if (flags & kExtra) {
        if (end - pos < 2) return false;
        pos += 2 + (in[pos] | size_t(in[pos + 1]) << 8);
    }
    // The name and the comment end with a zero byte each.
    for (uint8_t field : {kName, kComment}) {
        if (!(flags & field)) continue;
        while (pos < end && in[pos]) ++pos;
        ++pos;
    }
    if (flags & kHeaderCheck) pos += 2;
    size_t written = 0, used = 0;
    if (pos > end || !inflateRaw(in + pos, end - pos, out, capacity, &written, &used) || used != end - pos ||
        readLittle32(in + end + 4) != uint32_t(written) || readLittle32(in + end) != crc32(out, written)) {
        return false;
    }
    *outSize = written;
    return true;
}

uint32_t gzipInflatedSize(const uint8_t* in, size_t inSize) {
    return inSize < kGzipHeaderBytes + kGzipTrailerBytes ? 0 : readLittle32(in + inSize - 4);
}

uint32_t crc32(const uint8_t* bytes, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}
