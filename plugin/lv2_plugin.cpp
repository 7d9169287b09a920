// The LV2 instrument: MIDI and patch messages in, the song's first Synth
// rendered into two audio outputs. Songs are loaded and freed by the worker
// (plugin/lv2_worker.h) and kept in a session (plugin/lv2_state.h); run()
// only swaps pointers, allocates nothing, takes no lock, does no I/O.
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
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "base/frame_rate.h"
#include "plugin/instrument.h"
#include "plugin/lv2_instance.h"
#include "plugin/lv2_state.h"
#include "plugin/lv2_worker.h"
#include "plugin/plugin_song.h"
#include "plugin/rate_converter.h"
#include "plugin/voice_panic.h"

namespace lv2plugin {

namespace {

constexpr const char* kPluginUri = QUILLET_LV2_URI;

enum Port : uint32_t { kControlPort, kNotifyPort, kLeftPort, kRightPort, kLatencyPort, kGainPort, kTimingPort };

// The output gain: in dB, from kLeastGain (silence) to kMostGain; a change
// is ramped over kGainRamp frames. At 0 dB the output is left as rendered.
constexpr float kLeastGain = -60.0f;
constexpr float kMostGain = 12.0f;
constexpr uint32_t kGainRamp = 1024;

// The file a path names, through any chain of links: a host keeps the song
// as a link in its state folder, and the samples and the score of a song
// file are beside the real file. The path itself when it cannot be resolved
// (the load then says why).
std::string realFile(const std::string& path) {
    std::error_code failed;
    const std::filesystem::path real = std::filesystem::canonical(path, failed);
    return failed ? path : real.string();
}

}  // namespace

// "PATH: what went wrong"; song file messages name the file and the place
// already.
std::string describeLoadError(const std::string& path, const std::string& error) {
    // rfind with position 0 tests only the start of the text. For the path "a.song", the error
    // "a.song:3: bad" stays as it is, while "not found" becomes "a.song: not found".
    return error.rfind(path + ":", 0) == 0 ? error : path + ": " + error;
}

void logError(Plugin& plugin, const char* what, const std::string& path, const std::string& error) {
    lv2_log_error(&plugin.logger, "quillet: %s %s\n", what, describeLoadError(path, error).c_str());
}

void play(Plugin& plugin, PluginSong* song) {
    PluginSong* old = plugin.song.exchange(song);
    plugin.announce = true;
    resetHeldNotes(plugin.held);
    plugin.heldPending = false;
    if (old != nullptr) retire(plugin, old);
}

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

namespace {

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
    if (rate != double(kFrameRate)) {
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

// A host that activates the plugin again is told afresh which song plays.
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
    requestLoad(plugin, text, length);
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

// Writes one patch:Set event, stamped with frame 0 of the run. It relies on the sequence that
// run() opened and must be called before run() closes it.
void writeSet(Plugin& plugin, LV2_URID property, LV2_URID type, const char* text) {
    LV2_Atom_Forge& forge = plugin.forge;
    LV2_Atom_Forge_Frame frame;
    // The forge returns 0 when the output buffer has no room left; nothing more is then written
    // for this event.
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
    if (song != nullptr) requestWarnings(plugin, *song);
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

const void* extensionData(const char* uri) {
    // Static, because the host goes on using the returned tables after this call. The null entry
    // is the worker's optional end-of-run callback.
    static const LV2_Worker_Interface worker = {work, workResponse, nullptr};
    static const LV2_State_Interface state = {save, restore};
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
    return nullptr;
}

const LV2_Descriptor descriptor = {kPluginUri, instantiate, connectPort, activate,
                                   run,        deactivate,  cleanup,     extensionData};

}  // namespace

}  // namespace lv2plugin

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &lv2plugin::descriptor : nullptr;
}
