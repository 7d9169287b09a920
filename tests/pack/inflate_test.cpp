// The deflate decoder on hand-made streams of each block type, on streams
// made by zlib, and on the packed built-in song; truncated, corrupt and
// too-large streams fail without writing outside the output buffer (the
// buffers are heap blocks of the exact size, so AddressSanitizer in the debug
// build sees any overrun).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/memory.h"
#include "data/builtin_song.h"
#include "data/open_builtin_song.h"
#include "song/inflate.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Inflates into a heap block of exactly `capacity` bytes; true with the bytes
// written in *result, or false.
bool inflateInto(bool gzip, const Bytes& stream, size_t capacity, Bytes* result) {
    std::unique_ptr<uint8_t[]> out(new uint8_t[capacity ? capacity : 1]);
    size_t written = ~size_t(0);
    const bool ok = gzip ? inflateGzip(stream.data(), stream.size(), out.get(), capacity, &written)
                         : inflateRaw(stream.data(), stream.size(), out.get(), capacity, &written);
    if (!ok) return false;
    EXPECT_LE(written, capacity);
    result->assign(out.get(), out.get() + written);
    return true;
}

// Writes a deflate stream by hand: fields lowest bit first, Huffman codes
// highest bit first, fixed-code symbols as the format assigns them.
struct BitWriter {
    Bytes bytes;
    int used = 8;  // bits used in the last byte

    void bits(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            bytes.back() |= uint8_t(((value >> i) & 1) << used++);
        }
    }
    void code(uint32_t value, int length) {
        for (int i = length - 1; i >= 0; --i) bits((value >> i) & 1, 1);
    }
    void fixedLiteral(int symbol) {
        if (symbol < 144)
            code(0x30 + symbol, 8);
        else if (symbol < 256)
            code(0x190 + symbol - 144, 9);
        else if (symbol < 280)
            code(symbol - 256, 7);
        else
            code(0xC0 + symbol - 280, 8);
    }
    void stored(const Bytes& data, bool last) {
        bits(last, 1);
        bits(0, 2);
        used = 8;  // to the byte boundary
        const uint32_t length = uint32_t(data.size());
        for (uint32_t field : {length, ~length & 0xFFFF}) {
            bytes.push_back(uint8_t(field));
            bytes.push_back(uint8_t(field >> 8));
        }
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
};

// "the quick brown fox 0 jumps over the lazy dog 0; " ... for 0..11.
std::string foxText() {
    std::string text;
    char line[80];
    for (int i = 0; i < 12; ++i) {
        std::snprintf(line, sizeof line, "the quick brown fox %d jumps over the lazy dog %d; ", i, i * i);
        text += line;
    }
    return text;
}

struct StreamCase {
    const char* name;
    Bytes stream;  // bare deflate
    Bytes expected;
};

