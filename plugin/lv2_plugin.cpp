// The LV2 instrument: MIDI and patch messages in, the song's first Synth
// rendered into two audio outputs. Songs are loaded and freed by the worker;
// run() only swaps pointers, allocates nothing, takes no lock, does no I/O.
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/core/lv2_util.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "plugin/instrument.h"
#include "plugin/live_midi.h"
#include "plugin/plugin_song.h"
#include "plugin/rate_converter.h"
#include "plugin/voice_panic.h"
#include "midi/midi_warnings.h"

namespace {

constexpr const char* kPluginUri = QUILLET_LV2_URI;
constexpr const char* kSongUri = QUILLET_LV2_URI "#song";
constexpr const char* kErrorUri = QUILLET_LV2_URI "#error";
constexpr const char* kWarningUri = QUILLET_LV2_URI "#warning";
constexpr const char* kSongCopyUri = QUILLET_LV2_URI "#songCopy";
constexpr uint32_t kMessageCapacity = 8192;  // MIDI messages per run
constexpr size_t kErrorBytes = 512;

enum Port : uint32_t { kControlPort, kNotifyPort, kLeftPort, kRightPort, kLatencyPort, kGainPort, kTimingPort };

// The output gain: in dB, from kLeastGain (silence) to kMostGain; a change
// is ramped over kGainRamp frames. At 0 dB the output is left as rendered.
constexpr float kLeastGain = -60.0f;
constexpr float kMostGain = 12.0f;
constexpr uint32_t kGainRamp = 1024;

struct Uris {
    LV2_URID atomPath, atomString, atomUrid, atomEventTransfer, midiEvent;
    LV2_URID patchSet, patchGet, patchProperty, patchValue;
    LV2_URID song, error, warning;
    LV2_URID atomFloat, atomDouble, timePosition, timeSpeed;
    LV2_URID atomChunk, songCopy;

    explicit Uris(LV2_URID_Map* map) {
        auto m = [map](const char* uri) { return map->map(map->handle, uri); };
        atomPath = m(LV2_ATOM__Path);
        atomString = m(LV2_ATOM__String);
        atomUrid = m(LV2_ATOM__URID);
        atomEventTransfer = m(LV2_ATOM__eventTransfer);
        midiEvent = m(LV2_MIDI__MidiEvent);
        patchSet = m(LV2_PATCH__Set);
        patchGet = m(LV2_PATCH__Get);
        patchProperty = m(LV2_PATCH__property);
        patchValue = m(LV2_PATCH__value);
        song = m(kSongUri);
        error = m(kErrorUri);
        warning = m(kWarningUri);
        atomFloat = m(LV2_ATOM__Float);
        atomDouble = m(LV2_ATOM__Double);
        timePosition = m(LV2_TIME__Position);
        timeSpeed = m(LV2_TIME__speed);
        atomChunk = m(LV2_ATOM__Chunk);
        songCopy = m(kSongCopyUri);
    }
};

// What run() asks of the worker, and what the worker answers.
enum class WorkKind : uint32_t { load, release, loaded, failed, warnings, warned };

struct WorkSong {
    WorkKind kind;  // release or loaded
    PluginSong* song;
};

struct WorkText {
    WorkKind kind;  // load (a path), failed or warned (a message)
    char text[1];   // as long as the message, terminated by a zero
};

// The translation's counts of what it could not play as written, to be put
// into words.
struct WorkWarnings {
    WorkKind kind;  // warnings
    const PluginSong* song;
    MidiWarnings counts;
    uint8_t instruments[kSongChannels];  // each song Channel's, which the shares name
};

struct Plugin {
    LV2_URID_Map* map = nullptr;
    LV2_Worker_Schedule* schedule = nullptr;
    LV2_Log_Logger logger{};
    std::unique_ptr<Uris> uris;
    LV2_Atom_Forge forge{};

