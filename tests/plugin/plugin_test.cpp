// The plugin in a host: loaded from the build tree with lilv, given a song,
// played the song's own Events as MIDI, and compared with the render path.
#include <gtest/gtest.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "audio/instances.h"
#include "plugin_support.h"

namespace {

using host::HostOptions;
using host::Lv2Host;
using support::TempFolder;

// The rich fixture song and the built-in song's first three seconds.
struct SongCase {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t frames;
};

std::vector<SongCase> songCases() {
    return {{"fixture", richsong::build(), richsong::kSongFrames}, {"built-in", support::builtinBytes(), 3 * 44100}};
}

struct ScheduleCase {
    const char* name;
    std::vector<uint32_t> (*make)(uint32_t total);
};

const ScheduleCase kSchedules[] = {
    {"1", [](uint32_t t) { return support::evenSchedule(t, 1); }},
    {"256", [](uint32_t t) { return support::evenSchedule(t, 256); }},
    {"441", [](uint32_t t) { return support::evenSchedule(t, 441); }},
    {"1000", [](uint32_t t) { return support::evenSchedule(t, 1000); }},
    {"4096", [](uint32_t t) { return support::evenSchedule(t, 4096); }},
    {"varying", [](uint32_t t) { return support::varyingSchedule(t); }},
};

// Sets the song and lets the worker load it.
void loadInto(Lv2Host& plugin, const std::string& path) { plugin.loadSong(path); }

TEST(PluginHost, BundleDescribesAnInstrumentWithItsPorts) {
    Lv2Host plugin;
    ASSERT_NE(plugin.plugin(), nullptr) << "bundle " << QUILLET_LV2_BUNDLE;
    LilvWorld* world = plugin.world();
    const LilvPlugin* p = plugin.plugin();
    LilvNode* type = lilv_new_uri(world, "http://www.w3.org/1999/02/22-rdf-syntax-ns#type");
    LilvNode* instrument = lilv_new_uri(world, LV2_CORE__InstrumentPlugin);
    LilvNodes* types = lilv_plugin_get_value(p, type);
    EXPECT_TRUE(lilv_nodes_contains(types, instrument));
    lilv_nodes_free(types);
    lilv_node_free(instrument);
    lilv_node_free(type);

    LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
    LilvNode* output = lilv_new_uri(world, LV2_CORE__OutputPort);
    LilvNode* atom = lilv_new_uri(world, LV2_ATOM__AtomPort);
    LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* midiEvent = lilv_new_uri(world, LV2_MIDI__MidiEvent);
    LilvNode* patchMessage = lilv_new_uri(world, LV2_PATCH__Message);
    // The first atom input takes MIDI and patch messages; the first two audio
    // outputs are left and right.
    int atomInputs = 0, audioOutputs = 0, atomOutputs = 0;
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(p); ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
        const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(p, port));
        if (lilv_port_is_a(p, port, atom) && lilv_port_is_a(p, port, input) && atomInputs++ == 0) {
            EXPECT_TRUE(lilv_port_supports_event(p, port, midiEvent));
            EXPECT_TRUE(lilv_port_supports_event(p, port, patchMessage));
        }
        if (lilv_port_is_a(p, port, atom) && lilv_port_is_a(p, port, output)) ++atomOutputs;
        if (lilv_port_is_a(p, port, audio) && lilv_port_is_a(p, port, output)) {
            const char* expected = audioOutputs == 0 ? "out_left" : "out_right";
            if (audioOutputs < 2) {
                EXPECT_EQ(symbol, expected);
            }
            ++audioOutputs;
        }
    }
    EXPECT_EQ(atomInputs, 1);
    EXPECT_EQ(atomOutputs, 1);
    EXPECT_EQ(audioOutputs, 2);
    EXPECT_TRUE(lilv_plugin_has_latency(p));

    // The song: a writable parameter of range atom:Path.
    LilvNode* writable = lilv_new_uri(world, LV2_PATCH__writable);
    LilvNode* range = lilv_new_uri(world, "http://www.w3.org/2000/01/rdf-schema#range");
    LilvNode* song = lilv_new_uri(world, plugin.songUri().c_str());
    LilvNodes* params = lilv_plugin_get_value(p, writable);
    ASSERT_EQ(lilv_nodes_size(params), 1u);
    EXPECT_TRUE(lilv_nodes_contains(params, song));
    EXPECT_TRUE(plugin.songUri().size() > 5 && plugin.songUri().compare(plugin.songUri().size() - 5, 5, "#song") == 0);
    LilvNodes* ranges = lilv_world_find_nodes(world, song, range, nullptr);
    ASSERT_EQ(lilv_nodes_size(ranges), 1u);
    EXPECT_STREQ(lilv_node_as_uri(lilv_nodes_get_first(ranges)), LV2_ATOM__Path);
    lilv_nodes_free(ranges);
    lilv_nodes_free(params);
    for (LilvNode* n : {input, output, atom, audio, midiEvent, patchMessage, writable, range, song}) {
        lilv_node_free(n);
    }
}

