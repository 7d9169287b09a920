/*
 * Writes the playing song into a host session and brings it back. save() stores a copy of the song
 * and then its path; restore() reads the path, tries the file first and falls back to the copy.
 * Both go through plugin.song, and songMutex guards the freeing of a song, here and in the worker.
 * A load that fails is reported through plugin.error and errorPending, and the song already
 * playing stays.
 */
#include "plugin/lv2_state.h"

#include <lv2/core/lv2_util.h>
#include <lv2/log/log.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/lv2_instance.h"

namespace lv2plugin {

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t,
                      const LV2_Feature* const* features) {
    Plugin& plugin = *static_cast<Plugin*>(handle);
    std::string path;
    std::vector<uint8_t> copy;
    {
        // The worker frees songs under this same mutex, so the song cannot be deleted while its
        // path and bytes are copied. The lock ends before store() is called, so host code does not
        // run under it.
        std::lock_guard<std::mutex> lock(plugin.songMutex);
        if (PluginSong* song = plugin.song.load()) {
            path = song->path;
            if (!path.empty()) copy = songCopy(*song);
        }
    }
    if (path.empty()) return LV2_STATE_SUCCESS;  // no song: the General MIDI set
    // The song's container too, for a session that travels without the file.
    if (!copy.empty()) {
        // The copy goes in before the path; if the host refuses it, the status is returned at once
        // and no path is stored. An empty copy is skipped and the session then holds the path
        // alone.
        const LV2_State_Status stored = store(state, plugin.uris->songCopy, copy.data(), copy.size(),
                                              plugin.uris->atomChunk, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
        if (stored != LV2_STATE_SUCCESS) return stored;
    }
    LV2_State_Map_Path* mapPath = nullptr;
    LV2_State_Free_Path* freePath = nullptr;
    // Both features are optional: without mapPath the path is stored as it stands.
    lv2_features_query(features, LV2_STATE__mapPath, &mapPath, false, LV2_STATE__freePath, &freePath, false, nullptr);
    char* stored = mapPath != nullptr ? mapPath->abstract_path(mapPath->handle, path.c_str()) : nullptr;
    const char* value = stored != nullptr ? stored : path.c_str();
    // The size counts the terminating zero, so a path of 10 characters is stored as 11 bytes.
    const LV2_State_Status status = store(state, plugin.uris->song, value, std::strlen(value) + 1,
                                          plugin.uris->atomPath, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    if (stored != nullptr) {
        // The mapped string belongs to the plugin once returned, and the host's own free function
        // takes precedence over free(). This has to come after store(), since value may point into
        // the string.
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
        // A session without a path stands for the General MIDI set, matching what save() leaves
        // out. If the playing song has an empty path it is that set already, and nothing is
        // reloaded.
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
        // The value's size bounds the search for the terminator, so a value stored without one is
        // not read past its end.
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
        // The file wins over the copy whenever it loads, so edits made to it since the session was
        // saved are heard.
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
                // A song does play in this case, yet the error text is still set, so that the use
                // of the copy is made known. snprintf cuts a long message to the buffer.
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
        // Success is returned although nothing was loaded: plugin.song has not been touched, and
        // the error text carries the news.
        return LV2_STATE_SUCCESS;
    }
    // The host runs no run() alongside a restore: the song can be replaced
    // and the old one freed here.
    PluginSong* old = plugin.song.exchange(song.release());
    {
        // save() may have read the old pointer just before the exchange; it holds the mutex while
        // it uses the song, so the delete waits for it.
        std::lock_guard<std::mutex> lock(plugin.songMutex);
        delete old;
    }
    plugin.announce = true;
    resetHeldNotes(plugin.held);
    plugin.heldPending = false;
    return LV2_STATE_SUCCESS;
}

}  // namespace lv2plugin