    const LV2_Atom_Sequence* control = nullptr;
    LV2_Atom_Sequence* notify = nullptr;
    float* left = nullptr;
    float* right = nullptr;
    float* latency = nullptr;
    const float* gainPort = nullptr;
    const float* timingPort = nullptr;
    float gain = 1.0f;        // the factor applied now
    float gainTarget = 1.0f;  // and where the ramp goes
    float gainStep = 0.0f;
    uint32_t gainRamp = 0;  // frames of the ramp still to go
    Timing timing = Timing::player;

    // The song playing. Only the audio thread changes it (run, work_response)
    // or a state restore, which the host never runs alongside run(); the
    // worker frees a song that was replaced while holding songMutex, which a
    // state save takes to read the playing song's path.
    std::atomic<PluginSong*> song{nullptr};
    std::mutex songMutex;
    PluginSong* retired[8] = {};   // replaced, not yet handed to the worker
    PluginSong* leaked = nullptr;  // freed with the plugin
    bool announce = true;          // tell the host which song plays
    bool errorPending = false;
    char error[kErrorBytes] = {};
    bool warningPending = false;
    char warning[kErrorBytes] = {};
    std::string bundlePath;  // where the General MIDI set is
    // The translation's warnings last logged, and of which song (worker).
    std::vector<std::string> warningLines;
    const PluginSong* warnedSong = nullptr;

