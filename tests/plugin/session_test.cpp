// The plugin through a session's life: songs saved and restored through the
// links hosts keep, a host's panic and transport stop on every MIDI route.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin_support.h"

namespace {

namespace fs = std::filesystem;
using host::Lv2Host;
using support::TempFolder;

// The built-in song's source, its score and samples beside it, copied into
// `folder`/real.
std::string copySongSource(const TempFolder& folder) {
    const fs::path real = fs::path(folder.path()) / "real";
    fs::create_directories(real);
    const fs::path data = fs::path(QUILLET_SOURCE_DIR) / "data";
    fs::copy_file(data / "song.toml", real / "song.toml");
    fs::copy_file(data / "song.score", real / "song.score");
    fs::copy(data / "samples", real / "samples", fs::copy_options::recursive);
    return (real / "song.toml").string();
}

// `names` in `folder`/links, each a link to the next, the last to `target`;
// the first one's path.
std::string linkChain(const TempFolder& folder, const std::vector<std::string>& names, const std::string& target) {
    const fs::path links = fs::path(folder.path()) / "links";
    fs::create_directories(links);
    for (size_t i = names.size(); i-- > 0;) {
        const fs::path to = i + 1 < names.size() ? fs::path(names[i + 1]) : fs::path(target);
        fs::create_symlink(to, links / names[i]);
    }
    return (links / names.front()).string();
}

// The links in a saved state's folder.
std::vector<fs::path> stateLinks(const std::string& directory) {
    std::vector<fs::path> links;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
        if (entry.is_symlink()) links.push_back(entry.path());
    }
    return links;
}

