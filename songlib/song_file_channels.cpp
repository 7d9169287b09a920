// Channels and instruments: their parameters and effects, their Patches and
// the Layers in them; the Synth whose Channels they are.
#include "base/frame_rate.h"
#include "songlib/song_file_parts.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>

#include "songlib/text_score.h"
#include "synth/layer/tables.h"

namespace fs = std::filesystem;

namespace songfile {

// Fills Channels from TOML tables, both a Synth's own and the instruments of a set. readSynth
// leads: it fixes every Channel's index and name, reads the Channels, then the instruments, then
// the score. readChannel serves both kinds and goes down through effects and Patches to readLayer.
// A Synth's Channels are written in place, while instruments pass one by one through a single
// scratch Channel and are kept as InstrumentSounds. The Samples must be loaded beforehand, because
// Layers point into their decoded bytes.
void takeInstrumentSound(const Channel& channel, InstrumentSound& sound) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&channel);
    std::memcpy(sound.head, bytes, sizeof sound.head);
    std::memcpy(sound.chorus, bytes + offsetof(Channel, chorus), sizeof sound.chorus);
    sound.distortion = channel.distortion;
    for (int p = 0; p < 4; ++p) {
        for (int l = 0; l < 4; ++l) {
            std::memcpy(sound.layers[p][l], &channel.patches[p].layers[l], sizeof sound.layers[p][l]);
        }
    }
}

// The exact reverse of takeInstrumentSound: both must copy the same parts at the same offsets, so
// change them together. Whatever lies outside those parts keeps its contents, so the target must
// already be an initialized Channel.
void applyInstrumentSound(const InstrumentSound& sound, Channel& channel) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&channel);
    std::memcpy(bytes, sound.head, sizeof sound.head);
    std::memcpy(bytes + offsetof(Channel, chorus), sound.chorus, sizeof sound.chorus);
    channel.distortion = sound.distortion;
    for (int p = 0; p < 4; ++p) {
        for (int l = 0; l < 4; ++l) {
            std::memcpy(static_cast<void*>(&channel.patches[p].layers[l]), sound.layers[p][l],
                        sizeof sound.layers[p][l]);
        }
    }
}

// Makes the scratch Channel on first use and returns the same one from then on. Its state right
// after initChannel is saved in freshSound_, so that readInstruments can restore it; freshSound_
// is not ready before the first call.
Channel& SongReader::scratchChannel() {
    if (scratch_ == nullptr) {
        Channel* channel = static_cast<Channel*>(std::malloc(sizeof(Channel)));
        if (channel == nullptr) throw std::bad_alloc();
        initChannel(*channel);
        scratch_.reset(channel);
        takeInstrumentSound(*channel, freshSound_);
    }
    return *scratch_;
}

// Turns a reference into a Channel index, or -1. Names win over numbers: with a Channel named 3 at
// index 5, the reference 3 gives 5. Otherwise one or two digits are taken as the index itself,
// even where the file writes no Channel: 07 gives 7, and 16 gives -1.
int SongReader::resolveChannel(size_t synth, const std::string& ref) const {
    for (int c = 0; c < 16; ++c) {
        if (song_.channels[synth][c].written && song_.channels[synth][c].name == ref) return c;
    }
    // At most two digits reach atoi, so a long string of digits cannot overflow it.
    if (!ref.empty() && ref.size() <= 2 && std::all_of(ref.begin(), ref.end(), ::isdigit)) {
        const int n = std::atoi(ref.c_str());
        if (n < 16) return n;
    }
    return -1;
}

