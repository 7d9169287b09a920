#pragma once
// The song container: 388 byte streams stored column by column, one read
// cursor per stream, and the typed field readers that fill records from them.
#include <cstddef>
#include <cstdint>

constexpr int kStreamCount = 388;
constexpr uint32_t kStreamTableBytes = kStreamCount * 2;  // 776
constexpr uint32_t kMaxStreamBytes = 65535;               // lengths are 16-bit

// Field reader codes 0..33. Codes without a name here read nothing and leave
// their field as it is.
enum FieldType : uint8_t {
    kFieldInt32 = 0,
    kFieldUint32 = 1,
    kFieldUint16 = 2,
    kFieldByte = 3,
    kFieldFloat = 4,
    kFieldUint24 = 5,
    kFieldUint16b = 6,
    kFieldUnitByte = 7,
    kFieldQuad = 8,
    kFieldTriple = 9,
    kFieldTriple24 = 10,
    kFieldTriple16 = 11,
    kFieldQuadB = 12,
    kFieldString = 13,
    kFieldZero = 15,
    kFieldTripleList = 18,
    kFieldBytes = 26,
    kFieldSynthRef = 30,
    kFieldSampleRef = 32,
};
constexpr uint8_t kFieldTypeCount = 34;

// What a field reader code does with its stream and its record: the one
// definition the reader, the loader's size checks and the container writer
// share.
enum class FieldReading : uint8_t {
    nothing,     // takes nothing, the field keeps its value
    words,       // `words` values of `width` bytes, each into a 32-bit field
    unitByte,    // one byte times 1/255 into a float field
    string,      // a zero-terminated string, a pointer to it into the record
    zero,        // takes nothing, writes the 32-bit value 0
    tripleList,  // a count byte, then that many triples of 32-bit words
    bytes,       // a 32-bit length, then that many bytes copied into the record
    synthRef,    // a 32-bit Synth number, a pointer to it into the record
    sampleRef,   // a 32-bit Sample number, its data pointer and length
};
struct FieldReader {
    FieldReading reading;
    uint8_t words;  // for FieldReading::words
    uint8_t width;  // bytes per word, for FieldReading::words
};
inline constexpr FieldReader kFieldReaders[kFieldTypeCount] = {
    {FieldReading::words, 1, 4},       // 0  signed 32-bit
    {FieldReading::words, 1, 4},       // 1  unsigned 32-bit
    {FieldReading::words, 1, 2},       // 2  unsigned 16-bit
    {FieldReading::words, 1, 1},       // 3  byte
    {FieldReading::words, 1, 4},       // 4  float
    {FieldReading::words, 1, 3},       // 5  unsigned 24-bit
    {FieldReading::words, 1, 2},       // 6  unsigned 16-bit
    {FieldReading::unitByte, 0, 0},    // 7
    {FieldReading::words, 4, 4},       // 8  four words
    {FieldReading::words, 3, 4},       // 9  three words
    {FieldReading::words, 3, 3},       // 10 three 24-bit values
    {FieldReading::words, 3, 2},       // 11 three 16-bit values
    {FieldReading::words, 4, 4},       // 12 four words
    {FieldReading::string, 0, 0},      // 13
    {FieldReading::nothing, 0, 0},     // 14
    {FieldReading::zero, 0, 0},        // 15
    {FieldReading::nothing, 0, 0},     // 16
    {FieldReading::nothing, 0, 0},     // 17
    {FieldReading::tripleList, 0, 0},  // 18
    {FieldReading::nothing, 0, 0},     // 19
    {FieldReading::nothing, 0, 0},     // 20
    {FieldReading::nothing, 0, 0},     // 21
    {FieldReading::nothing, 0, 0},     // 22
    {FieldReading::nothing, 0, 0},     // 23
    {FieldReading::nothing, 0, 0},     // 24
    {FieldReading::nothing, 0, 0},     // 25
    {FieldReading::bytes, 0, 0},       // 26
    {FieldReading::nothing, 0, 0},     // 27
    {FieldReading::nothing, 0, 0},     // 28
    {FieldReading::nothing, 0, 0},     // 29
    {FieldReading::synthRef, 0, 0},    // 30
    {FieldReading::nothing, 0, 0},     // 31
    {FieldReading::sampleRef, 0, 0},   // 32
    {FieldReading::nothing, 0, 0},     // 33
};