    std::unique_ptr<RateConverter> converter;  // at host rates other than 44100 Hz
    std::unique_ptr<HostMessage[]> messages;
    HeldNotes held{};
    bool heldPending = false;
    bool rolling = false;  // the host's transport, as its last time:Position said
};

// "PATH: what went wrong"; song file messages name the file and the place
// already.
std::string describeLoadError(const std::string& path, const std::string& error) {
    return error.rfind(path + ":", 0) == 0 ? error : path + ": " + error;
}

void logError(Plugin& plugin, const char* what, const std::string& path, const std::string& error) {
    lv2_log_error(&plugin.logger, "quillet: %s %s\n", what, describeLoadError(path, error).c_str());
}

// Hands a replaced song to the worker to be freed. When the worker's queue is
// full it waits for a later run; should even that list be full, the song is
// kept until the plugin is freed.
void retire(Plugin& plugin, PluginSong* song) {
    const WorkSong work{WorkKind::release, song};
    if (plugin.schedule->schedule_work(plugin.schedule->handle, sizeof work, &work) == LV2_WORKER_SUCCESS) {
        return;
    }
    for (PluginSong*& slot : plugin.retired) {
        if (slot == nullptr) {
            slot = song;
            return;
        }
    }
    plugin.leaked = song;
}

void retireWaiting(Plugin& plugin) {
    for (PluginSong*& slot : plugin.retired) {
        if (slot == nullptr) continue;
        const WorkSong work{WorkKind::release, slot};
        if (plugin.schedule->schedule_work(plugin.schedule->handle, sizeof work, &work) != LV2_WORKER_SUCCESS) {
            return;
        }
        slot = nullptr;
    }
}

void play(Plugin& plugin, PluginSong* song) {
    PluginSong* old = plugin.song.exchange(song);
    plugin.announce = true;
    resetHeldNotes(plugin.held);
    plugin.heldPending = false;
    if (old != nullptr) retire(plugin, old);
}

// The file a path names, through any chain of links: a host keeps the song
// as a link in its state folder, and the samples and the score of a song
// file are beside the real file. The path itself when it cannot be resolved
// (the load then says why).
std::string realFile(const std::string& path) {
    std::error_code failed;
    const std::filesystem::path real = std::filesystem::canonical(path, failed);
    return failed ? path : real.string();
}

// Loads the song at `path` (the path kept as chosen, for the host to show),
// or for an empty path the General MIDI set (the
// built-in song's instruments if the set cannot be had, with a message); no
// exception leaves it (the host would not survive one).
std::unique_ptr<PluginSong> loadSafely(Plugin& plugin, const std::string& path, std::string& error) {
    try {
        if (!path.empty()) {
            std::unique_ptr<PluginSong> song = loadPluginSongFile(realFile(path), error);
            if (song != nullptr) song->path = path;
            return song;
        }
        std::unique_ptr<PluginSong> song = loadGeneralMidiPluginSong(plugin.bundlePath, error);
        if (song != nullptr) return song;
        lv2_log_error(&plugin.logger,
                      "quillet: cannot load the General MIDI set: %s; playing the built-in song's instruments\n",
                      error.c_str());
        error.clear();
        return loadBuiltinPluginSong(error);
    } catch (const std::exception& e) {
        error = e.what();  // out of memory, most likely
        return nullptr;
    }
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char* bundlePath, const LV2_Feature* const* features) {
    auto plugin = std::make_unique<Plugin>();
    LV2_Log_Log* log = nullptr;
    const char* missing = lv2_features_query(features, LV2_LOG__log, &log, false, LV2_URID__map, &plugin->map, true,
                                             LV2_WORKER__schedule, &plugin->schedule, true, nullptr);
    lv2_log_logger_init(&plugin->logger, plugin->map, log);
    if (missing != nullptr) {
        lv2_log_error(&plugin->logger, "quillet: the host does not provide %s\n", missing);
        return nullptr;
    }
    if (rate != 44100.0) {
        std::string error;
        plugin->converter = std::make_unique<RateConverter>();
        bool ready = false;
        try {
            ready = plugin->converter->setup(rate, error);
        } catch (const std::bad_alloc&) {
            error = "out of memory";
        }
        if (!ready) {
            lv2_log_error(&plugin->logger, "quillet: %s\n", error.c_str());
            return nullptr;
        }
    }
    try {
        plugin->uris = std::make_unique<Uris>(plugin->map);
        plugin->bundlePath = bundlePath != nullptr ? bundlePath : "";
        plugin->messages.reset(new HostMessage[kMessageCapacity]);
    } catch (const std::bad_alloc&) {
        lv2_log_error(&plugin->logger, "quillet: out of memory\n");
        return nullptr;
    }
    lv2_atom_forge_init(&plugin->forge, plugin->map);
    std::string error;
    // Without a song of its own the plugin plays the General MIDI set.
    std::unique_ptr<PluginSong> song = loadSafely(*plugin, std::string(), error);
    if (song == nullptr) {
        logError(*plugin, "cannot load", "the General MIDI set", error);
    } else {
        plugin->song.store(song.release());
    }
    return plugin.release();
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    Plugin& plugin = *static_cast<Plugin*>(handle);
    switch (port) {
    case kControlPort: plugin.control = static_cast<const LV2_Atom_Sequence*>(data); break;
    case kNotifyPort: plugin.notify = static_cast<LV2_Atom_Sequence*>(data); break;
    case kLeftPort: plugin.left = static_cast<float*>(data); break;
    case kRightPort: plugin.right = static_cast<float*>(data); break;
    case kLatencyPort: plugin.latency = static_cast<float*>(data); break;
    case kGainPort: plugin.gainPort = static_cast<const float*>(data); break;
    case kTimingPort: plugin.timingPort = static_cast<const float*>(data); break;
    default: break;
    }
}

void activate(LV2_Handle handle) { static_cast<Plugin*>(handle)->announce = true; }

// A patch:Set or patch:Get of the song; anything else is ignored.
void handlePatch(Plugin& plugin, const LV2_Atom_Object* object) {
    const Uris& uris = *plugin.uris;
    if (object->body.otype == uris.patchGet) {
        plugin.announce = true;
        return;
    }
    if (object->body.otype != uris.patchSet) return;
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(object, uris.patchProperty, &property, uris.patchValue, &value, 0);
    if (property == nullptr || property->type != uris.atomUrid ||
        reinterpret_cast<const LV2_Atom_URID*>(property)->body != uris.song) {
        return;
    }
    if (value == nullptr || value->type != uris.atomPath || value->size == 0) return;
    // A path atom holds its text and a terminating zero; copy it into a load
    // request without trusting the zero to be there.
    const char* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
    const uint32_t length = uint32_t(strnlen(text, value->size));
    alignas(WorkText) char request[sizeof(WorkKind) + 4096];
    if (length + 1 > sizeof request - sizeof(WorkKind)) {
        static const char kTooLong[] = "the song path is longer than 4095 bytes";
        std::memcpy(plugin.error, kTooLong, sizeof kTooLong);
        plugin.errorPending = true;
        return;
    }
    auto* work = reinterpret_cast<WorkText*>(request);
    work->kind = WorkKind::load;
    std::memcpy(work->text, text, length);
    work->text[length] = '\0';
    plugin.schedule->schedule_work(plugin.schedule->handle, uint32_t(sizeof(WorkKind) + length + 1), work);
}

// True when a time:Position says the transport stops: a speed of 0 after
// one that was not. A host that sends its position in every run while
// stopped does not release the notes played live meanwhile.
bool transportStops(Plugin& plugin, const LV2_Atom_Object* position) {
    const Uris& uris = *plugin.uris;
    const LV2_Atom* speed = nullptr;
    lv2_atom_object_get(position, uris.timeSpeed, &speed, 0);
    if (speed == nullptr) return false;
    double value = 0.0;
    if (speed->type == uris.atomFloat && speed->size >= sizeof(float)) {
        value = reinterpret_cast<const LV2_Atom_Float*>(speed)->body;
    } else if (speed->type == uris.atomDouble && speed->size >= sizeof(double)) {
        value = reinterpret_cast<const LV2_Atom_Double*>(speed)->body;
    } else {
        return false;
    }
    const bool stops = plugin.rolling && value == 0.0;
    plugin.rolling = value != 0.0;
    return stops;
}

// All Notes Off on every MIDI channel at `frame`, after the `count` messages
// so far; returns the new count.
uint32_t releaseAll(Plugin& plugin, uint32_t count, uint32_t frame) {
    for (uint8_t channel = 0; channel < 16 && count < kMessageCapacity; ++channel) {
        plugin.messages[count++] = {frame, 3, {uint8_t(0xB0 | channel), kAllNotesOff, 0}};
    }
    return count;
}

void writeSet(Plugin& plugin, LV2_URID property, LV2_URID type, const char* text) {
    LV2_Atom_Forge& forge = plugin.forge;
    LV2_Atom_Forge_Frame frame;
    if (!lv2_atom_forge_frame_time(&forge, 0)) return;
    if (!lv2_atom_forge_object(&forge, &frame, 0, plugin.uris->patchSet)) return;
    lv2_atom_forge_key(&forge, plugin.uris->patchProperty);
    lv2_atom_forge_urid(&forge, property);
    lv2_atom_forge_key(&forge, plugin.uris->patchValue);
    if (type == plugin.uris->atomPath)
        lv2_atom_forge_path(&forge, text, uint32_t(std::strlen(text)));
    else
        lv2_atom_forge_string(&forge, text, uint32_t(std::strlen(text)));
    lv2_atom_forge_pop(&forge, &frame);
}

// Renders frames at 44100 Hz: the song's Synth, or silence while no song
// plays (the releases are kept for when one does).
void renderStretch(void* context, const HostMessage* messages, uint32_t count, float* left, float* right,
                   uint32_t frames) {
    Plugin& plugin = *static_cast<Plugin*>(context);
    PluginSong* song = plugin.song.load(std::memory_order_relaxed);
    if (song != nullptr) {
        if (plugin.heldPending) {
            deliverReleases(*song, plugin.held);
            plugin.heldPending = false;
        }
        renderInstrument(*song, messages, count, left, right, frames, plugin.timing);
        return;
    }
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    noteReleases(plugin.held, messages, count);
    plugin.heldPending = true;
}

// The gain port's factor: exactly 1 at 0 dB; silence at the least gain;
// anything that is not a number, 0 dB.
float gainFactor(const float* port) {
    const float db = port != nullptr ? *port : 0.0f;
    if (!(db >= kLeastGain && db <= kMostGain)) {
        if (db < kLeastGain) return 0.0f;
        return db > kMostGain ? std::pow(10.0f, kMostGain / 20.0f) : 1.0f;
    }
    if (db == kLeastGain) return 0.0f;
    return db == 0.0f ? 1.0f : std::pow(10.0f, db / 20.0f);
}

// The output gain, after the synthesizer: at a factor of exactly 1 the
// samples are not touched.
void applyGain(Plugin& plugin, uint32_t frames) {
    const float target = gainFactor(plugin.gainPort);
    if (target != plugin.gainTarget) {
        plugin.gainTarget = target;
        plugin.gainRamp = kGainRamp;
        plugin.gainStep = (target - plugin.gain) / float(kGainRamp);
    }
    if (plugin.gainRamp == 0 && plugin.gain == 1.0f) return;
    if (plugin.left == nullptr || plugin.right == nullptr) return;
    for (uint32_t i = 0; i < frames; ++i) {
        if (plugin.gainRamp > 0) {
            plugin.gain = --plugin.gainRamp == 0 ? plugin.gainTarget : plugin.gain + plugin.gainStep;
        }
        plugin.left[i] *= plugin.gain;
        plugin.right[i] *= plugin.gain;
    }
}

void run(LV2_Handle handle, uint32_t frames) {
    Plugin& plugin = *static_cast<Plugin*>(handle);
    const Uris& uris = *plugin.uris;

    LV2_Atom_Forge_Frame sequence;
    const bool notifying = plugin.notify != nullptr;
    if (notifying) {
        lv2_atom_forge_set_buffer(&plugin.forge, reinterpret_cast<uint8_t*>(plugin.notify), plugin.notify->atom.size);
        lv2_atom_forge_sequence_head(&plugin.forge, &sequence, 0);
    }
    retireWaiting(plugin);

    uint32_t count = 0;
    if (plugin.control != nullptr) {
        LV2_ATOM_SEQUENCE_FOREACH(plugin.control, event) {
            if (event->body.type == uris.midiEvent) {
                if (count == kMessageCapacity || event->body.size == 0) continue;
                HostMessage& m = plugin.messages[count++];
                const auto* bytes = static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&event->body));
                m.frame = event->time.frames < 0 ? 0 : uint32_t(std::min<int64_t>(event->time.frames, frames));
                m.size = uint8_t(std::min<uint32_t>(event->body.size, 3));
                std::memcpy(m.bytes, bytes, m.size);
                // A longer message (system exclusive) is no channel message.
                if (event->body.size > 3) m.size = 0;
            } else if (lv2_atom_forge_is_object_type(&plugin.forge, event->body.type)) {
                const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
                if (object->body.otype == uris.timePosition) {
                    const uint32_t frame =
                        event->time.frames < 0 ? 0 : uint32_t(std::min<int64_t>(event->time.frames, frames));
                    if (transportStops(plugin, object)) count = releaseAll(plugin, count, frame);
                } else {
                    handlePatch(plugin, object);
                }
            }
        }
    }

    plugin.timing =
        plugin.timingPort != nullptr && *plugin.timingPort >= 0.5f ? Timing::sampleAccurate : Timing::player;
    if (plugin.converter == nullptr) {
        renderStretch(&plugin, plugin.messages.get(), count, plugin.left, plugin.right, frames);
    } else {
        plugin.converter->run(plugin.messages.get(), count, plugin.left, plugin.right, frames,
                              StretchRenderer{&plugin, renderStretch});
    }
    applyGain(plugin, frames);
    if (plugin.latency != nullptr) {
        *plugin.latency = plugin.converter == nullptr ? 0.0f : float(plugin.converter->latency());
    }

    PluginSong* song = plugin.song.load(std::memory_order_relaxed);
    if (song != nullptr && song->live != nullptr && liveWarningsDue(*song->live, song->frame)) {
        // Worded by the worker: a copy of the counts is all run() hands on.
        static_assert(sizeof(WorkWarnings) < 4096, "a warning job fits a worker's queue");
        WorkWarnings work;
        work.kind = WorkKind::warnings;
        work.song = song;
        std::memcpy(&work.counts, &song->live->translator.warnings, sizeof work.counts);
        for (int c = 0; c < kSongChannels; ++c) work.instruments[c] = song->live->translator.channels[c].instrument;
        if (plugin.schedule->schedule_work(plugin.schedule->handle, sizeof work, &work) == LV2_WORKER_SUCCESS) {
            markLiveWarningsReported(*song->live, song->frame);
        }
    }
    if (notifying) {
        if (plugin.announce && song != nullptr) {
            writeSet(plugin, uris.song, uris.atomPath, song->path.c_str());
            plugin.announce = false;
        }
        if (plugin.errorPending) {
            writeSet(plugin, uris.error, uris.atomString, plugin.error);
            plugin.errorPending = false;
        }
        if (plugin.warningPending) {
            writeSet(plugin, uris.warning, uris.atomString, plugin.warning);
            plugin.warningPending = false;
        }
        lv2_atom_forge_pop(&plugin.forge, &sequence);
    }
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle handle) {
    auto* plugin = static_cast<Plugin*>(handle);
    delete plugin->song.exchange(nullptr);
    for (PluginSong* song : plugin->retired) delete song;
    delete plugin->leaked;
    delete plugin;
}

