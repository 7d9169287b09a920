// libFuzzer target: the LV2 instrument's message path. Each input is a small
// session: the plugin is instantiated (at one of a few host rates) through
// its descriptor as a host would, given a song, and run for a few runs with
// MIDI and patch messages made from the input's bytes; the worker's jobs run
// between runs. Every output sample must be finite.
//
// The input: a first byte (bits 0-2 the song, bits 3-4 the host rate), then
// runs, each a byte (bits 0-2 the run's length, bits 3-7 its message count)
// and its messages, each a kind byte, a time step byte and the kind's bytes.
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "songlib/song_model.h"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace {

constexpr const char* kPluginUri = QUILLET_LV2_URI;
constexpr uint32_t kMaxFrames = 4096;
constexpr size_t kControlBytes = 1 << 16;
constexpr size_t kNotifyBytes = 8192;
constexpr int kMaxRuns = 48;

// The songs a session starts with and a patch:Set may ask for: the General
// MIDI set (an empty path), a container, a song file with a [midi] mapping,
// a song file; then paths that must be refused.
const std::string kSongs[] = {
    "",
    QUILLET_SOURCE_DIR "/data/song.bin",
    QUILLET_SOURCE_DIR "/fuzz/mapped_song.toml",
    QUILLET_SOURCE_DIR "/data/song.toml",
    QUILLET_SOURCE_DIR "/data/no-such-song.bin",
    QUILLET_SOURCE_DIR "/data/samples",
    QUILLET_SOURCE_DIR "/data/samples/kick.wav",
    std::string(5000, 'a'),
};
constexpr size_t kSongCount = sizeof kSongs / sizeof kSongs[0];
constexpr double kRates[] = {44100.0, 48000.0, 22050.0, 96000.0};
// The song a session starts with: the General MIDI set from a bundle that
// holds it (the slowest start, so the rarest), one of the songs above, or
// the built-in song's instruments, which a bundle without the set falls
// back to.
constexpr int kFirstSongs[] = {0, -1, -1, -1, 2, 2, 2, 3};
constexpr const char* kFullBundle = QUILLET_SOURCE_DIR "/data/";
constexpr const char* kBundleWithoutSet = QUILLET_SOURCE_DIR "/fuzz/";
constexpr uint32_t kRunFrames[] = {0, 1, 64, 255, 256, 257, 1000, kMaxFrames};

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool empty() const { return at >= size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

class Host {
public:
    Host() {
        map_ = {this, mapUri};
        schedule_ = {this, scheduleWork};
        log_ = {this, printLog, vprintLog};
        mapFeature_ = {LV2_URID__map, &map_};
        scheduleFeature_ = {LV2_WORKER__schedule, &schedule_};
        logFeature_ = {LV2_LOG__log, &log_};
        features_[0] = &mapFeature_;
        features_[1] = &scheduleFeature_;
        features_[2] = &logFeature_;
        features_[3] = nullptr;
        lv2_atom_forge_init(&forge_, &map_);
        control_.assign(kControlBytes / 8, 0);
        notify_.assign(kNotifyBytes / 8, 0);
        left_.assign(kMaxFrames, 0.0f);
        right_.assign(kMaxFrames, 0.0f);
    }

    bool start(double rate, const char* bundle) {
        descriptor_ = lv2_descriptor(0);
        if (descriptor_ == nullptr || std::strcmp(descriptor_->URI, kPluginUri) != 0) std::abort();
        handle_ = descriptor_->instantiate(descriptor_, rate, bundle, features_);
        if (handle_ == nullptr) return false;
        worker_ = static_cast<const LV2_Worker_Interface*>(descriptor_->extension_data(LV2_WORKER__interface));
        if (worker_ == nullptr) std::abort();
        descriptor_->connect_port(handle_, 0, control_.data());
        descriptor_->connect_port(handle_, 1, notify_.data());
        descriptor_->connect_port(handle_, 2, left_.data());
        descriptor_->connect_port(handle_, 3, right_.data());
        descriptor_->connect_port(handle_, 4, &latency_);
        descriptor_->activate(handle_);
        beginSequence();
        return true;
    }

    void stop() {
        if (handle_ == nullptr) return;
        for (int i = 0; i < 4 && !jobs_.empty(); ++i) work();
        descriptor_->deactivate(handle_);
        descriptor_->cleanup(handle_);
        handle_ = nullptr;
    }

    LV2_URID uri(const char* text) { return mapUri(this, text); }
    LV2_Atom_Forge& forge() { return forge_; }
    // Room for the longest message (the longest path) and its padding.
    bool room() const { return forge_.offset + 6144 < forge_.size; }

    void midi(int64_t frame, const uint8_t* bytes, uint32_t size) {
        lv2_atom_forge_frame_time(&forge_, frame);
        lv2_atom_forge_atom(&forge_, size, uri(LV2_MIDI__MidiEvent));
        lv2_atom_forge_write(&forge_, bytes, size);
    }

    // One run, then the worker's jobs and their answers.
    void run(uint32_t frames) {
        lv2_atom_forge_pop(&forge_, &sequence_);
        auto* notify = reinterpret_cast<LV2_Atom_Sequence*>(notify_.data());
        notify->atom.type = 0;
        notify->atom.size = uint32_t(kNotifyBytes - sizeof(LV2_Atom));
        descriptor_->run(handle_, frames);
        for (uint32_t i = 0; i < frames; ++i) {
            if (!std::isfinite(left_[i]) || !std::isfinite(right_[i])) std::abort();
        }
        if (!std::isfinite(latency_)) std::abort();
        work();
        beginSequence();
    }

private:
    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri) {
        auto& ids = static_cast<Host*>(handle)->ids_;
        return ids.emplace(uri, LV2_URID(ids.size() + 1)).first->second;
    }
    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data) {
        auto& self = *static_cast<Host*>(handle);
        if (self.jobs_.size() >= 16) return LV2_WORKER_ERR_NO_SPACE;
        const auto* bytes = static_cast<const uint8_t*>(data);
        self.jobs_.emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        static_cast<Host*>(handle)->answers_.emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }
    static int vprintLog(LV2_Log_Handle, LV2_URID, const char*, va_list) { return 0; }
    static int printLog(LV2_Log_Handle, LV2_URID, const char*, ...) { return 0; }

    void work() {
        std::deque<std::vector<uint8_t>> jobs;
        jobs.swap(jobs_);
        for (const auto& job : jobs) worker_->work(handle_, respond, this, uint32_t(job.size()), job.data());
        std::deque<std::vector<uint8_t>> answers;
        answers.swap(answers_);
        for (const auto& answer : answers) worker_->work_response(handle_, uint32_t(answer.size()), answer.data());
        if (worker_->end_run != nullptr) worker_->end_run(handle_);
    }

    void beginSequence() {
        lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(control_.data()), kControlBytes);
        lv2_atom_forge_sequence_head(&forge_, &sequence_, 0);
    }

    std::map<std::string, LV2_URID> ids_;
    LV2_URID_Map map_{};
    LV2_Worker_Schedule schedule_{};
    LV2_Log_Log log_{};
    LV2_Feature mapFeature_{}, scheduleFeature_{}, logFeature_{};
    const LV2_Feature* features_[4]{};
    const LV2_Descriptor* descriptor_ = nullptr;
    LV2_Handle handle_ = nullptr;
    const LV2_Worker_Interface* worker_ = nullptr;
    std::deque<std::vector<uint8_t>> jobs_, answers_;
    std::vector<uint64_t> control_, notify_;  // 8-byte aligned atom buffers
    std::vector<float> left_, right_;
    float latency_ = 0.0f;
    LV2_Atom_Forge forge_{};
    LV2_Atom_Forge_Frame sequence_{};
};