// A song file played through links and a saved state that holds a link (or
// a link to a chain of links) is the song beside the real file: its score
// and samples are found, exact to the built-in song's render before the
// save and after the restore; the path the user chose is the one shown.
TEST(PluginSession, RestoresASongFileThroughLinksWithItsSamplesAndScore) {
#ifndef QUILLET_PLUGIN_SONG_FILES
    GTEST_SKIP() << "built without the tools: the plugin reads song containers only";
#endif
    const std::vector<uint32_t> runs = support::evenSchedule(2 * 44100, 512);
    const support::Render expected = support::renderSchedule(support::builtinBytes(), runs);
    ASSERT_TRUE(support::hasSound(expected.samples));
    const struct {
        const char* name;
        std::vector<std::string> links;
    } cases[] = {
        {"a link", {"song.toml"}},
        {"a chain of links", {"a.toml", "b.toml", "c.toml"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder(std::string("links-") + c.links.front());
        const std::string real = copySongSource(folder);
        const std::string chosen = linkChain(folder, c.links, real);
        const std::string stateDir = folder.path() + "/state.lv2";
        {
            Lv2Host first;
            first.loadSong(chosen);
            ASSERT_EQ(first.lastNotified(first.songUri()), chosen) << first.lastNotified(first.errorUri());
            EXPECT_EQ(support::firstDifference(support::play(first, expected.events, runs), expected.samples), -1);
            ASSERT_TRUE(first.saveStateFile(stateDir));
        }
        // The host keeps the song as a link in the state's folder; it is
        // made to lead through the chosen links, as a host that links to its
        // own links does.
        const std::vector<fs::path> held = stateLinks(stateDir);
        ASSERT_EQ(held.size(), 1u);
        fs::remove(held.front());
        fs::create_symlink(chosen, held.front());
        Lv2Host second;
        LilvState* saved =
            lilv_state_new_from_file(second.world(), second.map(), nullptr, (stateDir + "/state.ttl").c_str());
        ASSERT_NE(saved, nullptr);
        second.restoreState(saved);
        lilv_state_free(saved);
        second.run(0);
        EXPECT_EQ(second.lastNotified(second.errorUri()), "(none)");
        EXPECT_EQ(fs::canonical(second.lastNotified(second.songUri())), fs::canonical(real));
        EXPECT_EQ(support::firstDifference(support::play(second, expected.events, runs), expected.samples), -1);
    }
}

// A small song file: a sustained saw on Channel 0 with no effect, so that
// its sound stops when its Voices do. `midi` is its [midi] table, if any.
std::string panicSong(const TempFolder& folder, const std::string& name, const std::string& midi) {
    const std::string text = "[song]\ntitle = \"panic\"\n" + midi + R"(
[[channel]]
name = "lead"
index = 0
voiceCount = 4
  [[channel.patch]]
    [[channel.patch.layer]]
    generator = "saw"
    attack = 1.0
    decay = 0.05
    sustain = 0.5
    release = 0.2
    volume = 0.4
)";
    return folder.file(name, std::vector<uint8_t>(text.begin(), text.end()));
}

enum class Action {
    held,           // and the transport rolling
    stoppedAlways,  // held with the transport stopped all along
    noteOffs,
    allNotesOff,
    transportStop,
    allSoundOff,
};

constexpr uint32_t kChord[] = {60, 64, 67};
constexpr uint32_t kRun = 512;
constexpr uint32_t kPanicRun = 8;     // the run in which the action comes
constexpr uint32_t kPanicFrame = 40;  // its frame in that run
constexpr uint32_t kRuns = 100;

// A chord held on MIDI channel 1, then the action; the output.
std::vector<int16_t> playAction(const std::string& song, Action action) {
    Lv2Host plugin;
    if (!song.empty()) plugin.loadSong(song);
    std::vector<int16_t> out;
    for (uint32_t r = 0; r < kRuns; ++r) {
        // A host that sends its position in every run: stopped, it releases
        // nothing but at the stop.
        const bool stopped = action == Action::stoppedAlways || (action == Action::transportStop && r > kPanicRun);
        plugin.transport(0, stopped ? 0.0f : 1.0f);
        if (r == 0) {
            plugin.midi(0, {0xC0, 80});  // a lead, for the General MIDI set
            for (uint32_t note : kChord) plugin.midi(1, {0x90, uint8_t(note), 100});
        }
        if (r == kPanicRun) {
            switch (action) {
            case Action::held:
            case Action::stoppedAlways: break;
            case Action::noteOffs:
                for (uint32_t note : kChord) plugin.midi(kPanicFrame, {0x80, uint8_t(note), 0});
                break;
            case Action::allNotesOff: plugin.midi(kPanicFrame, {0xB0, 123, 0}); break;
            case Action::transportStop: plugin.transport(kPanicFrame, 0.0f); break;
            case Action::allSoundOff: plugin.midi(kPanicFrame, {0xB0, 120, 0}); break;
            }
        }
        plugin.run(kRun);
        for (uint32_t i = 0; i < kRun; ++i) {
            out.push_back(convertSample(plugin.left()[i]));
            out.push_back(convertSample(plugin.right()[i]));
        }
    }
    return out;
}

double energyFrom(const std::vector<int16_t>& samples, size_t frame) {
    double sum = 0.0;
    for (size_t i = 2 * frame; i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
    return sum;
}

// On every route, All Notes Off and a transport stop release the chord
// exactly as its note-offs do, and All Sound Off silences it at once; a
// transport that stays stopped releases nothing.
TEST(PluginSession, PanicReleasesOrSilencesOnEveryRoute) {
#ifndef QUILLET_PLUGIN_SONG_FILES
    GTEST_SKIP() << "built without the tools: the routes need song files";
#endif
    TempFolder folder("panic");
    const struct {
        const char* name;
        std::string song;
    } routes[] = {
        {"direct", panicSong(folder, "direct.toml", "")},
        {"mapped", panicSong(folder, "mapped.toml", "[midi]\nrules = \"as-written\"\nchannels = { 1 = 0 }\n")},
        {"generalMidi", ""},
    };
    const size_t panicBlock = kPanicRun * kRun;  // the block that holds the action starts here
    const size_t tail = panicBlock + 44100 / 2;  // past every release
    for (const auto& route : routes) {
        SCOPED_TRACE(route.name);
        const std::vector<int16_t> held = playAction(route.song, Action::held);
        const std::vector<int16_t> released = playAction(route.song, Action::noteOffs);
        ASSERT_GT(energyFrom(held, panicBlock), 0.0);
        ASSERT_NE(support::firstDifference(held, released), -1);
        ASSERT_LT(energyFrom(released, tail), energyFrom(held, tail) / 100);
        EXPECT_EQ(support::firstDifference(playAction(route.song, Action::stoppedAlways), held), -1);
        EXPECT_EQ(support::firstDifference(playAction(route.song, Action::allNotesOff), released), -1);
        EXPECT_EQ(support::firstDifference(playAction(route.song, Action::transportStop), released), -1);
        // Silenced from the block the message falls in: what rings on is
        // the Channel's effects (none in the song files; the set's lead
        // has its own).
        const std::vector<int16_t> silenced = playAction(route.song, Action::allSoundOff);
        EXPECT_EQ(support::firstDifference(silenced, held), int64_t(panicBlock));
        EXPECT_LT(energyFrom(silenced, panicBlock), energyFrom(released, panicBlock) / 10);
        if (!route.song.empty()) {
            EXPECT_EQ(energyFrom(silenced, panicBlock), 0.0);
        }
    }
}

// A chord played and released on MIDI channel 1, then the song's own sound:
// the output.
std::vector<int16_t> playChord(Lv2Host& plugin) {
    std::vector<int16_t> out;
    for (uint32_t r = 0; r < 60; ++r) {
        if (r == 0) {
            for (uint32_t note : kChord) plugin.midi(3, {0x90, uint8_t(note), 90});
        }
        if (r == 20) {
            for (uint32_t note : kChord) plugin.midi(7, {0x80, uint8_t(note), 0});
        }
        plugin.run(kRun);
        for (uint32_t i = 0; i < kRun; ++i) {
            out.push_back(convertSample(plugin.left()[i]));
            out.push_back(convertSample(plugin.right()[i]));
        }
    }
    return out;
}

// The session keeps a copy of the song: restored with the file in place,
// the file plays; with the file moved away, the copy plays, exactly as the
// song did, and the log and the load error say so.
TEST(PluginSession, RestoresTheSavedCopyWhenTheSongFileIsGone) {
    TempFolder folder("copy");
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"container", folder.file("fixture.bin", richsong::build())},
#ifdef QUILLET_PLUGIN_SONG_FILES
        {"mapped song file",
         panicSong(folder, "mapped.toml", "[midi]\nrules = \"as-written\"\nchannels = { 1 = 0, 2 = 0 }\n")},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stateDir = folder.path() + "/" + c.name + ".lv2";
        std::vector<int16_t> before;
        {
            Lv2Host first;
            first.loadSong(c.path);
            ASSERT_EQ(first.lastNotified(first.songUri()), c.path) << first.lastNotified(first.errorUri());
            before = playChord(first);
            ASSERT_TRUE(support::hasSound(before));
            first.loadSong(c.path);  // from its start again, to be saved
            ASSERT_TRUE(first.saveStateFile(stateDir));
        }
        const auto restore = [&](bool fileThere) {
            Lv2Host plugin;
            LilvState* saved =
                lilv_state_new_from_file(plugin.world(), plugin.map(), nullptr, (stateDir + "/state.ttl").c_str());
            EXPECT_NE(saved, nullptr);
            if (saved == nullptr) return;
            plugin.restoreState(saved);
            lilv_state_free(saved);
            plugin.run(0);
            const std::string error = plugin.lastNotified(plugin.errorUri());
            std::string log;
            for (const std::string& line : plugin.logLines) log += line;
            if (fileThere) {
                EXPECT_EQ(error, "(none)");
                EXPECT_NE(log.find("from the file"), std::string::npos) << log;
            } else {
                EXPECT_NE(error.find("playing the copy of the song saved with the session"), std::string::npos)
                    << error;
                EXPECT_NE(log.find("playing the copy of the song saved with the session"), std::string::npos) << log;
            }
            EXPECT_EQ(support::firstDifference(playChord(plugin), before), -1);
        };
        restore(true);
        // The song is moved away; the host's link in the state folder, if
        // any, leads nowhere.
        fs::rename(c.path, c.path + ".moved");
        restore(false);
    }
}

