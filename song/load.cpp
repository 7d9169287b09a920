/*
 * Turns a container into a song: loadSong checks the stream table, reads the header, bounds the
 * two counts, then decodes the Samples and builds the Synths. One StreamTable carries the reading
 * state through all of it. Each read moves its cursors on, so records must be read in the order
 * they were stored: Samples before Synths, and within a Synth its Channels by index, then its
 * event data. A step that fails leaves its message in the LoadError and returns false, and its
 * callers stop there.
 */
#include "song/load.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "base/memory.h"
#include "song/events.h"
#include "song/sample.h"
#include "synth/layer/random.h"
#include "synth/synth.h"

namespace {

constexpr float kLoadedMasterGain = 1.8f;
// The highest index into the four Patches that loadChannel reads for a Channel.
constexpr uint32_t kMaxOctavePatch = 3;

// Bytes of event data a Synth takes at least: framesPerTick and the mask.
constexpr uint32_t kLeastEventBytes = 10;

// Reads one record; on a fault names the record and the fault.
bool readRecord(StreamTable& table, const FieldList& list, void* record, LoadError* error, const char* where) {
    // readFields returns nothing; a fault in one of the fields shows in table.fault, which is
    // looked at once the list has been read.
    readFields(table, list, record);
    if (table.fault == StreamFault::none) return true;
    char fault[200];
    describeStreamFault(table, fault, sizeof fault);
    setLoadError(error, "%s: %s", where, fault);
    return false;
}

// Adds what `records` records of a kind take at least from each stream.
void addLeastBytes(uint64_t* bytes, const FieldList& list, uint64_t records) {
    // Fields that share a stream add up: two that take at least 1 and 4 bytes from the same stream
    // add 5 per record, so 100 records add 500.
    for (uint32_t i = 0; i < list.count; ++i) bytes[list.streams[i]] += records * leastBytesTaken(list.types[i]);
}

// A count of records is possible only if every stream its records read from
// holds, from its start to the container's end, what they take at least
// (cursors run on into the following streams, never past the end), and if
// the allocator can serve the records.
bool checkCount(const char* name, uint32_t count, size_t recordBytes, const uint64_t* bytes, const StreamTable& table,
                LoadError* error) {
    for (int k = 0; k < kStreamCount; ++k) {
        const size_t available = streamAvailable(table, k);
        if (bytes[k] > available) {
            setLoadError(error, "header: %s %u needs %llu bytes from stream %d but the container holds %zu", name,
                         count, static_cast<unsigned long long>(bytes[k]), k, available);
            return false;
        }
    }
    // Multiplied in 64 bits, because 2^31 records of 24 bytes would wrap to 0 in 32 bits and pass
    // the test.
    const uint64_t memory = uint64_t(count) * recordBytes;
    if (memory > kLargestAllocation) {
        setLoadError(error, "header: %s %u needs %llu bytes of memory, more than the %u served", name, count,
                     static_cast<unsigned long long>(memory), kLargestAllocation);
        return false;
    }
    return true;
}

// Refuses an impossible count before memory is taken for it. Samples and Synths are each held
// against all the bytes left, and only by the least they can take, so passing is no proof that the
// container is complete; the reads that follow still find a shortage.
bool checkCounts(const SongHeader& song, const StreamTable& table, LoadError* error) {
    uint64_t synthBytes[kStreamCount] = {};
    const uint64_t channels = uint64_t(song.synthCount) * kChannels;
    for (const FieldList* list :
         {&channelFields, &channelFilterFields, &chorusFields, &delayFields, &distortionFields}) {
        addLeastBytes(synthBytes, *list, channels);
    }
    addLeastBytes(synthBytes, layerFields, channels * 16);  // 4 Patches of 4 Layers
    // Event data has no FieldList, so its minimum is added by hand.
    synthBytes[kEventDataStream] += uint64_t(song.synthCount) * kLeastEventBytes;
    if (!checkCount("synthCount", song.synthCount, sizeof(Synth), synthBytes, table, error)) return false;

    // Covers the Samples' fields alone. The bytes a Sample takes from stream 322 depend on its
    // length, which is known only once its record is read, so loadSample checks those.
    uint64_t sampleBytes[kStreamCount] = {};
    addLeastBytes(sampleBytes, sampleFields, song.sampleCount);
    return checkCount("sampleCount", song.sampleCount, sizeof(Sample), sampleBytes, table, error);
}

}  // namespace

void setLoadError(LoadError* error, const char* format, ...) {
    if (error == nullptr) return;
    va_list args;
    va_start(args, format);
    // vsnprintf cuts a message that is too long and still ends it with a zero byte.
    std::vsnprintf(error->message, sizeof error->message, format, args);
    va_end(args);
}