// A patch:Set of `property` to a value of `type` holding `size` bytes (a path
// as it comes, with or without its terminating zero).
void patchSet(Host& host, int64_t frame, LV2_URID property, LV2_URID type, const void* value, uint32_t size) {
    LV2_Atom_Forge& forge = host.forge();
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_frame_time(&forge, frame);
    lv2_atom_forge_object(&forge, &object, 0, host.uri(LV2_PATCH__Set));
    lv2_atom_forge_key(&forge, host.uri(LV2_PATCH__property));
    lv2_atom_forge_urid(&forge, property);
    lv2_atom_forge_key(&forge, host.uri(LV2_PATCH__value));
    lv2_atom_forge_atom(&forge, size, type);
    lv2_atom_forge_write(&forge, value, size);
    lv2_atom_forge_pop(&forge, &object);
}

void message(Host& host, Bytes& in, int64_t frame) {
    const uint8_t kind = in.next();
    const LV2_URID song = host.uri(QUILLET_LV2_URI "#song");
    const LV2_URID path = host.uri(LV2_ATOM__Path);
    switch (kind % 8) {
    case 0:
    case 1:
    case 2: {  // MIDI of one to three bytes (the commonest)
        uint8_t bytes[3];
        const uint32_t size = 1 + (kind >> 3) % 3;
        for (uint32_t i = 0; i < size; ++i) bytes[i] = in.next();
        host.midi(frame, bytes, size);
        break;
    }
    case 3: {  // MIDI of no bytes or of more than three (system exclusive)
        uint8_t bytes[16];
        const uint32_t size = (kind >> 3) % 17 == 0 ? 0 : 3 + (kind >> 3) % 14;
        for (uint32_t i = 0; i < size; ++i) bytes[i] = in.next();
        host.midi(frame, bytes, size);
        break;
    }
    case 4: {  // a patch:Set of the song to one of the paths
        const std::string& text = kSongs[in.next() % kSongCount];
        const bool terminated = (kind & 0x80) == 0;
        patchSet(host, frame, song, path, text.c_str(), uint32_t(text.size() + (terminated ? 1 : 0)));
        break;
    }
    case 5: {  // a patch:Get
        LV2_Atom_Forge& forge = host.forge();
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time(&forge, frame);
        lv2_atom_forge_object(&forge, &object, 0, host.uri(LV2_PATCH__Get));
        lv2_atom_forge_pop(&forge, &object);
        break;
    }
    case 6: {  // a patch:Set of another property, or of the song to a value of another type
        uint8_t bytes[8];
        const uint32_t size = (kind >> 3) % 9;
        for (uint32_t i = 0; i < size; ++i) bytes[i] = in.next();
        const LV2_URID property = (kind & 0x40) ? song : host.uri(QUILLET_LV2_URI "#error");
        const LV2_URID type = (kind & 0x80) ? host.uri(LV2_ATOM__String) : host.uri(LV2_ATOM__Int);
        patchSet(host, frame, property, type, bytes, size);
        break;
    }
    default: {  // an atom object of another type, or no atom the plugin knows
        uint8_t bytes[8];
        const uint32_t size = (kind >> 3) % 9;
        for (uint32_t i = 0; i < size; ++i) bytes[i] = in.next();
        LV2_Atom_Forge& forge = host.forge();
        lv2_atom_forge_frame_time(&forge, frame);
        lv2_atom_forge_atom(&forge, size, (kind & 0x80) ? host.uri(LV2_ATOM__Object) : host.uri(LV2_ATOM__Float));
        lv2_atom_forge_write(&forge, bytes, size);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    thread_local SpareSynth spare;  // the compiled songs' Synths, from run to run
    Bytes in{data, size};
    const uint8_t setup = in.next();
    Host host;
    const int choice = kFirstSongs[setup % 8];
    if (!host.start(kRates[(setup >> 3) % 4], choice == 0 ? kFullBundle : kBundleWithoutSet)) std::abort();
    if (choice > 0) {
        const std::string& first = kSongs[choice];
        patchSet(host, 0, host.uri(QUILLET_LV2_URI "#song"), host.uri(LV2_ATOM__Path), first.c_str(),
                 uint32_t(first.size() + 1));
        host.run(0);
    }
    for (int r = 0; r < kMaxRuns && !in.empty(); ++r) {
        const uint8_t head = in.next();
        const uint32_t frames = kRunFrames[head % 8];
        const int count = head >> 3;
        int64_t frame = 0;
        for (int m = 0; m < count && !in.empty() && host.room(); ++m) {
            frame += in.next() % 64;
            message(host, in, frame);
        }
        host.run(frames);
    }
    host.stop();
    return 0;
}
