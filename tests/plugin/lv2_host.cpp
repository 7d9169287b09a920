/*
 * Stands in for a plugin host in tests, with the calling test playing the audio thread. The
 * constructor finds the plugin through lilv, instantiates it and opens an empty event sequence.
 * The message methods append to that sequence, and run() closes it, runs the plugin, reads its
 * notifications, hands over worker answers and opens the next sequence. Jobs and answers pass
 * through two queues under one mutex, emptied by run() itself or, for the jobs, by a worker
 * thread. Apart from the constructor's setup, the methods that reach the plugin need a successful
 * instantiation, so callers check instantiated() first.
 */
#include "lv2_host.h"

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace host {

namespace {

// Both sizes are in bytes, while the buffers are vectors of 8-byte words: 65536 / 8 gives 8192
// words of control input, 8192 / 8 gives 1024 of notifications.
constexpr size_t kControlBytes = 65536;
constexpr size_t kNotifyBytes = 8192;

}  // namespace

Lv2Host::Lv2Host(HostOptions options) : options_(options) {
    // The plugin calls back through plain C function pointers, so each structure carries this as
    // its handle and the static callbacks cast it back to the host.
    map_ = {this, mapUri};
    unmap_ = {this, unmapUri};
    schedule_ = {this, scheduleWork};
    log_ = {this, printLog, vprintLog};
    mapFeature_ = {LV2_URID__map, &map_};
    unmapFeature_ = {LV2_URID__unmap, &unmap_};
    scheduleFeature_ = {LV2_WORKER__schedule, &schedule_};
    logFeature_ = {LV2_LOG__log, &log_};
    // A null-terminated array of pointers into this object, as LV2 expects; the host therefore
    // must not move while the plugin lives. Without provideWorker the plugin sees no schedule
    // feature.
    features_ = {&mapFeature_, &unmapFeature_, &logFeature_};
    if (options_.provideWorker) features_.push_back(&scheduleFeature_);
    features_.push_back(nullptr);

    songUri_ = std::string(QUILLET_LV2_URI) + "#song";
    errorUri_ = std::string(QUILLET_LV2_URI) + "#error";

    world_ = lilv_world_new();
    // The closing slash matters: lilv takes a bundle URI as a directory, and the files in it are
    // resolved against it.
    const std::string bundle = std::string("file://") + options_.bundle + "/";
    LilvNode* bundleUri = lilv_new_uri(world_, bundle.c_str());
    lilv_world_load_specifications(world_);
    lilv_world_load_bundle(world_, bundleUri);
    lilv_node_free(bundleUri);
    LilvNode* pluginUri = lilv_new_uri(world_, QUILLET_LV2_URI);
    plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), pluginUri);
    lilv_node_free(pluginUri);
    // Either early return leaves instance_ null, which is what instantiated() reports.
    if (plugin_ == nullptr) return;

    control_.assign(kControlBytes / 8, 0);
    notify_.assign(kNotifyBytes / 8, 0);
    left_.assign(options_.maxFrames, 0.0f);
    right_.assign(options_.maxFrames, 0.0f);
    lv2_atom_forge_init(&forge_, &map_);

    if (options_.threadedWorker) workerThread_ = std::thread([this] { workerLoop(); });
    instance_ = lilv_plugin_instantiate(plugin_, options_.rate, features_.data());
    if (instance_ == nullptr) return;
    worker_ =
        static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
    // The port numbers must match the plugin's own port order. The plugin keeps these addresses
    // across runs, so the four vectors must not be resized from here on.
    lilv_instance_connect_port(instance_, 0, control_.data());
    lilv_instance_connect_port(instance_, 1, notify_.data());
    lilv_instance_connect_port(instance_, 2, left_.data());
    lilv_instance_connect_port(instance_, 3, right_.data());
    lilv_instance_connect_port(instance_, 4, &latency_);
    lilv_instance_connect_port(instance_, 5, &gain_);
    lilv_instance_connect_port(instance_, 6, &sampleAccurate_);
    lilv_instance_activate(instance_);
    startSequence();
}

