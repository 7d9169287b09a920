// The stream table and the 34 field readers.
#include "song/container.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "raw_container.h"
#include "song/schema.h"
#include "synth/synth.h"

namespace {

using songtest::joinStreams;
using songtest::Streams;

// A container whose stream 10 holds `bytes` and whose stream 11 holds a
// marker, read through one FieldList entry of `code` into a record.
struct OneField {
    // The table's cursors point into this vector, so it must stay alive and unresized while the
    // table is read. A copied OneField would still have cursors into the original's bytes.
    std::vector<uint8_t> container;
    StreamTable table;
    uint32_t record[16];

    // The header goes into the table before readFields runs, because the reference codes 30 and 32
    // resolve against it; the other codes are tested here without one. The entry list has a single
    // code, so whatever changes in the record comes from that code.
    OneField(const std::vector<uint8_t>& bytes, uint8_t code, SongHeader* header = nullptr) {
        Streams streams(kStreamCount);
        streams[10] = bytes;
        streams[11] = {0xEE};
        container = joinStreams(streams);
        EXPECT_TRUE(initStreamTable(table, container.data(), container.size()));
        table.header = header;
        // A known fill pattern lets a test tell a field the reader wrote from one it skipped,
        // including a field deliberately written as 0.
        std::memset(record, 0x5A, sizeof record);
        const uint16_t stream = 10;
        readFields(table, &code, &stream, 1, record);
    }
    // Streams 0 to 9 are empty, so stream 10 starts right behind the stream table; the cursor's
    // distance from there is the number of bytes the reader took.
    size_t consumed() const { return size_t(table.cursor[10] - (container.data() + kStreamTableBytes)); }
    // Copies the bits with memcpy, since reading a uint32_t through a float pointer would break
    // the aliasing rules.
    float floatAt(int i) const {
        float f;
        std::memcpy(&f, &record[i], 4);
        return f;
    }
};

// One record word as the 0x5A fill leaves it. A test value must differ from it, or a write could
// not be told from no write.
constexpr uint32_t kUntouched = 0x5A5A5A5A;

struct WordCase {
    uint8_t code;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> fields;  // what lands in the record, then an untouched field
};

class WordReaders : public ::testing::TestWithParam<WordCase> {};

TEST_P(WordReaders, TakeTheirBytesAndWriteTheirFields) {
    const WordCase& c = GetParam();
    OneField read(c.bytes, c.code);
    EXPECT_FALSE(read.table.overrun);
    EXPECT_EQ(read.consumed(), c.bytes.size());
    for (size_t i = 0; i < c.fields.size(); ++i) EXPECT_EQ(read.record[i], c.fields[i]) << "field " << i;
    // The word just past the expected ones shows that the reader wrote no further. With an empty
    // field list this is word 0, which is how the zero length of code 26 is checked.
    EXPECT_EQ(read.record[c.fields.size()], kUntouched);
    EXPECT_EQ(read.table.cursor[11][0], 0xEE);  // the next stream's cursor did not move
}

// Multi-byte values are little-endian: 03 02 01 read by code 5 gives 0x010203. Code 18 takes a
// count byte and then three words per item, so count 2 takes 1 + 2 * 12 = 25 bytes and fills 7
// fields, the count first. Code 26 takes a 4-byte length and copies that many raw bytes: 11 22 33
// lands in the low three bytes of the field, and the top byte keeps its 0x5A fill, giving
// 0x5A332211.
INSTANTIATE_TEST_SUITE_P(
    Codes, WordReaders,
    ::testing::Values(
        WordCase{0, {0x78, 0x56, 0x34, 0x12}, {0x12345678}}, WordCase{1, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFFFFFFFF}},
        WordCase{4, {0x00, 0x00, 0x80, 0x3F}, {0x3F800000}},
        WordCase{2, {0xFF, 0xFF}, {65535}},  // zero-extended, never sign-extended
        WordCase{6, {0xFF, 0xFF}, {65535}}, WordCase{6, {0x34, 0x12}, {0x1234}}, WordCase{3, {0xFF}, {255}},
        WordCase{5, {0xFF, 0xFF, 0xFF}, {16777215}}, WordCase{5, {0x03, 0x02, 0x01}, {0x010203}},
        WordCase{8, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}, {1, 2, 3, 4}},
        WordCase{12, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, {1, 2, 3, 0xFFFFFFFF}},
        WordCase{9, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}, {1, 2, 3}},
        WordCase{10, {1, 0, 0, 2, 0, 0, 0xFF, 0xFF, 0xFF}, {1, 2, 16777215}},
        WordCase{11, {1, 0, 2, 0, 0xFF, 0xFF}, {1, 2, 65535}}, WordCase{15, {}, {0}},  // writes 0, takes nothing
        WordCase{18, {0}, {0}},                                                        // count 0: one byte, one field
        WordCase{
            18, {2, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0}, {2, 1, 2, 3, 4, 5, 6}},
        WordCase{26, {0, 0, 0, 0}, {}},  // length 0: 4 bytes, the field does not move
        WordCase{26, {3, 0, 0, 0, 0x11, 0x22, 0x33}, {0x5A332211}}),
    [](const ::testing::TestParamInfo<WordCase>& info) {
        // The index keeps names unique, as googletest requires: code 6, for example, has two cases
        // of 2 bytes each.
        return "Code" + std::to_string(info.param.code) + "_" + std::to_string(info.param.bytes.size()) + "Bytes_" +
               std::to_string(info.index);
    });