// The output gain: at 0 dB the output is as rendered, bit for bit (the
// exactness tests run with the gain at 0 dB); another gain is reached by a
// ramp and then scales every sample by its factor; back at 0 dB the output
// is the render again.
TEST(PluginSession, OutputGainRampsToItsFactorAndLeavesTheRenderAloneAt0dB) {
    TempFolder folder("gain");
    const std::string song = folder.file("built-in.bin", support::builtinBytes());
    Lv2Host plain, gained;
    plain.loadSong(song);
    gained.loadSong(song);
    const struct {
        float db;
        double factor;  // after the ramp
    } steps[] = {{-6.0f, std::pow(10.0, -6.0 / 20.0)},
                 {0.0f, 1.0},
                 {6.0f, std::pow(10.0, 6.0 / 20.0)},
                 {-60.0f, 0.0},
                 {0.0f, 1.0}};
    constexpr uint32_t kRunFrames = 500;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.db);
        gained.setGain(step.db);
        bool sounded = false;
        for (uint32_t run = 0; run < 8; ++run) {
            plain.run(kRunFrames);
            gained.run(kRunFrames);
            for (uint32_t i = 0; i < kRunFrames; ++i) {
                const float a = plain.left()[i];
                const float b = gained.left()[i];
                if (run * kRunFrames + i < 1024) continue;  // the ramp
                sounded |= a != 0.0f;
                if (step.factor == 1.0) {
                    ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << run << " " << i;
                } else {
                    ASSERT_FLOAT_EQ(b, a * float(step.factor)) << run << " " << i;
                }
            }
        }
        EXPECT_TRUE(sounded);
    }
}

// The default timing is the player's: a note takes effect at the start of
// the 256-frame block that holds it (the exactness tests hold it to the
// render); sample-accurate, at its own frame.
TEST(PluginSession, SampleAccurateTimingStartsANoteAtItsFrame) {
#ifndef QUILLET_PLUGIN_SONG_FILES
    GTEST_SKIP() << "built without the tools: the test's song is a song file";
#endif
    TempFolder folder("timing");
    const std::string song = panicSong(folder, "timing.toml", "");
    const struct {
        bool sampleAccurate;
        uint32_t noteFrame;
        int64_t firstSound;
    } cases[] = {{false, 300, 256}, {true, 300, 300}, {false, 700, 512}, {true, 700, 700}, {true, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.noteFrame) + (c.sampleAccurate ? " sample-accurate" : " player"));
        Lv2Host plugin;
        plugin.loadSong(song);
        plugin.setSampleAccurate(c.sampleAccurate);
        plugin.midi(c.noteFrame, {0x90, 60, 100});
        plugin.run(1024);
        int64_t first = -1;
        for (uint32_t i = 0; i < 1024 && first < 0; ++i) {
            if (plugin.left()[i] != 0.0f || plugin.right()[i] != 0.0f) first = i;
        }
        EXPECT_EQ(first, c.firstSound);
    }
}

}  // namespace