Lv2Host::~Lv2Host() {
    if (workerThread_.joinable()) {
        // The thread is let finish its queue first, then told to stop, then joined; from there on
        // this thread alone touches the queues.
        waitForWorker();
        {
            std::lock_guard<std::mutex> lock(workMutex_);
            stopping_ = true;
        }
        workReady_.notify_all();
        workerThread_.join();
    }
    if (instance_ != nullptr) {
        // Songs the worker still holds for the plugin are freed by it.
        deliverResponses();
        // An answer may make the plugin schedule another job, so jobs and answers alternate here,
        // for at most four rounds so that the loop surely ends.
        for (int i = 0; i < 4 && !jobs_.empty(); ++i) {
            auto jobs = std::move(jobs_);
            jobs_.clear();
            for (const auto& job : jobs) doWork(job);
            deliverResponses();
        }
        lilv_instance_deactivate(instance_);
        lilv_instance_free(instance_);
    }
    lilv_world_free(world_);
}

// Ids count up from 1, as 0 means no URID in LV2. The first URI gets 1 and the second 2; mapping
// the first again offers 3, but emplace keeps the stored entry and 1 is returned. The lock allows
// calls from the audio and worker side at once.
LV2_URID Lv2Host::mapUri(LV2_URID_Map_Handle handle, const char* uri) {
    auto& self = *static_cast<Lv2Host*>(handle);
    std::lock_guard<std::mutex> lock(self.mapMutex_);
    auto [it, added] = self.ids_.emplace(uri, LV2_URID(self.uris_.size() + 1));
    if (added) self.uris_.emplace_back(uri);
    return it->second;
}

const char* Lv2Host::unmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid) {
    auto& self = *static_cast<Lv2Host*>(handle);
    std::lock_guard<std::mutex> lock(self.mapMutex_);
    // Id n sits at index n - 1; 0 and ids never handed out give null.
    return urid >= 1 && urid <= self.uris_.size() ? self.uris_[urid - 1].c_str() : nullptr;
}

int Lv2Host::vprintLog(LV2_Log_Handle handle, LV2_URID, const char* format, va_list args) {
    auto& self = *static_cast<Lv2Host*>(handle);
    char line[1024];
    // Text beyond 1023 characters is cut in the stored line, yet n is still the full length, as
    // printf-style callers expect.
    const int n = std::vsnprintf(line, sizeof line, format, args);
    std::lock_guard<std::mutex> lock(self.workMutex_);
    self.logLines.emplace_back(line);
    return n;
}

int Lv2Host::printLog(LV2_Log_Handle handle, LV2_URID type, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vprintLog(handle, type, format, args);
    va_end(args);
    return n;
}

LV2_Worker_Status Lv2Host::scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data) {
    auto& self = *static_cast<Lv2Host*>(handle);
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (self.options_.audioSection) self.options_.audioSection(false);
    {
        std::lock_guard<std::mutex> lock(self.workMutex_);
        // The bytes are copied, since the plugin's data need only last for the duration of this
        // call.
        self.jobs_.emplace_back(bytes, bytes + size);
    }
    // The worker loop and waitForWorker() sleep on the same condition variable, so waking just one
    // could pick the wrong sleeper.
    self.workReady_.notify_all();
    if (self.options_.audioSection) self.options_.audioSection(true);
    return LV2_WORKER_SUCCESS;
}

// Called by the plugin from inside work(); the answer is only queued here and reaches the plugin
// through deliverResponses(), on the audio side.
LV2_Worker_Status Lv2Host::respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
    auto& self = *static_cast<Lv2Host*>(handle);
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (self.options_.workSection) self.options_.workSection(false);
    {
        std::lock_guard<std::mutex> lock(self.workMutex_);
        self.responses_.emplace_back(bytes, bytes + size);
    }
    if (self.options_.workSection) self.options_.workSection(true);
    return LV2_WORKER_SUCCESS;
}

void Lv2Host::doWork(const std::vector<uint8_t>& job) {
    if (options_.workSection) options_.workSection(true);
    worker_->work(lilv_instance_get_handle(instance_), respond, this, uint32_t(job.size()), job.data());
    if (options_.workSection) options_.workSection(false);
}

void Lv2Host::workerLoop() {
    std::unique_lock<std::mutex> lock(workMutex_);
    for (;;) {
        // After this wait an empty queue can only mean stopping_, so jobs queued before the stop
        // are still done.
        workReady_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        std::vector<uint8_t> job = std::move(jobs_.front());
        jobs_.pop_front();
        // Set under the same lock as the pop, so waitForWorker() can't see an empty queue while
        // the job taken from it is still unfinished.
        busy_ = true;
        // respond() and the log callback take this mutex during the job; holding it here would
        // deadlock.
        lock.unlock();
        doWork(job);
        lock.lock();
        busy_ = false;
        workReady_.notify_all();
    }
}

