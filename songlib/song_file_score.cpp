// The score of a Synth: a text score or a MIDI file, the [midi] mapping of a
// MIDI file as written, and the General MIDI rules of an instrument set with
// the Channels its translation chooses.
#include "songlib/song_file_parts.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "midi/midi_level.h"
#include "midi/midi_warnings.h"
#include "songlib/song_checks.h"
#include "songlib/text_score.h"
#include "toolkit/input_file.h"
#include "toolkit/input_kind.h"

namespace fs = std::filesystem;

namespace songfile {

namespace {

// The extension is lowercased first, so "Song.MID" counts as well. A false answer does not settle
// the matter: readFromFile still looks at the first bytes.
bool isMidiName(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    return ext == ".mid" || ext == ".midi" || ext == ".smf";
}

}  // namespace

// Walks a table whose keys are numbers and hands each number in low..high, with its value, to
// `read`. A bad key is reported and skipped, and the walk goes on; `read` returning false ends the
// walk for this table. `notTable` is the whole message for a node that is no table, `what` the
// noun in the message on a bad key.
void SongReader::readNumberedKeys(const toml::node& node, const std::string& notTable, int low, int high,
                                  const char* what,
                                  const std::function<bool(int number, const toml::node& value)>& read) {
    const toml::table* table = node.as_table();
    if (table == nullptr) {
        error(node, notTable);
        return;
    }
    for (auto&& [key, value] : *table) {
        const std::string k(key.str());
        // The order of the tests matters: with one to three characters, all digits, atoi cannot
        // overflow or stop early. "1000" falls at the length, "-1" and "4a" at the digits, and
        // "036" passes as 36.
        if (k.empty() || k.size() > 3 || !std::all_of(k.begin(), k.end(), ::isdigit) || std::atoi(k.c_str()) < low ||
            std::atoi(k.c_str()) > high) {
            d_.error(at(key), formatText("midi: %s is not a %s %d..%d", quoteText(k).c_str(), what, low, high));
            continue;
        }
        if (!read(std::atoi(k.c_str()), value)) return;
    }
}

// Fills `mapping` from the [midi] table; without that table the mapping keeps its defaults, apart
// from bends. General MIDI rules go through readGeneralMidi and return before the as-written keys
// are read, so the two sets of keys do not mix. An error in one entry is recorded and reading goes
// on, so that one run can show several.
void SongReader::readMidiMapping(const toml::table& synthTable, size_t synth, MidiMapping& mapping) {
    mapping.keepBends = !options_.dropBends;
    const toml::node* mn = synthTable.get("midi");
    if (mn == nullptr) return;
    const toml::table* m = mn->as_table();
    if (m == nullptr) {
        error(*mn, "midi is not a table");
        return;
    }
    if (const toml::node* r = m->get("rules")) {
        const std::string rules = r->is_string() ? r->as_string()->get() : "";
        if (rules == "general-midi") {
            readGeneralMidi(*m, mapping);
            return;
        }
        // A value that is not a string was read as "" and ends here too. After the error the
        // remaining keys are still read as for as-written.
        if (rules != "as-written") error(*r, "midi: rules is not one of as-written, general-midi");
    }
    checkKeys(*m, {"rules", "channels", "controllers", "notes", "bends"}, nullptr, "midi");
    auto isDrop = [](const toml::node& n) { return n.is_string() && n.as_string()->get() == "drop"; };
    if (const toml::node* b = m->get("bends")) {
        // bends = false can turn bends off, but bends = true does not bring them back when
        // options_.dropBends is set, since the option has already cleared keepBends above.
        if (!b->is_boolean())
            error(*b, "midi: bends is not true or false");
        else if (!*b->value<bool>())
            mapping.keepBends = false;
    }
    auto mapChannel = [&](int midi, const toml::node& node) {
        // The file counts MIDI channels from 1, the mapping from 0: key 1 fills channel[0]. A
        // whole number as target is turned into text and goes through resolveChannel like a name,
        // so 3 and "3" mean the same.
        if (isDrop(node)) {
            mapping.channel[midi - 1] = kMidiDrop;
            return true;
        }
        const std::string ref = node.is_string()    ? node.as_string()->get()
                                : node.is_integer() ? std::to_string(*node.value<int64_t>())
                                                    : "";
        const int target = resolveChannel(synth, ref);
        if (target < 0) {
            error(node, formatText("midi: MIDI channel %d: %s is neither a channel of the song, 0..15 nor "
                                   "\"drop\"",
                                   midi, quoteText(ref).c_str()));
            return true;
        }
        mapping.channel[midi - 1] = target;
        return true;
    };
    auto mapController = [&](int midi, const toml::node& node) {
        // Marked before the target is looked at, so a dropped controller counts as mapped too, and
        // so does one whose target is in error.
        mapping.controllerMapped[midi] = true;
        if (isDrop(node)) {
            mapping.controller[midi] = kMidiDrop;
        } else if (node.is_integer() && *node.value<int64_t>() >= 0 && *node.value<int64_t>() <= 12) {
            mapping.controller[midi] = int(*node.value<int64_t>());
        } else {
            error(node, formatText("midi: controller %d: the target is neither a controller 0..12 nor \"drop\"", midi));
        }
        return true;
    };
    auto mapNotes = [&](int midi, const toml::node& node) {
        // Two levels of numbered keys, first the MIDI channel, then the note: notes = { 10 = { 38
        // = 40 } } sets note[9][38] to 40. A dropped note is stored as -1.
        const std::string notTable = formatText("midi: notes.%d is not a table { 36 = 36, ... }", midi);
        readNumberedKeys(node, notTable, 0, 127, "note", [&](int note, const toml::node& target) {
            if (isDrop(target)) {
                mapping.note[midi - 1][note] = -1;
            } else if (target.is_integer() && *target.value<int64_t>() >= 0 && *target.value<int64_t>() <= 127) {
                mapping.note[midi - 1][note] = int(*target.value<int64_t>());
            } else if (target.is_string() && parseNoteName(target.as_string()->get()) >= 0) {
                mapping.note[midi - 1][note] = parseNoteName(target.as_string()->get());
            } else {
                error(target,
                      formatText("midi: notes.%d: note %d goes to neither a note 0..127 nor \"drop\"", midi, note));
            }
            return true;
        });
        return true;
    };
    if (const toml::node* n = m->get("channels"))
        readNumberedKeys(*n, "midi: channels is not a table { 1 = \"lead\", ... }", 1, 16, "MIDI channel", mapChannel);
    if (const toml::node* n = m->get("controllers"))
        readNumberedKeys(*n, "midi: controllers is not a table { 74 = 2, ... }", 0, 127, "MIDI controller",
                         mapController);
    if (const toml::node* n = m->get("notes"))
        readNumberedKeys(*n, "midi: notes is not a table of MIDI channels", 1, 16, "MIDI channel", mapNotes);
}

// Fills mapping.set from the General MIDI keys, then studies each instrument and may adjust the
// level of its stored sound. So instruments_ has to be complete before the call, and Channels set
// up afterwards get the adjusted sound. A program or drum key whose instrument is not found is
// reported and leaves its entry as it was.
void SongReader::readGeneralMidi(const toml::table& m, MidiMapping& mapping) {
    checkKeys(m, {"rules", "programs", "banks", "drums", "drumChannels", "drumBank"}, nullptr, "midi");
    mapping.generalMidi = true;
    MidiSet& set = mapping.set;
    resetMidiSet(set);
    set.instrumentCount = uint8_t(instruments_.size());
    // An instrument's name; the level in dB of a program or key, when given.
    auto level = [&](const toml::table& entry, const std::string& what) {
        const toml::node* ln = entry.get("level");
        if (ln == nullptr) return 1.0f;
        // Anything but a number is read as 1000 and fails the range; the negated test also turns
        // away NaN, for which both comparisons are false. Accepted dB become a factor: -20 gives
        // 0.1 and 0 gives 1. A bad level counts as 1.
        const double db = ln->is_number() ? *ln->value<double>() : 1000;
        if (!(db >= -60 && db <= 24)) {
            error(*ln, "midi: " + what + ": level is not -60..24 dB");
            return 1.0f;
        }
        return float(std::pow(10.0, db / 20));
    };
    auto find = [&](const toml::node& node, const std::string& what) {
        const std::string name = node.is_string() ? node.as_string()->get() : "";
        for (size_t i = 0; i < instruments_.size(); ++i) {
            if (instruments_[i].name == name) return int(i);
        }
        error(node, formatText("midi: %s: %s is not an instrument of the set", what.c_str(), quoteText(name).c_str()));
        return -1;
    };
    // The instrument a program plays: "piano" or { instrument = "piano", level = -3 }.
    auto programInstrument = [&](const toml::node& node, const std::string& what) {
        const toml::table* entry = node.as_table();
        if (entry != nullptr) checkKeys(*entry, {"instrument", "level"}, nullptr, "midi: " + what);
        const toml::node* name = entry ? entry->get("instrument") : &node;
        return name ? find(*name, what) : (error(node, "midi: " + what + ": no instrument"), -1);
    };
    auto mapProgram = [&](int program, const toml::node& node) {
        const std::string what = formatText("program %d", program);
        const int i = programInstrument(node, what);
        // The error has been given by then, so the entry is skipped, and true keeps the walk going
        // to the next program.
        if (i < 0) return true;
        set.program[program] = uint8_t(i);
        if (const toml::table* entry = node.as_table()) set.programLevel[program] = level(*entry, what);
        return true;
    };
    auto mapBank = [&](int bank, const toml::node& node) {
        const std::string notTable = formatText("midi: banks.%d is not a table { 4 = \"keys\", ... }", bank);
        readNumberedKeys(node, notTable, 0, 127, "program", [&](int program, const toml::node& pnode) {
            const std::string what = formatText("bank %d program %d", bank, program);
            const int i = programInstrument(pnode, what);
            if (i < 0) return true;
            // Entries are appended to a list of fixed size. Returning false when it is full ends
            // this bank's table, but mapBank itself returns true, so a later bank with a valid
            // entry reports the limit again.
            if (set.bankEntryCount == kMaxMidiBankEntries) {
                error(pnode, formatText("midi: banks: more than %d programs", kMaxMidiBankEntries));
                return false;
            }
            const toml::table* entry = pnode.as_table();
            set.bankEntries[set.bankEntryCount++] = {uint8_t(bank), uint8_t(program), uint8_t(i),
                                                     entry ? level(*entry, what) : 1.0f};
            return true;
        });
        return true;
    };
    if (const toml::node* n = m.get("programs"))
        readNumberedKeys(*n, "midi: programs is not a table { 0 = \"piano\", ... }", 0, 127, "program", mapProgram);
    if (const toml::node* n = m.get("banks"))
        readNumberedKeys(*n, "midi: banks is not a table of banks { 8 = { 4 = \"keys\" }, ... }", 1, 127, "bank",
                         mapBank);
    if (const toml::node* cn = m.get("drumChannels")) {
        const toml::array* channels = cn->as_array();
        if (channels == nullptr) error(*cn, "midi: drumChannels is not a list of MIDI channels [10, ...]");
        // A list given here replaces the drum channels from the reset instead of adding to them,
        // so [] leaves none. Each channel sets one bit: 10 sets bit 9 (0x200), and [10, 11] gives
        // 0x600.
        set.drumChannels = 0;
        if (channels != nullptr) {
            for (const toml::node& c : *channels) {
                const int64_t v = c.is_integer() ? *c.value<int64_t>() : 0;
                if (v < 1 || v > 16)
                    error(c, "midi: drumChannels: not a MIDI channel 1..16");
                else
                    set.drumChannels |= uint16_t(1u << (v - 1));
            }
        }
    }
    if (const toml::node* b = m.get("drumBank")) {
        const int64_t v = b->is_integer() ? *b->value<int64_t>() : -1;
        if (v < 0 || v > 127)
            error(*b, "midi: drumBank is not a bank 0..127 (0: none)");
        else
            set.drumBank = uint8_t(v);
    }
    // One flag for each instrument, raised when a drum key plays it. The study below then treats
    // the instrument as drums even when a program plays it as well.
    std::vector<bool> drums(instruments_.size(), false);
    auto mapDrum = [&](int k, const toml::node& node) {
        const toml::table* entry = node.as_table();
        const std::string what = formatText("drums.%d", k);
        if (entry == nullptr || entry->get("instrument") == nullptr) {
            error(node, "midi: " + what + " is not a table { instrument = \"kit\", note = 36 }");
            return true;
        }
        checkKeys(*entry, {"instrument", "note", "length", "choke", "level"}, nullptr, "midi: " + what);
        const int i = find(*entry->get("instrument"), what);
        if (i < 0) return true;
        // The note starts as the key's own number, so drums.38 without `note` plays note 38; a
        // wrong `note` leaves that in place after its error. Length and choke start at 0.
        MidiDrumKey drum{uint8_t(i), uint8_t(k), 0, 0, level(*entry, what)};
        if (const toml::node* nn = entry->get("note")) {
            const int note = nn->is_integer()  ? int(*nn->value<int64_t>())
                             : nn->is_string() ? parseNoteName(nn->as_string()->get())
                                               : -1;
            if (note < 0 || note > 127)
                error(*nn, "midi: " + what + ": note is not a note 0..127 or a name");
            else
                drum.note = uint8_t(note);
        }
        if (const toml::node* ln = entry->get("length")) {
            const double seconds = ln->is_number() ? *ln->value<double>() : -1;
            // The negated test refuses NaN as well, before lround would get it. Accepted seconds
            // become whole frames: 0.5 gives half of kFrameRate.
            if (!(seconds >= 0 && seconds <= 60))
                error(*ln, "midi: " + what + ": length is not 0..60 seconds");
            else
                drum.length = uint32_t(std::lround(seconds * double(kFrameRate)));
        }
        if (const toml::node* cn = entry->get("choke")) {
            const int64_t v = cn->is_integer() ? *cn->value<int64_t>() : -1;
            if (v < 0 || v > 255)
                error(*cn, "midi: " + what + ": choke is not a group 0..255 (0: none)");
            else
                drum.choke = uint8_t(v);
        }
        set.drums[k] = drum;
        drums[size_t(i)] = true;
        return true;
    };
    if (const toml::node* n = m.get("drums"))
        readNumberedKeys(*n, "midi: drums is not a table { 36 = { instrument = \"kit\", note = 36 }, ... }", 0, 127,
                         "drum key", mapDrum);
    // What the translation knows of each instrument: its family, and whether
    // changes of level while its notes sound can be followed through the
    // Layer volume controllers (two Layers at most, the same levels in every
    // Patch it plays).
    for (size_t i = 0; i < instruments_.size(); ++i) {
        MidiInstrument& info = set.instruments[i];
        std::snprintf(info.name, sizeof info.name, "%s", instruments_[i].name.c_str());
        info.family = drums[i] ? uint8_t(kFamilyDrums) : 0;
        if (!drums[i]) {
            // Counting down gives the lowest program the last word: an instrument on programs 33
            // and 4 first gets 33 / 8 = 4 and then 4 / 8 = 0, which stays. One that no program
            // plays keeps the 0 set above.
            for (int p = 127; p >= 0; --p) {
                if (set.program[p] == i) info.family = uint8_t(p / 8);
            }
        }
        // The sound is applied to a working Channel, where its Patches and Layers can be read and
        // changed; takeInstrumentSound at the end of the loop body stores a changed one back.
        Channel& channel = scratchChannel();
        applyInstrumentSound(instruments_[i].sound, channel);
        bool used[4] = {};
        // Just the Patches that some octave selects are judged below, so one that no octave
        // reaches cannot keep an instrument from being followed. The & 3 keeps the index within
        // the four Patches.
        for (int o = 0; o < 11; ++o) {
            used[channel.octavePatch[o] & 3] = true;
            info.octavePatch[o] = uint8_t(channel.octavePatch[o] & 3);
        }
        const Patch* first = nullptr;
        bool follows = !drums[i];
        for (int p = 0; p < 4 && follows; ++p) {
            if (!used[p]) continue;
            const Patch& patch = channel.patches[p];
            follows = !patch.layers[2].enabled && !patch.layers[3].enabled;
            // The first used Patch is the pattern the others are compared with. The pointer stays
            // null for drums, because the loop is not entered for them.
            if (first == nullptr) first = &patch;
            for (int l = 0; l < 2 && follows; ++l) {
                // A Layer that is off in both Patches passes whatever its volume. One at 0.8 in
                // the first Patch and 0.7 in the next ends the following, as a single controller
                // value could not stand for both.
                follows = patch.layers[l].enabled == first->layers[l].enabled &&
                          (!patch.layers[l].enabled || patch.layers[l].volume == first->layers[l].volume);
            }
        }
        // An instrument whose every Layer decays to silence (sustain 0): the
        // frames its slowest Layer takes from full level to -50 dB, below
        // which nothing of a note is heard beside others.
        double longest = 0;
        bool decays = !drums[i];
        for (int p = 0; p < 4 && decays; ++p) {
            if (!used[p]) continue;
            for (const Layer& layer : channel.patches[p].layers) {
                if (!layer.enabled) continue;
                // What is left of the level after one frame: decay 0 gives 1, no fall at all, and
                // decay 1 gives 0.9995. Rounding to float comes before the test below, so a decay
                // too small to show in a float counts as none.
                const double factor = double(float(1 - (std::pow(2.0, double(layer.decay)) - 1) * 0.0005));
                // The factor must lie strictly between 0 and 1: at 1 its logarithm is 0 and the
                // division below has no finite answer, and at 0 or less there is no finite
                // logarithm. One Layer that fails ends the search for the whole instrument.
                decays = layer.sustain == 0 && factor > 0 && factor < 1;
                if (!decays) break;
                // The factor to the power n reaches kMidiFadedOut at n = log(kMidiFadedOut) /
                // log(factor). An attack of 0.9 or less adds a fifth of a second of frames. The
                // largest n is kept, since a note sounds as long as its slowest Layer.
                longest = std::max(longest, std::log(kMidiFadedOut) / std::log(factor) +
                                                (layer.attack > 0.9f ? 0 : double(kFrameRate) / 5));
            }
        }
        // With no Layer enabled `longest` is still 0, and a fall of 30 seconds or more is not
        // counted as decaying; in both cases decayLength is not written here.
        if (decays && longest > 0 && longest < 30 * double(kFrameRate)) info.decayLength = uint32_t(std::ceil(longest));
        if (!follows || first == nullptr) continue;
        for (int l = 0; l < 2; ++l) {
            if (!first->layers[l].enabled) continue;
            // The volume is moved to the nearest step a controller can give: 0.5 * 127 = 63.5
            // rounds to 64, and the level becomes 64 * 0.007874016, about 0.504. A volume whose
            // step falls outside 1..127 is left as it is and gets no heldVolume.
            const long value = std::lround(first->layers[l].volume * 127.0);
            if (value < 1 || value > 127) continue;
            info.heldVolume[l] = uint8_t(value);
            // The level the controller gives, so that every note of the
            // instrument starts alike.
            const float level = float(value) * 0.007874016f;
            // All four Patches get the level, also those that no octave selects. The used ones
            // agreed on this Layer's volume before, so none of them shifts against another.
            for (Patch& patch : channel.patches) patch.layers[l].volume = level;
        }
        // Writes the Channel back into instruments_, so that setupInstrumentChannel and the copies
        // readScore hands out start from the adjusted levels.
        takeInstrumentSound(channel, instruments_[i].sound);
    }
    setMidiPatchLevels(set);
}

// Makes Channel c of a synth play an instrument. The order counts: initChannel comes first so that
// it does not undo the sound, and the volume comes after the sound because it is multiplied into
// what is there by then. The Channel also takes the instrument's name and is marked as written,
// which is how readScore's resolver sees that it is taken.
void SongReader::setupInstrumentChannel(size_t synth, int c, int instrument, int pan, double gain,
                                        const MidiChoiceLevel* level) {
    Channel& channel = song_.synths[synth]->channels[c];
    initChannel(channel);
    applyInstrumentSound(instruments_[size_t(instrument)].sound, channel);
    channel.enabled = 1;
    channel.pan = panPosition(pan);
    if (level != nullptr) {
        // The levels that the translation's velocities are relative to, as a
        // live input's Channel takes them.
        channel.volume *= float(panLevel(pan) * gain * level->channel);
        for (int p = 0; p < 4; ++p) {
            for (Layer& layer : channel.patches[p].layers) layer.volume *= level->patch[p];
        }
    } else {
        channel.volume *= float(panLevel(pan) * gain);
    }
    ChannelName& name = song_.channels[synth][c];
    name.name = instruments_[size_t(instrument)].name;
    name.place = instruments_[size_t(instrument)].place;
    name.written = true;
}

// Turns a MIDI file into score input and Channels. translateMidiScore fills `input` and says which
// instrument goes on which Channel; the Channels are set up here from those choices. The report
// lines come after that, because they quote the names setupInstrumentChannel stores. The same
// lines are gathered in `origins` and kept with the song as a stream.
void SongReader::translateGeneralMidi(const MidiFile& midi, const MidiSet& set, const std::string& file, size_t synth,
                                      ScoreInput& input) {
    MidiTranslation translation;
    translateMidiScore(midi, set, file, input, translation);
    // Too many events end the work before a Channel is set up or a line is reported.
    if (translation.tooManyEvents) {
        d_.error({file, 0, 0},
                 formatText("the MIDI file makes more than %zu events, more than a song holds", kMostScoreEvents));
        return;
    }
    for (const std::string& w : translation.warnings) d_.warning({file, 0, 0}, w);
    std::string origins = std::string(kMidiOriginMagic) + "\n";
    const MidiLevel& level = translation.level;
    // Either the gain the translation chose or the one given in dB: midiLevelDb = -6 makes about
    // 0.501. The same gain goes to each Channel, so the balance between them is kept.
    const double gain = options_.chooseMidiLevel ? level.gain : std::pow(10.0, options_.midiLevelDb / 20);
    for (const ChannelChoice& choice : translation.choices) {
        // Lives for one turn of the loop; setupInstrumentChannel reads it during the call and does
        // not keep the pointer.
        const MidiChoiceLevel carried{choice.level, set.instruments[choice.instrument].patchLevel};
        setupInstrumentChannel(synth, choice.channel, choice.instrument, choice.pan, gain, &carried);
    }
    // The outer loop runs over the Channels so that the lines come out in Channel order, whatever
    // the order of `uses`. A Channel with several uses gets a line for each.
    for (int c = 0; c < kSongChannels; ++c) {
        for (const MidiPairUse& use : translation.uses) {
            if (use.channel != c) continue;
            const bool drums = set.instruments[use.instrument].family == kFamilyDrums;
            std::string list;
            for (int p = 0; p < 128; ++p) {
                // For drums the bits of `programs` are keys, and the word in the line tells the
                // two apart: bits 36 and 38 read "keys 36 38".
                if (!use.programs.test(size_t(p))) continue;
                if (!list.empty()) list += ' ';
                list += std::to_string(p);
            }
            std::string line = formatText(
                "channel %2d '%s': MIDI channel %d, %s %s, %u notes%s", c, song_.channels[synth][c].name.c_str(),
                use.midiChannel + 1,
                drums                      ? "keys"
                : use.programs.count() > 1 ? "programs"
                                           : "program",
                list.c_str(), use.notes,
                use.shares ? formatText(" (shares: '%s')", set.instruments[use.instrument].name).c_str() : "");
            report_.lines.push_back(line);
            origins += line + "\n";
        }
    }
    // The floor of 1e-10 keeps the logarithm finite when the estimated peak is 0; the line then
    // shows -200 dBFS.
    const std::string levelLine =
        formatText("level %+.1f dB (%s; estimated peak %.1f dBFS at 0 dB)", 20 * std::log10(gain),
                   !options_.chooseMidiLevel ? "given"
                   : level.limited           ? "chosen, held down by the peaks"
                                             : "chosen",
                   20 * std::log10(std::max(level.estimatedPeak, 1e-10)));
    report_.lines.push_back(levelLine);
    origins += levelLine + "\n";
    bool given = false;
    // A stream of this number that the song already holds stays, and no second one is added. The
    // report has its lines either way.
    for (const auto& [number, bytes] : song_.unreadStreams) given = given || number == kMidiOriginStream;
    if (!given)
        song_.unreadStreams.push_back({kMidiOriginStream, std::vector<uint8_t>(origins.begin(), origins.end())});
}

// Reads the score of one synth. The mapping comes first, since its rules decide how the names in a
// text score resolve and which reader a MIDI file goes to. Then the source is read, from the
// options, a file or text within the song file, and buildScore makes song_.scores[synth] of the
// collected input. Errors that stop the reading return before the closing report line.
void SongReader::readScore(const toml::table& synthTable, size_t synth) {
    ScoreInput input;
    ScoreSource& score = song_.scores[synth];
    MidiMapping mapping;
    readMidiMapping(synthTable, synth, mapping);
    // The caller's copy is filled for synth 0 alone, and before the checks below, so it is there
    // even when they fail.
    if (options_.midiMapping != nullptr && synth == 0) *options_.midiMapping = mapping;
    if (mapping.generalMidi) {
        // This has to run before any instrument is set up: setupInstrumentChannel raises the same
        // `written` flag, and a Channel chosen by the rules would then look like one from a
        // [[channel]] table.
        for (int c = 0; c < kSongChannels; ++c) {
            if (song_.channels[synth][c].written) {
                d_.error(song_.channels[synth][c].place,
                         "with [midi] rules = \"general-midi\" the Channels are chosen from the [[instrument]] "
                         "tables; a [[channel]] table does not mix with them");
                return;
            }
        }
        if (instruments_.empty()) {
            error(synthTable, "[midi] rules = \"general-midi\" needs [[instrument]] tables to choose from");
            return;
        }
        if (options_.generalMidi != nullptr && synth == 0) {
            GeneralMidiSet& out = *options_.generalMidi;
            out.set = mapping.set;
            out.names.clear();
            out.channels.clear();
            for (const Instrument& instrument : instruments_) {
                // malloc reports failure by null and gives raw memory, hence the check and the
                // initChannel before the sound is applied. Names and channels are added in the
                // order of instruments_, so one index fits both lists and the instrument numbers
                // in out.set.
                Channel* channel = static_cast<Channel*>(std::malloc(sizeof(Channel)));
                if (channel == nullptr) throw std::bad_alloc();
                initChannel(*channel);
                applyInstrumentSound(instrument.sound, *channel);
                out.names.push_back(instrument.name);
                out.channels.emplace_back(channel);
            }
        }
    }
    // With General MIDI rules a text score's parts name instruments; each
    // instrument named gets the next Channel.
    auto resolver = [&](const std::string& ref) {
        if (!mapping.generalMidi) return resolveChannel(synth, ref);
        const int known = resolveChannel(synth, ref);
        // A Channel already set up is used again, so a part that refers to it does not take up
        // another. One that resolves but is not written yet is passed over, and the reference has
        // to match an instrument's name.
        if (known >= 0 && song_.channels[synth][known].written) return known;
        for (size_t i = 0; i < instruments_.size(); ++i) {
            if (instruments_[i].name != ref) continue;
            for (int c = 0; c < kSongChannels; ++c) {
                // The first Channel not yet written is taken, and setting it up marks it, so the
                // next new instrument gets a later one. With all kSongChannels taken the reference
                // fails with -1, as an unknown name does.
                if (song_.channels[synth][c].written) continue;
                setupInstrumentChannel(synth, c, int(i), 64);
                return c;
            }
        }
        return -1;
    };
    ScoreNames names;
    names.instruments = mapping.generalMidi;
    if (mapping.generalMidi) {
        for (const Instrument& instrument : instruments_) names.names.push_back(instrument.name);
    } else {
        for (int c = 0; c < kSongChannels; ++c) {
            const ChannelName& channel = song_.channels[synth][c];
            if (channel.written && !channel.name.empty()) names.names.push_back(channel.name);
        }
    }
    // The place that the checks after reading name. It starts as the song file, which stays right
    // for score.text; readFromFile moves it to the score file once the bytes are there.
    SourcePlace where{display_, 0, 0};
    bool ok = true;
    // A score file named by the song file (`node`) or on the command line; a
    // MIDI file by its name or, with `midi` unset, by its first bytes.
    auto readFromFile = [&](const fs::path& path, const std::string& shown, bool midi, const toml::node* node) {
        std::vector<uint8_t> bytes;
        std::string problem;
        // Bytes handed over in the options replace the file from the command line alone; a file
        // that the song names, with `node` set, is read from disk.
        if (node == nullptr && options_.scoreBytes != nullptr) {
            bytes = *options_.scoreBytes;
        } else if (!readInputFile(path.string(), bytes, problem)) {
            if (node)
                error(*node, formatText("score %s: %s", quoteText(shown).c_str(), problem.c_str()));
            else
                d_.error({shown, 0, 0}, problem);
            return false;
        }
        where = {shown, 0, 0};
        // The bytes can make a file MIDI but not the reverse: one named .mid, or given as
        // score.midi, goes to a MIDI reader even when its first bytes look different.
        midi = midi || isMidiFile(bytes);
        if (midi && mapping.generalMidi) {
            MidiFile file;
            if (!readMidiFile(bytes, shown, file, d_)) return false;
            translateGeneralMidi(file, mapping.set, shown, synth, input);
            return true;
        }
        if (midi) return readMidiScore(bytes, shown, mapping, input, d_);
        return readTextScore(std::string(bytes.begin(), bytes.end()), {shown, 1, 1}, resolver, input, d_, names);
    };
    const toml::node* sn = synthTable.get("score");
    // A score file in the options wins over the song's own score, for the first synth alone. The
    // song's score table is then not looked at, not even for errors.
    if (synth == 0 && !options_.scoreFile.empty()) {
        const std::string& file = options_.scoreFile;
        ok = readFromFile(file, inputName(file), isMidiName(file), nullptr);
    } else if (sn != nullptr) {
        const toml::table* st = sn->as_table();
        if (st == nullptr) {
            error(*sn, "score is not a table (score.file, score.midi or score.text)");
            return;
        }
        checkKeys(*st, {"file", "midi", "text"}, nullptr, "score");
        // Each comparison counts as 0 or 1, so the sum is the number of keys given: file and text
        // together make 2, an empty table 0, and both are refused.
        const int given = (st->get("file") != nullptr) + (st->get("midi") != nullptr) + (st->get("text") != nullptr);
        if (given != 1) {
            error(*sn, "score: give exactly one of file, midi and text");
            return;
        }
        if (const toml::node* t = st->get("text")) {
            if (!t->is_string()) {
                error(*t, "score.text is not a string");
                return;
            }
            ok = readTextScore(t->as_string()->get(), textPlace(*t), resolver, input, d_, names);
        } else {
            const toml::node* f = st->get("file") ? st->get("file") : st->get("midi");
            fs::path path;
            if (!resolvePath(*f, "score", path)) return;
            const bool midi = st->get("midi") != nullptr;
            ok = readFromFile(path, f->as_string()->get(), midi, f);
            // Keeps a failed read from ending without a message: if no error has been counted so
            // far, one is added at the file's node.
            if (!ok && d_.errorCount() == 0) error(*f, "the score could not be read");
        }
    } else {
        return;  // no score: an empty one
    }
    if (!ok) return;
    // The comparison with 0 is false for NaN, and isfinite catches infinity, so a positive finite
    // number is what passes. With no timed parts the value is not judged here, and 0 goes through.
    if (input.fixedFramesPerTick && !(input.framesPerTick > 0 && std::isfinite(input.framesPerTick)) &&
        !input.timed.empty()) {
        d_.error(where, "frames-per-tick must be a positive number when the score has parts");
        return;
    }
    if (!buildScore(input, score, d_, where)) return;
    if (mapping.generalMidi) {
        // Channels that no part chose play nothing.
        for (int c = 0; c < kSongChannels; ++c) {
            if (!song_.channels[synth][c].written) song_.synths[synth]->channels[c].enabled = 0;
        }
    }
    report_.lines.push_back(formatText("%sscore: %zu events, framesPerTick %.10g, %.1f s",
                                       song_.synths.size() > 1 ? formatText("synth %zu ", synth).c_str() : "",
                                       score.events.size(), score.framesPerTick, scoreSeconds(score)));
}

}  // namespace songfile