std::vector<StreamCase> streamCases() {
    std::vector<StreamCase> cases;
    // A final stored block, by hand.
    cases.push_back({"StoredByHand", {0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'}, toBytes("hello")});
    {
        // Stored, then fixed with a literal, a copy that overlaps what it
        // writes (distance 1) and the longest length (258, symbol 285).
        BitWriter w;
        w.stored(toBytes("ab"), false);
        w.bits(1, 1);
        w.bits(1, 2);
        w.fixedLiteral('c');
        w.fixedLiteral(259);  // length 5
        w.code(0, 5);         // distance 1
        w.fixedLiteral(285);  // length 258
        w.code(2, 5);         // distance 3
        w.fixedLiteral(256);
        std::string text = "abc" + std::string(5, 'c');
        for (int i = 0; i < 258; ++i) text += text[text.size() - 3];
        cases.push_back({"StoredThenFixedByHand", w.bytes, toBytes(text)});
    }
    {
        // The farthest distance, 32768: code 29 with its 13 extra bits all set.
        BitWriter w;
        Bytes window(32768);
        for (size_t i = 0; i < window.size(); ++i) window[i] = uint8_t(i * 7 + (i >> 8));
        w.stored(window, false);
        w.bits(1, 1);
        w.bits(1, 2);
        w.fixedLiteral(257);  // length 3
        w.code(29, 5);
        w.bits(8191, 13);
        w.fixedLiteral(256);
        Bytes expected = window;
        expected.insert(expected.end(), window.begin(), window.begin() + 3);
        cases.push_back({"FarthestDistance", w.bytes, expected});
    }
    std::string fixedText = "abcabcabcabc" + std::string(300, 'x') + "abcabc!";
    // zlib 1.2.13, compressobj(9, DEFLATED, -15, 9, Z_FIXED): one fixed block.
    cases.push_back({"FixedByZlib",
                     {0x4b, 0x4c, 0x4a, 0x4e, 0x84, 0xa1, 0x8a, 0x51, 0x40, 0x34, 0x80, 0x84, 0x98, 0x22, 0x00},
                     toBytes(fixedText)});
    // zlib, level 9, raw deflate: one dynamic block.
    cases.push_back(
        {"DynamicByZlib",
         {0x7d, 0xd1, 0x5d, 0x0e, 0x82, 0x30, 0x10, 0x04, 0xe0, 0xab, 0xcc, 0x11, 0xda, 0x52, 0x0a, 0xc4, 0xd3, 0x20,
          0x54, 0x40, 0xc5, 0x62, 0xa1, 0x8a, 0x9c, 0x5e, 0xc2, 0xa3, 0xd9, 0xf1, 0x71, 0x93, 0xfd, 0xb2, 0x3f, 0xb3,
          0xf4, 0x1e, 0xcf, 0x34, 0x34, 0x37, 0x9c, 0x63, 0x78, 0x3f, 0x70, 0x09, 0x2b, 0x14, 0xae, 0x69, 0x9c, 0x66,
          0x84, 0x97, 0x8f, 0x58, 0xf6, 0x86, 0x7b, 0xbd, 0x7d, 0xd0, 0x86, 0x0e, 0xea, 0x74, 0xd4, 0xbf, 0x40, 0x53,
          0xa0, 0x65, 0x60, 0x28, 0xb0, 0x32, 0xc8, 0x28, 0xa8, 0x64, 0x60, 0xf9, 0x4a, 0x4e, 0x16, 0x39, 0x15, 0x26,
          0x97, 0x85, 0xa3, 0x22, 0x23, 0x33, 0x0a, 0x7e, 0x37, 0xb9, 0xa3, 0xa4, 0xc2, 0x91, 0x57, 0x55, 0x54, 0x94,
          0x24, 0x0d, 0xcd, 0x03, 0xd7, 0x8a, 0x45, 0xfe, 0x27, 0x73, 0xb3, 0xcf, 0xf9, 0x02},
         toBytes(foxText())});
    // zlib, the first 200 bytes of the same text, a full flush (which ends
    // with an empty stored block), then "stored? no" in a last fixed block.
    cases.push_back(
        {"FixedStoredFixedByZlib",
         {0x2a, 0xc9, 0x48, 0x55, 0x28, 0x2c, 0xcd, 0x4c, 0xce, 0x56, 0x48, 0x2a, 0xca, 0x2f, 0xcf, 0x53, 0x48, 0xcb,
          0xaf, 0x50, 0x30, 0x50, 0xc8, 0x2a, 0xcd, 0x2d, 0x28, 0x56, 0xc8, 0x2f, 0x4b, 0x2d, 0x52, 0x28, 0x01, 0x2a,
          0xc8, 0x49, 0xac, 0xaa, 0x54, 0x48, 0xc9, 0x4f, 0x57, 0x30, 0xb0, 0x06, 0xf3, 0xd1, 0x35, 0x18, 0xe2, 0xd4,
          0x60, 0x88, 0x5d, 0x83, 0x11, 0x4e, 0x0d, 0x26, 0xd8, 0x35, 0x18, 0xe3, 0xd4, 0x60, 0x09, 0xd1, 0x00, 0x00,
          0x00, 0x00, 0xff, 0xff, 0x2b, 0x2e, 0xc9, 0x2f, 0x4a, 0x4d, 0xb1, 0x57, 0xc8, 0xcb, 0x07, 0x00},
         toBytes(foxText().substr(0, 200) + "stored? no")});
    return cases;
}

TEST(Inflate, EachBlockTypeInflatesExactlyAndNeedsAllItsRoom) {
    for (const StreamCase& c : streamCases()) {
        SCOPED_TRACE(c.name);
        Bytes result;
        ASSERT_TRUE(inflateInto(false, c.stream, c.expected.size(), &result));
        EXPECT_EQ(result, c.expected);
        size_t written = 0, used = 0;
        Bytes out(c.expected.size() + 10);
        ASSERT_TRUE(inflateRaw(c.stream.data(), c.stream.size(), out.data(), out.size(), &written, &used));
        EXPECT_EQ(written, c.expected.size());
        EXPECT_EQ(used, c.stream.size());
        // One byte less room fails, whichever kind of write needs it.
        EXPECT_FALSE(inflateInto(false, c.stream, c.expected.size() - 1, &result));
        EXPECT_FALSE(inflateInto(false, c.stream, 0, &result));
        // Every truncation fails.
        for (size_t n = 0; n < c.stream.size(); n += (c.stream.size() < 1000 || n + 16 > c.stream.size()) ? 1 : 61) {
            const Bytes cut(c.stream.begin(), c.stream.begin() + n);
            EXPECT_FALSE(inflateInto(false, cut, c.expected.size(), &result)) << "cut to " << n << " bytes";
        }
    }
}

// "abc", then three copies of 3 bytes from distances 3, 6 and 9 + extra:
// with extra 0 the last copy starts at the first byte, with 1 before it.
Bytes copiesFromAbc(uint32_t extra) {
    BitWriter w;
    w.stored(toBytes("abc"), false);
    w.bits(1, 1);
    w.bits(1, 2);
    w.fixedLiteral(257);
    w.code(2, 5);  // distance 3
    w.fixedLiteral(257);
    w.code(4, 5);  // distance 5 + extra 1 = 6
    w.bits(1, 1);
    w.fixedLiteral(257);
    w.code(6, 5);  // distance 9 + extra
    w.bits(extra, 2);
    w.fixedLiteral(256);
    return w.bytes;
}

TEST(Inflate, MalformedStreamsFail) {
    Bytes result;
    ASSERT_TRUE(inflateInto(false, copiesFromAbc(0), 12, &result));
    EXPECT_EQ(result, toBytes("abcabcabcabc"));

    std::vector<std::pair<const char*, Bytes>> cases;
    cases.push_back({"BlockType3", {0x07, 0x00}});
    cases.push_back({"StoredLengthNotComplemented", {0x01, 0x05, 0x00, 0xFB, 0xFF, 'h', 'e', 'l', 'l', 'o'}});
    cases.push_back({"StoredLongerThanInput", {0x01, 0x06, 0x00, 0xF9, 0xFF, 'h', 'e', 'l', 'l', 'o'}});
    {
        BitWriter w;  // a copy before anything is written
        w.bits(1, 1);
        w.bits(1, 2);
        w.fixedLiteral(257);
        w.code(0, 5);
        w.fixedLiteral(256);
        cases.push_back({"DistanceBeforeStart", w.bytes});
    }
    cases.push_back({"DistanceOneTooFar", copiesFromAbc(1)});
    for (int symbol : {286, 287}) {
        BitWriter w;  // fixed literal/length symbols the format leaves unused
        w.bits(1, 1);
        w.bits(1, 2);
        w.fixedLiteral('a');
        w.fixedLiteral(symbol);
        w.code(0, 5);
        w.fixedLiteral(256);
        cases.push_back({symbol == 286 ? "LengthSymbol286" : "LengthSymbol287", w.bytes});
    }
    {
        BitWriter w;  // fixed distance codes 30 and 31 are unused too
        w.bits(1, 1);
        w.bits(1, 2);
        w.fixedLiteral('a');
        w.fixedLiteral(257);
        w.code(30, 5);
        w.fixedLiteral(256);
        cases.push_back({"DistanceCode30", w.bytes});
    }
    {
        BitWriter w;  // a dynamic block whose code-length code is over-subscribed
        w.bits(1, 1);
        w.bits(2, 2);
        w.bits(0, 5);
        w.bits(0, 5);
        w.bits(0, 4);  // four code-length lengths follow: all 1
        for (int i = 0; i < 4; ++i) w.bits(1, 3);
        w.bits(0, 16);
        cases.push_back({"OverSubscribedCode", w.bytes});
    }
    {
        BitWriter w;  // a dynamic block that repeats a length before any is given
        w.bits(1, 1);
        w.bits(2, 2);
        w.bits(0, 5);
        w.bits(0, 5);
        w.bits(0, 4);  // lengths of symbols 16, 17, 18, 0: 1, 0, 0, 1
        for (int length : {1, 0, 0, 1}) w.bits(length, 3);
        w.code(1, 1);  // symbol 16 (of two one-bit codes, the higher symbol has 1)
        w.bits(0, 16);
        cases.push_back({"RepeatBeforeFirstLength", w.bytes});
    }
    {
        BitWriter w;  // a dynamic block without an end-of-block code
        w.bits(1, 1);
        w.bits(2, 2);
        w.bits(0, 5);
        w.bits(0, 5);
        w.bits(0, 4);  // lengths of symbols 16, 17, 18, 0: 0, 0, 1, 1
        for (int length : {0, 0, 1, 1}) w.bits(length, 3);
        w.code(1, 1);  // symbol 18: 11 + 127 zero lengths
        w.bits(127, 7);
        w.code(1, 1);  // 120 more: all 258 lengths zero
        w.bits(109, 7);
        w.bits(0, 16);
        cases.push_back({"NoEndOfBlockCode", w.bytes});
    }
    for (const auto& [name, stream] : cases) {
        EXPECT_FALSE(inflateInto(false, stream, 1024, &result)) << name;
    }
}

Bytes packedSong() { return Bytes(builtinSongPacked, builtinSongPacked + builtinSongPackedSize); }
Bytes plainSong() { return Bytes(builtinSong, builtinSong + builtinSongSize); }

TEST(PackedSong, InflatesToTheEmbeddedContainer) {
    ASSERT_GT(builtinSongSize, 0u);
    EXPECT_LT(builtinSongPackedSize, builtinSongSize / 2);
    EXPECT_EQ(gzipInflatedSize(builtinSongPacked, builtinSongPackedSize), builtinSongSize);
    Bytes result;
    ASSERT_TRUE(inflateInto(true, packedSong(), builtinSongSize, &result));
    EXPECT_EQ(result, plainSong());
    EXPECT_FALSE(inflateInto(true, packedSong(), builtinSongSize - 1, &result));

    AllocationScope scope;
    const SongBytes song = openBuiltinSong();
    ASSERT_NE(song.bytes, nullptr);
    EXPECT_EQ(Bytes(song.bytes, song.bytes + song.size), plainSong());
}

TEST(PackedSong, GzipHeaderFieldsAreSkipped) {
    const Bytes packed = packedSong();
    // Extra field, name, comment and header check in front of the same body.
    Bytes member = {0x1F, 0x8B, 8, 2 | 4 | 8 | 16, 0, 0, 0, 0, 0, 3, 3, 0, 'x', 'y', 'z'};
    for (const char* text : {"song.bin", "a comment"}) member.insert(member.end(), text, text + strlen(text) + 1);
    member.insert(member.end(), {0x12, 0x34});
    member.insert(member.end(), packed.begin() + 10, packed.end());
    Bytes result;
    ASSERT_TRUE(inflateInto(true, member, builtinSongSize, &result));
    EXPECT_EQ(result, plainSong());

    // A name that runs to the end, reserved flags, a wrong method, a wrong
    // magic number, a length or CRC that does not match, bytes after the
    // stream: all fail.
    Bytes unterminated = {0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 3};
    unterminated.insert(unterminated.end(), 20, 'n');
    std::vector<Bytes> bad = {unterminated};
    for (auto [offset, value] :
         std::initializer_list<std::pair<size_t, uint8_t>>{{0, 0x1E}, {1, 0x8A}, {2, 7}, {3, 0x20}, {3, 0x80}}) {
        bad.push_back(packed);
        bad.back()[offset] = value;
    }
    for (size_t trailerByte : {packed.size() - 8, packed.size() - 1}) {
        bad.push_back(packed);
        bad.back()[trailerByte] ^= 1;
    }
    bad.push_back(packed);
    bad.back().insert(bad.back().end() - 8, 0);
    for (size_t i = 0; i < bad.size(); ++i) {
        EXPECT_FALSE(inflateInto(true, bad[i], builtinSongSize + 64, &result)) << "case " << i;
    }
}

TEST(PackedSong, TruncatedMembersFail) {
    const Bytes packed = packedSong();
    Bytes result;
    for (size_t n = 0; n < packed.size(); n += (n < 64 || n > packed.size() - 64) ? 1 : 97) {
        const Bytes cut(packed.begin(), packed.begin() + n);
        EXPECT_FALSE(inflateInto(true, cut, builtinSongSize, &result)) << "cut to " << n << " bytes";
        // The bare stream cut short, with no trailer to check, fails too.
        if (n > 10) {
            const Bytes body(packed.begin() + 10, packed.begin() + n);
            EXPECT_FALSE(inflateInto(false, body, builtinSongSize, &result)) << "body cut to " << n << " bytes";
        }
    }
}

TEST(PackedSong, CorruptBitsFailOrChangeNothing) {
    // A flipped bit either breaks the stream, changes what it inflates to (the
    // CRC-32 then fails it), or lies in the unused bits after the last block,
    // which is the only way the song comes out unchanged.
    const Bytes packed = packedSong();
    const Bytes song = plainSong();
    Bytes result;
    int failed = 0, trials = 0;
    for (size_t byte = 10; byte < packed.size() - 8; byte += 37) {
        for (int bit = 0; bit < 8; bit += 3) {
            Bytes corrupt = packed;
            corrupt[byte] ^= uint8_t(1 << bit);
            ++trials;
            if (!inflateInto(true, corrupt, builtinSongSize, &result)) {
                ++failed;
            } else {
                EXPECT_EQ(result, song) << "byte " << byte << " bit " << bit;
            }
            // Without the CRC, the bare stream stays inside its buffer whatever it decodes to.
            Bytes body(corrupt.begin() + 10, corrupt.end() - 8);
            inflateInto(false, body, builtinSongSize, &result);
        }
    }
    EXPECT_GE(failed, trials - 3);
}

TEST(Crc32, KnownValues) {
    const std::string text = "123456789";
    EXPECT_EQ(crc32(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0xCBF43926u);
    EXPECT_EQ(crc32(nullptr, 0), 0u);
}

}  // namespace
