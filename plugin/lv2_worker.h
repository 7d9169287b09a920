#pragma once
// The LV2 worker: what run() asks of it (a song to load, a replaced song to
// free, the live translation's warnings to put into words) and what it
// answers, as messages of plain bytes through the host's queue. run() only
// schedules; the work is done on the host's worker thread.
#include <lv2/worker/worker.h>

#include <cstdint>

#include "midi/midi_warnings.h"
#include "plugin/lv2_instance.h"

namespace lv2plugin {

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

// Asks the worker to load the song at `path` (`length` bytes, not
// terminated); a path too long for a request is an error for the host.
void requestLoad(Plugin& plugin, const char* path, uint32_t length);
// Hands a replaced song to the worker to be freed. When the worker's queue is
// full it waits for a later run; should even that list be full, the song is
// kept until the plugin is freed.
void retire(Plugin& plugin, PluginSong* song);
// Hands the worker the songs that waited for room in its queue.
void retireWaiting(Plugin& plugin);
// Asks the worker to word the live translation's warnings when new ones are
// due.
void requestWarnings(Plugin& plugin, PluginSong& song);

LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle target,
                       uint32_t size, const void* data);
LV2_Worker_Status workResponse(LV2_Handle handle, uint32_t size, const void* data);

}  // namespace lv2plugin
