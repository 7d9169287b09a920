// The C interface against the core it wraps: every render bit for bit the
// core's own render in blocks of 256 from the song's start, however the
// frames are asked for; live MIDI at the start of the block that holds it;
// reset, length, errors, and instances side by side.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio/render.h"
#include "base/memory.h"
#include "data/builtin_song.h"
#include "fixture_song.h"
#include "quillet/quillet.h"
#include "song/load.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"
#include "synth/synth.h"

namespace {

std::vector<uint8_t> builtin() { return std::vector<uint8_t>(builtinSong, builtinSong + builtinSongSize); }

// A second song, unlike the built-in one: one Channel's notes on a sawtooth.
std::vector<uint8_t> sawSong() {
    fixture::FixtureSong song;
    song.channel(0).volume = 1.0f;
    song.layer(0).generator = 2;
    song.note(0, 100, 60, 100, 3000);
    song.note(0, 5000, 67, 90, 2000);
    return song.bytes();
}

struct LiveEvent {
    uint32_t block;  // the block it takes effect at
    uint8_t status, data1, data2;
};

// The core on its own: the song loaded as the player loads it, rendered in
// whole blocks of 256 (the last one cut to length), live Events handed to the
// Synth at their blocks' start after the score's.
std::vector<int16_t> coreRender(const std::vector<uint8_t>& bytes, size_t frames,
                                const std::vector<LiveEvent>& live = {}) {
    AllocationScope scope;
    SongHeader header{};
    LoadError error{};
    EXPECT_TRUE(loadSong(header, bytes.data(), bytes.size(), &error)) << error.message;
    Synth& synth = header.synthArray[0];
    std::vector<int16_t> out(2 * frames);
    for (size_t done = 0, block = 0; done < frames; done += kBlockFrames, ++block) {
        const uint32_t n = uint32_t(std::min<size_t>(kBlockFrames, frames - done));
        float left[kBlockFrames], right[kBlockFrames];
        dispatchEvents(synth.eventQueue, synth, kBlockFrames);
        for (const LiveEvent& e : live) {
            if (e.block == block) handleEvent(synth, e.status, e.data1, e.data2, 0);
        }
        renderSynth(synth, left, right, kBlockFrames);
        for (uint32_t i = 0; i < n; ++i) {
            out[2 * (done + i)] = convertSample(left[i]);
            out[2 * (done + i) + 1] = convertSample(right[i]);
        }
    }
    return out;
}

class Instance {
public:
    explicit Instance(const std::vector<uint8_t>& bytes) {
        char error[256] = "unset";
        EXPECT_EQ(quillet_create(bytes.data(), bytes.size(), &q_, error, sizeof error), QUILLET_OK) << error;
    }
    ~Instance() { quillet_destroy(q_); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    quillet* get() const { return q_; }

    // `frames` frames in calls of `step`.
    std::vector<int16_t> render(size_t frames, size_t step) {
        std::vector<int16_t> out(2 * frames);
        for (size_t done = 0; done < frames; done += step) {
            const size_t n = std::min(step, frames - done);
            EXPECT_EQ(quillet_render_s16(q_, out.data() + 2 * done, n), QUILLET_OK) << quillet_error(q_);
        }
        return out;
    }

private:
    quillet* q_ = nullptr;
};

size_t firstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] != b[i]) return i / 2;
    }
    return a.size() == b.size() ? SIZE_MAX : std::min(a.size(), b.size()) / 2;
}

bool anySound(const std::vector<int16_t>& samples) {
    for (int16_t s : samples) {
        if (s != 0) return true;
    }
    return false;
}

// The built-in song's first 20000 frames, in calls of every size, each what
// the core renders: the block position carries over from call to call.
TEST(Library, AnyCallSizeGivesTheCoreRender) {
    const size_t frames = 20000;
    const std::vector<int16_t> expected = coreRender(builtin(), frames);
    ASSERT_TRUE(anySound(expected));
    for (size_t step : {size_t(1), size_t(3), size_t(255), size_t(256), size_t(257), size_t(1000), frames}) {
        Instance q(builtin());
        EXPECT_EQ(firstDifference(q.render(frames, step), expected), SIZE_MAX) << "calls of " << step << " frames";
        EXPECT_EQ(quillet_position(q.get()), frames);
    }
}

