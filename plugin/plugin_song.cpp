/*
 * Turns container bytes, files, session copies, the bundle's instrument set and the built-in song
 * into PluginSongs, and writes the copy a session keeps. A song's own container goes through
 * loadPluginSong, which leaves the route direct; the callers then add the mapping, the
 * translation, the Event order and the kept container. A .toml file is first compiled to a
 * container in memory, and with General MIDI rules to a second one holding its instruments. A
 * failing load returns null and leaves its message in error.
 */
#include "plugin/plugin_song.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/builtin_song.h"
#include "plugin/event_order.h"
#include "plugin/live_midi.h"
#ifdef QUILLET_PLUGIN_SONG_FILES
#include "songlib/midi_score.h"
#include "songlib/song_file.h"
#include "songlib/song_model.h"
#endif
#include "base/memory.h"
#include "song/load.h"
#include "synth/synth.h"

namespace {

bool endsWith(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// The General MIDI instrument set, within the bundle.
[[maybe_unused]] constexpr const char* kSetInBundle = "instruments/default.toml";

// The largest song file read: far beyond any song container.
constexpr long kLargestFile = 256L << 20;

// The size comes from stat, before the open. A file that has shrunk by the time of the read comes
// up short and fails; one that has grown is read only to the size first seen.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    // Checked before fopen, which on a FIFO could wait for a writer; st_size is a length to rely
    // on only for a regular file.
    if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
        return false;
    }
    if (info.st_size > kLargestFile) {
        error = "larger than 256 MiB";
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    bytes.resize(size_t(info.st_size));
    // An empty file skips fread, as data() may then be null, and succeeds with no bytes; whether
    // that is a song is left to the loader.
    const size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file);
    const bool failed = std::ferror(file) != 0 || got != bytes.size();
    std::fclose(file);
    if (failed) {
        error = "cannot read the file";
        return false;
    }
    return true;
}

}  // namespace

// Defined here, where LiveMidi and SongEventOrder are complete: the header only declares them, and
// unique_ptr cannot delete an incomplete type.
PluginSong::~PluginSong() = default;

std::unique_ptr<PluginSong> loadPluginSong(const uint8_t* bytes, size_t size, const std::string& path,
                                           std::string& error) {
    auto song = std::make_unique<PluginSong>();
    song->path = path;
    {
        // The inner scope ends the collecting with the load, so that song->blocks notes what
        // loadSong takes and nothing after it.
        BlockCollector collect(song->blocks);
        LoadError loadError{};
        if (!loadSong(song->header, bytes, size, &loadError)) {
            error = loadError.message;
            return nullptr;
        }
    }
    // synth() returns synthArray[0] without a check; this test is what makes that valid for every
    // song handed out.
    if (song->header.synthCount == 0) {
        error = "the song has no Synth to play";
        return nullptr;
    }
    return song;
}

#ifdef QUILLET_PLUGIN_SONG_FILES
namespace {

// An instrument set's instruments for the translation: each one's Channel as
// a Channel choice sets it up at the centre, 16 to a Synth.
void setupInstrumentBank(SongModel& model, const GeneralMidiSet& set) {
    // The compiled song's model is reused for the bank, so its own Synths and scores go first. A
    // set of 17 instruments then gives two Synths, the last instrument on Channel 0 of the second.
    model.synths.clear();
    model.scores.clear();
    model.channels.clear();
    model.unreadStreams.clear();
    for (size_t i = 0; i < set.channels.size(); ++i) {
        if (i % kChannels == 0) model.synths.push_back(newSynth());
        Channel& channel = model.synths.back()->channels[i % kChannels];
        std::memcpy(static_cast<void*>(&channel), set.channels[i].get(), sizeof(Channel));
        channel.enabled = 1;
        channel.pan = panPosition(64);
        channel.volume *= panLevel(64);
    }
}

// Loads the container of a set's instruments into the song, which keeps it.
bool loadInstrumentBank(PluginSong& song, const std::vector<uint8_t>& bytes, std::string& error) {
    // song.live must be set before this call, with its set filled in: the instrument count below
    // comes from there, not from the container.
    LiveMidi& live = *song.live;
    {
        // The bank's blocks join the song's own list, so the instruments that live.channels points
        // to last as long as the song.
        BlockCollector collect(song.blocks);
        LoadError loadError{};
        if (!loadSong(live.bank, bytes.data(), bytes.size(), &loadError)) {
            error = std::string("the instrument set: ") + loadError.message;
            return false;
        }
    }
    const size_t count = live.set.instrumentCount;
    // The bank must have a Channel for each instrument: 17 instruments need two Synths (32
    // Channels), and a bank of one (16) is refused. The loop below relies on it, finding
    // instrument 17 at Synth 1, Channel 1.
    if (count == 0 || live.bank.synthCount * size_t(kChannels) < count) {
        error = "the instrument set has no instruments to play";
        return false;
    }
    for (size_t i = 0; i < count; ++i) live.channels[i] = &live.bank.synthArray[i / kChannels].channels[i % kChannels];
    // A reset chorus: where every chorus sweep starts.
    setupLiveMidi(live, song.synth().channels[0].chorus.lfo);
    return true;
}

}  // namespace

