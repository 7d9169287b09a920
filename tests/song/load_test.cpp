// Loading: what a song must hold to be accepted, the errors that name where
// and what, and that a rejected song leaves no trace.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "base/memory.h"
#include "fixture_song.h"
#include "raw_container.h"
#include "song/load.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"
#include "synth/synth.h"

namespace {

using songtest::joinStreams;
using songtest::setWord;
using songtest::splitStreams;
using songtest::Streams;

// Takes the container apart, lets change edit the streams in place, and joins them again. The
// stream table is rebuilt from the edited streams, so a case may shorten, grow or empty a stream
// and still get a container whose announced lengths add up; a case about wrong lengths has to edit
// the joined bytes instead.
std::vector<uint8_t> withStreams(const std::vector<uint8_t>& container, const std::function<void(Streams&)>& change) {
    Streams streams = splitStreams(container);
    change(streams);
    return joinStreams(streams);
}

// A song with one PCM Sample of 300 bytes that Layer 0 of Channel 0 plays.
fixture::FixtureSong songWithSample() {
    fixture::FixtureSong song;
    const int sample = song.addSample(std::vector<uint8_t>(300, 128));
    song.attachSample(song.layer(0), sample);
    song.note(0, 0, 60, 100, 10);
    return song;
}

// Event data of one channel whose note-off track holds `count` Events, then a
// note-on track of one Event.
std::vector<uint8_t> eventDataWithNoteOffs(uint32_t count) {
    // Bytes 0 to 7 hold framesPerTick, 8 and 9 the channel mask and 10 and 11 the note-off count,
    // low byte first. The note-off columns therefore start at byte 12, and with a count of 0 the
    // note-on count sits at bytes 12 and 13. The cases below patch these positions directly, so a
    // change of layout here must be carried over to them.
    std::vector<uint8_t> data(8);
    const double framesPerTick = 1.0;
    std::memcpy(data.data(), &framesPerTick, 8);
    data.push_back(1);  // channel mask: channel 0
    data.push_back(0);
    data.push_back(uint8_t(count));
    data.push_back(uint8_t(count >> 8));
    data.insert(data.end(), 2 * size_t(count), 0);          // delta times, data1 column
    const uint8_t rest[] = {1, 0, 0, 60, 100, 0, 0, 0, 0};  // note-on track, empty controller and bend tracks
    data.insert(data.end(), rest, rest + sizeof rest);
    return data;
}

// Places event data in stream 372, running on through 373.. as needed.
void placeEventData(Streams& streams, const std::vector<uint8_t>& data) {
    // Clearing all six streams first keeps the fixture's own event data from following the new
    // bytes.
    for (int k = 372; k <= 377; ++k) streams[k].clear();
    // The 776-byte table gives each of the 388 streams a two-byte length, so one stream holds at
    // most 65535 bytes. For 65535 note-offs the data is 12 + 131070 + 9 = 131091 bytes, split into
    // 65535, 65535 and 21 across streams 372 to 374. Data longer than 6 x 65535 bytes would run
    // into stream 378, where the header begins.
    for (size_t at = 0, k = 372; at < data.size(); at += 65535, ++k) {
        streams[k].assign(data.begin() + long(at), data.begin() + long(std::min(data.size(), at + 65535)));
    }
}

struct RejectCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores only, as GoogleTest requires.
    const char* name;
    // A function rather than the bytes themselves, so a container is built when its test runs and
    // not while the table is being initialized.
    std::function<std::vector<uint8_t>()> container;
    std::string expected;  // a regular expression the whole message matches
};

class Rejected : public ::testing::TestWithParam<RejectCase> {};

TEST_P(Rejected, WithAClearErrorAndNoTrace) {
    const RejectCase& c = GetParam();
    const std::vector<uint8_t> container = c.container();
    AllocationScope scope;

    SongHeader header;
    // A nonzero pattern makes a header that the loader cleared or partly filled before failing
    // differ from its copy. The copy is taken with memcpy because memcmp below also compares
    // padding bytes, which plain assignment need not preserve.
    std::memset(&header, 0x77, sizeof header);
    SongHeader untouched;
    std::memcpy(&untouched, &header, sizeof header);

    LoadError error{};
    EXPECT_FALSE(loadSong(header, container.data(), container.size(), &error));
    EXPECT_TRUE(std::regex_match(std::string(error.message), std::regex(c.expected))) << "message: " << error.message;
    EXPECT_EQ(std::memcmp(&header, &untouched, sizeof header), 0);
    EXPECT_FALSE(loadSong(header, container.data(), container.size(), nullptr));  // error is optional
}