// The heart of the plugin: every run schedule gives the render path's output
// for the same regions, bit for bit, for the fixture song and the built-in one.
TEST(PluginHost, PlaysTheSongsEventsAsTheRenderPathForEveryRunSchedule) {
    TempFolder folder("schedules");
    for (const SongCase& song : songCases()) {
        const std::string path = folder.file(std::string(song.name) + ".bin", song.bytes);
        for (const ScheduleCase& schedule : kSchedules) {
            SCOPED_TRACE(std::string(song.name) + " song, runs of " + schedule.name);
            const std::vector<uint32_t> runs = schedule.make(song.frames);
            const support::Render expected = support::renderSchedule(song.bytes, runs);
            ASSERT_FALSE(expected.events.empty());
            ASSERT_TRUE(support::hasSound(expected.samples));

            Lv2Host plugin;
            ASSERT_TRUE(plugin.instantiated());
            loadInto(plugin, path);
            ASSERT_EQ(plugin.lastNotified(plugin.songUri()), path);
            std::vector<float> floats;
            const std::vector<int16_t> played = support::play(plugin, expected.events, runs, &floats);
            EXPECT_EQ(support::firstDifference(played, expected.samples), -1);
            for (float v : floats) ASSERT_TRUE(v >= -1.0f && v <= 1.0f) << v;
            EXPECT_EQ(plugin.latency(), 0.0f);
        }
    }
}

// MIDI that is no channel message, and the channel messages the synthesizer
// ignores, change nothing: the song played with them mixed in is the same.
TEST(PluginHost, MessagesThatAreNotNotesControllersOrBendsChangeNothing) {
    TempFolder folder("junk");
    const std::vector<uint8_t> bytes = richsong::build();
    const std::string path = folder.file("fixture.bin", bytes);
    const std::vector<uint32_t> runs = support::evenSchedule(richsong::kSongFrames, 512);
    const support::Render expected = support::renderSchedule(bytes, runs);

    const std::vector<std::vector<uint8_t>> junk = {
        {0x3C, 0x40},  // data bytes without a status (running status)
        {0x3C, 0x40, 0x7F},
        {0xF0, 0x7E, 0x00, 0x09, 0xF7},  // system exclusive
        {0xF0, 0x90, 0x3C, 0x7F},        // a note inside a system exclusive
        {0x90, 0x3C},                    // a note cut short
        {0x90},
        {0x90, 0xC8, 0x40},  // a status byte among the data
        {0xB0, 0x02, 0x90},
        {0x90, 0x3C, 0x40, 0x3E},  // a note with a byte too many
        {0xF8},
        {0xFA},
        {0xFF},
        {0xF2, 0x10, 0x20},
        {0xC3, 0x05},
        {0xD1, 0x40},
        {0xA2, 0x3C, 0x10},  // ignored by the synthesizer
    };
    Lv2Host plugin;
    loadInto(plugin, path);
    std::vector<int16_t> played;
    uint64_t start = 0;
    size_t next = 0;
    uint32_t k = 0;
    for (uint32_t n : runs) {
        // Junk before, between and after the Events of the run.
        plugin.midi(0, junk[k++ % junk.size()]);
        while (next < expected.events.size() && uint64_t(expected.events[next].time) < start + n) {
            const Event& e = expected.events[next++];
            const uint32_t frame = uint32_t(uint64_t(e.time) - start);
            plugin.midi(frame, junk[k++ % junk.size()]);
            plugin.midi(frame, {e.status, e.data1, e.data2});
        }
        plugin.midi(n - 1, junk[k++ % junk.size()]);
        plugin.run(n);
        for (uint32_t i = 0; i < n; ++i) {
            played.push_back(convertSample(plugin.left()[i]));
            played.push_back(convertSample(plugin.right()[i]));
        }
        start += n;
    }
    EXPECT_EQ(support::firstDifference(played, expected.samples), -1);
}