// Reads the plain parameters first, then the keys that need more than a table lookup: oscEnabled,
// sample and sampleRoot. A bad value is reported and the rest of the Layer is still read, so one
// run shows more of its mistakes.
void SongReader::readLayer(const toml::table& t, Layer& layer, const std::string& context) {
    readParams(t, layerParams, &layer, context);
    if (const toml::node* n = t.get("oscEnabled")) {
        const toml::array* a = n->as_array();
        if (a == nullptr || a->size() > 4) {
            error(*n, context + ": oscEnabled is not a list of up to 4 flags");
        } else {
            // A list shorter than 4 leaves the remaining flags as they were. Entry 0 is checked
            // but not stored: a zero there is an error, and any other flag value changes nothing.
            for (size_t k = 0; k < a->size(); ++k) {
                const ParamInfo p{"oscEnabled", ParamKind::flag, 0, nullptr, 0, 0, 0, false, false, 0, 255};
                uint32_t bits;
                if (!readValue(*a->get(k), p, context, bits)) continue;
                if (k == 0) {
                    if (bits == 0) error(*a->get(k), context + ": oscEnabled[0] is always on");
                    continue;
                }
                layer.oscEnabled[k] = int32_t(bits);
            }
        }
    }
    const SongSample* sample = nullptr;
    if (const toml::node* n = t.get("sample")) {
        // Numbers count the Samples from 1, and the name search gives i + 1 to match, so the
        // second Sample is number 2 and comes from samples[1]. 0 is accepted as no Sample and
        // leaves samplePlayer alone; -1 stands for a reference that could not be resolved.
        int64_t number = -1;
        if (n->is_integer()) {
            number = *n->value<int64_t>();
            if (number < 0 || number > int64_t(song_.samples.size())) {
                error(*n, formatText("%s: sample %lld does not exist (the song has %zu)", context.c_str(),
                                     static_cast<long long>(number), song_.samples.size()));
                number = -1;
            }
        } else if (n->is_string()) {
            const std::string name = n->as_string()->get();
            for (size_t i = 0; i < song_.samples.size(); ++i) {
                if (song_.samples[i].name == name) number = int64_t(i) + 1;
            }
            if (number < 0)
                error(*n, formatText("%s: sample %s is not a sample of the song", context.c_str(),
                                     quoteText(name).c_str()));
        } else {
            error(*n, context + ": sample is neither a sample's name nor its number");
        }
        if (number > 0) {
            sample = &song_.samples[size_t(number - 1)];
            // The Layer only borrows the decoded bytes, so the song's Samples must outlive it and
            // stay where they are. A Sample with nothing decoded gives a null pointer. The length
            // set next is the size of the coded bytes, not of the decoded ones.
            layer.samplePlayer.sampleData = sample->decoded.empty() ? nullptr : sample->decoded.data();
            layer.samplePlayer.sampleLength = uint32_t(sample->coded.bytes.size());
        }
    }
    // The period at the sample's own pitch: samplePeriod as given, else the
    // Layer's sampleRoot, else the Sample's root.
    const toml::node* rootNode = t.get("sampleRoot");
    // Stays -1 when there is no period to work out: samplePeriod was given, the root's name was
    // bad, or there is neither a root nor a Sample. samplePlayer.samplePeriod then keeps the value
    // it has.
    int note = -1;
    if (rootNode != nullptr && t.get("samplePeriod") != nullptr) {
        error(*rootNode, context + ": give samplePeriod or sampleRoot, not both");
    } else if (rootNode != nullptr) {
        // A sampleRoot that is not a string takes the same -1 as an unknown note name, so one
        // message covers both.
        note = rootNode->is_string() ? parseNoteName(rootNode->as_string()->get()) : -1;
        if (note < 0) error(*rootNode, context + ": sampleRoot is not a note name such as c4");
    } else if (t.get("samplePeriod") == nullptr && sample != nullptr) {
        note = sample->root;
    }
    if (note >= 0) {
        // The period is the sample rate divided by the note's pitch: at a rate of 44100 and a
        // pitch of 441 it is 100. A root given without a Sample uses kFrameRate as the rate. The
        // pitch table has to be prepared before it is read.
        const double rate = sample != nullptr ? sample->rate : double(kFrameRate);
        preparePitchTable();
        layer.samplePlayer.samplePeriod = float(rate / pitchTable()[note]);
    }
}