// A code without a value still uses up one field of the record. The code 3 that follows must
// therefore land in record[1], unlike after a zero-length code 26, where the field position stays
// put.
TEST(NoValueReaders, TakeNothingAndLeaveTheirField) {
    for (uint8_t code : {14, 16, 17, 19, 20, 21, 22, 23, 24, 25, 27, 28, 29, 31, 33}) {
        Streams streams(kStreamCount);
        streams[10] = {1, 2, 3, 4};
        const std::vector<uint8_t> container = joinStreams(streams);
        StreamTable table;
        ASSERT_TRUE(initStreamTable(table, container.data(), container.size()));
        // The no-value code, then a code 3 read into the next field.
        const uint8_t types[] = {code, 3};
        // Both entries read stream 10, so a byte taken by the first code would show: record[1]
        // would then hold 2 instead of 1.
        const uint16_t streamsRead[] = {10, 10};
        uint32_t record[3] = {kUntouched, kUntouched, kUntouched};
        readFields(table, types, streamsRead, 2, record);
        EXPECT_EQ(record[0], kUntouched) << int(code);
        EXPECT_EQ(record[1], 1u) << int(code);
        EXPECT_EQ(record[2], kUntouched) << int(code);
        EXPECT_EQ(table.fault, StreamFault::none) << int(code);
    }
}

// The loader checks counts against the fewest bytes each code takes; every
// reader must take exactly that from zero bytes (the shortest string, an
// empty list, a zero length, reference 0).
TEST(LeastBytesTaken, IsWhatEachReaderTakesFromZeroBytes) {
    // Codes 30 and 32 look at the header. A zeroed one is enough because reference 0 means no
    // object and needs no array behind it.
    SongHeader header{};
    for (int code = 0; code < kFieldTypeCount; ++code) {
        // Twenty bytes cover the longest fixed-size readers, codes 8 and 12 with 16 bytes each, so
        // no code can run short here.
        OneField read(std::vector<uint8_t>(20, 0), uint8_t(code), &header);
        EXPECT_EQ(read.table.fault, StreamFault::none) << code;
        EXPECT_EQ(read.consumed(), leastBytesTaken(uint8_t(code))) << code;
    }
}