// Each case breaks one thing in an otherwise usable container. Numbers the case sets are spelled
// out in the expected message, while offsets and sizes that depend on how large the fixture
// happens to be are matched with \d+.
const RejectCase kRejectCases[] = {
    {"VoiceCountAbove8",
     [] {
         fixture::FixtureSong song;
         song.channel(3).voiceCount = 9;
         return song.bytes();
     },
     "synth 0, channel 3: voiceCount 9 is outside 0\\.\\.8"},
    {"OctavePatchAbove3",
     [] {
         fixture::FixtureSong song;
         song.channel(2).octavePatch[4] = 4;
         return song.bytes();
     },
     "synth 0, channel 2: octavePatch\\[4\\] 4 is outside 0\\.\\.3"},
    {"OctavePatchEntry11Above3",
     [] {
         fixture::FixtureSong song;
         // The last entry of the last Channel, with the largest value a byte can hold: a check
         // that stopped one entry or one Channel early would miss it.
         song.channel(15).octavePatch[11] = 255;
         return song.bytes();
     },
     "synth 0, channel 15: octavePatch\\[11\\] 255 is outside 0\\.\\.3"},
    {"PanAbove1",
     [] {
         fixture::FixtureSong song;
         // 1.5, like -0.25 in the next case, is exact in binary, so the message prints it without
         // rounding digits.
         song.channel(1).pan = 1.5f;
         return song.bytes();
     },
     "synth 0, channel 1: pan 1\\.5 is outside 0\\.\\.1"},
    {"PanBelow0",
     [] {
         fixture::FixtureSong song;
         song.channel(0).pan = -0.25f;
         return song.bytes();
     },
     "synth 0, channel 0: pan -0\\.25 is outside 0\\.\\.1"},
    {"PanNotANumber",
     [] {
         fixture::FixtureSong song;
         // NaN compares false with both bounds, so a test of the form "below 0 or above 1" would
         // let it through. The sign printed for a NaN differs between C libraries, hence the
         // optional minus in the pattern.
         song.channel(0).pan = std::nanf("");
         return song.bytes();
     },
     "synth 0, channel 0: pan -?nan is outside 0\\.\\.1"},
    {"SecondSynthBreaksALimit",
     [] {
         fixture::FixtureSong song(2);
         // The second argument picks the Synth. The first Synth stays valid, so the message must
         // carry the index of the one that fails.
         song.channel(0, 1).voiceCount = 200;
         return song.bytes();
     },
     "synth 1, channel 0: voiceCount 200 is outside 0\\.\\.8"},
    {"SampleNumberAboveSampleCount",
     [] {
         return withStreams(songWithSample().bytes(), [](Streams& s) {
             // The stream holds one 4-byte number per Layer, with 16 Layers to a Channel and 4 to
             // a Patch: 16 + 8 + 3 = 27, so the word starts at byte 108. The value 2 is the
             // smallest one above the single Sample's count.
             setWord(s[320], 4 * (16 * 1 + 4 * 2 + 3), 2);  // channel 1, patch 2, layer 3
         });
     },
     "synth 0, channel 1, patch 2, layer 3: stream 320: Sample number 2 is above sampleCount 1"},
    {"WaveletLengthNotAMultipleOf256",
     [] { return withStreams(songWithSample().bytes(), [](Streams& s) { s[325][0] = 1; }); },
     "sample 0: wavelet-coded length 300 is not a multiple of 256"},
    {"SampleBytesPastTheContainer",
     [] { return withStreams(songWithSample().bytes(), [](Streams& s) { setWord(s[323], 0, 5000000); }); },
     "stream 322: bytes of sample 0 end past the container \\(offset \\d+ of \\d+\\)"},
    {"SampleCountTheBytesCannotHold",
     [] { return withStreams(songWithSample().bytes(), [](Streams& s) { setWord(s[321], 0, 0xFFFFFFFF); }); },
     "header: sampleCount 4294967295 needs 17179869180 bytes from stream 323 but the container holds \\d+"},
    {"SynthCountTheBytesCannotHold",
     [] {
         fixture::FixtureSong song;
         // A Synth has 16 x 4 x 4 = 256 Layers, and stream 316 takes one byte from each: 1000000 x
         // 256 = 256000000.
         return withStreams(song.bytes(), [](Streams& s) { setWord(s[382], 0, 1000000); });
     },
     "header: synthCount 1000000 needs 256000000 bytes from stream 316 but the container holds \\d+"},
    // Enough bytes after stream 367 for 20 Synths' Channel `enabled` bytes,
    // not for their Layers' 4-byte fields: rejected before 20 Synths are
    // allocated.
    {"SynthCountWhoseLayersTheBytesCannotHold",
     [] {
         fixture::FixtureSong song;
         // 20 Synths x 256 Layers x 4 bytes = 20480. Which of the 4-byte streams first has too
         // little behind it depends on the fixture's size, so the pattern leaves the last two
         // digits of the stream open.
         return withStreams(song.bytes(), [](Streams& s) { setWord(s[382], 0, 20); });
     },
     "header: synthCount 20 needs 20480 bytes from stream 3\\d\\d but the container holds \\d+"},
    {"SynthCountTheAllocatorCannotServe",
     [] {
         fixture::FixtureSong song;
         // Enough bytes for what 28 Synths take at least from every stream
         // (1024 from each 4-byte Layer field's stream).
         song.carry(373, std::vector<uint8_t>(30000, 0));
         // 28 x 1024 = 28672 bytes fit within the 30000 carried, so the byte checks pass and the
         // memory limit is what rejects the song.
         return withStreams(song.bytes(), [](Streams& s) { setWord(s[382], 0, 28); });
     },
     "header: synthCount 28 needs \\d+ bytes of memory, more than the 268435456 served"},
    {"SynthCountAboveTheSynthsStored",
     [] {
         fixture::FixtureSong song;
         return withStreams(song.bytes(), [](Streams& s) { setWord(s[382], 0, 2); });
     },
     // A second Synth's 16 x 12 octavePatch bytes do not fit after stream 371.
     "header: synthCount 2 needs 384 bytes from stream 371 but the container holds \\d+"},
    {"EventDataPastTheContainer",
     [] {
         fixture::FixtureSong song;
         return withStreams(song.bytes(), [](Streams& s) {
             // With no note-offs, bytes 12 and 13 are the note-on count. Event data may run on
             // into later streams, so an oversized count is caught at the container's end and not
             // at the end of stream 372.
             s[372] = eventDataWithNoteOffs(0);
             s[372][12] = 0xFF;  // the note-on track claims 65535 Events
             s[372][13] = 0xFF;
         });
     },
     "stream 372: event data of synth 0 ends past the container \\(offset \\d+ of \\d+\\)"},
    {"MoreThan65535Events",
     [] {
         fixture::FixtureSong song;
         // Each track's count fits its two bytes; only the sum, 65535 note-offs plus 1 note-on =
         // 65536, goes over the limit.
         return withStreams(song.bytes(), [](Streams& s) { placeEventData(s, eventDataWithNoteOffs(65535)); });
     },
     "stream 372: event data of synth 0 at offset \\d+: more than 65535 Events"},
    {"FramesPerTickNotFinite",
     [] {
         fixture::FixtureSong song;
         return withStreams(song.bytes(), [](Streams& s) {
             const double infinite = INFINITY;
             std::memcpy(s[372].data(), &infinite, 8);
         });
     },
     "stream 372: event data of synth 0 at offset \\d+: framesPerTick inf is not a finite number"},
    {"TickTimeNotFinite",
     [] {
         fixture::FixtureSong song;
         return withStreams(song.bytes(), [](Streams& s) {
             std::vector<uint8_t> data = eventDataWithNoteOffs(1);
             const double huge = 1e308;  // finite, but 5 ticks of it are not
             std::memcpy(data.data(), &huge, 8);
             data[12] = 5;  // the note-off's delta time
             placeEventData(s, data);
         });
     },
     "stream 372: event data of synth 0 at offset \\d+: tick 5 times framesPerTick 1e\\+308 is not a finite frame "
     "time"},
    {"BytesAfterTheLastStream",
     [] {
         std::vector<uint8_t> bytes = fixture::FixtureSong().bytes();
         // The table is left as it was, so the added byte belongs to no stream. The next case
         // removes a byte in the same way and leaves the table announcing one too many.
         bytes.push_back(0);
         return bytes;
     },
     "container: 1 byte after the end of stream 387 \\(offset \\d+ of \\d+\\)"},
    {"StreamsPastTheEnd",
     [] {
         std::vector<uint8_t> bytes = fixture::FixtureSong().bytes();
         bytes.pop_back();
         return bytes;
     },
     "container: the stream lengths announce (\\d+) bytes but it holds \\d+"},
    {"ShorterThanTheStreamTable", [] { return std::vector<uint8_t>(775, 0); },
     "container: 775 bytes is shorter than the 776-byte stream table"},
    {"HeaderPastTheEnd",
     [] {
         Streams streams(kStreamCount);
         // The 776-byte table plus these 4 bytes make 780. The first header field reads
         // completely, and the second starts at offset 780, exactly the end.
         streams[378] = {1, 2, 3, 4};
         return joinStreams(streams);
     },
     "header: stream 379: read past the end of the container \\(offset 780 of 780\\)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Rejected, ::testing::ValuesIn(kRejectCases),
                         [](const ::testing::TestParamInfo<RejectCase>& info) { return info.param.name; });

// Loads a container on construction and keeps the result for the test to inspect. Members are
// destroyed in reverse order, so scope, declared first, is open before the load starts and closes
// after header and error are gone.
struct Loaded {
    AllocationScope scope;
    SongHeader header{};
    LoadError error{};
    bool ok = false;
    explicit Loaded(const std::vector<uint8_t>& container) {
        ok = loadSong(header, container.data(), container.size(), &error);
    }
};

TEST(Accepted, VoiceCountsFrom0To8AndPanAtBothEnds) {
    fixture::FixtureSong song;
    // Channel c gets c voices, which covers both limits, 0 and 8, and lets the checks below derive
    // the expected list from the Channel number.
    for (int c = 0; c < 9; ++c) song.channel(c).voiceCount = uint32_t(c);
    song.channel(0).pan = 0.0f;
    song.channel(1).pan = 1.0f;
    Loaded loaded(song.bytes());
    ASSERT_TRUE(loaded.ok) << loaded.error.message;
    const Synth& synth = loaded.header.synthArray[0];
    // voiceCount 0: an empty voice list, the Channel stays silent.
    EXPECT_EQ(synth.channels[0].voiceCount, 0u);
    EXPECT_EQ(synth.channels[0].mostRecent, kNoVoice);
    EXPECT_EQ(synth.channels[0].oldest, kNoVoice);
    // The voice list follows the loaded voiceCount.
    for (int c = 1; c < 9; ++c) {
        // A fresh list runs from voice 0 as the most recent to the last voice as the oldest: with
        // 3 voices, mostRecent is 0 and oldest is 2.
        EXPECT_EQ(synth.channels[c].mostRecent, 0) << c;
        EXPECT_EQ(synth.channels[c].oldest, c - 1) << c;
    }
    EXPECT_EQ(synth.channels[1].pan, 1.0f);
}

TEST(Accepted, EmptySongHasNoArrays) {
    SongSource source;
    std::vector<uint8_t> container;
    std::string message;
    ASSERT_TRUE(writeContainer(source, container, message)) << message;
    // 388 two-byte lengths make 776, and 15 four-byte fields make 60; the other streams are empty.
    EXPECT_EQ(container.size(), 776u + 60u);  // the header's 15 fields
    Loaded loaded(container);
    ASSERT_TRUE(loaded.ok) << loaded.error.message;
    EXPECT_EQ(loaded.header.synthCount, 0u);
    EXPECT_EQ(loaded.header.synthArray, nullptr);
    EXPECT_EQ(loaded.header.sampleArray, nullptr);
}

TEST(Loading, FirstOscillatorIsAlwaysEnabled) {
    fixture::FixtureSong song;
    for (int c = 0; c < kChannels; ++c) {
        for (int p = 0; p < 4; ++p) {
            // Stores 0 for the first oscillator of all 256 Layers, so the 1 found after loading
            // can only come from the loader.
            for (int l = 0; l < 4; ++l) song.layer(c, p, l).oscEnabled[0] = 0;
        }
    }
    Loaded loaded(song.bytes());
    ASSERT_TRUE(loaded.ok) << loaded.error.message;
    for (const Channel& channel : loaded.header.synthArray[0].channels) {
        for (const Patch& patch : channel.patches) {
            for (const Layer& layer : patch.layers) ASSERT_EQ(layer.oscEnabled[0], 1);
        }
    }
}

TEST(Loading, EmptyShapeStreamGivesEveryLayerItsFineTune) {
    fixture::FixtureSong song;
    for (int c = 0; c < kChannels; ++c) {
        for (int p = 0; p < 4; ++p) {
            for (int l = 0; l < 4; ++l) {
                // Gives each Layer its own value, from 0 to 255 hundredths, so a value that landed
                // in the wrong Layer would show.
                song.layer(c, p, l).fineTune = float(c * 16 + p * 4 + l) * 0.01f;
                song.layer(c, p, l).shape = 0.5f;
            }
        }
    }
    // An empty stream starts at the same offset as the one after it, so reading shape from there
    // takes the bytes that follow. The loader must accept this instead of demanding that each
    // stream hold its full size.
    const std::vector<uint8_t> container = withStreams(song.bytes(), [](Streams& s) { s[339].clear(); });
    Loaded loaded(container);
    ASSERT_TRUE(loaded.ok) << loaded.error.message;
    const Synth& synth = loaded.header.synthArray[0];
    for (int c = 0; c < kChannels; ++c) {
        for (int p = 0; p < 4; ++p) {
            for (int l = 0; l < 4; ++l) {
                const Layer& layer = synth.channels[c].patches[p].layers[l];
                // Exact comparison works because the same float expression is evaluated on both
                // sides and the stored bytes are not rounded.
                ASSERT_EQ(layer.fineTune, float(c * 16 + p * 4 + l) * 0.01f);
                ASSERT_EQ(layer.shape, layer.fineTune);
                ASSERT_EQ(layer.glide, song.layer(c, p, l).glide);  // other streams unaffected
            }
        }
    }
}

// The Synths' resets draw one after another from the player's start; every
// Synth of the song plays with the generator where the last left it and the
// noise table the last built.
TEST(Loading, EverySynthIsResetSoEachAdvancesTheRandomGenerator) {
    const std::vector<uint8_t> container = fixture::FixtureSong(2).bytes();
    // Kept on the heap: the memory limit case above puts 28 Synths over 268435456 bytes, roughly
    // 9.5 million each, more than a usual stack holds.
    auto scratch = std::make_unique<Synth>();
    resetSynth(*scratch);
    // Replays what loading two Synths does: the first reset starts from the default state, the
    // second from where the first stopped.
    resetSynth(*scratch, scratch->random.state);
    // Had the generator not moved, the comparisons below would hold even for a loader that reset
    // each Synth from the start.
    ASSERT_NE(scratch->random.state, kRandomStart);

    Loaded loaded(container);
    ASSERT_TRUE(loaded.ok) << loaded.error.message;
    ASSERT_EQ(loaded.header.synthCount, 2u);
    for (uint32_t s = 0; s < 2; ++s) {
        const Synth& synth = loaded.header.synthArray[s];
        // Both Synths are compared with the state after the second reset, so the first must also
        // receive the final state and not the one its own reset ended with.
        EXPECT_EQ(synth.random.state, scratch->random.state) << s;
        EXPECT_EQ(std::memcmp(synth.noise.values, scratch->noise.values, sizeof synth.noise), 0) << s;
    }
}

TEST(Loading, SamplesAreDecodedBeforeLayersReferToThem) {
    fixture::FixtureSong song;
    const int first = song.addSample({0, 255, 127});
    const int second = song.addSample(std::vector<uint8_t>(256, 0), true, 1.0f);
    // Attached in the opposite order to that in which they were added, so matching Samples to
    // Layers by order of use would fail.
    song.attachSample(song.layer(5, 3, 2), second);
    song.attachSample(song.layer(0, 0, 0), first);
    Loaded loaded(song.bytes());
    ASSERT_TRUE(loaded.ok) << loaded.error.message;
    const Sample* samples = loaded.header.sampleArray;
    const Synth& synth = loaded.header.synthArray[0];
    // Compares pointers, not contents: the Layer must refer to the decoded data in sampleArray,
    // which therefore has to exist before the Layers are filled.
    EXPECT_EQ(synth.channels[5].patches[3].layers[2].samplePlayer.sampleData, samples[1].data);
    EXPECT_EQ(synth.channels[5].patches[3].layers[2].samplePlayer.sampleLength, 256u);
    EXPECT_EQ(synth.channels[0].patches[0].layers[0].samplePlayer.sampleData, samples[0].data);
    // Byte 0 is the lowest PCM value and decodes to -1.0, which shows that data holds decoded
    // floats and not the stored bytes.
    EXPECT_EQ(samples[0].data[0], -1.0f);
    // A Layer without a reference keeps the reset's empty one.
    EXPECT_EQ(synth.channels[0].patches[0].layers[1].samplePlayer.sampleData, nullptr);
    EXPECT_EQ(synth.channels[0].patches[0].layers[1].samplePlayer.sampleLength, 0u);
}

}  // namespace
