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
    kFieldInt32 = 0, kFieldUint32 = 1, kFieldUint16 = 2, kFieldByte = 3, kFieldFloat = 4,
    kFieldUint24 = 5, kFieldUint16b = 6, kFieldUnitByte = 7, kFieldQuad = 8, kFieldTriple = 9,
    kFieldTriple24 = 10, kFieldTriple16 = 11, kFieldQuadB = 12, kFieldString = 13,
    kFieldZero = 15, kFieldTripleList = 18, kFieldBytes = 26, kFieldSynthRef = 30,
    kFieldSampleRef = 32,
};
constexpr uint8_t kFieldTypeCount = 34;

// A record kind's serialisation descriptor: parallel lists of reader codes and
// stream numbers, with the field names for messages and tools.
struct FieldList {
    const uint8_t* types;
    const uint16_t* streams;
    uint32_t count;
    const char* kind = nullptr;                // "Layer", "Channel", ...
    const char* const* names = nullptr;        // count names, or null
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
    SongHeader* header;    // what reader codes 30 and 32 resolve against
    bool overrun;          // a read would have passed the container's end
    StreamFault fault;     // the first fault, none while reading is sound
    int faultStream;       // the stream being read when it happened
    uint32_t faultValue;   // the index or code at fault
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
void readFields(StreamTable& table, const uint8_t* types, const uint16_t* streams, uint32_t count,
                void* record);
inline void readFields(StreamTable& table, const FieldList& list, void* record) {
    readFields(table, list.types, list.streams, list.count, record);
}

// The fewest bytes a reader code takes from its stream: its width, or for
// the variable readers their shortest form (a string's terminator, a list's
// count, a byte run's length).
uint32_t leastBytesTaken(uint8_t code);

// Bytes from stream's cursor to the container's end.
inline size_t streamAvailable(const StreamTable& table, int stream) {
    return size_t(table.end - table.cursor[stream]);
}

// Takes n raw bytes at a stream's cursor (the sample bytes, the event data):
// their start, or null with an overrun recorded when they pass the end.
const uint8_t* takeStreamBytes(StreamTable& table, int stream, size_t n);

// Offset of a stream's cursor from the container's start.
inline size_t streamOffset(const StreamTable& table, int stream) {
    return size_t(table.cursor[stream] - table.begin);
}

// Writes a description of table.fault, e.g. "stream 370: read past the end of
// the container (offset 9100 of 9100)".
void describeStreamFault(const StreamTable& table, char* out, size_t outSize);