// A song file compiled as songc compiles it, into a container in memory,
// noting its heap blocks as a load does. A song file with General MIDI rules
// gives its Synth with no Channel chosen, and its instruments.
std::unique_ptr<PluginSong> compileSongFile(const std::string& path, std::string& error) {
    std::vector<uint8_t> container, bank;
    std::unique_ptr<LiveMidi> live;
    MidiRouting routing;
    resetMidiRouting(routing);
    BlockList blocks;  // what the compiler takes from the loader's allocator, given back
    {
        // Declared before the model, so it is destroyed after it, and blocks, declared outside the
        // scope, outlasts both.
        BlockCollector collect(blocks);
        SongModel model;
        Diagnostics diagnostics;
        SongReport report;
        GeneralMidiSet generalMidi;
        MidiMapping mapping;
        SongOptions options;
        // readSongFile fills these two through the pointers. No channels in generalMidi afterwards
        // means a file without General MIDI rules.
        options.generalMidi = &generalMidi;
        options.midiMapping = &mapping;
        const bool read = readSongFile(path, options, model, diagnostics, report);
        // Both are tested, since errors may be noted even where the read returns true. Only errors
        // reach the message, joined by "; " after whatever error already holds.
        if (!read || diagnostics.hasErrors()) {
            for (const Diagnostic& d : diagnostics.all()) {
                if (d.severity != Severity::error) continue;
                if (!error.empty()) error += "; ";
                error += Diagnostics::format(d);
            }
            if (error.empty()) error = "the song file does not compile";
            return nullptr;
        }
        if (!generalMidi.channels.empty() && !model.synths.empty()) {
            // The Channels of a Synth whose score chose none; the score is
            // the host's.
            const SynthPtr fresh = newSynth();
            // Only the first Synth is cleared, the one that PluginSong::synth() plays.
            std::memcpy(static_cast<void*>(model.synths[0]->channels), fresh->channels, sizeof fresh->channels);
            model.scores.assign(model.synths.size(), ScoreSource{});
            live = std::make_unique<LiveMidi>();
            live->set = generalMidi.set;
        }
        // Written before setupInstrumentBank, which empties this same model to build the bank. The
        // other order would lose the song.
        if (!writeSongContainer(model, container, error)) return nullptr;
        // The mapping dies with this scope, so it is turned into routing here, though the song
        // that takes it is loaded only below.
        if (live == nullptr) setMidiRouting(routing, mapping);
        if (live != nullptr) {
            setupInstrumentBank(model, generalMidi);
            if (!writeSongContainer(model, bank, error)) return nullptr;
        }
    }
    // Outside the compiler's collecting scope: the song's blocks go to its own list, not to the
    // local one.
    std::unique_ptr<PluginSong> song = loadPluginSong(container.data(), container.size(), path, error);
    if (song == nullptr) return nullptr;
    if (live == nullptr) {
        // Kept on this path only. A General MIDI song keeps no container, so songCopy gives
        // nothing for it.
        song->container = std::move(container);
        // A song file without a mapping of its own takes MIDI as a container does.
        if (!isPlainMidiRouting(routing)) {
            song->routing = routing;
            song->route = MidiRoute::mapped;
            song->order = std::make_unique<SongEventOrder>();
            resetSongEventOrder(*song->order);
        }
        return song;
    }
    song->order = std::make_unique<SongEventOrder>();
    resetSongEventOrder(*song->order);
    // Handed over before loadInstrumentBank, which reads song.live.
    song->live = std::move(live);
    song->route = MidiRoute::generalMidi;
    if (!loadInstrumentBank(*song, bank, error)) return nullptr;
    return song;
}
#endif

std::unique_ptr<PluginSong> loadPluginSongFile(const std::string& path, std::string& error) {
    // The match is by exact case: "a.TOML" is read as a container.
    if (endsWith(path, ".toml")) {
#ifdef QUILLET_PLUGIN_SONG_FILES
        return compileSongFile(path, error);
#else
        error = "this build of the plugin reads song containers only; compile the song file with songc";
        return nullptr;
#endif
    }
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, bytes, error)) return nullptr;
    std::unique_ptr<PluginSong> song = loadPluginSong(bytes.data(), bytes.size(), path, error);
    // Moved in only after the load has read the bytes, and only for a song that loaded.
    if (song != nullptr) song->container = std::move(bytes);
    return song;
}