// Logs the warnings that are new or whose counts have grown, and hands them
// to run() for the notification output. The song is the one playing, or the
// warnings are no longer of interest.
void describeWarnings(Plugin& plugin, const WorkWarnings& work, LV2_Worker_Respond_Function respond,
                      LV2_Worker_Respond_Handle target) {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(plugin.songMutex);
        const PluginSong* song = plugin.song.load();
        if (song != work.song || song->live == nullptr) return;
        auto translator = std::make_unique<MidiTranslator>();
        std::memset(static_cast<void*>(translator.get()), 0, sizeof *translator);
        translator->set = &song->live->set;
        std::memcpy(&translator->warnings, &work.counts, sizeof work.counts);
        for (int c = 0; c < kSongChannels; ++c) translator->channels[c].instrument = work.instruments[c];
        lines = describeMidiWarnings(*translator);
    }
    if (plugin.warnedSong != work.song) plugin.warningLines.clear();
    plugin.warnedSong = work.song;
    std::string message;
    for (const std::string& line : lines) {
        if (std::find(plugin.warningLines.begin(), plugin.warningLines.end(), line) != plugin.warningLines.end()) {
            continue;
        }
        lv2_log_warning(&plugin.logger, "quillet: MIDI: %s\n", line.c_str());
        if (!message.empty()) message += "; ";
        message += line;
    }
    plugin.warningLines = std::move(lines);
    if (message.empty()) return;
    alignas(WorkText) char answer[sizeof(WorkKind) + kErrorBytes];
    auto* warned = reinterpret_cast<WorkText*>(answer);
    warned->kind = WorkKind::warned;
    const size_t length = std::min(message.size(), kErrorBytes - 1);
    std::memcpy(warned->text, message.data(), length);
    warned->text[length] = '\0';
    respond(target, uint32_t(sizeof(WorkKind) + length + 1), warned);
}

LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle target,
                       uint32_t size, const void* data) {
    Plugin& plugin = *static_cast<Plugin*>(handle);
    if (size < sizeof(WorkKind)) return LV2_WORKER_ERR_UNKNOWN;
    WorkKind kind;
    std::memcpy(&kind, data, sizeof kind);
    if (kind == WorkKind::release && size == sizeof(WorkSong)) {
        WorkSong work;
        std::memcpy(&work, data, sizeof work);
        std::lock_guard<std::mutex> lock(plugin.songMutex);
        delete work.song;
        return LV2_WORKER_SUCCESS;
    }
    if (kind == WorkKind::warnings && size == sizeof(WorkWarnings)) {
        auto work = std::make_unique<WorkWarnings>();
        std::memcpy(work.get(), data, sizeof *work);
        describeWarnings(plugin, *work, respond, target);
        return LV2_WORKER_SUCCESS;
    }
    if (kind != WorkKind::load) return LV2_WORKER_ERR_UNKNOWN;
    const char* text = static_cast<const char*>(data) + sizeof(WorkKind);
    const std::string path(text, strnlen(text, size - sizeof(WorkKind)));
    std::string error;
    std::unique_ptr<PluginSong> song = loadSafely(plugin, path, error);
    if (song != nullptr) {
        const WorkSong answer{WorkKind::loaded, song.get()};
        if (respond(target, sizeof answer, &answer) == LV2_WORKER_SUCCESS) song.release();
        return LV2_WORKER_SUCCESS;
    }
    logError(plugin, "cannot load", path, error);
    const std::string message = describeLoadError(path, error);
    alignas(WorkText) char answer[sizeof(WorkKind) + kErrorBytes];
    auto* failed = reinterpret_cast<WorkText*>(answer);
    failed->kind = WorkKind::failed;
    const size_t length = std::min(message.size(), kErrorBytes - 1);
    std::memcpy(failed->text, message.data(), length);
    failed->text[length] = '\0';
    respond(target, uint32_t(sizeof(WorkKind) + length + 1), failed);
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status workResponse(LV2_Handle handle, uint32_t size, const void* data) {
    Plugin& plugin = *static_cast<Plugin*>(handle);
    if (size < sizeof(WorkKind)) return LV2_WORKER_ERR_UNKNOWN;
    WorkKind kind;
    std::memcpy(&kind, data, sizeof kind);
    if (kind == WorkKind::loaded && size == sizeof(WorkSong)) {
        WorkSong answer;
        std::memcpy(&answer, data, sizeof answer);
        play(plugin, answer.song);
        return LV2_WORKER_SUCCESS;
    }
    if (kind == WorkKind::failed || kind == WorkKind::warned) {
        const bool failed = kind == WorkKind::failed;
        char* into = failed ? plugin.error : plugin.warning;
        const char* text = static_cast<const char*>(data) + sizeof(WorkKind);
        const size_t length = std::min(strnlen(text, size - sizeof(WorkKind)), kErrorBytes - 1);
        std::memcpy(into, text, length);
        into[length] = '\0';
        (failed ? plugin.errorPending : plugin.warningPending) = true;
        return LV2_WORKER_SUCCESS;
    }
    return LV2_WORKER_ERR_UNKNOWN;
}

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t,
                      const LV2_Feature* const* features) {
    Plugin& plugin = *static_cast<Plugin*>(handle);
    std::string path;
    std::vector<uint8_t> copy;
    {
        std::lock_guard<std::mutex> lock(plugin.songMutex);
        if (PluginSong* song = plugin.song.load()) {
            path = song->path;
            if (!path.empty()) copy = songCopy(*song);
        }
    }
    if (path.empty()) return LV2_STATE_SUCCESS;  // no song: the General MIDI set
    // The song's container too, for a session that travels without the file.
    if (!copy.empty()) {
        const LV2_State_Status stored = store(state, plugin.uris->songCopy, copy.data(), copy.size(),
                                              plugin.uris->atomChunk, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
        if (stored != LV2_STATE_SUCCESS) return stored;
    }
    LV2_State_Map_Path* mapPath = nullptr;
    LV2_State_Free_Path* freePath = nullptr;
    lv2_features_query(features, LV2_STATE__mapPath, &mapPath, false, LV2_STATE__freePath, &freePath, false, nullptr);
    char* stored = mapPath != nullptr ? mapPath->abstract_path(mapPath->handle, path.c_str()) : nullptr;
    const char* value = stored != nullptr ? stored : path.c_str();
    const LV2_State_Status status = store(state, plugin.uris->song, value, std::strlen(value) + 1,
                                          plugin.uris->atomPath, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    if (stored != nullptr) {
        if (freePath != nullptr)
            freePath->free_path(freePath->handle, stored);
        else
            std::free(stored);
    }
    return status;
}

LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state, uint32_t,
                         const LV2_Feature* const* features) {
    Plugin& plugin = *static_cast<Plugin*>(handle);
    size_t size = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    const void* value = retrieve(state, plugin.uris->song, &size, &type, &flags);
    std::string error;
    std::string path;
    std::unique_ptr<PluginSong> song;
    if (value == nullptr) {
        PluginSong* playing = plugin.song.load();
        if (playing != nullptr && playing->path.empty()) return LV2_STATE_SUCCESS;
        song = loadSafely(plugin, std::string(), error);
        path = "the General MIDI set";
    } else {
        if (type != plugin.uris->atomPath) return LV2_STATE_ERR_BAD_TYPE;
        LV2_State_Map_Path* mapPath = nullptr;
        LV2_State_Free_Path* freePath = nullptr;
        lv2_features_query(features, LV2_STATE__mapPath, &mapPath, false, LV2_STATE__freePath, &freePath, false,
                           nullptr);
        const std::string stored(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), size));
        char* absolute = mapPath != nullptr ? mapPath->absolute_path(mapPath->handle, stored.c_str()) : nullptr;
        path = absolute != nullptr ? absolute : stored;
        if (absolute != nullptr) {
            if (freePath != nullptr)
                freePath->free_path(freePath->handle, absolute);
            else
                std::free(absolute);
        }
        song = loadSafely(plugin, path, error);
        size_t copySize = 0;
        uint32_t copyType = 0;
        const void* copy = retrieve(state, plugin.uris->songCopy, &copySize, &copyType, &flags);
        if (song != nullptr) {
            lv2_log_note(&plugin.logger, "quillet: restored %s from the file\n", path.c_str());
        } else if (copy != nullptr && copyType == plugin.uris->atomChunk) {
            // The file is gone or does not load: the copy saved with the
            // session plays, under the path the user chose.
            std::string copyError;
            try {
                song = loadPluginSongCopy(static_cast<const uint8_t*>(copy), copySize, path, copyError);
            } catch (const std::exception& e) {
                copyError = e.what();
            }
            if (song != nullptr) {
                const std::string message =
                    describeLoadError(path, error) + "; playing the copy of the song saved with the session";
                lv2_log_warning(&plugin.logger, "quillet: %s\n", message.c_str());
                std::snprintf(plugin.error, sizeof plugin.error, "%s", message.c_str());
                plugin.errorPending = true;
            } else {
                error += "; the copy saved with the session: " + copyError;
            }
        }
    }
    if (song == nullptr) {
        logError(plugin, "cannot restore", path, error);
        std::snprintf(plugin.error, sizeof plugin.error, "%s", describeLoadError(path, error).c_str());
        plugin.errorPending = true;
        return LV2_STATE_SUCCESS;
    }
    // The host runs no run() alongside a restore: the song can be replaced
    // and the old one freed here.
    PluginSong* old = plugin.song.exchange(song.release());
    {
        std::lock_guard<std::mutex> lock(plugin.songMutex);
        delete old;
    }
    plugin.announce = true;
    resetHeldNotes(plugin.held);
    plugin.heldPending = false;
    return LV2_STATE_SUCCESS;
}

const void* extensionData(const char* uri) {
    static const LV2_Worker_Interface worker = {work, workResponse, nullptr};
    static const LV2_State_Interface state = {save, restore};
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
    return nullptr;
}

const LV2_Descriptor descriptor = {kPluginUri, instantiate, connectPort, activate,
                                   run,        deactivate,  cleanup,     extensionData};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &descriptor : nullptr;
}