void Lv2Host::loadSong(const std::string& path) {
    setSong(path);
    run(0);
    waitForWorker();
    // With a threaded worker the first run may end before the load does, so its answer is
    // delivered by this one. Without a thread the first run has already delivered it.
    run(0);
}

// Covers jobs only: their answers stay queued until the next run. Without a thread there is
// nothing to wait for, as run() does the jobs itself.
void Lv2Host::waitForWorker() {
    if (!workerThread_.joinable()) return;
    std::unique_lock<std::mutex> lock(workMutex_);
    workReady_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void Lv2Host::deliverResponses() {
    std::deque<std::vector<uint8_t>> responses;
    {
        std::lock_guard<std::mutex> lock(workMutex_);
        // Swapped out so that the lock is free during the calls below: work_response() may
        // schedule a job, which locks the same mutex.
        responses.swap(responses_);
    }
    if (options_.audioSection) options_.audioSection(true);
    answersDelivered_ += int(responses.size());
    for (const auto& r : responses) {
        worker_->work_response(lilv_instance_get_handle(instance_), uint32_t(r.size()), r.data());
    }
    // end_run is optional in the worker interface; when present it is called even if no answer was
    // waiting.
    if (worker_->end_run != nullptr) worker_->end_run(lilv_instance_get_handle(instance_));
    if (options_.audioSection) options_.audioSection(false);
}

// Rewinds the forge to the start of the control buffer, dropping the last run's events, and leaves
// the sequence open until run() pops it. The final 0 is the time unit, meaning frames.
void Lv2Host::startSequence() {
    lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(control_.data()), kControlBytes);
    lv2_atom_forge_sequence_head(&forge_, &sequenceFrame_, 0);
}

// Events are appended in call order, so callers add them by rising frame. The write pads to 8
// bytes: a 3-byte note takes 8 in the buffer, while its atom size stays 3.
void Lv2Host::midi(uint32_t frame, std::vector<uint8_t> bytes) {
    lv2_atom_forge_frame_time(&forge_, frame);
    lv2_atom_forge_atom(&forge_, uint32_t(bytes.size()), map_.map(this, LV2_MIDI__MidiEvent));
    lv2_atom_forge_write(&forge_, bytes.data(), uint32_t(bytes.size()));
}

void Lv2Host::setSong(const std::string& path, uint32_t frame) {
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_frame_time(&forge_, frame);
    lv2_atom_forge_object(&forge_, &object, 0, map_.map(this, LV2_PATCH__Set));
    lv2_atom_forge_key(&forge_, map_.map(this, LV2_PATCH__property));
    lv2_atom_forge_urid(&forge_, map_.map(this, songUri_.c_str()));
    lv2_atom_forge_key(&forge_, map_.map(this, LV2_PATCH__value));
    lv2_atom_forge_path(&forge_, path.c_str(), uint32_t(path.size()));
    // While the object is open, each write also grows its size and the enclosing sequence's; the
    // pop ends that for the object, so the next event lands beside it and not inside.
    lv2_atom_forge_pop(&forge_, &object);
}

void Lv2Host::setProperty(uint32_t frame, const std::string& property, const std::string& type,
                          const std::vector<uint8_t>& value) {
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_frame_time(&forge_, frame);
    lv2_atom_forge_object(&forge_, &object, 0, map_.map(this, LV2_PATCH__Set));
    lv2_atom_forge_key(&forge_, map_.map(this, LV2_PATCH__property));
    lv2_atom_forge_urid(&forge_, map_.map(this, property.c_str()));
    lv2_atom_forge_key(&forge_, map_.map(this, LV2_PATCH__value));
    lv2_atom_forge_atom(&forge_, uint32_t(value.size()), map_.map(this, type.c_str()));
    // An empty value is just an atom header of size 0.
    if (!value.empty()) lv2_atom_forge_write(&forge_, value.data(), uint32_t(value.size()));
    lv2_atom_forge_pop(&forge_, &object);
}

void Lv2Host::atom(uint32_t frame, const std::string& type, const std::vector<uint8_t>& body) {
    lv2_atom_forge_frame_time(&forge_, frame);
    lv2_atom_forge_atom(&forge_, uint32_t(body.size()), map_.map(this, type.c_str()));
    if (!body.empty()) lv2_atom_forge_write(&forge_, body.data(), uint32_t(body.size()));
}