namespace {

// A song's copy: a tag, the route (0: direct, 1: mapped), for a mapped song
// the mapping's tables (channels, notes, controllers, bends: bytes), then
// the container.
constexpr uint8_t kCopyTag[4] = {'Q', 'L', 'S', 'C'};
// 2193 bytes, so a mapped copy's container starts at byte 5 + 2193 = 2198. It must equal the sizes
// of the tables songCopy writes, since loadPluginSongCopy finds the container by it; a table
// resized in MidiRouting changes the format.
constexpr size_t kMappingBytes = 16 + 16 * 128 + 128 + 1;

}  // namespace

std::vector<uint8_t> songCopy(const PluginSong& song) {
    if (song.container.empty() || song.route == MidiRoute::generalMidi) return {};
    const bool mapped = song.route == MidiRoute::mapped;
    // Sized in full at once; the writes below advance through it without further checks.
    std::vector<uint8_t> copy(5 + (mapped ? kMappingBytes : 0) + song.container.size());
    uint8_t* at = copy.data();
    std::memcpy(at, kCopyTag, 4);
    at[4] = mapped ? 1 : 0;
    at += 5;
    if (mapped) {
        const MidiRouting& r = song.routing;
        std::memcpy(at, r.channel, sizeof r.channel);
        at += sizeof r.channel;
        std::memcpy(at, r.note, sizeof r.note);
        at += sizeof r.note;
        std::memcpy(at, r.controller, sizeof r.controller);
        at += sizeof r.controller;
        *at++ = r.bends ? 1 : 0;
    }
    std::memcpy(at, song.container.data(), song.container.size());
    return copy;
}

// Reads the tables in the order songCopy writes them; the two functions must change together.
std::unique_ptr<PluginSong> loadPluginSongCopy(const uint8_t* bytes, size_t size, const std::string& path,
                                               std::string& error) {
    // The size test comes first, so that the tag and the route byte are read only when they are
    // there. A copy that ends right after its tables passes here with a container of 0 bytes, left
    // to loadPluginSong to judge.
    if (size < 5 || std::memcmp(bytes, kCopyTag, 4) != 0 || bytes[4] > 1 ||
        (bytes[4] == 1 && size < 5 + kMappingBytes)) {
        error = "the saved copy of the song is damaged";
        return nullptr;
    }
    const bool mapped = bytes[4] == 1;
    const uint8_t* container = bytes + 5 + (mapped ? kMappingBytes : 0);
    const size_t containerSize = size - size_t(container - bytes);
    std::unique_ptr<PluginSong> song = loadPluginSong(container, containerSize, path, error);
    if (song == nullptr) return nullptr;
    // Kept again, so that a song restored from a session can be saved into the next one.
    song->container.assign(container, container + containerSize);
    if (mapped) {
        MidiRouting& r = song->routing;
        // Gives the fields that the copy does not carry their starting values before the tables
        // are laid over them.
        resetMidiRouting(r);
        const uint8_t* at = bytes + 5;
        std::memcpy(r.channel, at, sizeof r.channel);
        at += sizeof r.channel;
        std::memcpy(r.note, at, sizeof r.note);
        at += sizeof r.note;
        std::memcpy(r.controller, at, sizeof r.controller);
        at += sizeof r.controller;
        r.bends = *at != 0;
        // Every mapped place within its range, whatever the copy holds.
        for (int8_t& c : r.channel) c = c > 15 ? MidiRouting::kDrop : c;
        // A stored 12 stays and a 13 becomes kDrop. The notes need no such upper limit: an int8_t
        // ends at 127, the highest MIDI note.
        for (int8_t& c : r.controller) c = c > 12 ? MidiRouting::kDrop : c;
        song->route = MidiRoute::mapped;
        song->order = std::make_unique<SongEventOrder>();
        resetSongEventOrder(*song->order);
    }
    return song;
}

// A bundlePath of "a/b" or "a/b/" gives "a/b/instruments/default.toml".
std::unique_ptr<PluginSong> loadGeneralMidiPluginSong(const std::string& bundlePath, std::string& error) {
#ifdef QUILLET_PLUGIN_SONG_FILES
    std::string folder = bundlePath;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    const std::string path = folder + kSetInBundle;
    std::unique_ptr<PluginSong> song = compileSongFile(path, error);
    if (song == nullptr) return nullptr;
    // A file without General MIDI rules can compile well and come back direct or mapped, so
    // success alone is not enough.
    if (song->route != MidiRoute::generalMidi) {
        error = path + ": not an instrument set with General MIDI rules";
        return nullptr;
    }
    // An empty path is how the rest of the plugin tells this set from a song the user chose.
    song->path.clear();
    return song;
#else
    (void)bundlePath;
    error = "this build of the plugin has no General MIDI set (it is built without the song toolchain)";
    return nullptr;
#endif
}

// The container stays empty, so songCopy returns no copy of the built-in song.
std::unique_ptr<PluginSong> loadBuiltinPluginSong(std::string& error) {
    return loadPluginSong(builtinSong, builtinSongSize, std::string(), error);
}