// Expects a Channel that is already initialized, since fields whose keys are absent are left as
// they are. context starts the messages about it, and instrument tells a set's instrument from a
// Synth's Channel.
void SongReader::readChannel(const toml::table& t, const std::string& context, Channel& channel, bool instrument) {
    inInstrument_ = instrument;
    // The two key lists differ only in index: an instrument has no place among a Synth's 16
    // Channels, so index is an unknown key there.
    if (instrument) {
        checkKeys(t, {"name", "octavePatch", "filter", "chorus", "delay", "distortion", "patch"}, &channelParams,
                  context);
    } else {
        checkKeys(t, {"name", "index", "octavePatch", "filter", "chorus", "delay", "distortion", "patch"},
                  &channelParams, context);
    }
    readParams(t, channelParams, &channel, context);
    if (const toml::node* n = t.get("octavePatch")) {
        const toml::array* a = n->as_array();
        if (a == nullptr || a->size() > 12) {
            error(*n, context + ": octavePatch is not a list of up to 12 patch numbers");
        } else {
            // A bad entry is skipped without moving the later ones: [1, 9, 2] sets entry 0 to 1,
            // leaves entry 1 as it was and sets entry 2 to 2. Entries past the end of a short list
            // also keep their values.
            for (size_t i = 0; i < a->size(); ++i) {
                const toml::node& e = *a->get(i);
                // is_integer has to be tested first: for a string, value<int64_t>() is empty and
                // must not be dereferenced.
                if (!e.is_integer() || *e.value<int64_t>() < 0 || *e.value<int64_t>() > 3) {
                    error(e, formatText("%s: octavePatch[%zu] is not a patch 0..3", context.c_str(), i));
                    continue;
                }
                channel.octavePatch[i] = uint32_t(*e.value<int64_t>());
            }
        }
    }
    // Ties each key to its parameter table and the part of the Channel it fills, so one loop reads
    // all four effects. record has no type, so the table and the record in a row must describe the
    // same struct; the compiler cannot check it.
    struct Effect {
        const char* key;
        const ParamTable* params;
        void* record;
    } effects[] = {{"filter", &filterParams, &channel.filter},
                   {"chorus", &chorusParams, &channel.chorus},
                   {"delay", &delayParams, &channel.delay},
                   {"distortion", &distortionParams, &channel.distortion}};
    for (const Effect& e : effects) {
        const toml::node* n = t.get(e.key);
        if (n == nullptr) continue;
        const toml::table* et = n->as_table();
        if (et == nullptr) {
            error(*n, formatText("%s: %s is not a table", context.c_str(), e.key));
            continue;
        }
        const std::string ec = context + " " + e.key;
        checkKeys(*et, {}, e.params, ec);
        readParams(*et, *e.params, e.record, ec);
        // Only a missing enabled key brings the warning. Writing enabled = false beside other
        // settings is accepted silently, and an empty table sets nothing.
        if (et->get("enabled") == nullptr && !et->empty()) {
            d_.warning(at(*n), formatText("%s: parameters are set but the %s is not enabled (enabled = true)",
                                          context.c_str(), e.key));
        }
    }
    const toml::node* n = t.get("patch");
    if (n == nullptr) return;
    // The limit is the size of the array itself, so it follows channel.patches if that changes;
    // the Layers' limit below is taken the same way.
    const TableList patches{.notList = context + ": patch is not a list of up to 4 patches ([[channel.patch]])",
                            .most = std::size(channel.patches),
                            .entry = [&](size_t p) { return formatText("patch %zu of %s", p, context.c_str()); },
                            .known = {"layer", "name"}};
    readTableList(*n, patches, [&](size_t p, const toml::table& pt) {
        const toml::node* ln = pt.get("layer");
        if (ln == nullptr) return;
        // Names are built from the outside in: for p = 2 and l = 1, a message starts with "layer 1
        // of patch 2 of " and then the context. Both count from 0, like the arrays.
        const std::string patch = patches.entry(p);
        const TableList layers{.notList = patch + ": layer is not a list of up to 4 layers",
                               .most = std::size(channel.patches[p].layers),
                               .entry = [&](size_t l) { return formatText("layer %zu of %s", l, patch.c_str()); },
                               .known = {"oscEnabled", "sample", "sampleRoot"},
                               .params = &layerParams};
        readTableList(*ln, layers, [&](size_t l, const toml::table& lt) {
            readLayer(lt, channel.patches[p].layers[l], layers.entry(l));
            // Settings on a Layer that stays off are a slip: it is silent.
            if (lt.get("enabled") == nullptr && !lt.empty() && !channel.patches[p].layers[l].enabled) {
                d_.warning(at(lt), layers.entry(l) +
                                       ": parameters are set but the layer is not enabled "
                                       "(enabled = true)");
            }
        });
    });
}

void SongReader::readInstruments(const toml::node& node) {
    const TableList list{.notList = "instrument is not a list of instruments ([[instrument]])",
                         .most = size_t(kMaxMidiInstruments),
                         .tooMany =
                             [](size_t count) {
                                 return formatText("%zu instruments: a set holds at most %d", count,
                                                   kMaxMidiInstruments);
                             },
                         .notTable = "each instrument is a table ([[instrument]])"};
    // The name first: an instrument's keys are told by its name.
    readTableList(node, list, [&](size_t, const toml::table& t) {
        Instrument instrument;
        instrument.place = at(t);
        const toml::node* n = t.get("name");
        // The name must leave room for a closing zero in MidiInstrument::name, hence >= here and
        // sizeof - 1 in the message. With no name key at all, the error points at the instrument's
        // table. The entry is then dropped, as its other messages would have no name to give.
        if (n == nullptr || !n->is_string() || n->as_string()->get().empty() ||
            n->as_string()->get().size() >= sizeof(MidiInstrument::name)) {
            error(n ? *n : static_cast<const toml::node&>(t),
                  formatText("instrument %zu: name is not a name of 1..%zu characters", instruments_.size(),
                             sizeof(MidiInstrument::name) - 1));
            return;
        }
        instrument.name = n->as_string()->get();
        // A repeated name is reported, but the instrument is still read and kept, so its own
        // mistakes come out in the same run.
        for (const Instrument& other : instruments_) {
            if (other.name == instrument.name)
                error(*n, "instrument name " + quoteText(instrument.name) + " is used twice");
        }
        // Read into the one scratch Channel, as fresh as a new one: reading
        // sets only what an InstrumentSound holds.
        Channel& channel = scratchChannel();
        // Without this reset, settings of the previous instrument would remain in one that does
        // not give them. It must follow scratchChannel(), which fills freshSound_ on its first
        // call.
        applyInstrumentSound(freshSound_, channel);
        readChannel(t, "instrument " + quoteText(instrument.name), channel, true);
        takeInstrumentSound(channel, instrument.sound);
        instruments_.push_back(std::move(instrument));
    });
}