void Lv2Host::transport(uint32_t frame, float speed) {
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_frame_time(&forge_, frame);
    lv2_atom_forge_object(&forge_, &object, 0, map_.map(this, LV2_TIME__Position));
    lv2_atom_forge_key(&forge_, map_.map(this, LV2_TIME__speed));
    lv2_atom_forge_float(&forge_, speed);
    lv2_atom_forge_pop(&forge_, &object);
}

// A patch:Get that names no property; any patch:Set sent in reply is collected by
// readNotifications() in the run that carries it.
void Lv2Host::getSong() {
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_frame_time(&forge_, 0);
    lv2_atom_forge_object(&forge_, &object, 0, map_.map(this, LV2_PATCH__Get));
    lv2_atom_forge_pop(&forge_, &object);
}

void Lv2Host::run(uint32_t frames) {
    lv2_atom_forge_pop(&forge_, &sequenceFrame_);
    auto* notify = reinterpret_cast<LV2_Atom*>(notify_.data());
    // Before a run the output atom's size tells the plugin how much room it has: 8192 - 8 = 8184
    // bytes after the header. It must be set again each time, as the plugin overwrites it with
    // what it wrote.
    notify->size = uint32_t(kNotifyBytes - sizeof(LV2_Atom));
    notify->type = 0;
    if (options_.audioSection) options_.audioSection(true);
    lilv_instance_run(instance_, frames);
    if (options_.audioSection) options_.audioSection(false);
    readNotifications();
    if (!options_.threadedWorker) {
        while (!jobs_.empty()) {
            // The batch is moved out before it is worked on, because answers can add new jobs to
            // jobs_; the outer loop goes on until none are left.
            auto jobs = std::move(jobs_);
            jobs_.clear();
            for (const auto& job : jobs) doWork(job);
            deliverResponses();
        }
    } else {
        // Takes only the answers ready by now; a job still in progress is answered after a later
        // run.
        deliverResponses();
    }
    startSequence();
}

void Lv2Host::readNotifications() {
    const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*>(notify_.data());
    const LV2_URID set = map_.map(this, LV2_PATCH__Set);
    const LV2_URID property = map_.map(this, LV2_PATCH__property);
    const LV2_URID value = map_.map(this, LV2_PATCH__value);
    LV2_ATOM_SEQUENCE_FOREACH(sequence, event) {
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
        // Keeps patch:Set objects alone; those lacking a property or a value are passed over
        // below.
        if (!lv2_atom_forge_is_object_type(&forge_, event->body.type) || object->body.otype != set) continue;
        const LV2_Atom* p = nullptr;
        const LV2_Atom* v = nullptr;
        lv2_atom_object_get(object, property, &p, value, &v, 0);
        if (p == nullptr || v == nullptr) continue;
        const char* name = unmap_.unmap(this, reinterpret_cast<const LV2_Atom_URID*>(p)->body);
        notifications.push_back({name ? name : "", std::string(static_cast<const char*>(LV2_ATOM_BODY_CONST(v)))});
    }
}

std::string Lv2Host::lastNotified(const std::string& property) const {
    // Searched from the newest back, since notifications pile up over all runs until the test
    // clears them.
    for (auto it = notifications.rbegin(); it != notifications.rend(); ++it) {
        if (it->property == property) return it->value;
    }
    return "(none)";
}

LilvState* Lv2Host::saveState(const std::string& directory) {
    // With no function to read port values, the state holds just what the plugin itself stores.
    // The caller owns the result and frees it with lilv_state_free.
    return lilv_state_new_from_instance(plugin_, instance_, &map_, nullptr, directory.c_str(), directory.c_str(),
                                        directory.c_str(), nullptr, nullptr, LV2_STATE_IS_POD, features_.data());
}

bool Lv2Host::saveStateFile(const std::string& directory) {
    LilvState* state = saveState(directory);
    if (state == nullptr) return false;
    const int status = lilv_state_save(world(), map(), unmap(), state, nullptr, directory.c_str(), "state.ttl");
    lilv_state_free(state);
    return status == 0;
}

void Lv2Host::restoreState(const LilvState* state) {
    // No port setter is passed, so gain and the other controls keep their values. A job the plugin
    // schedules while restoring waits for the next run unless the worker has its own thread.
    lilv_state_restore(state, instance_, nullptr, nullptr, LV2_STATE_IS_POD, features_.data());
}

}  // namespace host
