#pragma once
// The song file reader, shared by the files that read its parts:
// song_file.cpp (the file as a whole: [song], [header], [[stream]] and the
// Synths), song_file_values.cpp (values, parameter tables, file names and
// the places messages name), song_file_samples.cpp ([[sample]]),
// song_file_channels.cpp (Channels and instruments, their effects, Patches
// and Layers) and song_file_score.cpp (the score, the [midi] mapping and a
// General MIDI set). Private to songlib; song_file.h is the interface.
#include <toml++/toml.h>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "songlib/diagnostics.h"
#include "songlib/midi_score.h"
#include "songlib/score_events.h"
#include "songlib/song_file.h"
#include "songlib/song_model.h"
#include "songlib/song_params.h"
#include "synth/synth.h"

namespace songfile {

// A list of tables whose entries are numbered by their place in it
// ([[sample]], [[channel.patch]], ...), and how its faults are told.
struct TableList {
    std::string notList{};  // the node is not a list (nor, with no tooMany, one of at most `most`)
    size_t most = SIZE_MAX;
    std::function<std::string(size_t count)> tooMany{};
    std::function<std::string(size_t number)> entry{};  // what messages call an entry
    std::string notTable{};                             // empty: "<entry> is not a table"
    // When given: the keys an entry may have besides `params`, each other
    // key reported as unknown.
    std::vector<const char*> known{};
    const ParamTable* params = nullptr;
};

// What a song file sets of a Channel: the Channel's parameters, its effects'
// settings and its Patches' Layer parameters. The rest of a Channel (its
// Voices, the effects' lines, the generators' running state) is read from no
// file and stays as initChannel leaves it, so that a Channel set up with
// initChannel and then this sound has the bytes of the Channel it was taken
// from. About 3 KB in place of a Channel's 600.
struct InstrumentSound {
    unsigned char head[offsetof(Channel, delay) + offsetof(Delay, line)];  // parameters, filter, delay settings
    unsigned char chorus[offsetof(Chorus, line)];
    Distortion distortion;
    unsigned char layers[4][4][offsetof(Layer, oscillators)];
};
void takeInstrumentSound(const Channel& channel, InstrumentSound& sound);
void applyInstrumentSound(const InstrumentSound& sound, Channel& channel);

class SongReader {
public:
    SongReader(const std::string& text, const std::string& display, const std::filesystem::path& folder,
               const SongOptions& options, SongModel& song, Diagnostics& d, SongReport& report)
        : text_(text), display_(display), folder_(folder), options_(options), song_(song), d_(d), report_(report) {}

    bool read();

private:
    const std::string& text_;
    std::string display_;
    std::filesystem::path folder_;
    const SongOptions& options_;
    SongModel& song_;
    Diagnostics& d_;
    SongReport& report_;
    bool lenient_ = false;
    bool inInstrument_ = false;  // reading an [[instrument]]: messages name its tables

    // The instruments of a General MIDI set ([[instrument]]), from which the
    // song's Channels are chosen.
    struct Instrument {
        std::string name;
        SourcePlace place;
        InstrumentSound sound;
    };
    std::vector<Instrument> instruments_;
    // The Channel each instrument is read into, then taken from: a fresh
    // Channel's sound is put back into it before each.
    std::unique_ptr<Channel, GeneralMidiSet::ChannelDeleter> scratch_;
    InstrumentSound freshSound_{};
    Channel& scratchChannel();

    // song_file.cpp: the file as a whole.
    void readHeader(const toml::table& table);
    void readStreams(const toml::node& streams);

    // song_file_values.cpp: values and the places messages name.
    SourcePlace at(const toml::node& node) const {
        const auto& src = node.source();
        return {display_, src.begin.line, src.begin.column};
    }
    SourcePlace at(const toml::key& key) const {
        const auto& src = key.source();
        return {display_, src.begin.line, src.begin.column};
    }
    void error(const toml::node& node, std::string message) { d_.error(at(node), std::move(message)); }
    // Where the characters of a string value begin in the file.
    SourcePlace textPlace(const toml::node& node) const;
    void checkKeys(const toml::table& table, const std::vector<const char*>& known, const ParamTable* params,
                   const std::string& context);
    // Where a key unknown in the table of `here` is read instead ("[channel.delay]",
    // "[[channel]] or [[channel.patch.layer]]"), or an empty string.
    std::string wrongTable(const std::string& key, const ParamTable* here) const;
    // The list `node` is, or null after telling why it is none.
    const toml::array* checkTableList(const toml::node& node, const TableList& list);
    // read(number, table) for each entry of a list that checkTableList
    // passed, after its unknown keys; an entry that is no table is told.
    void readTables(const toml::array& entries, const TableList& list,
                    const std::function<void(size_t number, const toml::table& table)>& read);
    // Both: read(number, table) for each entry of the list `node` is.
    void readTableList(const toml::node& node, const TableList& list,
                       const std::function<void(size_t number, const toml::table& table)>& read);
    bool readValue(const toml::node& node, const ParamInfo& param, const std::string& context, uint32_t& bits);
    void readParams(const toml::table& table, const ParamTable& params, void* record, const std::string& context);
    bool resolvePath(const toml::node& node, const std::string& what, std::filesystem::path& out);
    bool readHexBytes(const toml::node& node, std::vector<uint8_t>& out);

    // song_file_samples.cpp
    void readSamples(const toml::node* node);  // null: none
    void readSample(const toml::table& table, size_t index);

    // song_file_channels.cpp
    void readSynth(const toml::table& table, size_t index);
    void readChannel(const toml::table& table, const std::string& context, Channel& channel, bool instrument);
    void readLayer(const toml::table& table, Layer& layer, const std::string& context);
    void readInstruments(const toml::node& node);
    int resolveChannel(size_t synth, const std::string& ref) const;

    // song_file_score.cpp
    void readScore(const toml::table& synthTable, size_t synth);
    // read(number, value) for each entry of a [midi] table keyed by numbers
    // low..high ({ 36 = ... }), each other key told as not a `what`, until
    // read returns false; `notTable` tells that `node` is no table.
    void readNumberedKeys(const toml::node& node, const std::string& notTable, int low, int high, const char* what,
                          const std::function<bool(int number, const toml::node& value)>& read);
    void readMidiMapping(const toml::table& synthTable, size_t synth, MidiMapping& mapping);
    void readGeneralMidi(const toml::table& midi, MidiMapping& mapping);
    // The levels a General MIDI translation's Channel carries
    // (ChannelChoice::level, MidiInstrument::patchLevel).
    struct MidiChoiceLevel {
        float channel;
        const float* patch;  // 4
    };
    void setupInstrumentChannel(size_t synth, int channel, int instrument, int pan, double gain = 1,
                                const MidiChoiceLevel* level = nullptr);
    void translateGeneralMidi(const MidiFile& midi, const MidiSet& set, const std::string& file, size_t synth,
                              ScoreInput& input);
};

}  // namespace songfile