// A record kind's serialisation descriptor: parallel lists of reader codes and
// stream numbers, with the field names for messages and tools.
struct FieldList {
    const uint8_t* types;
    const uint16_t* streams;
    uint32_t count;
    const char* kind = nullptr;          // "Layer", "Channel", ...
    const char* const* names = nullptr;  // count names, or null
};

struct SongHeader;

// What stopped reading. Once a fault is recorded every later read takes
// nothing, so a record is never filled from bytes outside the container.
enum class StreamFault : uint8_t {
    none,
    overrun,             // a read would have passed the container's end
    badSynthReference,   // a code 30 index above the SongHeader's synthCount
    badSampleReference,  // a code 32 index above the SongHeader's sampleCount
    unknownType,         // a reader code above 33
};

// One cursor per stream. Cursors are bounded by the container's end, not by
// their own stream: reading past a stream yields the bytes of the next ones.
struct StreamTable {
    const uint8_t* begin;  // the container
    const uint8_t* end;    // right after the last byte of stream 387
    const uint8_t* cursor[kStreamCount];
    SongHeader* header;   // what reader codes 30 and 32 resolve against
    bool overrun;         // a read would have passed the container's end
    StreamFault fault;    // the first fault, none while reading is sound
    int faultStream;      // the stream being read when it happened
    uint32_t faultValue;  // the index or code at fault
};

// Places the cursors; false when the length table or the streams it
// announces do not fit in `size` bytes. Bytes after the last stream are not
// part of the container (the caller decides whether that is acceptable).
bool initStreamTable(StreamTable& table, const uint8_t* container, size_t size);

// Fills one record in FieldList order. The record is walked as a byte cursor:
// 32-bit fields advance 4 bytes, pointer fields (codes 13, 30, 32) are stored
// with memcpy and advance sizeof(void*). A read that would pass the
// container's end reads nothing, sets table.overrun and leaves the rest of the
// record as it was.
void readFields(StreamTable& table, const uint8_t* types, const uint16_t* streams, uint32_t count, void* record);
inline void readFields(StreamTable& table, const FieldList& list, void* record) {
    readFields(table, list.types, list.streams, list.count, record);
}

// The fewest bytes a reader code takes from its stream: its width, or for
// the variable readers their shortest form (a string's terminator, a list's
// count, a byte run's length).
constexpr uint32_t leastBytesTaken(uint8_t code) {
    if (code >= kFieldTypeCount) return 0;
    const FieldReader& r = kFieldReaders[code];
    switch (r.reading) {
    case FieldReading::words: return uint32_t(r.words) * r.width;
    case FieldReading::unitByte:
    case FieldReading::string:
    case FieldReading::tripleList: return 1;
    case FieldReading::bytes:
    case FieldReading::synthRef:
    case FieldReading::sampleRef: return 4;
    case FieldReading::nothing:
    case FieldReading::zero: return 0;
    }
    return 0;
}

// Bytes from stream's cursor to the container's end.
inline size_t streamAvailable(const StreamTable& table, int stream) { return size_t(table.end - table.cursor[stream]); }

// Takes n raw bytes at a stream's cursor (the sample bytes, the event data):
// their start, or null with an overrun recorded when they pass the end.
const uint8_t* takeStreamBytes(StreamTable& table, int stream, size_t n);

// Offset of a stream's cursor from the container's start.
inline size_t streamOffset(const StreamTable& table, int stream) { return size_t(table.cursor[stream] - table.begin); }

// Writes a description of table.fault, e.g. "stream 370: read past the end of
// the container (offset 9100 of 9100)".
void describeStreamFault(const StreamTable& table, char* out, size_t outSize);
