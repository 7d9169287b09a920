#include "song/events.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/memory.h"

namespace {

constexpr int kKindNoteOff = 0x8;
constexpr int kKindNoteOn = 0x9;
constexpr int kKindController = 0xB;
constexpr int kKindPitchBend = 0xE;
constexpr int kStoredControllers = 13;  // controller numbers 0..12

// A bounded cursor over one Synth's event data.
struct TrackCursor {
    const uint8_t* data;
    size_t size;
    size_t at;
    DecodeFault fault;
    size_t faultOffset;

    bool need(size_t n) {
        if (fault != DecodeFault::none) return false;
        if (size - at < n) {
            fault = DecodeFault::truncated;
            faultOffset = at + n;
            return false;
        }
        return true;
    }
    uint16_t word() {
        if (!need(2)) return 0;
        const uint16_t v = uint16_t(data[at] | data[at + 1] << 8);
        at += 2;
        return v;
    }
    // Variable-length number: 7 bits per byte, most significant group first,
    // bytes with the high bit set continue it; kept in 32 bits.
    uint32_t readVarint() {
        uint32_t value = 0;
        for (;;) {
            if (!need(1)) return 0;
            const uint8_t b = data[at++];
            value = value * 128u + (b & 0x7Fu);
            if ((b & 0x80) == 0) return value;
        }
    }
};

// Where decoded Events go: ticks kept (TickEvent) or frame times (Event).
struct TickSink {
    TickEvent* events;
    void put(uint32_t index, uint32_t tick, uint8_t status) {
        if (events != nullptr) events[index] = TickEvent{tick, status, 0, 0};
    }
    void setData1(uint32_t index, uint8_t v) {
        if (events != nullptr) events[index].data1 = v;
    }
    void setData2(uint32_t index, uint8_t v) {
        if (events != nullptr) events[index].data2 = v;
    }
};

struct FrameSink {
    Event* events;
    double framesPerTick;
    void put(uint32_t index, uint32_t tick, uint8_t status) {
        events[index] = Event{frameTimeOfTick(tick, framesPerTick), status, 0, 0};
    }
    void setData1(uint32_t index, uint8_t v) { events[index].data1 = v; }
    void setData2(uint32_t index, uint8_t v) { events[index].data2 = v; }
};

struct Parse {
    TrackCursor cursor;
    uint32_t count;
    double framesPerTick;
    uint32_t badTick;  // the tick whose frame time is not finite
};

// Reads one track (or controller sub-track) of n Events: n delta times, the
// data1 column unless `data1` is fixed, the data2 column when present.
template <class Sink>
void readColumns(Parse& parse, Sink& sink, uint8_t status, int fixedData1, bool hasData1, bool hasData2) {
    TrackCursor& c = parse.cursor;
    const uint32_t n = c.word();
    if (c.fault != DecodeFault::none) return;
    if (parse.count + n > kMaxQueueEvents) {
        c.fault = DecodeFault::tooManyEvents;
        return;
    }
    const uint32_t first = parse.count;
    uint32_t tick = 0;
    for (uint32_t i = 0; i < n; ++i) {
        tick += c.readVarint();
        if (c.fault != DecodeFault::none) return;
        // A huge framesPerTick can carry a tick's time to infinity, which no
        // frame time can hold: the song is refused before any conversion.
        if (!std::isfinite(double(tick) * parse.framesPerTick)) {
            c.fault = DecodeFault::badTickTime;
            parse.badTick = tick;
            return;
        }
        sink.put(first + i, tick, status);
    }
    if (hasData1) {
        if (!c.need(n)) return;
        uint8_t value = 0;
        for (uint32_t i = 0; i < n; ++i) sink.setData1(first + i, value = uint8_t(value + c.data[c.at++]));
    } else {
        for (uint32_t i = 0; i < n; ++i) sink.setData1(first + i, uint8_t(fixedData1));
    }
    if (hasData2) {
        if (!c.need(n)) return;
        uint8_t value = 0;
        for (uint32_t i = 0; i < n; ++i) sink.setData2(first + i, value = uint8_t(value + c.data[c.at++]));
    }
    parse.count += n;
}

// One controller sub-track: its Events have data1 = the controller number.
template <class Sink>
void readControllerTrack(Parse& parse, Sink& sink, int channel, int controller) {
    readColumns(parse, sink, uint8_t(kKindController * 16 + channel), controller, false, true);
}

template <class Sink>
void readTrack(Parse& parse, Sink& sink, int kind, int channel) {
    if (kind == kKindController) {
        const uint16_t presence = parse.cursor.word();
        if (presence == 0) return;
        for (int controller = 0; controller < kStoredControllers; ++controller) {
            readControllerTrack(parse, sink, channel, controller);
        }
        return;
    }
    readColumns(parse, sink, uint8_t(kind * 16 + channel), 0, true, kind != kKindNoteOff);
}

// framesPerTick, the channel mask, then four tracks per channel in the mask.
template <class Sink>
Parse parseTracks(const uint8_t* data, size_t available, Sink& sink, double& framesPerTick) {
    Parse parse{TrackCursor{data, available, 0, DecodeFault::none, 0}, 0, 0.0, 0};
    TrackCursor& c = parse.cursor;
    if (!c.need(10)) return parse;
    std::memcpy(&framesPerTick, data, 8);  // IEEE-754 double, little-endian
    c.at = 8;
    if (!std::isfinite(framesPerTick)) {
        c.fault = DecodeFault::badFramesPerTick;
        return parse;
    }
    parse.framesPerTick = framesPerTick;
    const uint16_t mask = c.word();
    for (int channel = 0; channel < 16 && c.fault == DecodeFault::none; ++channel) {
        if ((mask >> channel & 1) == 0) continue;
        readTrack(parse, sink, kKindNoteOff, channel);
        readTrack(parse, sink, kKindNoteOn, channel);
        readTrack(parse, sink, kKindController, channel);
        readTrack(parse, sink, kKindPitchBend, channel);
    }
    return parse;
}

DecodeResult finish(const Parse& parse, size_t available, double framesPerTick) {
    DecodeResult result{};
    result.fault = parse.cursor.fault;
    result.ok = result.fault == DecodeFault::none;
    switch (result.fault) {
    case DecodeFault::none:
        result.bytes = parse.cursor.at;
        result.eventCount = parse.count;
        break;
    case DecodeFault::truncated:
        result.offset = parse.cursor.faultOffset;
        std::snprintf(result.message, sizeof result.message,
                      "event data ends past the available bytes (offset %zu of %zu)", result.offset, available);
        break;
    case DecodeFault::tooManyEvents:
        std::snprintf(result.message, sizeof result.message, "more than %u Events", kMaxQueueEvents);
        break;
    case DecodeFault::badFramesPerTick:
        std::snprintf(result.message, sizeof result.message, "framesPerTick %g is not a finite number", framesPerTick);
        break;
    case DecodeFault::badTickTime:
        std::snprintf(result.message, sizeof result.message,
                      "tick %u times framesPerTick %g is not a finite frame time", parse.badTick, framesPerTick);
        break;
    }
    return result;
}

}  // namespace