// Any MIDI, however odd, and patch messages the plugin does not take, keep
// it running with finite output in [-1, 1]; afterwards a song still loads
// and plays exactly.
TEST(PluginHost, KeepsRunningWhateverTheInput) {
    TempFolder folder("fuzz");
    const std::vector<uint8_t> bytes = richsong::build();
    const std::string path = folder.file("fixture.bin", bytes);
    Lv2Host plugin;
    loadInto(plugin, path);
    uint32_t s = 2024;
    auto next = [&s](uint32_t range) {
        s = s * 1664525u + 1013904223u;
        return (s >> 8) % range;
    };
    uint64_t outputs = 0;
    for (int run = 0; run < 2000; ++run) {
        const uint32_t frames = next(5) == 0 ? next(3) : next(4097);
        const uint32_t messages = next(40);
        std::vector<uint32_t> at(messages);
        for (uint32_t& frame : at) frame = frames == 0 ? 0 : next(frames);
        std::sort(at.begin(), at.end());
        for (uint32_t frame : at) {
            std::vector<uint8_t> message;
            switch (next(6)) {
            case 0: {  // any bytes, any length
                message.resize(1 + next(9));
                for (uint8_t& b : message) b = uint8_t(next(256));
                break;
            }
            case 1:  // running status: data bytes only
                message = {uint8_t(next(128)), uint8_t(next(128))};
                break;
            case 2: {  // system exclusive, sometimes unterminated
                message.resize(2 + next(200));
                message[0] = 0xF0;
                for (size_t i = 1; i < message.size(); ++i) message[i] = uint8_t(next(128));
                if (next(2)) message.back() = 0xF7;
                break;
            }
            default:  // well-formed channel messages, notes and controllers most
                message = {uint8_t(0x80 + next(0x70)), uint8_t(next(128)), uint8_t(next(128))};
                if (next(2)) message[0] = uint8_t(0x90 | (message[0] & 0x0F));
                break;
            }
            plugin.midi(frame, message);
        }
        if (next(50) == 0) plugin.setProperty(0, plugin.songUri(), LV2_ATOM__String, {'x', 0});
        if (next(50) == 0) plugin.setProperty(0, plugin.songUri(), LV2_ATOM__Path, {});
        if (next(50) == 0) plugin.setProperty(0, plugin.errorUri(), LV2_ATOM__Path, {'/', 0});
        if (next(50) == 0) plugin.atom(0, LV2_ATOM__Float, {0, 0, 0, 0});
        plugin.run(frames);
        for (uint32_t i = 0; i < frames; ++i) {
            ASSERT_TRUE(plugin.left()[i] >= -1.0f && plugin.left()[i] <= 1.0f) << run << " " << i;
            ASSERT_TRUE(plugin.right()[i] >= -1.0f && plugin.right()[i] <= 1.0f) << run << " " << i;
            outputs += plugin.left()[i] != 0.0f;
        }
    }
    EXPECT_GT(outputs, 0u);                                       // the notes among the noise sounded
    EXPECT_EQ(plugin.lastNotified(plugin.errorUri()), "(none)");  // nothing it took for a song

    const std::vector<uint32_t> runs = support::evenSchedule(richsong::kSongFrames, 441);
    const support::Render expected = support::renderSchedule(bytes, runs);
    loadInto(plugin, path);
    EXPECT_EQ(support::firstDifference(support::play(plugin, expected.events, runs), expected.samples), -1);
}