// Float and 16-bit calls share one position, and the floats are what the
// 16-bit samples are made from.
TEST(Library, FloatsAreTheSixteenBitSamplesBeforeConversion) {
    const size_t frames = 6000;
    const std::vector<int16_t> expected = coreRender(sawSong(), frames);
    ASSERT_TRUE(anySound(expected));
    Instance q(sawSong());
    std::vector<int16_t> got(2 * frames);
    std::vector<float> floats(2 * 100);
    for (size_t done = 0; done < frames; done += 100) {
        if ((done / 100) % 2 == 0) {
            ASSERT_EQ(quillet_render_s16(q.get(), got.data() + 2 * done, 100), QUILLET_OK);
        } else {
            ASSERT_EQ(quillet_render_float(q.get(), floats.data(), 100), QUILLET_OK);
            for (size_t i = 0; i < floats.size(); ++i) got[2 * done + i] = convertSample(floats[i]);
        }
    }
    EXPECT_EQ(firstDifference(got, expected), SIZE_MAX);
}

// A note sent at an offset sounds from the start of the block that holds
// its frame; one whose block has begun waits for the next block. Messages of
// a block come after its score Events, in the order they were sent.
TEST(Library, MidiTakesEffectAtItsBlocksStart) {
    struct Case {
        const char* name;
        size_t renderedFirst;  // frames rendered before the messages are sent
        uint32_t offset;
        uint32_t block;  // where the core's Events go
    };
    const Case cases[] = {
        {"at once", 0, 0, 0},
        {"within the first block", 0, 255, 0},
        {"on the second block's first frame", 0, 256, 1},
        {"later", 0, 700, 2},
        {"after a block has begun", 10, 0, 1},
        {"into the block after the one begun", 10, 246, 1},
        {"at a block start reached", 512, 0, 2},
    };
    const size_t frames = 4096;
    const std::vector<int16_t> silent = coreRender(sawSong(), frames);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A note on Channel 0 and a controller after it; a note-off for
        // another note the same block that never started does nothing.
        const std::vector<LiveEvent> live = {{c.block, 0x90, 72, 110}, {c.block, 0xB0, 10, 40}, {c.block, 0x80, 50, 0}};
        const std::vector<int16_t> expected = coreRender(sawSong(), frames, live);
        ASSERT_NE(firstDifference(expected, silent), SIZE_MAX);
        Instance q(sawSong());
        std::vector<int16_t> got = q.render(c.renderedFirst, 1);
        const uint8_t messages[][3] = {{0x90, 72, 110}, {0xB0, 10, 40}, {0x80, 50, 0}};
        for (const auto& m : messages) ASSERT_EQ(quillet_send_midi(q.get(), m, 3, c.offset), QUILLET_OK);
        const std::vector<int16_t> rest = q.render(frames - c.renderedFirst, 333);
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(firstDifference(got, expected), SIZE_MAX);
    }
}

// What is not one complete channel message is refused and changes nothing;
// beyond 1024 waiting messages the queue is full.
TEST(Library, MidiRefusesWhatIsNotAChannelMessage) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        quillet_status status;
    };
    const Case cases[] = {
        {"note-on", {0x91, 60, 100}, QUILLET_OK},
        {"program change takes one data byte", {0xC0, 5}, QUILLET_OK},
        {"nothing", {}, QUILLET_ERROR_MIDI},
        {"cut short", {0x90, 60}, QUILLET_ERROR_MIDI},
        {"one byte too many", {0xC0, 5, 6}, QUILLET_ERROR_MIDI},
        {"running status", {60, 100}, QUILLET_ERROR_MIDI},
        {"system message", {0xF8}, QUILLET_ERROR_MIDI},
        {"status among the data", {0x90, 0x80, 100}, QUILLET_ERROR_MIDI},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Instance q(sawSong());
        const uint8_t none = 0;
        EXPECT_EQ(quillet_send_midi(q.get(), c.bytes.empty() ? &none : c.bytes.data(), c.bytes.size(), 0), c.status);
        if (c.status != QUILLET_OK) {
            EXPECT_STRNE(quillet_error(q.get()), "");
            EXPECT_EQ(firstDifference(q.render(2048, 2048), coreRender(sawSong(), 2048)), SIZE_MAX);
        }
    }
    Instance q(sawSong());
    const uint8_t note[] = {0x90, 60, 1};
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(quillet_send_midi(q.get(), note, 3, uint32_t(i)), QUILLET_OK);
    EXPECT_EQ(quillet_send_midi(q.get(), note, 3, 0), QUILLET_ERROR_FULL);
    // Rendering hands them over and makes room.
    q.render(1024 + 256, 1024 + 256);
    EXPECT_EQ(quillet_send_midi(q.get(), note, 3, 0), QUILLET_OK);
}