// The entries at index in song_.synths and song_.channels must exist already; read() makes them. t
// is one [[synth]] table, or the root of a file that has none.
void SongReader::readSynth(const toml::table& t, size_t index) {
    Synth& synth = *song_.synths[index];
    const TableList list{.notList = "channel is not a list of channels ([[channel]])",
                         .most = kSongChannels,
                         .tooMany = [](size_t count) { return formatText("%zu channels: a Synth has 16", count); },
                         .notTable = "each channel is a table ([[channel]])"};
    const toml::node* cn = t.get("channel");
    const toml::array* channels = cn != nullptr ? checkTableList(*cn, list) : nullptr;
    // A refused list ends the Synth here, before its instruments and score. A missing one is no
    // error: the Synth then keeps its Channels as they were made.
    if (cn != nullptr && channels == nullptr) return;
    // Indices and names first, so that the score and the MIDI mapping can
    // refer to every Channel.
    std::vector<int> assigned;
    std::set<int> used;
    if (channels != nullptr) {
        // Every entry gets a place in assigned, even one that is not a table or whose index is
        // bad, so assigned[i] belongs to entry i of the list. -1 marks an entry still without an
        // index.
        for (const toml::node& node : *channels) {
            const toml::table* ct = node.as_table();
            int idx = -1;
            if (ct != nullptr) {
                if (const toml::node* in = ct->get("index")) {
                    if (!in->is_integer() || *in->value<int64_t>() < 0 || *in->value<int64_t>() > 15) {
                        error(*in, "channel index is not 0..15");
                    } else if (used.count(int(*in->value<int64_t>()))) {
                        error(*in, formatText("channel index %lld is used twice",
                                              static_cast<long long>(*in->value<int64_t>())));
                    } else {
                        idx = int(*in->value<int64_t>());
                    }
                }
            }
            if (idx >= 0) used.insert(idx);
            assigned.push_back(idx);
        }
        // Runs after all given indices are known, so an entry without one cannot take an index
        // that a later entry asks for. Three Channels of which only the second gives an index, 0,
        // end up at 1, 0 and 2.
        int nextFree = 0;
        for (int& idx : assigned) {
            if (idx >= 0) continue;
            while (used.count(nextFree)) ++nextFree;
            idx = nextFree;
            used.insert(idx);
        }
        for (size_t i = 0; i < channels->size(); ++i) {
            const toml::node& node = *channels->get(i);
            ChannelName& name = song_.channels[index][assigned[i]];
            name.written = true;
            name.place = at(node);
            const toml::table* ct = node.as_table();
            if (ct == nullptr) continue;
            if (const toml::node* nn = ct->get("name")) {
                if (!nn->is_string()) {
                    error(*nn, "channel name is not a string");
                } else {
                    name.name = nn->as_string()->get();
                    // Entries further down the list are not yet marked as written, so a repeated
                    // name is reported at the later of the two places.
                    for (int c = 0; c < 16; ++c) {
                        if (c != assigned[i] && song_.channels[index][c].written &&
                            song_.channels[index][c].name == name.name) {
                            error(*nn, formatText("channel name %s is used twice", quoteText(name.name).c_str()));
                        }
                    }
                }
            }
        }
        // number is the position in the list, which assigned turns into the Channel's index. The
        // names are complete by now, so describeChannel can use them in messages.
        readTables(*channels, list, [&](size_t number, const toml::table& ct) {
            readChannel(ct, describeChannel(song_, index, assigned[number]), synth.channels[assigned[number]], false);
        });
    }
    // The list serves one Synth at a time. Without the clear, instruments of the previous Synth
    // would remain, and a name used in both would be reported as used twice.
    instruments_.clear();
    if (const toml::node* in = t.get("instrument")) readInstruments(*in);
    readScore(t, index);
}

}  // namespace songfile