// A song that does not load leaves the playing one exactly as it was, and the
// error reaches the log and the notification output.
TEST(PluginHost, ASongThatFailsToLoadLeavesTheCurrentOnePlaying) {
    TempFolder folder("failing");
    const std::vector<uint8_t> bytes = richsong::build();
    const std::string path = folder.file("fixture.bin", bytes);
    std::vector<uint8_t> broken = bytes;
    broken.resize(broken.size() / 2);
    struct Bad {
        std::string path;
        const char* why;
    };
    const Bad bad[] = {
        {folder.path() + "/missing.bin", "cannot open"},
        {folder.file("broken.bin", broken), ""},
        {folder.file("empty.bin", {}), ""},
        {folder.path(), ""},  // a folder
    };
    const std::vector<uint32_t> runs = support::evenSchedule(richsong::kSongFrames, 1000);
    const support::Render expected = support::renderSchedule(bytes, runs);

    Lv2Host plugin;
    loadInto(plugin, path);
    std::vector<int16_t> played;
    uint64_t start = 0;
    size_t next = 0;
    for (size_t r = 0; r < runs.size(); ++r) {
        const uint32_t n = runs[r];
        if (r % 40 == 5 && r / 40 < std::size(bad)) plugin.setSong(bad[r / 40].path, n / 2);
        while (next < expected.events.size() && uint64_t(expected.events[next].time) < start + n) {
            const Event& e = expected.events[next++];
            plugin.midi(uint32_t(uint64_t(e.time) - start), {e.status, e.data1, e.data2});
        }
        plugin.run(n);
        for (uint32_t i = 0; i < n; ++i) {
            played.push_back(convertSample(plugin.left()[i]));
            played.push_back(convertSample(plugin.right()[i]));
        }
        start += n;
    }
    EXPECT_EQ(support::firstDifference(played, expected.samples), -1);
    EXPECT_EQ(plugin.lastNotified(plugin.songUri()), path);

    std::vector<std::string> errors;
    for (const host::Notification& n : plugin.notifications) {
        if (n.property == plugin.errorUri()) errors.push_back(n.value);
    }
    ASSERT_EQ(errors.size(), std::size(bad));
    for (size_t i = 0; i < std::size(bad); ++i) {
        EXPECT_EQ(errors[i].rfind(bad[i].path + ": ", 0), 0u) << errors[i];
        EXPECT_NE(errors[i].find(bad[i].why), std::string::npos) << errors[i];
        bool logged = false;
        for (const std::string& line : plugin.logLines) logged |= line.find(bad[i].path) != std::string::npos;
        EXPECT_TRUE(logged) << bad[i].path;
    }
}

