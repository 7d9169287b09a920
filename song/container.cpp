/*
 * Turns a packed song container into filled records, field by field. initStreamTable places the
 * cursors and clears the rest of the StreamTable, so its header has to be set afterwards, before a
 * record with Synth or Sample references is read. readFields then walks two positions at once: the
 * record's byte cursor and, through take, the cursor of the stream each field names. The
 * StreamTable carries the state between calls, including the first fault, which ends the reading
 * and which describeStreamFault later puts into words.
 */
#include "song/container.h"

#include <cstdio>
#include <cstring>

#include "song/schema.h"
#include "synth/synth.h"

namespace {

// Builds the value from the last byte down, so the result doesn't depend on the host's byte order:
// bytes 34 12 (hex) give 0x1234. More than 4 bytes would push the high ones out.
uint32_t readLittle(const uint8_t* p, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

void fail(StreamTable& table, StreamFault fault, int stream, uint32_t value) {
    // The first fault wins, so the message names the cause and not a later consequence.
    if (table.fault != StreamFault::none) return;
    table.fault = fault;
    table.faultStream = stream;
    table.faultValue = value;
    if (fault == StreamFault::overrun) table.overrun = true;
}

// Takes n bytes at the cursor, or records an overrun and takes nothing.
const uint8_t* take(StreamTable& table, int stream, size_t n) {
    if (table.fault != StreamFault::none) return nullptr;
    const uint8_t* at = table.cursor[stream];
    // Compares n with the bytes left instead of advancing first, so a huge n can't form a pointer
    // past the end. The offset recorded is where the read began.
    if (size_t(table.end - at) < n) {
        fail(table, StreamFault::overrun, stream, uint32_t(at - table.begin));
        return nullptr;
    }
    table.cursor[stream] = at + n;
    return at;
}

// memcpy, because a field can sit at an odd address once a byte run has been copied in before it.
void storeWord(uint8_t* field, uint32_t value) { std::memcpy(field, &value, 4); }

void storePointer(uint8_t* field, const void* pointer) { std::memcpy(field, &pointer, sizeof pointer); }

// Reads `words` values of `width` bytes each into consecutive 32-bit fields.
uint8_t* readWords(StreamTable& table, int stream, uint8_t* field, int words, int width) {
    // Narrow values are zero-extended and replace the whole field: two bytes FF FF become 65535,
    // not -1.
    const uint8_t* p = take(table, stream, size_t(words) * width);
    if (p != nullptr) {
        for (int i = 0; i < words; ++i) storeWord(field + 4 * i, readLittle(p + i * width, width));
    }
    return field + 4 * words;
}

constexpr float kUnitByteScale = 1.0f / 255.0f;  // 0.003921568859, bits 0x3B808081

}  // namespace

bool initStreamTable(StreamTable& table, const uint8_t* container, size_t size) {
    std::memset(&table, 0, sizeof table);
    table.fault = StreamFault::none;
    table.faultStream = -1;
    if (container == nullptr || size < kStreamTableBytes) return false;
    size_t offset = kStreamTableBytes;
    // Each stream starts where the one before it ends: lengths 10, 0, 5 put the first four cursors
    // at 776, 786, 786 and 791.
    for (int k = 0; k < kStreamCount; ++k) {
        table.cursor[k] = container + offset;
        offset += readLittle(container + 2 * k, 2);
    }
    if (offset > size) return false;
    table.begin = container;
    table.end = container + offset;
    return true;
}

const uint8_t* takeStreamBytes(StreamTable& table, int stream, size_t n) { return take(table, stream, n); }

void readFields(StreamTable& table, const uint8_t* types, const uint16_t* streams, uint32_t count, void* record) {
    uint8_t* field = static_cast<uint8_t*>(record);
    for (uint32_t i = 0; i < count && table.fault == StreamFault::none; ++i) {
        const int stream = streams[i];
        // Checked before the number indexes the cursor array; it is reported as an overrun with
        // offset 0.
        if (stream >= kStreamCount) {
            fail(table, StreamFault::overrun, stream, 0);
            return;
        }
        if (types[i] >= kFieldTypeCount) {
            fail(table, StreamFault::unknownType, stream, types[i]);
            return;
        }
        const FieldReader& reader = kFieldReaders[types[i]];
        switch (reader.reading) {
        case FieldReading::words: field = readWords(table, stream, field, reader.words, reader.width); break;
        case FieldReading::unitByte: {
            if (const uint8_t* p = take(table, stream, 1)) {
                const float value = float(*p) * kUnitByteScale;
                std::memcpy(field, &value, 4);
            }
            field += 4;
            break;
        }
        case FieldReading::string: {
            const uint8_t* at = table.cursor[stream];
            // The search runs to the container's end, so a string may continue into the following
            // stream's bytes.
            const void* terminator = std::memchr(at, 0, size_t(table.end - at));
            if (terminator == nullptr) {
                fail(table, StreamFault::overrun, stream, uint32_t(table.end - table.begin));
                return;
            }
            take(table, stream, size_t(static_cast<const uint8_t*>(terminator) - at) + 1);
            // The record points into the container itself, which must therefore outlive it.
            storePointer(field, at);
            field += sizeof(void*);
            break;
        }
        case FieldReading::zero:
            storeWord(field, 0);
            field += 4;
            break;
        case FieldReading::tripleList: {
            // The count and its triples are one read: all of it or nothing.
            const uint8_t* at = table.cursor[stream];
            // At the container's end the count is taken as 0, and the one-byte take below then
            // records the overrun. A count of 2 takes 25 bytes but fills 28, as the count byte
            // widens to a word.
            const uint32_t n = at < table.end ? *at : 0;
            const uint8_t* p = take(table, stream, 1 + 12 * size_t(n));
            if (p == nullptr) return;
            storeWord(field, n);
            for (uint32_t w = 0; w < 3 * n; ++w) storeWord(field + 4 + 4 * w, readLittle(p + 1 + 4 * w, 4));
            field += 4 + 12 * size_t(n);
            break;
        }
        case FieldReading::bytes: {
            // The length and its bytes are one read: all of it or nothing.
            const uint8_t* at = table.cursor[stream];
            const size_t n = table.end - at >= 4 ? readLittle(at, 4) : 0;
            const uint8_t* p = take(table, stream, 4 + n);
            if (p == nullptr) return;
            // The length isn't stored; the next field follows directly after the n bytes.
            std::memcpy(field, p + 4, n);
            field += n;
            break;
        }
        case FieldReading::synthRef: {
            const uint8_t* p = take(table, stream, 4);
            if (p == nullptr) return;
            const uint32_t k = readLittle(p, 4);
            const void* synth = nullptr;
            // Numbers start at 1, so 1 means synthArray[0] and 0 stores a null pointer.
            if (k != 0) {
                if (table.header == nullptr || k > table.header->synthCount) {
                    fail(table, StreamFault::badSynthReference, stream, k);
                    return;
                }
                synth = &table.header->synthArray[k - 1];
            }
            storePointer(field, synth);
            field += sizeof(void*);
            break;
        }
        case FieldReading::sampleRef: {
            const uint8_t* p = take(table, stream, 4);
            if (p == nullptr) return;
            const uint32_t k = readLittle(p, 4);
            // Unlike a Synth reference, number 0 writes nothing: pointer and length keep their
            // earlier values.
            if (k != 0) {
                if (table.header == nullptr || k > table.header->sampleCount) {
                    fail(table, StreamFault::badSampleReference, stream, k);
                    return;
                }
                // Copies the Sample's pointer and length as they stand now, so the Sample must be
                // filled in before records that refer to it.
                const Sample& sample = table.header->sampleArray[k - 1];
                storePointer(field, sample.data);
                storeWord(field + sizeof(void*), sample.length);
            }
            field += sizeof(void*) + 4;
            break;
        }
        // Even an unread field occupies 4 bytes of the record.
        case FieldReading::nothing: field += 4; break;
        }
    }
}

void describeStreamFault(const StreamTable& table, char* out, size_t outSize) {
    const size_t size = size_t(table.end - table.begin);
    switch (table.fault) {
    case StreamFault::none: std::snprintf(out, outSize, "no fault"); break;
    case StreamFault::overrun:
        std::snprintf(out, outSize, "stream %d: read past the end of the container (offset %u of %zu)",
                      table.faultStream, table.faultValue, size);
        break;
    case StreamFault::badSynthReference:
        // A missing header shows as count 0, since without one every nonzero reference is a fault.
        std::snprintf(out, outSize, "stream %d: Synth number %u is above synthCount %u", table.faultStream,
                      table.faultValue, table.header != nullptr ? table.header->synthCount : 0u);
        break;
    case StreamFault::badSampleReference:
        std::snprintf(out, outSize, "stream %d: Sample number %u is above sampleCount %u", table.faultStream,
                      table.faultValue, table.header != nullptr ? table.header->sampleCount : 0u);
        break;
    case StreamFault::unknownType:
        std::snprintf(out, outSize, "stream %d: unknown field reader code %u", table.faultStream, table.faultValue);
        break;
    }
}
