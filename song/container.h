#pragma once
// The song container: 388 byte streams stored column by column, one read
// cursor per stream, and the typed field readers that fill records from them.
#include <cstddef>
#include <cstdint>

constexpr int kStreamCount = 388;
constexpr uint32_t kStreamTableBytes = kStreamCount * 2;  // 776

// Field reader codes 0..33.
enum FieldType : uint8_t {
    kFieldInt32 = 0, kFieldUint32 = 1, kFieldUint16 = 2, kFieldByte = 3, kFieldFloat = 4,
    kFieldUint24 = 5, kFieldUint16b = 6, kFieldUnitByte = 7, kFieldQuad = 8, kFieldTriple = 9,
    kFieldTriple24 = 10, kFieldTriple16 = 11, kFieldQuadB = 12, kFieldString = 13,
    kFieldZero = 15, kFieldTripleList = 18, kFieldBytes = 26, kFieldSynthRef = 30,
    kFieldSampleRef = 32,
};

// A record kind's serialisation descriptor: parallel lists of reader codes and
// stream numbers.
struct FieldList {
    const uint8_t* types;
    const uint16_t* streams;
    uint32_t count;
};

struct SongHeader;

// One cursor per stream. Cursors are bounded by the container's end, not by
// their own stream: reading past a stream yields the bytes of the next ones.
struct StreamTable {
    const uint8_t* begin;  // the container
    const uint8_t* end;
    const uint8_t* cursor[kStreamCount];
    SongHeader* header;    // what reader codes 30 and 32 resolve against
    bool overrun;          // a read would have passed the container's end
    int overrunStream;     // the first stream that overran
};

// Places the cursors; false when the length table or the streams it
// announces do not fit in `size` bytes.
bool initStreamTable(StreamTable& table, const uint8_t* container, size_t size);

// Fills one record in FieldList order. A read that would pass the container's
// end reads nothing, sets table.overrun and leaves the rest of the record.
void readFields(StreamTable& table, const uint8_t* types, const uint16_t* streams, uint32_t count,
                void* record);
inline void readFields(StreamTable& table, const FieldList& list, void* record) {
    readFields(table, list.types, list.streams, list.count, record);
}