// Reset goes back to the song's start, as created: the same samples again,
// and the MIDI still waiting dropped.
TEST(Library, ResetStartsTheSongAgain) {
    const size_t frames = 9000;
    Instance q(builtin());
    const std::vector<int16_t> first = q.render(frames, 1000);
    const uint8_t note[] = {0x90, 60, 127};
    ASSERT_EQ(quillet_send_midi(q.get(), note, 3, 5000), QUILLET_OK);
    ASSERT_EQ(quillet_reset(q.get()), QUILLET_OK);
    EXPECT_EQ(quillet_position(q.get()), 0u);
    EXPECT_EQ(firstDifference(q.render(frames, 77), first), SIZE_MAX);
}

// The length: the last frame that sounds, with two seconds of silence after
// it and after the last Event; measuring leaves the instance where it was.
TEST(Library, LengthEndsAtTheLastSound) {
    for (const auto& bytes : {sawSong(), builtin()}) {
        Instance q(bytes);
        const std::vector<int16_t> start = q.render(1000, 1000);
        uint64_t length = 0;
        ASSERT_EQ(quillet_length(q.get(), &length), QUILLET_OK) << quillet_error(q.get());
        ASSERT_GT(length, 1000u);
        const std::vector<int16_t> rest = q.render(size_t(length) - 1000 + 2 * 44100, 4096);
        // The instance went on from frame 1000, as if never measured.
        std::vector<int16_t> whole = start;
        whole.insert(whole.end(), rest.begin(), rest.end());
        Instance again(bytes);
        EXPECT_EQ(firstDifference(whole, again.render(whole.size() / 2, 4096)), SIZE_MAX);
        EXPECT_TRUE(whole[2 * (length - 1)] != 0 || whole[2 * (length - 1) + 1] != 0);
        EXPECT_FALSE(anySound(std::vector<int16_t>(whole.begin() + 2 * length, whole.end())));
        uint64_t twice = 0;
        ASSERT_EQ(quillet_length(q.get(), &twice), QUILLET_OK);
        EXPECT_EQ(twice, length);
    }
}

// A container that does not load: the loader's own words, and no instance.
TEST(Library, BrokenContainerGivesTheLoadersMessage) {
    fixture::FixtureSong badVoices;
    badVoices.channel(3).voiceCount = 9;
    std::vector<uint8_t> cut = builtin();
    cut.resize(cut.size() / 2);
    const std::vector<std::vector<uint8_t>> broken = {badVoices.bytes(), cut, {1, 2, 3}};
    for (const auto& bytes : broken) {
        SongHeader header{};
        LoadError expected{};
        {
            AllocationScope scope;
            ASSERT_FALSE(loadSong(header, bytes.data(), bytes.size(), &expected));
        }
        ASSERT_STRNE(expected.message, "");
        quillet* q = reinterpret_cast<quillet*>(&header);
        char error[256] = "unset";
        EXPECT_EQ(quillet_create(bytes.data(), bytes.size(), &q, error, sizeof error), QUILLET_ERROR_SONG);
        EXPECT_EQ(q, nullptr);
        EXPECT_STREQ(error, expected.message);
        // A short buffer holds the start of the message, terminated.
        char shortError[8];
        EXPECT_EQ(quillet_create(bytes.data(), bytes.size(), &q, shortError, sizeof shortError), QUILLET_ERROR_SONG);
        EXPECT_EQ(std::string(shortError), std::string(expected.message).substr(0, 7));
    }
    char error[256];
    quillet* q = nullptr;
    EXPECT_EQ(quillet_create(nullptr, 10, &q, error, sizeof error), QUILLET_ERROR_ARGUMENT);
    EXPECT_EQ(quillet_create(builtinSong, builtinSongSize, nullptr, error, sizeof error), QUILLET_ERROR_ARGUMENT);
}