// The expected values depend on the exact bits of the scale. Its significand is 8421505, and 255 *
// 8421505 = 2147483775, which is 127 above 2^31. Floats just above that are 256 apart, so the
// product rounds down and byte 255 gives exactly 1.0.
TEST(UnitByteReader, ScalesByOneOver255RoundedOnce) {
    const float scale = 1.0f / 255.0f;
    uint32_t bits;
    std::memcpy(&bits, &scale, 4);
    EXPECT_EQ(bits, 0x3B808081u);
    struct Case {
        uint8_t byte;
        float expected;
    };
    // The product for 128 is formed in double, where it is exact, and then rounded to float once.
    // The comparison is for equality, so a reader that rounded differently would fail.
    for (const Case c : {Case{0, 0.0f}, Case{255, 1.0f}, Case{128, float(128.0 * double(scale))}, Case{1, scale}}) {
        OneField read({c.byte}, 7);
        EXPECT_EQ(read.floatAt(0), c.expected) << int(c.byte);
        EXPECT_EQ(read.consumed(), 1u);
    }
}

// The reader stores a pointer and copies no text, so the string lives only as long as the
// container. The pointer takes sizeof(void*) / 4 words of the record, two on a 64-bit build, and
// the next word must stay untouched. The three bytes consumed are 'a', 'b' and the terminator.
TEST(StringReader, PointsIntoTheContainerPastItsTerminator) {
    OneField read({'a', 'b', 0, 'c'}, 13);
    const char* text;
    std::memcpy(&text, read.record, sizeof text);
    EXPECT_STREQ(text, "ab");
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(text), read.container.data() + kStreamTableBytes);
    EXPECT_EQ(read.consumed(), 3u);
    EXPECT_EQ(read.record[sizeof(void*) / 4], kUntouched);

    // An empty string still costs its terminator byte and yields a pointer to it, not null.
    OneField empty({0, 'x'}, 13);
    std::memcpy(&text, empty.record, sizeof text);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(empty.consumed(), 1u);
}

// References count from 1: with two synths, index 0 gives null, 2 gives synths[1], and 3 is past
// the end and a fault. Code 32 resolves a sample the same way but writes two fields, the data
// pointer and then the length, here 5 from the second sample.
TEST(ReferenceReaders, ResolveAgainstTheHeaderBeingLoaded) {
    Synth* synths = new Synth[2];
    float data[5] = {};
    Sample samples[2] = {{3, 0, 8, 1.0f, nullptr}, {5, 0, 8, 1.0f, data}};
    SongHeader header{};
    header.synthCount = 2;
    header.sampleCount = 2;
    header.synthArray = synths;
    header.sampleArray = samples;

    struct Case {
        uint8_t code;
        uint32_t index;
        const void* pointer;  // expected pointer field
        uint32_t length;      // code 32: the field after the pointer
        StreamFault fault;
    };
    const uint32_t untouchedLength = kUntouched;
    for (const Case c : {Case{30, 0, nullptr, untouchedLength, StreamFault::none},
                         Case{30, 2, &synths[1], untouchedLength, StreamFault::none},
                         Case{30, 3, nullptr, untouchedLength, StreamFault::badSynthReference},
                         Case{32, 2, data, 5, StreamFault::none},
                         Case{32, 3, nullptr, untouchedLength, StreamFault::badSampleReference}}) {
        std::vector<uint8_t> bytes;
        songtest::putWord(bytes, c.index);
        OneField read(bytes, c.code, &header);
        EXPECT_EQ(read.table.fault, c.fault) << int(c.code) << " " << c.index;
        const void* pointer;
        std::memcpy(&pointer, read.record, sizeof pointer);
        // After a fault the record must keep its fill, so the null pointer listed in the faulting
        // cases is not compared.
        if (c.fault == StreamFault::none) {
            EXPECT_EQ(pointer, c.pointer) << int(c.code) << " " << c.index;
            EXPECT_EQ(read.consumed(), 4u);
        } else {
            EXPECT_EQ(read.record[0], kUntouched);
        }
        // The word behind the pointer is checked in every case: code 30 must leave it alone, and
        // code 32 writes it only when the reference resolves.
        EXPECT_EQ(read.record[sizeof(void*) / 4], c.length) << int(c.code) << " " << c.index;
    }

    // Code 32 with index 0 leaves both fields as they were: null and 0 in a
    // reset Layer.
    Layer layer;
    // Index 0 writes nothing for code 32, whereas code 30 writes null, so the null and 0 expected
    // below have to come from this reset.
    resetLayer(layer);
    std::vector<uint8_t> zero(4, 0);
    Streams streams(kStreamCount);
    streams[320] = zero;
    const std::vector<uint8_t> container = joinStreams(streams);
    StreamTable table;
    ASSERT_TRUE(initStreamTable(table, container.data(), container.size()));
    table.header = &header;
    const uint8_t code = 32;
    const uint16_t stream = 320;
    // Reading starts at the pointer field, and code 32 puts the length right behind it. This
    // relies on sampleLength directly following sampleData in the struct.
    readFields(table, &code, &stream, 1, &layer.samplePlayer.sampleData);
    EXPECT_EQ(layer.samplePlayer.sampleData, nullptr);
    EXPECT_EQ(layer.samplePlayer.sampleLength, 0u);
    delete[] synths;
}

