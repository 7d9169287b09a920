#pragma once
// What the plugin's tests share: songs written to files for the plugin to
// load, run schedules, the render path's output for a schedule, and a song's
// own Events played through the plugin as MIDI.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "audio/render.h"
#include "base/memory.h"
#include "data/builtin_song.h"
#include "lv2_host.h"
#include "song/events.h"
#include "song/load.h"
#include "synth/rich_song.h"
#include "synth/synth.h"

namespace support {

// A folder of its own for each test program run, removed at the end.
class TempFolder {
public:
    explicit TempFolder(const std::string& name) {
        path_ = std::filesystem::temp_directory_path() / ("quillet-plugin-" + name + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::string path = (path_ / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

inline std::vector<uint8_t> builtinBytes() { return {builtinSong, builtinSong + builtinSongSize}; }

// Run lengths that add up to `total`: all `size` long but the last.
inline std::vector<uint32_t> evenSchedule(uint32_t total, uint32_t size) {
    std::vector<uint32_t> runs;
    for (uint32_t done = 0; done < total; done += size) runs.push_back(std::min(size, total - done));
    return runs;
}

// Runs of every length from 0 to 4096, with the lengths around a block's
// edges often.
inline std::vector<uint32_t> varyingSchedule(uint32_t total, uint32_t seed = 99) {
    static const uint32_t kEdges[] = {0, 1, 2, 255, 256, 257, 511, 512, 513, 4095, 4096};
    std::vector<uint32_t> runs;
    uint32_t s = seed;
    for (uint32_t done = 0; done < total;) {
        s = s * 1664525u + 1013904223u;
        uint32_t n = (s >> 8) % 3 == 0 ? kEdges[(s >> 12) % 11] : (s >> 12) % 4097;
        n = std::min(n, total - done);
        runs.push_back(n);
        done += n;
    }
    return runs;
}

struct Render {
    std::vector<int16_t> samples;  // interleaved, left first
    std::vector<Event> events;     // the song's Events, in queue order
};

// The render path: the song loaded as the player loads it, then one region
// per run of the schedule.
inline Render renderSchedule(const std::vector<uint8_t>& bytes, const std::vector<uint32_t>& schedule) {
    Render render;
    AllocationScope scope;
    SongHeader header{};
    std::string error;
    if (!richsong::load(bytes, header, error)) return render;
    Synth& synth = header.synthArray[0];
    EventQueue& queue = synth.eventQueue;
    for (uint32_t i = queue.readIndex; i != queue.writeIndex; i = (i + 1) & 0xFFFF) {
        render.events.push_back(queue.events[i]);
    }
    uint64_t total = 0;
    for (uint32_t n : schedule) total += n;
    render.samples.assign(2 * total, 0);
    uint64_t done = 0;
    for (uint32_t n : schedule) {
        renderRegion(synth, queue, render.samples.data() + 2 * done, n);
        done += n;
    }
    return render;
}

// The Events played as MIDI through the plugin, run by run of the
// schedule, each in the run that holds its frame; `out` the output as the
// player would convert it.
class SchedulePlay {
public:
    SchedulePlay(host::Lv2Host& plugin, const std::vector<Event>& events, const std::vector<uint32_t>& schedule,
                 std::vector<float>* floats = nullptr)
        : plugin_(plugin), events_(events), schedule_(schedule), floats_(floats) {}

    bool done() const { return run_ == schedule_.size(); }
    // The next run of the schedule.
    void step() {
        const uint32_t n = schedule_[run_++];
        while (next_ < events_.size() && int64_t(events_[next_].time) < int64_t(start_ + n)) {
            const Event& e = events_[next_++];
            plugin_.midi(uint32_t(int64_t(e.time) - int64_t(start_)), {e.status, e.data1, e.data2});
        }
        plugin_.run(n);
        for (uint32_t i = 0; i < n; ++i) {
            out.push_back(convertSample(plugin_.left()[i]));
            out.push_back(convertSample(plugin_.right()[i]));
            if (floats_ != nullptr) {
                floats_->push_back(plugin_.left()[i]);
                floats_->push_back(plugin_.right()[i]);
            }
        }
        start_ += n;
    }

    std::vector<int16_t> out;

private:
    host::Lv2Host& plugin_;
    const std::vector<Event>& events_;
    const std::vector<uint32_t>& schedule_;
    std::vector<float>* floats_;
    size_t run_ = 0;
    size_t next_ = 0;
    uint64_t start_ = 0;
};

// The whole schedule played.
inline std::vector<int16_t> play(host::Lv2Host& plugin, const std::vector<Event>& events,
                                 const std::vector<uint32_t>& schedule, std::vector<float>* floats = nullptr) {
    SchedulePlay playing(plugin, events, schedule, floats);
    while (!playing.done()) playing.step();
    return std::move(playing.out);
}

// The first frame where two outputs differ, or -1.
inline int64_t firstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return int64_t(i / 2);
    }
    return a.size() == b.size() ? -1 : int64_t(n / 2);
}

inline bool hasSound(const std::vector<int16_t>& samples) {
    for (int16_t v : samples) {
        if (v != 0) return true;
    }
    return false;
}

}  // namespace support
