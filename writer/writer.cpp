/*
 * Packs a song into one container: a table of stream lengths, then the bytes of the streams in
 * number order. writeContainer checks the counts, then passes each record to writeRecord, which
 * appends its fields to the streams named in the record's field list. Records of one kind share
 * streams, so the order of the calls is part of the format. encodeTracks turns a Synth's events
 * into delta-coded tracks, which are joined and spread over the event streams at the end. A
 * failure returns false with a message in error, and the container is replaced only once all
 * checks have passed.
 */
#include "writer/writer.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "base/format_text.h"
#include "base/memory.h"
#include "song/sample.h"
#include "synth/synth.h"

namespace {

// The room for event data when every stream from the first event stream to the last overflow
// stream is full.
constexpr size_t kMaxEventBytes = size_t(kEventOverflowLastStream - kEventDataStream + 1) * kMaxStreamBytes;

// Streams nothing reads: a song may carry bytes there.
bool isUnreadStream(int k) {
    // The overflow streams count as unread too, though event data may run into them;
    // writeContainer settles that clash separately. The event data's first stream is excluded, as
    // are 95, 96, 217 and 218.
    return (k >= 0 && k <= 94) || (k >= 97 && k <= 216) || (k >= 219 && k <= 315) ||
           (k > kEventDataStream && k <= kEventOverflowLastStream);
}

// Lowest byte first: 0x0102 in 2 bytes gives 02 01. Bits above the requested bytes are dropped
// silently, so a caller has to check the range itself.
void putLittle(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// Copying the bytes works for any alignment and takes the bits as they are, so a float field
// passes through unchanged.
uint32_t loadWord(const uint8_t* field) {
    uint32_t value;
    std::memcpy(&value, field, 4);
    return value;
}

const void* loadPointer(const uint8_t* field) {
    const void* pointer;
    std::memcpy(&pointer, field, sizeof pointer);
    return pointer;
}

using Streams = std::vector<std::vector<uint8_t>>;

// What reference fields resolve against.
struct WriteContext {
    const SongSource& song;
    Streams& streams;
    std::string& error;
};

// Writes one record with its FieldList: the inverse of readFields, walking the
// record with the same byte cursor.
bool writeRecord(WriteContext& ctx, const FieldList& list, const void* record, const std::string& where) {
    // Each case below must move this cursor by exactly the bytes its field takes up in the record,
    // also when nothing is written; otherwise all later fields are read from the wrong place.
    // Padding isn't skipped on its own.
    const uint8_t* field = static_cast<const uint8_t*>(record);
    for (uint32_t i = 0; i < list.count; ++i) {
        const uint8_t code = list.types[i];
        std::vector<uint8_t>& out = ctx.streams[list.streams[i]];
        const char* name = list.names != nullptr ? list.names[i] : "?";
        // Returns false so that a case can report and leave in one statement. Bytes already
        // appended for the record stay in the streams, so the caller must give up the whole song.
        auto fail = [&](const std::string& what) {
            ctx.error = formatText("%s: %s %s (stream %u): %s", where.c_str(), list.kind ? list.kind : "record", name,
                                   unsigned(list.streams[i]), what.c_str());
            return false;
        };
        // `words` values of `width` bytes from consecutive 32-bit fields.
        auto words = [&](int count, int width) {
            for (int w = 0; w < count; ++w) {
                const uint32_t value = loadWord(field + 4 * w);
                // The width is tested first because shifting a 32-bit value by 32 is undefined.
                // With width 1, 300 >> 8 is 1, so 300 is refused; a negative int has its high bits
                // set and is refused as well.
                if (width < 4 && value >> (8 * width) != 0) {
                    return fail(formatText("value %u does not fit %d byte%s", value, width, width > 1 ? "s" : ""));
                }
                putLittle(out, value, width);
            }
            field += 4 * count;
            return true;
        };
        // Must come before the table lookup, which has no bounds check of its own.
        if (code >= kFieldTypeCount) return fail(formatText("unknown field reader code %u", code));
        const FieldReader& reader = kFieldReaders[code];
        bool ok = true;
        switch (reader.reading) {
        case FieldReading::words: ok = words(reader.words, reader.width); break;
        case FieldReading::unitByte: {
            float value;
            std::memcpy(&value, field, 4);
            // lround has no usable result for NaN or infinity, so these become -1 and fail the
            // range test below.
            const long b = std::isfinite(value) ? std::lround(double(value) * 255.0) : -1;
            // The byte is accepted only if it gives back the very same float bits. 0.5 becomes
            // 127.5, rounds to 128 and comes back as about 0.502, so it is refused; so is -0.0,
            // whose sign bit differs.
            const float back = float(b) * (1.0f / 255.0f);
            if (b < 0 || b > 255 || std::memcmp(&back, &value, 4) != 0) {
                return fail(formatText("value %.9g is not a multiple of 1/255 in 0..1", double(value)));
            }
            out.push_back(uint8_t(b));
            field += 4;
            break;
        }
        case FieldReading::string: {
            const char* text = static_cast<const char*>(loadPointer(field));
            if (text == nullptr) return fail("null string");
            // The terminating zero is written too and marks the end of the string; an empty string
            // takes one byte. That leaves no way to express a null pointer, hence the refusal
            // above.
            out.insert(out.end(), text, text + std::strlen(text) + 1);
            field += sizeof(void*);
            break;
        }
        case FieldReading::zero: field += 4; break;
        // A count byte, then three 4-byte words per entry: n = 2 writes 25 bytes and moves the
        // cursor by 28. The cursor stops behind the last used triple, so a field listed after this
        // one would be read from there.
        case FieldReading::tripleList: {
            const uint32_t n = loadWord(field);
            if (n > 255) return fail(formatText("count %u does not fit a byte", n));
            out.push_back(uint8_t(n));
            field += 4;
            ok = words(int(3 * n), 4);
            break;
        }
        case FieldReading::bytes: return fail("code 26 stores no length in the record and cannot be written");
        case FieldReading::synthRef: {
            const void* synth = loadPointer(field);
            // References are stored as index plus one, leaving 0 for null: the Synth at index 2 is
            // written as 3. The match is by address, so the pointer has to be one of those in
            // song.synths.
            uint32_t k = 0;
            if (synth != nullptr) {
                for (size_t s = 0; s < ctx.song.synths.size() && k == 0; ++s) {
                    if (ctx.song.synths[s] == synth) k = uint32_t(s + 1);
                }
                if (k == 0) return fail("points at no Synth of the song");
            }
            putLittle(out, k, 4);
            field += sizeof(void*);
            break;
        }
        case FieldReading::sampleRef: {
            const float* data = static_cast<const float*>(loadPointer(field));
            // The record holds a pointer and a length but only the Sample's number is stored, so
            // the length has to agree with that Sample's or it would be lost.
            const uint32_t length = loadWord(field + sizeof(void*));
            uint32_t k = 0;
            if (data == nullptr) {
                if (length != 0) return fail(formatText("length %u without sample data", length));
            } else {
                for (size_t s = 0; s < ctx.song.samples.size() && k == 0; ++s) {
                    // The first Sample with this data wins, and its length is the one compared
                    // below.
                    if (ctx.song.samples[s].data == data) k = uint32_t(s + 1);
                }
                if (k == 0) return fail("sample data matches no Sample of the song");
                if (ctx.song.samples[k - 1].length != length) {
                    return fail(formatText("length %u differs from Sample %u's length %u", length, k - 1,
                                           ctx.song.samples[k - 1].length));
                }
            }
            putLittle(out, k, 4);
            field += sizeof(void*) + 4;
            break;
        }
        case FieldReading::nothing: field += 4; break;
        }
        if (!ok) return false;
    }
    return true;
}

// One track or controller sub-track: count, delta times, delta-byte columns.
void putTrack(std::vector<uint8_t>& out, const std::vector<const TickEvent*>& events, bool data1, bool data2) {
    // The columns follow one another instead of being interleaved by event. The count has two
    // bytes, so a track may hold at most 65535 events.
    putLittle(out, uint32_t(events.size()), 2);
    uint32_t tick = 0;
    for (const TickEvent* e : events) {
        // Ticks 10, 10, 25 are stored as 10, 0, 15. Events aren't sorted here; a tick lower than
        // the one before wraps to a large difference that still adds up correctly in 32-bit
        // arithmetic.
        putVarint(out, e->tick - tick);
        tick = e->tick;
    }
    if (data1) {
        uint8_t previous = 0;
        for (const TickEvent* e : events) {
            // Differences are taken modulo 256: 60, 64, 62 becomes 60, 4, 254.
            out.push_back(uint8_t(e->data1 - previous));
            previous = e->data1;
        }
    }
    if (data2) {
        uint8_t previous = 0;
        for (const TickEvent* e : events) {
            out.push_back(uint8_t(e->data2 - previous));
            previous = e->data2;
        }
    }
}

// How many records of a group (`counts[i]` records of `lists[i]` each) fit
// when every stream holds at most kMaxStreamBytes.
size_t mostGroups(std::initializer_list<std::pair<const FieldList*, uint32_t>> lists) {
    // Adds up what one group puts into each stream, since several fields, also of different lists,
    // may share one. The fullest stream sets the limit: 80 bytes per group there allow
    // kMaxStreamBytes / 80 groups.
    uint64_t bytes[kStreamCount] = {};
    for (const auto& [list, count] : lists) {
        for (uint32_t i = 0; i < list->count; ++i)
            bytes[list->streams[i]] += uint64_t(count) * leastBytesTaken(list->types[i]);
    }
    uint64_t most = UINT64_MAX;
    for (const uint64_t b : bytes) {
        // Streams the group doesn't touch set no limit, and skipping them avoids a division by
        // zero.
        if (b > 0) most = std::min(most, uint64_t(kMaxStreamBytes) / b);
    }
    // An upper bound only, as fields are counted at their least size; writeContainer still checks
    // the real stream sizes.
    return size_t(most);
}

}  // namespace

size_t mostSynths() {
    // The player allocates all Synths at once.
    const size_t allocated = kLargestAllocation / sizeof(Synth);
    // The lists have to mirror the records writeContainer writes for a Synth; the 16 stands for 4
    // patches of 4 layers in each channel.
    return std::min(allocated, mostGroups({{&channelFields, kChannels},
                                           {&channelFilterFields, kChannels},
                                           {&chorusFields, kChannels},
                                           {&delayFields, kChannels},
                                           {&distortionFields, kChannels},
                                           {&layerFields, kChannels * 16}}));
}

// Covers the Sample records alone. The sample bytes share one stream, whose size is checked once
// everything has been written.
size_t mostSamples() {
    const size_t allocated = kLargestAllocation / sizeof(Sample);
    return std::min(allocated, mostGroups({{&sampleFields, 1}}));
}

// Groups of seven bits, highest first, with the top bit set on all but the last byte: 300 becomes
// 82 2C in hex. Five groups are enough for 32 bits, and the do loop makes 0 take one byte.
void putVarint(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = uint8_t(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1) out.push_back(uint8_t(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

bool encodeTracks(const ScoreSource& score, std::vector<uint8_t>& data, std::string& error) {
    if (!std::isfinite(score.framesPerTick)) {
        error = formatText("framesPerTick %g is not a finite number", score.framesPerTick);
        return false;
    }
    if (score.events.size() > kMaxQueueEvents) {
        error = formatText("%zu Events; a Synth holds at most %u", score.events.size(), kMaxQueueEvents);
        return false;
    }
    for (const TickEvent& e : score.events) {
        // A finite factor can still overflow: 1e305 times tick 1000000 exceeds the range of a
        // double.
        if (!std::isfinite(double(e.tick) * score.framesPerTick)) {
            error =
                formatText("tick %u times framesPerTick %g is not a finite frame time", e.tick, score.framesPerTick);
            return false;
        }
    }
    // Per channel: note-offs, note-ons, controllers 0..12, pitch bends, each in
    // append order.
    constexpr int kTracks = 16;
    // The pointers refer into score.events, which must not change while they are in use. Order is
    // kept only within a track; how events of different tracks interleaved at the same tick isn't
    // stored.
    std::vector<const TickEvent*> tracks[16][kTracks];
    for (size_t i = 0; i < score.events.size(); ++i) {
        const TickEvent& e = score.events[i];
        const int channel = e.status & 0x0F;
        switch (e.status >> 4) {
        case 0x8:
            // Note-off tracks are written without a data2 column, so a value other than 0 would
            // vanish.
            if (e.data2 != 0) {
                error = formatText("event %zu: a note-off stores no data2, but it is %u", i, e.data2);
                return false;
            }
            tracks[channel][0].push_back(&e);
            break;
        case 0x9: tracks[channel][1].push_back(&e); break;
        case 0xB:
            if (e.data1 > 12) {
                error = formatText("event %zu: controller %u cannot be stored (0..12 only)", i, e.data1);
                return false;
            }
            // The track's position tells the controller number, so data1 isn't written: controller
            // 7 goes to track 9.
            tracks[channel][2 + e.data1].push_back(&e);
            break;
        case 0xE: tracks[channel][15].push_back(&e); break;
        default:
            error = formatText("event %zu: status 0x%02X is not a note-off, note-on, controller or pitch bend", i,
                               e.status);
            return false;
        }
    }
    uint64_t fpt;
    // Stores the exact bits of the double, low word first, so no rounding takes place.
    std::memcpy(&fpt, &score.framesPerTick, 8);
    data.clear();
    putLittle(data, uint32_t(fpt), 4);
    putLittle(data, uint32_t(fpt >> 32), 4);
    uint32_t mask = 0;
    for (int c = 0; c < 16; ++c) {
        for (const auto& track : tracks[c]) {
            // Events on channels 0 and 9 give the mask 0x0201. A channel whose bit is clear takes
            // no further bytes, so a score without events is just these 10 bytes.
            if (!track.empty()) mask |= 1u << c;
        }
    }
    putLittle(data, mask, 2);
    for (int c = 0; c < 16; ++c) {
        if ((mask >> c & 1) == 0) continue;
        putTrack(data, tracks[c][0], true, false);
        putTrack(data, tracks[c][1], true, true);
        bool controllers = false;
        // If one controller has events, all 13 controller tracks are written, each empty one as a
        // two-byte zero count; otherwise the zero flag stands for them all.
        for (int k = 2; k < 15; ++k) controllers = controllers || !tracks[c][k].empty();
        putLittle(data, controllers ? 1 : 0, 2);
        if (controllers) {
            for (int k = 2; k < 15; ++k) putTrack(data, tracks[c][k], false, true);
        }
        putTrack(data, tracks[c][15], true, true);
    }
    return true;
}

bool writeContainer(const SongSource& song, std::vector<uint8_t>& container, std::string& error) {
    Streams streams(kStreamCount);
    WriteContext ctx{song, streams, error};

    if (song.sampleBytes.size() != song.samples.size()) {
        error = formatText("%zu Samples but %zu byte strings", song.samples.size(), song.sampleBytes.size());
        return false;
    }
    // The counts first: nothing is written for a song the container cannot hold.
    if (song.synths.size() > mostSynths()) {
        error = formatText("%zu Synths; a song holds at most %zu", song.synths.size(), mostSynths());
        return false;
    }
    if (song.samples.size() > mostSamples()) {
        error = formatText("%zu Samples; a song holds at most %zu", song.samples.size(), mostSamples());
        return false;
    }
    // Fewer scores than Synths is fine: the Synths left over get an empty score below.
    if (song.scores.size() > song.synths.size()) {
        error = formatText("%zu scores for %zu Synths", song.scores.size(), song.synths.size());
        return false;
    }

    // The counts in a copy of the header are set from the lists, so whatever the caller's header
    // says there has no effect.
    SongHeader header = song.header;
    header.synthCount = uint32_t(song.synths.size());
    header.sampleCount = uint32_t(song.samples.size());
    if (!writeRecord(ctx, songHeaderFields, &header, "header")) return false;

    for (size_t i = 0; i < song.samples.size(); ++i) {
        const Sample& sample = song.samples[i];
        const std::vector<uint8_t>& bytes = song.sampleBytes[i];
        const std::string where = formatText("sample %zu", i);
        if (sample.length != bytes.size()) {
            error = formatText("%s: length %u but %zu bytes", where.c_str(), sample.length, bytes.size());
            return false;
        }
        if (sample.waveletCoded != 0 && sample.length % kWaveletBlock != 0) {
            error = formatText("%s: wavelet-coded length %u is not a multiple of %d", where.c_str(), sample.length,
                               kWaveletBlock);
            return false;
        }
        if (!writeRecord(ctx, sampleFields, &sample, where)) return false;
        // The bytes of all Samples run together without separators, in the order of their records.
        streams[kSampleBytesStream].insert(streams[kSampleBytesStream].end(), bytes.begin(), bytes.end());
    }

    std::vector<uint8_t> events;
    for (size_t s = 0; s < song.synths.size(); ++s) {
        const Synth& synth = *song.synths[s];
        for (int c = 0; c < kChannels; ++c) {
            const Channel& channel = synth.channels[c];
            const std::string where = formatText("synth %zu, channel %d", s, c);
            // The || chain fixes the order of the records and stops at the first failure, leaving
            // that record's message in error.
            if (!writeRecord(ctx, channelFields, &channel, where) ||
                !writeRecord(ctx, channelFilterFields, &channel.filter, where) ||
                !writeRecord(ctx, chorusFields, &channel.chorus, where) ||
                !writeRecord(ctx, delayFields, &channel.delay, where) ||
                !writeRecord(ctx, distortionFields, &channel.distortion, where)) {
                return false;
            }
            for (int p = 0; p < 4; ++p) {
                for (int l = 0; l < 4; ++l) {
                    if (!writeRecord(ctx, layerFields, &channel.patches[p].layers[l],
                                     formatText("%s, patch %d, layer %d", where.c_str(), p, l))) {
                        return false;
                    }
                }
            }
        }
        std::vector<uint8_t> data;
        const ScoreSource empty;
        const ScoreSource& score = s < song.scores.size() ? song.scores[s] : empty;
        if (!encodeTracks(score, data, error)) {
            error = formatText("synth %zu: %s", s, error.c_str());
            return false;
        }
        // Each Synth's data follows the previous one directly, with no length in front.
        events.insert(events.end(), data.begin(), data.end());
    }
    if (events.size() > kMaxEventBytes) {
        error = formatText("the event data of all Synths is %zu bytes; streams %d..%d hold at most %zu", events.size(),
                           kEventDataStream, kEventOverflowLastStream, kMaxEventBytes);
        return false;
    }

    for (const auto& [k, bytes] : song.unreadStreams) {
        // Has to come before streams[k] is touched, since it also rejects numbers outside the
        // table.
        if (!isUnreadStream(k)) {
            error = formatText("stream %u is read by the song's records and cannot carry other bytes", k);
            return false;
        }
        if (!streams[k].empty()) {
            error = formatText("stream %u is given bytes twice", k);
            return false;
        }
        streams[k] = bytes;
    }

    // The event data runs on from stream 372 into the unread streams after it.
    for (size_t at = 0, k = kEventDataStream; at < events.size(); at += kMaxStreamBytes, ++k) {
        // The streams a song supplies were filled in above so that this can see them. If the
        // events fill two and a half streams, 372, 373 and 374 are used, and 373 and 374 must be
        // empty. The earlier check against kMaxEventBytes keeps k within the overflow streams.
        if (k != kEventDataStream && !streams[k].empty()) {
            error = formatText("stream %zu: the event data runs on into it, but it carries other bytes", k);
            return false;
        }
        const size_t n = std::min(events.size() - at, size_t(kMaxStreamBytes));
        streams[k].assign(events.begin() + long(at), events.begin() + long(at + n));
    }

    size_t total = kStreamTableBytes;
    for (int k = 0; k < kStreamCount; ++k) {
        // Catches what the count limits can't foresee, such as long strings or sample data, before
        // the sizes go into two-byte table entries.
        if (streams[k].size() > kMaxStreamBytes) {
            error = formatText("stream %d: %s%zu bytes; a stream holds at most %u", k,
                               k == kSampleBytesStream ? "the Samples' bytes total " : "", streams[k].size(),
                               kMaxStreamBytes);
            return false;
        }
        total += streams[k].size();
    }
    // Nothing can be refused from here on; until this point the caller's container is unchanged.
    container.clear();
    container.reserve(total);
    // Only lengths are stored, so a stream's position is the sum of those before it: with lengths
    // 3, 0, 5 the third starts 3 bytes after the table. Empty streams need their entry too.
    for (int k = 0; k < kStreamCount; ++k) putLittle(container, uint32_t(streams[k].size()), 2);
    for (int k = 0; k < kStreamCount; ++k) container.insert(container.end(), streams[k].begin(), streams[k].end());
    return true;
}