// Empty streams take no space, so the cursors of 20, 21 and 22 all start at the same address.
// Reads are bounded by the end of the container and not by the end of the stream, and each cursor
// advances on its own: 256 reads of 4 bytes through stream 20 take all 1024 bytes of stream 22
// without moving cursor 22, which then reads them again.
TEST(CrossStreamRead, AnEmptyStreamReadsTheBytesOfTheNextNonEmptyOne) {
    Streams streams(kStreamCount);
    // Streams 20 and 21 are empty; 22 holds 1024 bytes; 23 a marker.
    for (int i = 0; i < 1024; ++i) streams[22].push_back(uint8_t(i * 7));
    streams[23] = {9, 9, 9, 9};
    const std::vector<uint8_t> container = joinStreams(streams);
    StreamTable table;
    ASSERT_TRUE(initStreamTable(table, container.data(), container.size()));

    std::vector<uint8_t> types(256, 4);
    std::vector<uint16_t> fromEmpty(256, 20);
    std::vector<uint16_t> fromOwn(256, 22);
    std::vector<uint32_t> viaEmpty(256), viaOwn(256);
    readFields(table, types.data(), fromEmpty.data(), 256, viaEmpty.data());
    readFields(table, types.data(), fromOwn.data(), 256, viaOwn.data());
    EXPECT_EQ(std::memcmp(viaEmpty.data(), streams[22].data(), 1024), 0);
    EXPECT_EQ(viaEmpty, viaOwn);
    EXPECT_EQ(table.cursor[21], table.cursor[20] - 1024);  // untouched: still at stream 22's start
    EXPECT_EQ(table.cursor[23][0], 9);
    EXPECT_FALSE(table.overrun);
}

struct OverrunCase {
    uint8_t code;
    std::vector<uint8_t> bytes;  // the last bytes of the container: one too few
};

class ReadsPastTheEnd : public ::testing::TestWithParam<OverrunCase> {};

TEST_P(ReadsPastTheEnd, ReadNothingAndStopTheRecord) {
    const OverrunCase& c = GetParam();
    Streams streams(kStreamCount);
    // Stream 387 is the last one, so its end is also the container's end and a short value cannot
    // continue into a following stream.
    streams[387] = c.bytes;
    const std::vector<uint8_t> container = joinStreams(streams);
    StreamTable table;
    ASSERT_TRUE(initStreamTable(table, container.data(), container.size()));
    const uint8_t* before = table.cursor[387];
    // Code 15 takes no bytes and writes 0, so if the record went on after the fault, a zero would
    // show up in the fill.
    const uint8_t types[] = {c.code, 15};
    const uint16_t streamList[] = {387, 0};
    uint32_t record[8];
    std::memset(record, 0x5A, sizeof record);
    readFields(table, types, streamList, 2, record);
    EXPECT_TRUE(table.overrun);
    EXPECT_EQ(table.fault, StreamFault::overrun);
    EXPECT_EQ(table.faultStream, 387);
    for (uint32_t word : record) EXPECT_EQ(word, kUntouched);  // the code 15 after it did not run
    // The cursor stays put even when a prefix could be read: code 26 with length 5 needs 9 bytes
    // and has 8, and neither the length nor the 4 data bytes are consumed.
    EXPECT_EQ(table.cursor[387], before);
    EXPECT_LE(table.cursor[387], table.end);
    char message[200];
    describeStreamFault(table, message, sizeof message);
    EXPECT_NE(std::string(message).find("stream 387: read past the end of the container"), std::string::npos)
        << message;
}

