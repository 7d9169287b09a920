// Records -> writer -> loader -> the same records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/memory.h"
#include "fixture_song.h"
#include "records.h"
#include "song/load.h"
#include "song/schema.h"
#include "synth/synth.h"

namespace {

using songtest::forEachField;
using songtest::pointerAt;
using songtest::wordAt;

// A deterministic stream of test values.
struct Values {
    uint32_t state = 12345;
    uint32_t next() {
        // The unsigned arithmetic wraps modulo 2^32. The lowest bits of such a state repeat in
        // short cycles, so they are dropped below; results lie in 0 to 0xFFFFFF.
        state = state * 1103515245u + 12345u;
        return state >> 8;
    }
};

// Fills every persisted field of a record with a value its reader code can
// carry (a byte for code 3, any float for code 4, any word for 0 and 1).
void fillRecord(const FieldList& list, void* record, Values& values) {
    forEachField(list, record, [&](uint32_t, uint8_t code, const uint8_t* at) {
        // forEachField hands out const addresses, but the record came in as a writable pointer, so
        // the const can be cast away.
        uint8_t* field = const_cast<uint8_t*>(at);
        // Drawn before the code is looked at, so a skipped reference also uses up a value.
        uint32_t word = values.next();
        switch (code) {
        case 3: word &= 0xFF; break;
        case 4: {
            // word has at most 24 bits, so the cast to int32_t never goes negative and f runs from
            // 0 to 19999 / 977, about 20.47, with no NaN or infinity.
            const float f = float(int32_t(word) % 20000) / 977.0f;
            std::memcpy(&word, &f, 4);
            break;
        }
        case 15: word = 1; break;  // oscEnabled[0]: the loader sets it to 1
        case 32: return;           // references are set by the test
        default: break;
        }
        // Writes all four bytes, even for code 3, because difference() compares whole words.
        std::memcpy(field, &word, 4);
    });
}

// Keeps the fields the loader validates inside their limits.
void legalise(Channel& channel, Values& values) {
    // Must run after fillRecord, which would overwrite these values. Patch numbers become 0 to 3,
    // voiceCount 0 to 8, and pan 0 to 1 in steps of 1/255; a draw of 51 gives 0.2.
    for (uint32_t& entry : channel.octavePatch) entry &= 3;
    channel.voiceCount = values.next() % 9;
    channel.pan = float(values.next() % 256) / 255.0f;
}

// The first persisted field at which two records differ, or "".
std::string difference(const FieldList& list, const void* a, const void* b, const Sample* samplesA,
                       const Sample* samplesB, size_t sampleCount) {
    std::string found;
    const auto* recordB = static_cast<const uint8_t*>(b);
    const auto* recordA = static_cast<const uint8_t*>(a);
    forEachField(list, a, [&](uint32_t i, uint8_t code, const uint8_t* fieldA) {
        // forEachField has no early exit, so the remaining fields are passed over here and the
        // first mismatch is kept.
        if (!found.empty()) return;
        // Both records have the same layout, so the byte offset of the field in a also finds it in
        // b.
        const uint8_t* fieldB = recordB + (fieldA - recordA);
        if (code == 32) {
            // The two songs keep their sample data at different addresses, so a pointer is
            // compared by its position in its own Sample array. Null is answered first, so it
            // cannot match an empty Sample whose data is null.
            auto index = [&](const void* p, const Sample* samples) -> long {
                if (p == nullptr) return -1;
                for (size_t k = 0; k < sampleCount; ++k) {
                    if (samples[k].data == p) return long(k);
                }
                return -2;
            };
            if (index(pointerAt(fieldA), samplesA) != index(pointerAt(fieldB), samplesB) ||
                wordAt(fieldA + sizeof(void*)) != wordAt(fieldB + sizeof(void*))) {
                found = list.names[i];
            }
            return;
        }
        // Compares bits rather than float values: 0.0 and -0.0 count as different.
        if (std::memcmp(fieldA, fieldB, 4) != 0) found = list.names[i];
    });
    return found;
}

TEST(RoundTrip, EveryPersistedFieldSampleAndEventComesBack) {
    Values values;
    fixture::FixtureSong song(2);
    // The sample bytes have a generator of their own, so changing their number does not shift the
    // field values drawn from the other one.
    Values bytes;
    // The coded size is two whole blocks of 256, because the loader rejects a partial block; PCM
    // may have any length, such as 300.
    std::vector<uint8_t> pcm(300), coded(512);
    for (uint8_t& b : pcm) b = uint8_t(bytes.next());
    for (uint8_t& b : coded) b = uint8_t(bytes.next());
    song.addSample(pcm, false, 1.0f, 8);
    song.addSample(coded, true, 0.75f, 3);
    song.addSample({}, false, 2.0f, 0);  // an empty Sample

    fillRecord(songHeaderFields, &song.header(), values);
    for (int s = 0; s < 2; ++s) {
        for (int c = 0; c < kChannels; ++c) {
            Channel& channel = song.channel(c, s);
            fillRecord(channelFields, &channel, values);
            legalise(channel, values);
            fillRecord(channelFilterFields, &channel.filter, values);
            fillRecord(chorusFields, &channel.chorus, values);
            fillRecord(delayFields, &channel.delay, values);
            fillRecord(distortionFields, &channel.distortion, values);
            for (int p = 0; p < 4; ++p) {
                for (int l = 0; l < 4; ++l) {
                    Layer& layer = song.layer(c, p, l, s);
                    fillRecord(layerFields, &layer, values);
                    // fillRecord leaves references alone, so they are chosen here: 0 and 1 attach
                    // that Sample, 2 attaches none. The empty Sample is therefore never
                    // referenced.
                    const uint32_t pick = values.next() % 3;
                    if (pick < 2) song.attachSample(layer, int(pick));
                }
            }
        }
        // Different tick lengths give the same tick different frame times in the two Synths, so
        // mixing up their scores would show.
        song.setFramesPerTick(s == 0 ? 44.8 : 1.5, s);
        // Ticks are drawn in no order, so the loaded queue has to be sorted to match.
        for (int i = 0; i < 40; ++i) {
            const int channel = int(values.next() % 16);
            const uint32_t tick = values.next() % 5000;
            switch (values.next() % 4) {
            case 0: song.noteOff(channel, tick, uint8_t(values.next()), s); break;
            case 1: song.noteOn(channel, tick, uint8_t(values.next()), uint8_t(values.next()), s); break;
            // Controller numbers stay within 0 to 12; the rank used for the expected order relies
            // on this.
            case 2: song.controller(channel, tick, uint8_t(values.next() % 13), uint8_t(values.next()), s); break;
            case 3: song.pitchBend(channel, tick, uint8_t(values.next()), uint8_t(values.next()), s); break;
            }
        }
    }
    const std::vector<uint8_t> container = song.bytes();

    AllocationScope scope;
    SongHeader loaded{};
    LoadError error{};
    ASSERT_TRUE(loadSong(loaded, container.data(), container.size(), &error)) << error.message;

    const SongSource source = song.source();
    EXPECT_EQ(loaded.synthCount, 2u);
    EXPECT_EQ(loaded.sampleCount, 3u);
    // The writer takes the counts from the records.
    SongHeader expectedHeader = source.header;
    expectedHeader.synthCount = 2;
    expectedHeader.sampleCount = 3;
    EXPECT_EQ(difference(songHeaderFields, &expectedHeader, &loaded, nullptr, nullptr, 0), "");

    for (size_t i = 0; i < source.samples.size(); ++i) {
        const Sample& a = source.samples[i];
        const Sample& b = loaded.sampleArray[i];
        EXPECT_EQ(difference(sampleFields, &a, &b, nullptr, nullptr, 0), "") << "sample " << i;
        // Frames must match bit for bit. The empty Sample has length 0, so its data is not read.
        for (uint32_t f = 0; f < a.length; ++f) {
            ASSERT_EQ(std::memcmp(&a.data[f], &b.data[f], 4), 0) << "sample " << i << " frame " << f;
        }
    }
    for (int s = 0; s < 2; ++s) {
        const Synth& a = *source.synths[s];
        const Synth& b = loaded.synthArray[s];
        EXPECT_EQ(b.masterGain, 1.8f);
        for (int c = 0; c < kChannels; ++c) {
            const Channel& ca = a.channels[c];
            const Channel& cb = b.channels[c];
            const std::string where = "synth " + std::to_string(s) + " channel " + std::to_string(c);
            EXPECT_EQ(difference(channelFields, &ca, &cb, nullptr, nullptr, 0), "") << where;
            EXPECT_EQ(difference(channelFilterFields, &ca.filter, &cb.filter, nullptr, nullptr, 0), "") << where;
            EXPECT_EQ(difference(chorusFields, &ca.chorus, &cb.chorus, nullptr, nullptr, 0), "") << where;
            EXPECT_EQ(difference(delayFields, &ca.delay, &cb.delay, nullptr, nullptr, 0), "") << where;
            EXPECT_EQ(difference(distortionFields, &ca.distortion, &cb.distortion, nullptr, nullptr, 0), "") << where;
            for (int p = 0; p < 4; ++p) {
                for (int l = 0; l < 4; ++l) {
                    // Each side gets its own Sample array, which lets difference() turn the
                    // references into comparable indices.
                    EXPECT_EQ(difference(layerFields, &ca.patches[p].layers[l], &cb.patches[p].layers[l],
                                         source.samples.data(), loaded.sampleArray, source.samples.size()),
                              "")
                        << where << " patch " << p << " layer " << l;
                }
            }
            // notePatch is derived from octavePatch, twelve notes to an entry: notes 60 to 71 take
            // entry 5, and entry 10 covers only notes 120 to 127.
            for (int n = 0; n < 128; ++n) {
                ASSERT_EQ(cb.notePatch[n], ca.octavePatch[n / 12]) << where << " note " << n;
            }
        }

        // The Events: frame times, sorted stably by unsigned time from the
        // stored order (channel, then note-offs, note-ons, controllers by
        // number, pitch bends, then append order).
        const ScoreSource& score = source.scores[s];
        std::vector<TickEvent> stored = score.events;
        // The channel counts first, then the track. Controllers end at track 14, so a channel's
        // ranks cannot run into those of the next. Controller 7 on channel 3 has status 0xB3 and
        // gets 3 * 16 + 2 + 7 = 57.
        auto rank = [](const TickEvent& e) {
            const int kind = e.status >> 4;
            const int track = kind == 8 ? 0 : kind == 9 ? 1 : kind == 11 ? 2 + e.data1 : 15;
            return (e.status & 15) * 16 + track;
        };
        std::stable_sort(stored.begin(), stored.end(),
                         [&](const TickEvent& x, const TickEvent& y) { return rank(x) < rank(y); });
        std::vector<Event> expected;
        for (const TickEvent& e : stored) {
            expected.push_back(Event{frameTimeOfTick(e.tick, score.framesPerTick), e.status, e.data1, e.data2});
        }
        // Stability settles events that share a frame: on one channel a note-off stays ahead of a
        // note-on, whichever was appended first.
        std::stable_sort(expected.begin(), expected.end(),
                         [](const Event& x, const Event& y) { return uint32_t(x.time) < uint32_t(y.time); });
        const EventQueue& queue = b.eventQueue;
        // Has to hold before the loop below, which indexes queue.events up to expected.size().
        ASSERT_EQ(queue.writeIndex, expected.size());
        EXPECT_EQ(queue.readIndex, 0u);
        EXPECT_EQ(queue.clock, 0);
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(queue.events[i].time, expected[i].time) << "synth " << s << " event " << i;
            EXPECT_EQ(queue.events[i].status, expected[i].status) << "synth " << s << " event " << i;
            EXPECT_EQ(queue.events[i].data1, expected[i].data1) << "synth " << s << " event " << i;
            EXPECT_EQ(queue.events[i].data2, expected[i].data2) << "synth " << s << " event " << i;
        }
    }
}

}  // namespace
