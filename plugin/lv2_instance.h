#pragma once
// One instance of the LV2 instrument: the host's features, the ports, the
// song playing and the messages waiting for the host. The LV2 glue
// (plugin/lv2_plugin.cpp), the worker (plugin/lv2_worker.h) and the state
// (plugin/lv2_state.h) share it.
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/log/logger.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/instrument.h"
#include "plugin/plugin_song.h"
#include "plugin/rate_converter.h"

namespace lv2plugin {

constexpr const char* kSongUri = QUILLET_LV2_URI "#song";
constexpr const char* kErrorUri = QUILLET_LV2_URI "#error";
constexpr const char* kWarningUri = QUILLET_LV2_URI "#warning";
constexpr const char* kSongCopyUri = QUILLET_LV2_URI "#songCopy";
constexpr uint32_t kMessageCapacity = 8192;  // MIDI messages per run
constexpr size_t kErrorBytes = 512;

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
std::string describeLoadError(const std::string& path, const std::string& error);
void logError(Plugin& plugin, const char* what, const std::string& path, const std::string& error);
// Plays `song` from the next run on; the song it replaces goes to the worker
// to be freed.
void play(Plugin& plugin, PluginSong* song);
// Loads the song at `path` (the path kept as chosen, for the host to show),
// or for an empty path the General MIDI set (the
// built-in song's instruments if the set cannot be had, with a message); no
// exception leaves it (the host would not survive one).
std::unique_ptr<PluginSong> loadSafely(Plugin& plugin, const std::string& path, std::string& error);

}  // namespace lv2plugin