// With the worker in a thread of its own, as in real hosts, runs go on while
// the next song loads; the run after the worker's answer is the new song's
// first, and from there its Events play exactly as its render.
TEST(PluginHost, SwitchesSongsWhileRunning) {
    TempFolder folder("switch");
    const std::vector<uint8_t> first = richsong::build();
    const std::vector<uint8_t> second = support::builtinBytes();
    const std::string firstPath = folder.file("first.bin", first);
    const std::string secondPath = folder.file("second.bin", second);

    HostOptions options;
    options.threadedWorker = true;
    Lv2Host plugin(options);
    loadInto(plugin, firstPath);
    const std::vector<uint32_t> firstRuns = support::evenSchedule(2 * 44100, 441);
    const support::Render firstRender = support::renderSchedule(first, firstRuns);
    EXPECT_EQ(support::firstDifference(support::play(plugin, firstRender.events, firstRuns), firstRender.samples), -1);

    // Switches to `path` while notes keep coming; true once the song is in.
    auto switchTo = [&plugin](const std::string& path) {
        const int answers = plugin.answersDelivered();
        plugin.setSong(path);
        for (int i = 0; i < 20000 && plugin.answersDelivered() == answers; ++i) {
            plugin.midi(uint32_t(i % 400), {0x90, uint8_t(40 + i % 50), 100});
            plugin.midi(uint32_t(i % 400 + 20), {0x80, uint8_t(40 + (i + 25) % 50), 0});
            plugin.run(441);
            if (i > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return plugin.answersDelivered() > answers;
    };

    ASSERT_TRUE(switchTo(secondPath));
    const std::vector<uint32_t> secondRuns = support::varyingSchedule(3 * 44100, 7);
    const support::Render secondRender = support::renderSchedule(second, secondRuns);
    EXPECT_EQ(support::firstDifference(support::play(plugin, secondRender.events, secondRuns), secondRender.samples),
              -1);
    EXPECT_EQ(plugin.lastNotified(plugin.songUri()), secondPath);

    // And back and forth: each song, once in, plays from its start.
    for (int round = 0; round < 6; ++round) {
        ASSERT_TRUE(switchTo(round % 2 == 0 ? firstPath : secondPath));
    }
    const std::vector<uint32_t> lastRuns = support::evenSchedule(44100, 1000);
    const support::Render lastRender = support::renderSchedule(second, lastRuns);
    EXPECT_EQ(support::firstDifference(support::play(plugin, lastRender.events, lastRuns), lastRender.samples), -1);
    EXPECT_EQ(plugin.lastNotified(plugin.songUri()), secondPath);
}

// A song file is compiled in memory as songc compiles it: the built-in song's
// source plays exactly as the built-in song's render; a song file with
// errors is refused with songc's messages, naming the file and the line.
TEST(PluginHost, CompilesASongFileAsSongcDoes) {
#ifndef QUILLET_PLUGIN_SONG_FILES
    GTEST_SKIP() << "built without the tools: the plugin reads song containers only";
#endif
    TempFolder folder("song-file");
    const std::string source = std::string(QUILLET_SOURCE_DIR) + "/data/song.toml";
    const std::vector<uint32_t> runs = support::varyingSchedule(3 * 44100, 21);
    const support::Render expected = support::renderSchedule(support::builtinBytes(), runs);
    Lv2Host plugin;
    loadInto(plugin, source);
    ASSERT_EQ(plugin.lastNotified(plugin.songUri()), source) << plugin.lastNotified(plugin.errorUri());
    EXPECT_EQ(support::firstDifference(support::play(plugin, expected.events, runs), expected.samples), -1);

    const std::string text = "[song]\ntitle = \"broken\"\nvolume = = 3\n";
    const std::string broken = folder.file("broken.toml", std::vector<uint8_t>(text.begin(), text.end()));
    const std::string scoreText = "[song]\ntitle = \"no score\"\n\n[score]\nfile = \"missing.score\"\n";
    const std::string noScore = folder.file("no-score.toml", std::vector<uint8_t>(scoreText.begin(), scoreText.end()));
    std::string deepText = "[a";  // nested far deeper than the TOML parser's recursion may go
    for (int i = 1; i < 100000; ++i) deepText += ".a";
    deepText += "]\n";
    const std::string deep = folder.file("deep.toml", std::vector<uint8_t>(deepText.begin(), deepText.end()));
    const std::pair<std::string, std::string> failing[] = {
        {broken, broken + ":3:"},
        {noScore, noScore + ":5:8: score 'missing.score'"},
        {deep, deep + ":1:65: tables, keys, arrays and inline tables nest more than 32 deep here"}};
    for (const auto& [path, place] : failing) {
        loadInto(plugin, path);
        EXPECT_EQ(plugin.lastNotified(plugin.songUri()), source);
        const std::string error = plugin.lastNotified(plugin.errorUri());
        EXPECT_EQ(error.rfind(place, 0), 0u) << error;
    }
}

// The song is the plugin's state: saved as a path, restored into another
// instance, which then plays it exactly (a state without a song: see
// general_midi_test.cpp).
TEST(PluginHost, SavesAndRestoresTheSong) {
    TempFolder folder("state");
    const std::vector<uint8_t> bytes = richsong::build();
    const std::string path = folder.file("fixture.bin", bytes);
    const std::string stateDir = folder.path() + "/state.lv2";
    LilvState* saved = nullptr;
    {
        Lv2Host first;
        loadInto(first, path);
        first.run(4096);
        ASSERT_TRUE(first.saveStateFile(stateDir));
    }
    const std::vector<uint32_t> runs = support::evenSchedule(richsong::kSongFrames, 441);
    const support::Render expected = support::renderSchedule(bytes, runs);
    {
        Lv2Host second;
        ASSERT_TRUE(second.instantiated());
        saved = lilv_state_new_from_file(second.world(), second.map(), nullptr, (stateDir + "/state.ttl").c_str());
        ASSERT_NE(saved, nullptr);
        second.restoreState(saved);
        second.run(0);
        // The restored path names the song (or a copy the host keeps of it).
        const std::string restored = second.lastNotified(second.songUri());
        std::ifstream in(restored, std::ios::binary);
        const std::vector<uint8_t> restoredBytes((std::istreambuf_iterator<char>(in)),
                                                 std::istreambuf_iterator<char>());
        EXPECT_EQ(restoredBytes, bytes) << restored;
        EXPECT_EQ(support::firstDifference(support::play(second, expected.events, runs), expected.samples), -1);
        lilv_state_free(saved);
    }
}

// Instances in one process share nothing they play: each is exact to its
// own song, whatever the others play and however their runs interleave.
struct InstanceCase {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> runs;
};

std::vector<InstanceCase> instanceCases(size_t count) {
    const uint32_t frames = 2 * 44100;
    std::vector<InstanceCase> cases = {
        {support::builtinBytes(), support::evenSchedule(frames, 256)},
        {richsong::build(), support::varyingSchedule(richsong::kSongFrames, 7)},
        {instances::drawingSong(48, 3), support::evenSchedule(frames, 441)},
        {instances::drawingSong(41, 2), support::varyingSchedule(frames, 1234)},
    };
    cases.resize(count);
    return cases;
}

struct PlayedCase {
    support::Render expected;
    std::unique_ptr<Lv2Host> plugin;
    std::unique_ptr<support::SchedulePlay> playing;
};

// Each case's render, and a plugin instance with its song loaded, ready to
// play it (the cases must outlive the plays).
std::vector<PlayedCase> prepare(const std::vector<InstanceCase>& cases, const TempFolder& folder) {
    std::vector<PlayedCase> played(cases.size());
    for (size_t k = 0; k < cases.size(); ++k) {
        PlayedCase& p = played[k];
        p.expected = support::renderSchedule(cases[k].bytes, cases[k].runs);
        EXPECT_TRUE(support::hasSound(p.expected.samples)) << k;
        p.plugin = std::make_unique<Lv2Host>();
        EXPECT_TRUE(p.plugin->instantiated()) << k;
        loadInto(*p.plugin, folder.file("song" + std::to_string(k) + ".bin", cases[k].bytes));
        p.playing = std::make_unique<support::SchedulePlay>(*p.plugin, p.expected.events, cases[k].runs);
    }
    return played;
}

TEST(PluginHost, FourInstancesInterleavedRunByRunEachPlayTheirOwnSong) {
    TempFolder folder("four");
    const std::vector<InstanceCase> cases = instanceCases(4);
    std::vector<PlayedCase> played = prepare(cases, folder);
    ASSERT_FALSE(HasFailure());
    for (bool running = true; running;) {
        running = false;
        for (PlayedCase& p : played) {
            if (p.playing->done()) continue;
            p.playing->step();
            running = true;
        }
    }
    for (size_t k = 0; k < played.size(); ++k) {
        EXPECT_EQ(support::firstDifference(played[k].playing->out, played[k].expected.samples), -1) << k;
    }
}

TEST(PluginHost, TwoInstancesOnTwoThreadsAtOnceEachPlayTheirOwnSong) {
    TempFolder folder("threads");
    const std::vector<InstanceCase> all = instanceCases(4);
    const std::vector<InstanceCase> cases = {all[0], all[3]};
    std::vector<PlayedCase> played = prepare(cases, folder);
    ASSERT_FALSE(HasFailure());
    std::vector<std::thread> threads;
    for (PlayedCase& p : played) {
        threads.emplace_back([&p] {
            while (!p.playing->done()) p.playing->step();
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t k = 0; k < played.size(); ++k) {
        EXPECT_EQ(support::firstDifference(played[k].playing->out, played[k].expected.samples), -1) << k;
    }
}

TEST(PluginHost, RefusesAHostWithoutAWorker) {
    HostOptions options;
    options.provideWorker = false;
    Lv2Host plugin(options);
    EXPECT_FALSE(plugin.instantiated());
    bool told = false;
    for (const std::string& line : plugin.logLines) told |= line.find(LV2_WORKER__schedule) != std::string::npos;
    EXPECT_TRUE(told);
}

}  // namespace

namespace {

// At another host rate the plugin renders at 44100 Hz and resamples: its
// output is the render of the same 44100 Hz stretches resampled, late by
// exactly the latency it reports (at any other lag it is far off), and its
// first sound comes that late.
TEST(PluginHostRate, PlaysTheResampledRenderLateByTheReportedLatency) {
    TempFolder folder("rate");
    const std::vector<uint8_t> bytes = richsong::build();
    const std::string path = folder.file("fixture.bin", bytes);
    for (const double rate : {48000.0, 96000.0, 22050.0}) {
        SCOPED_TRACE(rate);
        HostOptions options;
        options.rate = rate;
        Lv2Host plugin(options);
        ASSERT_TRUE(plugin.instantiated());
        loadInto(plugin, path);
        const uint32_t latency = uint32_t(plugin.latency());
        EXPECT_GT(latency, 0u);
        EXPECT_LT(latency, 4800u);  // under 100 ms

        // Host runs and the 44100 Hz stretch each covers.
        const std::vector<uint32_t> runs = support::varyingSchedule(uint32_t(4 * rate), 5);
        std::vector<uint32_t> stretches;
        uint64_t host = 0;
        for (uint32_t n : runs) {
            const auto at = [rate](uint64_t h) { return uint64_t(std::floor(double(h) * 44100.0 / rate)); };
            stretches.push_back(uint32_t(at(host + n) - at(host)));
            host += n;
        }
        const support::Render expected = support::renderSchedule(bytes, stretches);
        // Each Event at the first host frame that falls on its 44100 Hz frame.
        std::vector<Event> hostEvents = expected.events;
        for (Event& e : hostEvents) e.time = int32_t(std::ceil(double(e.time) * rate / 44100.0));
        std::vector<float> played;
        support::play(plugin, hostEvents, runs, &played);

        // The render resampled in one go.
        const size_t frames = expected.samples.size() / 2;
        std::vector<float> source(2 * frames);
        for (size_t i = 0; i < source.size(); ++i) source[i] = float(expected.samples[i]) / 32767.0f;
        std::vector<float> resampled(2 * size_t(double(frames) * rate / 44100.0 + 16));
        size_t made = 0;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        ASSERT_EQ(soxr_oneshot(44100.0, rate, 2, source.data(), frames, nullptr, resampled.data(), resampled.size() / 2,
                               &made, &io, &quality, nullptr),
                  nullptr);

        auto worstAtLag = [&](uint32_t lag) {
            double worst = 0.0;
            const size_t n = std::min(made, played.size() / 2 - lag) - 2000;  // (the resampled tail is cut short)
            for (size_t i = 0; i < n; ++i) {
                worst = std::max(worst, double(std::fabs(played[2 * (i + lag)] - resampled[2 * i])));
                worst = std::max(worst, double(std::fabs(played[2 * (i + lag) + 1] - resampled[2 * i + 1])));
            }
            return worst;
        };
        double loudest = 0.0;
        for (float v : resampled) loudest = std::max(loudest, double(std::fabs(v)));
        ASSERT_GT(loudest, 0.1);
        EXPECT_LT(worstAtLag(latency), 2e-3);
        for (uint32_t lag : {latency - 2, latency - 1, latency + 1, latency + 2}) {
            EXPECT_GT(worstAtLag(lag), 2e-2) << "lag " << lag;
        }
        // The first `latency` frames are the primed silence.
        for (uint32_t i = 0; i < 2 * latency; ++i) ASSERT_EQ(played[i], 0.0f) << i;
        // Measured from outside: the first sound's lag behind the one-shot
        // resampling of the render, which has none (within a frame: the
        // played output differs from it by a little, which can move the
        // crossing of the threshold).
        auto onset = [](const std::vector<float>& samples) {
            size_t i = 0;
            while (i < samples.size() && std::fabs(samples[i]) < 1e-3f) ++i;
            return int64_t(i / 2);
        };
        const int64_t measured = onset(played) - onset(resampled);
        EXPECT_LE(std::llabs(measured - int64_t(latency)), 1);
        std::printf("latency at %.0f Hz: %u frames reported, %lld measured\n", rate, latency, (long long)measured);
    }
}

TEST(PluginHostRate, At44100HzNothingIsResampled) {
    Lv2Host plugin;
    plugin.run(64);
    EXPECT_EQ(plugin.latency(), 0.0f);
}

}  // namespace
