/*
 * Carries work between run() and the host's worker thread as small byte messages that begin with a
 * WorkKind. The request functions schedule jobs, work() carries them out and responds, and
 * workResponse() takes the answers back into the plugin. A song travels as a raw pointer, so each
 * handover has to leave it with exactly one owner, including when a queue refuses the message.
 * Deleting a song and reading its live set for warnings both happen under songMutex.
 */
#include "plugin/lv2_worker.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "plugin/live_midi.h"

namespace lv2plugin {

void requestLoad(Plugin& plugin, const char* path, uint32_t length) {
    alignas(WorkText) char request[sizeof(WorkKind) + 4096];
    // The text area holds 4096 bytes with the terminator: a length of 4095 needs 4096 and passes,
    // 4096 needs 4097 and is refused.
    if (length + 1 > sizeof request - sizeof(WorkKind)) {
        static const char kTooLong[] = "the song path is longer than 4095 bytes";
        std::memcpy(plugin.error, kTooLong, sizeof kTooLong);
        plugin.errorPending = true;
        return;
    }
    auto* work = reinterpret_cast<WorkText*>(request);
    work->kind = WorkKind::load;
    std::memcpy(work->text, path, length);
    work->text[length] = '\0';
    // The size is counted from the bytes used and not from sizeof(WorkText), whose one-character
    // array is just the start of the text.
    plugin.schedule->schedule_work(plugin.schedule->handle, uint32_t(sizeof(WorkKind) + length + 1), work);
}

void retire(Plugin& plugin, PluginSong* song) {
    const WorkSong work{WorkKind::release, song};
    if (plugin.schedule->schedule_work(plugin.schedule->handle, sizeof work, &work) == LV2_WORKER_SUCCESS) {
        return;
    }
    // The queue refused the job, and deleting here would put the cost on the calling thread, so
    // the song is parked in a free slot for retireWaiting().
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
            // The queue is full, so later slots are not tried; this one and those after it keep
            // their songs for the next call.
            return;
        }
        // Cleared once the queue has accepted the job, because a slot left filled would be
        // scheduled again and its song freed twice.
        slot = nullptr;
    }
}

void requestWarnings(Plugin& plugin, PluginSong& song) {
    if (song.live == nullptr || !liveWarningsDue(*song.live, song.frame)) return;
    // Worded by the worker: a copy of the counts is all run() hands on.
    static_assert(sizeof(WorkWarnings) < 4096, "a warning job fits a worker's queue");
    WorkWarnings work;
    work.kind = WorkKind::warnings;
    // The pointer serves to recognise the song later: describeWarnings() compares it with the
    // playing song and reads through the latter, as this one may have been freed by then.
    work.song = &song;
    std::memcpy(&work.counts, &song.live->translator.warnings, sizeof work.counts);
    for (int c = 0; c < kSongChannels; ++c) work.instruments[c] = song.live->translator.channels[c].instrument;
    if (plugin.schedule->schedule_work(plugin.schedule->handle, sizeof work, &work) == LV2_WORKER_SUCCESS) {
        // Marked after the job was accepted, so that a full queue leaves the warnings due and a
        // later call tries again.
        markLiveWarningsReported(*song.live, song.frame);
    }
}

namespace {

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
        // describeMidiWarnings() takes a whole translator, so a zeroed one is filled with the set,
        // the counts and the instruments from the job. The live translator is not read, as its
        // counts may move on meanwhile.
        auto translator = std::make_unique<MidiTranslator>();
        std::memset(static_cast<void*>(translator.get()), 0, sizeof *translator);
        translator->set = &song->live->set;
        std::memcpy(&translator->warnings, &work.counts, sizeof work.counts);
        for (int c = 0; c < kSongChannels; ++c) translator->channels[c].instrument = work.instruments[c];
        lines = describeMidiWarnings(*translator);
    }
    // Lines already logged count for one song; after a change of song the same wording is logged
    // anew.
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
    // A longer message is cut to kErrorBytes - 1 bytes, leaving room for the terminator.
    const size_t length = std::min(message.size(), kErrorBytes - 1);
    std::memcpy(warned->text, message.data(), length);
    warned->text[length] = '\0';
    respond(target, uint32_t(sizeof(WorkKind) + length + 1), warned);
}

}  // namespace

// Reads the kind first, then checks the size that kind requires. The data is copied out with
// memcpy because the host's queue need not align it for these structs.
LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle target,
                       uint32_t size, const void* data) {
    Plugin& plugin = *static_cast<Plugin*>(handle);
    if (size < sizeof(WorkKind)) return LV2_WORKER_ERR_UNKNOWN;
    WorkKind kind;
    std::memcpy(&kind, data, sizeof kind);
    if (kind == WorkKind::release && size == sizeof(WorkSong)) {
        WorkSong work;
        std::memcpy(&work, data, sizeof work);
        // Waits for a save() that is still copying from this song.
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
        // Ownership passes to the answer if the host accepts it; otherwise the unique_ptr still
        // holds the song and frees it on return.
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
    // The job itself was handled, so a song that fails to load is still a success to the host; the
    // failed message tells run() about it.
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
        // The pointer released by work() is handed over here, so play() has to take charge of the
        // song.
        play(plugin, answer.song);
        return LV2_WORKER_SUCCESS;
    }
    if (kind == WorkKind::failed || kind == WorkKind::warned) {
        const bool failed = kind == WorkKind::failed;
        char* into = failed ? plugin.error : plugin.warning;
        const char* text = static_cast<const char*>(data) + sizeof(WorkKind);
        // The length is bounded twice, by the message received and by the buffer it goes into.
        const size_t length = std::min(strnlen(text, size - sizeof(WorkKind)), kErrorBytes - 1);
        std::memcpy(into, text, length);
        into[length] = '\0';
        (failed ? plugin.errorPending : plugin.warningPending) = true;
        return LV2_WORKER_SUCCESS;
    }
    return LV2_WORKER_ERR_UNKNOWN;
}

}  // namespace lv2plugin