// From a file: the same instance as from its bytes, and a missing or broken
// file named in the message.
TEST(Library, CreateFromFile) {
    const std::string dir = testing::TempDir();
    const std::string good = dir + "library_song.bin", bad = dir + "library_bad.bin", missing = dir + "no/such.bin";
    const std::vector<uint8_t> bytes = sawSong();
    for (const auto& [path, content] : {std::pair{good, bytes}, std::pair{bad, std::vector<uint8_t>{1, 2, 3}}}) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    char error[256];
    quillet* q = nullptr;
    ASSERT_EQ(quillet_create_from_file(good.c_str(), &q, error, sizeof error), QUILLET_OK) << error;
    std::vector<int16_t> got(2 * 8000);
    ASSERT_EQ(quillet_render_s16(q, got.data(), 8000), QUILLET_OK);
    quillet_destroy(q);
    EXPECT_EQ(firstDifference(got, coreRender(bytes, 8000)), SIZE_MAX);
    EXPECT_EQ(quillet_create_from_file(bad.c_str(), &q, error, sizeof error), QUILLET_ERROR_SONG);
    EXPECT_EQ(std::string(error).rfind(bad + ": ", 0), 0u) << error;
    EXPECT_EQ(quillet_create_from_file(missing.c_str(), &q, error, sizeof error), QUILLET_ERROR_FILE);
    EXPECT_EQ(std::string(error).rfind(missing + ": cannot open", 0), 0u) << error;
    std::remove(good.c_str());
    std::remove(bad.c_str());
}

// Instances side by side, their calls interleaved in different sizes, each
// what it renders alone.
TEST(Library, InterleavedInstancesRenderAsAlone) {
    const size_t frames = 30000;
    const std::vector<int16_t> expectedA = coreRender(builtin(), frames);
    const std::vector<int16_t> expectedB = coreRender(sawSong(), frames);

    Instance a(builtin()), b(sawSong()), c(builtin());
    std::vector<int16_t> gotA(2 * frames), gotB(2 * frames), gotC(2 * frames);
    const size_t steps[] = {1, 700, 256, 31, 4096};
    size_t doneA = 0, doneB = 0, doneC = 0;
    for (size_t i = 0; doneA < frames || doneB < frames || doneC < frames; ++i) {
        const size_t na = std::min(steps[i % 5], frames - doneA), nb = std::min(steps[(i + 2) % 5], frames - doneB);
        const size_t nc = std::min(steps[(i + 4) % 5], frames - doneC);
        ASSERT_EQ(quillet_render_s16(a.get(), gotA.data() + 2 * doneA, na), QUILLET_OK);
        ASSERT_EQ(quillet_render_s16(b.get(), gotB.data() + 2 * doneB, nb), QUILLET_OK);
        ASSERT_EQ(quillet_render_s16(c.get(), gotC.data() + 2 * doneC, nc), QUILLET_OK);
        doneA += na, doneB += nb, doneC += nc;
    }
    EXPECT_EQ(firstDifference(gotA, expectedA), SIZE_MAX);
    EXPECT_EQ(firstDifference(gotB, expectedB), SIZE_MAX);
    EXPECT_EQ(firstDifference(gotC, expectedA), SIZE_MAX);
}

// Instances on threads of their own at the same time, each what it renders
// alone.
TEST(Library, InstancesOnTwoThreadsRenderAsAlone) {
    const size_t frames = 40000;
    const std::vector<int16_t> expectedA = coreRender(builtin(), frames);
    const std::vector<int16_t> expectedB = coreRender(sawSong(), frames);
    std::vector<int16_t> gotA, gotB;
    const std::vector<uint8_t> songA = builtin(), songB = sawSong();
    std::thread a([&] {
        Instance q(songA);
        gotA = q.render(frames, 1);
    });
    std::thread b([&] {
        Instance q(songB);
        gotB = q.render(frames, 3);
    });
    a.join();
    b.join();
    EXPECT_EQ(firstDifference(gotA, expectedA), SIZE_MAX);
    EXPECT_EQ(firstDifference(gotB, expectedB), SIZE_MAX);
}

TEST(Library, Version) {
    char text[32];
    const uint32_t v = quillet_version();
    std::snprintf(text, sizeof text, "%u.%u.%u", v / 10000, v / 100 % 100, v % 100);
    EXPECT_STREQ(quillet_version_string(), text);
    EXPECT_STREQ(quillet_version_string(), QUILLET_VERSION);
}

}  // namespace