bool loadChannel(StreamTable& table, Channel& channel, uint32_t synthIndex, uint32_t channelIndex, LoadError* error) {
    char where[96];
    std::snprintf(where, sizeof where, "synth %u, channel %u", synthIndex, channelIndex);
    // The order of these reads is part of the format: where two records share a stream, swapping
    // them would give each the other's bytes.
    if (!readRecord(table, channelFields, &channel, error, where)) return false;
    if (!readRecord(table, channelFilterFields, &channel.filter, error, where)) return false;
    if (!readRecord(table, chorusFields, &channel.chorus, error, where)) return false;
    if (!readRecord(table, delayFields, &channel.delay, error, where)) return false;
    if (!readRecord(table, distortionFields, &channel.distortion, error, where)) return false;
    for (int p = 0; p < 4; ++p) {
        for (int l = 0; l < 4; ++l) {
            Layer& layer = channel.patches[p].layers[l];
            char layerWhere[128];
            std::snprintf(layerWhere, sizeof layerWhere, "%s, patch %d, layer %d", where, p, l);
            if (!readRecord(table, layerFields, &layer, error, layerWhere)) return false;
            // Set after the read, so that it holds whatever the record contained.
            layer.oscEnabled[0] = 1;
        }
    }
    // The ranges are checked before buildNotePatchMap and, back in loadSynth, setupVoiceList work
    // from these fields.
    for (int i = 0; i < 12; ++i) {
        if (channel.octavePatch[i] > kMaxOctavePatch) {
            setLoadError(error, "%s: octavePatch[%d] %u is outside 0..%u", where, i, channel.octavePatch[i],
                         kMaxOctavePatch);
            return false;
        }
    }
    if (channel.voiceCount > uint32_t(kMaxVoices)) {
        setLoadError(error, "%s: voiceCount %u is outside 0..%u", where, channel.voiceCount, uint32_t(kMaxVoices));
        return false;
    }
    if (!(channel.pan >= 0.0f && channel.pan <= 1.0f)) {  // also rejects NaN
        setLoadError(error, "%s: pan %g is outside 0..1", where, double(channel.pan));
        return false;
    }
    buildNotePatchMap(channel);
    return true;
}

bool loadSynth(StreamTable& table, Synth& synth, uint32_t synthIndex, uint32_t randomState, LoadError* error) {
    // The reset and the empty queue come first, because the Channels and the events are then
    // loaded into them.
    resetSynth(synth, randomState);
    initEventQueue(synth.eventQueue, kQueueSlots);
    for (uint32_t c = 0; c < uint32_t(kChannels); ++c) {
        Channel& channel = synth.channels[c];
        if (!loadChannel(table, channel, synthIndex, c, error)) return false;
        setupVoiceList(channel);
    }
    synth.masterGain = kLoadedMasterGain;

    // decodeTracks is offered everything up to the container's end and reports how much it used.
    // The cursor moves on by just that amount, so the next Synth's events begin right behind
    // these.
    const uint8_t* data = table.cursor[kEventDataStream];
    const size_t available = streamAvailable(table, kEventDataStream);
    const DecodeResult decoded = decodeTracks(data, available, synth.eventQueue);
    if (!decoded.ok) {
        // decoded.offset counts from the start of this Synth's data: data at container offset 5000
        // that breaks off 20 bytes in is reported at 5020.
        const size_t start = streamOffset(table, kEventDataStream);
        switch (decoded.fault) {
        case DecodeFault::truncated:
            setLoadError(error, "stream %d: event data of synth %u ends past the container (offset %zu of %zu)",
                         kEventDataStream, synthIndex, start + decoded.offset, size_t(table.end - table.begin));
            break;
        default:
            setLoadError(error, "stream %d: event data of synth %u at offset %zu: %s", kEventDataStream, synthIndex,
                         start, decoded.message);
            break;
        }
        return false;
    }
    takeStreamBytes(table, kEventDataStream, decoded.bytes);
    return true;
}

bool loadSong(SongHeader& header, const uint8_t* container, size_t size, LoadError* error) {
    StreamTable table;
    if (!initStreamTable(table, container, size)) {
        // initStreamTable only says that it failed, so the reason is worked out again here for the
        // message.
        if (container == nullptr || size < kStreamTableBytes) {
            setLoadError(error, "container: %zu bytes is shorter than the %u-byte stream table",
                         container == nullptr ? size_t(0) : size, kStreamTableBytes);
        } else {
            size_t announced = kStreamTableBytes;
            // Each length is two bytes, low byte first: 34 12 announces 0x1234 = 4660 bytes.
            for (int k = 0; k < kStreamCount; ++k) announced += container[2 * k] | container[2 * k + 1] << 8;
            setLoadError(error, "container: the stream lengths announce %zu bytes but it holds %zu", announced, size);
        }
        return false;
    }
    const size_t used = size_t(table.end - table.begin);
    if (used != size) {
        setLoadError(error, "container: %zu byte%s after the end of stream 387 (offset %zu of %zu)", size - used,
                     size - used == 1 ? "" : "s", used, size);
        return false;
    }

    // Built here and handed to the caller only when complete.
    SongHeader song{};
    // From here on the table refers to this local header, so reads that consult the header see the
    // values just loaded.
    table.header = &song;
    if (!readRecord(table, songHeaderFields, &song, error, "header")) return false;
    song.synthArray = nullptr;
    song.sampleArray = nullptr;
    if (!checkCounts(song, table, error)) return false;
    song.synthArray = allocRecords<Synth>(song.synthCount);
    song.sampleArray = allocRecords<Sample>(song.sampleCount);

    for (uint32_t i = 0; i < song.sampleCount; ++i) {
        if (!loadSample(table, song.sampleArray[i], i, error)) return false;
    }
    // The Synths' resets draw one after another from one generator, which
    // starts where the player's does; every Synth then plays with the
    // generator where the last reset left it and the noise table that reset
    // built.
    uint32_t randomState = kRandomStart;
    for (uint32_t s = 0; s < song.synthCount; ++s) {
        if (!loadSynth(table, song.synthArray[s], s, randomState, error)) return false;
        randomState = song.synthArray[s].random.state;
    }
    // The last Synth is the source and is left out. Written as s + 1 < synthCount because
    // synthCount - 1 would wrap to 4294967295 for a song without Synths.
    for (uint32_t s = 0; s + 1 < song.synthCount; ++s) {
        song.synthArray[s].random = song.synthArray[song.synthCount - 1].random;
        song.synthArray[s].noise = song.synthArray[song.synthCount - 1].noise;
    }
    header = song;
    return true;
}
