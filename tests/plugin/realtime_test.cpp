// The plugin's audio-thread work allocates nothing: every heap allocation of
// this program (the plugin's included) is counted while the host is inside
// run() or hands the worker's answers to the plugin, through a session that
// plays notes, asks for the song, switches songs and fails to load one.
#include <gtest/gtest.h>

#include "allocation_counter.h"
#include "plugin_support.h"

namespace {

// Allocations count only while a Counting scope is open and the host is
// inside one of the plugin's real-time sections.
bool counting = false;

void section(bool entering) { armed = counting && entering; }

struct Counting {
    Counting() {
        allocations = 0;
        counting = true;
    }
    ~Counting() { counting = false; }
};

// The counter sees the plugin's own allocations: a song loaded in the
// worker, counted the same way, allocates.
TEST(PluginRealtime, CounterSeesThePluginsAllocations) {
    if (!kCountsMalloc) GTEST_SKIP() << "malloc is not counted in this build (sanitizer)";
    support::TempFolder folder("counter");
    const std::string path = folder.file("fixture.bin", richsong::build());
    host::HostOptions options;
    options.workSection = section;
    host::Lv2Host plugin(options);
    ASSERT_TRUE(plugin.instantiated());
    long counted = 0;
    {
        Counting scope;
        plugin.setSong(path);
        plugin.run(0);
        counted = allocations;
    }
    EXPECT_EQ(plugin.lastNotified(plugin.songUri()), "");  // announced by the next run
    plugin.run(0);
    EXPECT_EQ(plugin.lastNotified(plugin.songUri()), path);
    EXPECT_GT(counted, 0);
}

TEST(PluginRealtime, RunAndTheWorkersAnswersAllocateNothing) {
    support::TempFolder folder("realtime");
    const std::vector<uint8_t> bytes = richsong::build();
    const std::string first = folder.file("first.bin", bytes);
    const std::string second = folder.file("second.bin", support::builtinBytes());
    const std::vector<uint32_t> runs = support::varyingSchedule(richsong::kSongFrames, 3);
    const support::Render render = support::renderSchedule(bytes, runs);

    host::HostOptions options;
    options.audioSection = section;
    host::Lv2Host plugin(options);
    ASSERT_TRUE(plugin.instantiated());
    plugin.loadSong(first);
    ASSERT_EQ(plugin.lastNotified(plugin.songUri()), first);
    long counted = 0;
    {
        Counting scope;
        support::play(plugin, render.events, runs);  // (its output vector grows outside run)
        plugin.getSong();
        plugin.midi(3, {0xF0, 0x01, 0x02, 0xF7});
        plugin.midi(5, {0x90, 60, 100});
        plugin.run(512);
        plugin.setSong(second, 100);  // loaded, answered, the old song handed back
        plugin.run(512);
        plugin.setSong(folder.path() + "/missing.bin");  // an error to notify
        plugin.run(512);
        for (int i = 0; i < 20; ++i) {
            plugin.midi(uint32_t(i), {0x90, uint8_t(40 + i), 90});
            plugin.midi(uint32_t(200 + i), {0x80, uint8_t(40 + i), 0});
            plugin.run(1000);
        }
        counted = allocations;
    }
    EXPECT_EQ(plugin.lastNotified(plugin.songUri()), second);
    EXPECT_NE(plugin.lastNotified(plugin.errorUri()), "(none)");
    EXPECT_EQ(counted, 0);
}

// Without a song the plugin translates MIDI by the General MIDI set's rules:
// Channel choices copy prepared Channels, program changes move parts onto
// new Channels, more than 16 pairs share Channels, drum hits end by
// themselves, pedals hold notes, warnings are counted and handed to the
// worker; none of it allocates.
TEST(PluginRealtime, TheGeneralMidiSetAllocatesNothing) {
    host::HostOptions options;
    options.audioSection = section;
    host::Lv2Host plugin(options);
    ASSERT_TRUE(plugin.instantiated());
    plugin.run(0);
    ASSERT_EQ(plugin.lastNotified(plugin.songUri()), "");
    long counted = 0;
    {
        Counting scope;
        for (int round = 0; round < 4; ++round) {
            for (uint8_t c = 0; c < 16; ++c) {
                plugin.midi(0, {uint8_t(0xC0 | c), uint8_t((c * 8 + round * 5) % 128)});
                plugin.midi(1, {uint8_t(0xB0 | c), 10, uint8_t(c * 8)});
                plugin.midi(2, {uint8_t(0xB0 | c), 64, uint8_t(round % 2 ? 0 : 127)});
                plugin.midi(3, {uint8_t(0x90 | c), uint8_t(36 + c + round), 100});
                plugin.midi(200, {uint8_t(0xB0 | c), 7, 50});
                plugin.midi(300, {uint8_t(0xE0 | c), 0, 70});
                plugin.midi(400, {uint8_t(0x80 | c), uint8_t(36 + c + round), 0});
                plugin.run(uint32_t(500 + 37 * c));
            }
        }
        for (int i = 0; i < 100; ++i) plugin.run(1024);  // the warnings fall due
        counted = allocations;
    }
    plugin.waitForWorker();
    plugin.run(0);
    EXPECT_NE(plugin.lastNotified(plugin.warningUri()), "(none)");
    EXPECT_EQ(counted, 0);
}

// A song file's [midi] mapping: messages mapped through a plain record.
TEST(PluginRealtime, ASongFilesMidiMappingAllocatesNothing) {
#ifndef QUILLET_PLUGIN_SONG_FILES
    GTEST_SKIP() << "built without the tools: the plugin reads song containers only";
#endif
    support::TempFolder folder("realtime-mapped");
    const std::string text = R"([song]
title = "mapped"
[midi]
channels = { 1 = "lead", 2 = "drop" }
controllers = { 74 = 2 }
bends = false
[[channel]]
name = "lead"
  [[channel.patch]]
    [[channel.patch.layer]]
    generator = "saw"
    volume = 0.5
)";
    const std::string path = folder.file("mapped.toml", std::vector<uint8_t>(text.begin(), text.end()));
    host::HostOptions options;
    options.audioSection = section;
    host::Lv2Host plugin(options);
    ASSERT_TRUE(plugin.instantiated());
    plugin.loadSong(path);
    ASSERT_EQ(plugin.lastNotified(plugin.songUri()), path) << plugin.lastNotified(plugin.errorUri());
    long counted = 0;
    std::vector<int16_t> played;
    {
        Counting scope;
        for (int i = 0; i < 200; ++i) {
            const uint8_t c = uint8_t(i % 16);
            plugin.midi(0, {uint8_t(0x90 | c), uint8_t(40 + i % 30), 100});
            plugin.midi(10, {uint8_t(0xB0 | c), 74, uint8_t(i % 3)});
            plugin.midi(20, {uint8_t(0xE0 | c), 0, uint8_t(i % 128)});
            plugin.midi(300, {uint8_t(0x80 | c), uint8_t(40 + i % 30), 0});
            plugin.run(441);
            for (uint32_t k = 0; k < 441; ++k) played.push_back(convertSample(plugin.left()[k]));  // (outside run)
        }
        counted = allocations;
    }
    EXPECT_TRUE(support::hasSound(played));
    EXPECT_EQ(counted, 0);
}

// At another host rate the resampler has taken its memory before the first
// run: runs of every length allocate nothing either.
TEST(PluginRealtime, ResamplingAllocatesNothing) {
    support::TempFolder folder("realtime-rate");
    const std::vector<uint8_t> bytes = richsong::build();
    const std::string path = folder.file("fixture.bin", bytes);
    for (double rate : {48000.0, 22050.0, 96000.0}) {
        SCOPED_TRACE(rate);
        host::HostOptions options;
        options.rate = rate;
        options.audioSection = section;
        host::Lv2Host plugin(options);
        ASSERT_TRUE(plugin.instantiated());
        plugin.loadSong(path);
        const std::vector<uint32_t> runs = support::varyingSchedule(uint32_t(3 * rate), 11);
        const support::Render render = support::renderSchedule(bytes, runs);
        long counted = 0;
        {
            Counting scope;
            support::play(plugin, render.events, runs);
            counted = allocations;
        }
        EXPECT_EQ(counted, 0);
        EXPECT_GT(plugin.latency(), 0.0f);
    }
}

}  // namespace
