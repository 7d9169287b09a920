#pragma once
// A small LV2 host built on lilv for the plugin's tests: it loads the bundle
// from the build tree, maps URIs, runs the worker (in the caller's thread
// between runs, or in a thread of its own as real hosts do), forges MIDI and
// patch messages into the control input and reads the notification output.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/log/log.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace host {

struct Notification {
    std::string property;  // the URI of the parameter
    std::string value;     // its text (a path or a message)
};

struct HostOptions {
    double rate = 44100.0;
    bool threadedWorker = false;
    bool provideWorker = true;
    uint32_t maxFrames = 8192;
    // The bundle folder the plugin is loaded from.
    std::string bundle = QUILLET_LV2_BUNDLE;
    // Called with true when the host enters what runs in the audio thread
    // (run, the worker's answers) and with false when it leaves it, or
    // leaves it for its own bookkeeping (queueing a worker job).
    void (*audioSection)(bool entering) = nullptr;
    // The same around the plugin's own work in the worker.
    void (*workSection)(bool entering) = nullptr;
};

class Lv2Host {
public:
    explicit Lv2Host(HostOptions options = {});
    ~Lv2Host();
    Lv2Host(const Lv2Host&) = delete;
    Lv2Host& operator=(const Lv2Host&) = delete;

    bool instantiated() const { return instance_ != nullptr; }
    const LilvPlugin* plugin() const { return plugin_; }
    LilvWorld* world() const { return world_; }

    // Messages for the next run, at a frame from its start.
    void midi(uint32_t frame, std::vector<uint8_t> bytes);
    void setSong(const std::string& path, uint32_t frame = 0);
    // Sets the song and runs until the plugin has taken it: a run that sends
    // the message, the worker's load, and an empty run that takes its answer.
    void loadSong(const std::string& path);
    void getSong();
    // A patch:Set of any property to a value of any type, made of raw bytes
    // (for messages the plugin must ignore).
    void setProperty(uint32_t frame, const std::string& property, const std::string& type,
                     const std::vector<uint8_t>& value);
    // A time:Position with the transport's speed (0: stopped, 1: rolling).
    void transport(uint32_t frame, float speed);
    // An atom of any type in the control input.
    void atom(uint32_t frame, const std::string& type, const std::vector<uint8_t>& body);

    // One run of `frames` frames (at most maxFrames); then, with the worker
    // in the caller's thread, its jobs and their answers.
    void run(uint32_t frames);
    const float* left() const { return left_.data(); }
    const float* right() const { return right_.data(); }
    float latency() const { return latency_; }
    // The control inputs, read by the plugin in every run.
    void setGain(float db) { gain_ = db; }
    void setSampleAccurate(bool on) { sampleAccurate_ = on ? 1.0f : 0.0f; }

    // Worker answers handed to the plugin so far.
    int answersDelivered() const { return answersDelivered_; }
    // Waits for a threaded worker to have nothing left to do.
    void waitForWorker();

    // What the plugin told the host through its notification output and log.
    std::vector<Notification> notifications;
    std::vector<std::string> logLines;
    std::string lastNotified(const std::string& property) const;

    LilvState* saveState(const std::string& directory);
    // Saves the state into `directory` as a host does, in state.ttl there;
    // false when the plugin or lilv refuses.
    bool saveStateFile(const std::string& directory);
    void restoreState(const LilvState* state);

    LV2_URID_Map* map() { return &map_; }
    LV2_URID_Unmap* unmap() { return &unmap_; }
    const std::string& songUri() const { return songUri_; }
    const std::string& errorUri() const { return errorUri_; }
    std::string warningUri() const { return std::string(QUILLET_LV2_URI) + "#warning"; }

private:
    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri);
    static const char* unmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid);
    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data);
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data);
    static int printLog(LV2_Log_Handle handle, LV2_URID type, const char* format, ...);
    static int vprintLog(LV2_Log_Handle handle, LV2_URID type, const char* format, va_list args);

    void startSequence();
    void doWork(const std::vector<uint8_t>& job);
    void deliverResponses();
    void readNotifications();
    void workerLoop();

    HostOptions options_;
    LilvWorld* world_ = nullptr;
    const LilvPlugin* plugin_ = nullptr;
    LilvInstance* instance_ = nullptr;
    const LV2_Worker_Interface* worker_ = nullptr;

    std::unordered_map<std::string, LV2_URID> ids_;
    std::vector<std::string> uris_;
    std::mutex mapMutex_;
    LV2_URID_Map map_{};
    LV2_URID_Unmap unmap_{};
    LV2_Worker_Schedule schedule_{};
    LV2_Log_Log log_{};
    LV2_Feature mapFeature_{}, unmapFeature_{}, scheduleFeature_{}, logFeature_{};
    std::vector<const LV2_Feature*> features_;

    std::vector<uint64_t> control_;  // 8-byte aligned atom buffers
    std::vector<uint64_t> notify_;
    LV2_Atom_Forge forge_{};
    LV2_Atom_Forge_Frame sequenceFrame_{};
    std::vector<float> left_, right_;
    float latency_ = -1.0f;
    float gain_ = 0.0f;
    float sampleAccurate_ = 0.0f;
    int answersDelivered_ = 0;

    std::string songUri_, errorUri_;

    std::mutex workMutex_;
    std::condition_variable workReady_;
    std::deque<std::vector<uint8_t>> jobs_;
    std::deque<std::vector<uint8_t>> responses_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread workerThread_;
};

}  // namespace host