int32_t frameTimeOfTick(uint32_t tick, double framesPerTick) {
    const double t = std::trunc(double(tick) * framesPerTick);
    if (std::fabs(t) < 9.0e18) return int32_t(uint32_t(uint64_t(int64_t(t))));
    // Beyond 64 bits: the low 32 bits of the integer t (a multiple of 2^32
    // once t passes 2^84, giving 0).
    double low = std::fmod(t, 4294967296.0);
    if (low < 0) low += 4294967296.0;
    return int32_t(uint32_t(low));
}

void sortEvents(Event* events, uint32_t count) {
    // Stable: equal times keep their append order.
    std::stable_sort(events, events + count,
                     [](const Event& a, const Event& b) { return uint32_t(a.time) < uint32_t(b.time); });
}

DecodeResult decodeTracks(const uint8_t* data, size_t available, EventQueue& queue) {
    // The EventList: room for every Event one Synth may hold.
    Event* list = allocRecords<Event>(kEventListCapacity);
    FrameSink sink{list, 0.0};
    // framesPerTick is read by the parse before the first Event is put.
    double framesPerTick = 0.0;
    if (available >= 8) std::memcpy(&sink.framesPerTick, data, 8);
    const Parse parse = parseTracks(data, available, sink, framesPerTick);
    DecodeResult result = finish(parse, available, framesPerTick);
    if (!result.ok) return result;
    sortEvents(list, parse.count);
    initEventQueue(queue, parse.count);
    for (uint32_t i = 0; i < parse.count; ++i) pushEvent(queue, list[i]);
    return result;
}

DecodeResult readScore(const uint8_t* data, size_t available, double* framesPerTick, TickEvent* events) {
    TickSink sink{events};
    double fpt = 0.0;
    const Parse parse = parseTracks(data, available, sink, fpt);
    if (framesPerTick != nullptr) *framesPerTick = fpt;
    return finish(parse, available, fpt);
}