// Each code appears once, so code and size alone make unique test names. The code 18 case
// announces one item, which needs 1 + 12 = 13 bytes, and supplies 12.
INSTANTIATE_TEST_SUITE_P(
    Codes, ReadsPastTheEnd,
    ::testing::Values(OverrunCase{0, {1, 2, 3}}, OverrunCase{4, {}}, OverrunCase{2, {1}}, OverrunCase{3, {}},
                      OverrunCase{5, {1, 2}}, OverrunCase{7, {}}, OverrunCase{8, std::vector<uint8_t>(15)},
                      OverrunCase{10, std::vector<uint8_t>(8)}, OverrunCase{11, std::vector<uint8_t>(5)},
                      OverrunCase{13, {'a', 'b'}},  // unterminated
                      OverrunCase{18, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}, OverrunCase{26, {5, 0, 0, 0, 1, 2, 3, 4}},
                      OverrunCase{30, {1, 0, 0}}, OverrunCase{32, {1}}),
    [](const ::testing::TestParamInfo<OverrunCase>& info) {
        return "Code" + std::to_string(info.param.code) + "_" + std::to_string(info.param.bytes.size()) + "Bytes";
    });

// A fault stays in the table across readFields calls, so a loader may run several reads and check
// for the fault afterwards.
TEST(ReadsAfterAFault, TakeNothingFromAnyStream) {
    Streams streams(kStreamCount);
    // The streams after 5 are empty, which makes this single byte the last one in the container.
    streams[5] = {7};
    const std::vector<uint8_t> container = joinStreams(streams);
    StreamTable table;
    ASSERT_TRUE(initStreamTable(table, container.data(), container.size()));
    const uint8_t types[] = {0};
    const uint16_t onFive[] = {5};
    uint32_t record = kUntouched;
    readFields(table, types, onFive, 1, &record);  // 4 bytes, only 1 left
    ASSERT_TRUE(table.overrun);
    const uint8_t byteType[] = {3};
    readFields(table, byteType, onFive, 1, &record);  // would fit, but reading has stopped
    EXPECT_EQ(record, kUntouched);
}

// The known codes end at 33, so 34 is the first value without a reader.
TEST(UnknownCode, IsAFault) {
    OneField read({1, 2, 3, 4}, 34);
    EXPECT_EQ(read.table.fault, StreamFault::unknownType);
    EXPECT_EQ(read.record[0], kUntouched);
}

// The table takes 776 bytes and the stream data follows in index order: 2 bytes for stream 0, 1
// for stream 2 and 3 for stream 387, ending at 782. An empty stream shares its start with the next
// one, as streams 1 and 2 do at 778.
TEST(StreamTableSetup, PlacesCursorsAndRefusesTruncatedContainers) {
    Streams streams(kStreamCount);
    streams[0] = {1, 2};
    streams[2] = {3};
    streams[387] = {4, 5, 6};
    std::vector<uint8_t> container = joinStreams(streams);
    StreamTable table;
    ASSERT_TRUE(initStreamTable(table, container.data(), container.size()));
    EXPECT_EQ(table.cursor[0], container.data() + 776);
    EXPECT_EQ(table.cursor[1], container.data() + 778);
    EXPECT_EQ(table.cursor[2], container.data() + 778);
    EXPECT_EQ(table.cursor[3], container.data() + 779);
    EXPECT_EQ(table.cursor[387], container.data() + 779);
    EXPECT_EQ(table.end, container.data() + 782);

    // One byte less than the stream lengths add up to is refused, and so is 775, which is too
    // short for the table itself.
    EXPECT_FALSE(initStreamTable(table, container.data(), container.size() - 1));
    EXPECT_FALSE(initStreamTable(table, container.data(), 775));
    EXPECT_FALSE(initStreamTable(table, nullptr, 0));
}

}  // namespace
