#include "tools/songlib/song_file.h"

#include <sndfile.h>

#include <toml++/toml.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "synth/layer/tables.h"
#include "synth/synth.h"
#include "tools/common/input_file.h"
#include "tools/midi/midi_warnings.h"
#include "tools/songlib/midi_score.h"
#include "tools/songlib/score_events.h"
#include "tools/songlib/song_checks.h"
#include "tools/songlib/song_params.h"
#include "tools/songlib/text_score.h"

namespace fs = std::filesystem;

void GeneralMidiSet::ChannelDeleter::operator()(Channel* channel) const { std::free(channel); }

namespace {

bool isMidiName(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    return ext == ".mid" || ext == ".midi" || ext == ".smf";
}

class SongReader {
public:
    SongReader(const std::string& text, const std::string& display, const fs::path& folder, const SongOptions& options,
               SongModel& song, Diagnostics& d, SongReport& report)
        : text_(text), display_(display), folder_(folder), options_(options), song_(song), d_(d), report_(report) {}

    bool read();

private:
    const std::string& text_;
    std::string display_;
    fs::path folder_;
    const SongOptions& options_;
    SongModel& song_;
    Diagnostics& d_;
    SongReport& report_;
    bool lenient_ = false;

    // The instruments of a General MIDI set ([[instrument]]), from which the
    // song's Channels are chosen.
    struct ChannelDeleter {
        void operator()(Channel* channel) const { std::free(channel); }
    };
    struct Instrument {
        std::string name;
        SourcePlace place;
        std::unique_ptr<Channel, ChannelDeleter> channel;
    };
    std::vector<Instrument> instruments_;

    SourcePlace at(const toml::node& node) const {
        const auto& src = node.source();
        return {display_, src.begin.line, src.begin.column};
    }
    SourcePlace at(const toml::key& key) const {
        const auto& src = key.source();
        return {display_, src.begin.line, src.begin.column};
    }
    void error(const toml::node& node, std::string message) { d_.error(at(node), std::move(message)); }

    void checkKeys(const toml::table& table, std::initializer_list<const char*> known, const ParamTable* params,
                   const std::string& context);
    bool readValue(const toml::node& node, const ParamInfo& param, const std::string& context, uint32_t& bits);
    void readParams(const toml::table& table, const ParamTable& params, void* record, const std::string& context);
    bool resolvePath(const toml::node& node, const std::string& what, fs::path& out);

    void readHeader(const toml::table& table);
    void readStreams(const toml::array& streams);
    bool readHexBytes(const toml::node& node, std::vector<uint8_t>& out);
    void readSample(const toml::table& table, size_t index);
    void readSynth(const toml::table& table, size_t index);
    void readChannel(const toml::table& table, const std::string& context, Channel& channel, bool instrument);
    void readInstruments(const toml::array& list);
    void readGeneralMidi(const toml::table& midi, MidiMapping& mapping);
    void setupInstrumentChannel(size_t synth, int channel, int instrument, int pan);
    void translateGeneralMidi(const MidiFile& midi, const MidiSet& set, const std::string& file, size_t synth,
                              ScoreInput& input);
    void readLayer(const toml::table& table, Layer& layer, const std::string& context);
    void readScore(const toml::table& synthTable, size_t synth);
    void readMidiMapping(const toml::table& synthTable, size_t synth, MidiMapping& mapping);
    int resolveChannel(size_t synth, const std::string& ref) const;
    SourcePlace textPlace(const toml::node& node) const;
};

void SongReader::checkKeys(const toml::table& table, std::initializer_list<const char*> known, const ParamTable* params,
                           const std::string& context) {
    for (auto&& [key, node] : table) {
        const std::string k(key.str());
        bool found = false;
        for (const char* name : known) found = found || k == name;
        if (!found && params != nullptr) found = findParam(*params, k) != nullptr;
        if (!found) {
            d_.error(at(key), formatText("%s: unknown key '%s'", context.c_str(), k.c_str()));
        }
    }
}

bool SongReader::readValue(const toml::node& node, const ParamInfo& param, const std::string& context, uint32_t& bits) {
    const char* dot = std::strrchr(param.name, '.');
    const std::string name = dot ? dot + 1 : param.name;
    const std::string where = context + ": " + name;
    if (param.kind == ParamKind::float32) {
        float f = 0;
        if (node.is_integer()) {
            f = float(double(*node.value<int64_t>()));
        } else if (node.is_floating_point()) {
            f = float(*node.value<double>());
        } else if (node.is_string() && node.as_string()->get().rfind("bits:", 0) == 0) {
            const std::string s = node.as_string()->get();
            char* end = nullptr;
            const unsigned long v = std::strtoul(s.c_str() + 5, &end, 16);
            if (*end != '\0' || s.size() <= 5 || v > 0xFFFFFFFFul) {
                error(node, where + formatText(" '%s' is not bits:0x followed by 8 hex digits", s.c_str()));
                return false;
            }
            bits = uint32_t(v);
            return true;
        } else {
            error(node, where + " is not a number");
            return false;
        }
        std::memcpy(&bits, &f, 4);
        const std::string problem = softRangeProblem(param, f);
        if (!problem.empty()) d_.rangeProblem(at(node), where + " " + problem, lenient_);
        return true;
    }
    int64_t v = 0;
    if (node.is_boolean()) {
        if (param.kind != ParamKind::flag) {
            error(node, where + " is a number, not true or false");
            return false;
        }
        v = *node.value<bool>() ? 1 : 0;
    } else if (node.is_integer()) {
        v = *node.value<int64_t>();
    } else if (node.is_string() && param.valueNames != nullptr) {
        const std::string s = node.as_string()->get();
        v = -1;
        for (int i = 0; i < param.valueNameCount; ++i) {
            if (param.valueNames[i] != nullptr && s == param.valueNames[i]) v = i;
        }
        if (v < 0) {
            error(node, where + formatText(" '%s' is not one of %s", s.c_str(), listValueNames(param).c_str()));
            return false;
        }
    } else {
        error(node, where + (param.kind == ParamKind::flag ? " is not true, false or 0..255"
                             : param.valueNames ? " is not a name (" + listValueNames(param) + ") or a number"
                                                : " is not a whole number"));
        return false;
    }
    if (double(v) < param.hardLow || double(v) > param.hardHigh) {
        error(node, where + formatText(" %lld is outside %.0f..%.0f", static_cast<long long>(v), param.hardLow,
                                       param.hardHigh));
        return false;
    }
    const std::string problem = softRangeProblem(param, double(v));
    if (!problem.empty()) d_.rangeProblem(at(node), where + " " + problem, lenient_);
    bits = uint32_t(int32_t(v));
    if (param.kind == ParamKind::uint32) bits = uint32_t(v);
    return true;
}

void SongReader::readParams(const toml::table& table, const ParamTable& params, void* record,
                            const std::string& context) {
    for (int i = 0; i < params.count; ++i) {
        const ParamInfo& p = params.params[i];
        const char* dot = std::strrchr(p.name, '.');
        const toml::node* node = table.get(dot ? dot + 1 : p.name);
        if (node == nullptr) continue;
        uint32_t bits;
        if (readValue(*node, p, context, bits)) setParamBits(p, record, bits);
    }
}

bool SongReader::resolvePath(const toml::node& node, const std::string& what, fs::path& out) {
    if (!node.is_string()) {
        error(node, what + " is not a file name");
        return false;
    }
    const fs::path given(node.as_string()->get());
    const fs::path full = given.is_absolute() ? given : folder_ / given;
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(full, ec);
    const fs::path base = fs::weakly_canonical(folder_.empty() ? fs::path(".") : folder_, ec);
    auto [b, r] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
    if (b != base.end()) {
        if (!options_.allowOutside) {
            error(node, formatText("%s '%s' lies outside the song file's folder (%s); pass --allow-outside to read it",
                                   what.c_str(), given.string().c_str(), base.string().c_str()));
            return false;
        }
        d_.warning(at(node), formatText("%s '%s' lies outside the song file's folder (%s); read because of "
                                        "--allow-outside",
                                        what.c_str(), given.string().c_str(), base.string().c_str()));
    }
    out = full;
    return true;
}

bool SongReader::readHexBytes(const toml::node& node, std::vector<uint8_t>& out) {
    if (!node.is_string()) {
        error(node, "bytes is not a string of hex digits");
        return false;
    }
    const std::string& s = node.as_string()->get();
    out.clear();
    int high = -1;
    for (char ch : s) {
        if (std::isspace(static_cast<unsigned char>(ch))) continue;
        int v;
        if (ch >= '0' && ch <= '9')
            v = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            v = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            v = ch - 'A' + 10;
        else {
            error(node, formatText("bytes: '%c' is not a hex digit", ch));
            return false;
        }
        if (high < 0) {
            high = v;
        } else {
            out.push_back(uint8_t(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) {
        error(node, "bytes: an odd number of hex digits");
        return false;
    }
    return true;
}

void SongReader::readHeader(const toml::table& table) {
    uint32_t* fields[15] = {&song_.header.headerField0,
                            &song_.header.headerField1,
                            &song_.header.headerField2,
                            &song_.header.headerField3,
                            nullptr,
                            &song_.header.headerField5,
                            &song_.header.headerField6,
                            &song_.header.headerField7,
                            nullptr,
                            &song_.header.headerField9,
                            &song_.header.headerField10,
                            &song_.header.headerField11,
                            &song_.header.headerField12,
                            nullptr,
                            &song_.header.headerField14};
    for (auto&& [key, node] : table) {
        const std::string k(key.str());
        int index = -1;
        if (k.rfind("headerField", 0) == 0) index = std::atoi(k.c_str() + 11);
        if (index == 8) {
            const ParamInfo p{"headerField8", ParamKind::float32, 0, nullptr, 0, 0, 0, false, false, 0, 0};
            uint32_t bits;
            if (readValue(node, p, "header", bits)) std::memcpy(&song_.header.headerField8, &bits, 4);
            continue;
        }
        if (index < 0 || index > 14 || fields[index] == nullptr || k != formatText("headerField%d", index)) {
            d_.error(at(key), formatText("header: unknown key '%s' (headerField0..14 without 4 and 13)", k.c_str()));
            continue;
        }
        const ParamInfo p{"", ParamKind::uint32, 0, nullptr, 0, 0, 0, false, false, 0, 4294967295.0};
        uint32_t bits;
        if (readValue(node, p, "header " + k, bits)) *fields[index] = bits;
    }
}

bool unreadStream(int n) { return (n >= 0 && n <= 94) || (n >= 97 && n <= 216) || (n >= 219 && n <= 315); }

void SongReader::readStreams(const toml::array& streams) {
    std::set<int> seen;
    for (const toml::node& node : streams) {
        const toml::table* t = node.as_table();
        if (t == nullptr) {
            error(node, "stream: each entry is a table with number and bytes");
            continue;
        }
        checkKeys(*t, {"number", "bytes"}, nullptr, "stream");
        const toml::node* number = t->get("number");
        const toml::node* bytes = t->get("bytes");
        if (number == nullptr || !number->is_integer() || bytes == nullptr) {
            error(node, "stream: needs number (an integer) and bytes");
            continue;
        }
        const int64_t n = *number->value<int64_t>();
        if (!unreadStream(int(n)) || n > 387) {
            error(*number, formatText("stream %lld is read by the player (only 0..94, 97..216 and 219..315 "
                                      "may carry free bytes)",
                                      static_cast<long long>(n)));
            continue;
        }
        if (!seen.insert(int(n)).second) {
            error(*number, formatText("stream %lld is given twice", static_cast<long long>(n)));
            continue;
        }
        std::vector<uint8_t> data;
        if (readHexBytes(*bytes, data)) song_.unreadStreams.push_back({uint16_t(n), std::move(data)});
    }
}

void SongReader::readSample(const toml::table& t, size_t index) {
    SongSample& sample = song_.samples[index];
    sample.place = at(t);
    const std::string context = formatText("sample %zu", index + 1);
    checkKeys(t,
              {"name", "file", "coding", "gain", "start", "frames", "scale", "root", "bitsPerSample", "bytes",
               "waveletCoded", "rate"},
              nullptr, context);
    if (const toml::node* n = t.get("name")) {
        if (!n->is_string())
            error(*n, context + ": name is not a string");
        else
            sample.name = n->as_string()->get();
    }
    const std::string label = sample.name.empty() ? context : context + " '" + sample.name + "'";
    if (const toml::node* n = t.get("root")) {
        sample.root = n->is_string() ? parseNoteName(n->as_string()->get()) : -1;
        if (sample.root < 0) error(*n, label + ": root is not a note name such as c4");
    }
    bool wavelet = true;
    if (const toml::node* n = t.get("coding")) {
        const std::string s = n->is_string() ? n->as_string()->get() : "";
        if (s != "pcm" && s != "wavelet") {
            error(*n, label + ": coding is not one of pcm, wavelet");
        }
        wavelet = s != "pcm";
    }
    uint32_t waveletCoded = wavelet ? 1 : 0;
    if (const toml::node* n = t.get("waveletCoded")) {
        const ParamInfo p{"waveletCoded", ParamKind::byte, 0, nullptr, 0, 0, 0, false, false, 0, 255};
        uint32_t bits;
        if (readValue(*n, p, label, bits)) waveletCoded = bits;
        wavelet = waveletCoded != 0;
    }
    if (const toml::node* n = t.get("bitsPerSample")) {
        const ParamInfo p{"bitsPerSample", ParamKind::byte, 0, nullptr, 0, 0, 0, false, false, 0, 255};
        uint32_t bits;
        if (readValue(*n, p, label, bits)) sample.bitsPerSample = bits;
    }
    float gain = 0;  // automatic
    const toml::node* gainNode = t.get("gain");
    if (gainNode != nullptr && !(gainNode->is_string() && gainNode->as_string()->get() == "auto")) {
        const ParamInfo p{"gain", ParamKind::float32, 0, nullptr, 0, 0, 0, false, false, 0, 0};
        uint32_t bits;
        if (readValue(*gainNode, p, label, bits)) std::memcpy(&gain, &bits, 4);
    }
    const toml::node* bytesNode = t.get("bytes");
    const toml::node* fileNode = t.get("file");
    if ((bytesNode != nullptr) == (fileNode != nullptr)) {
        error(t, label + ": give either file or bytes");
        return;
    }
    if (bytesNode != nullptr) {
        if (gainNode != nullptr && gain == 0 && !(gainNode->is_string())) {
            // gain = 0 given explicitly is stored as it is.
        }
        if (!readHexBytes(*bytesNode, sample.coded.bytes)) return;
        sample.coded.waveletCoded = waveletCoded;
        sample.coded.gain = gainNode != nullptr && !gainNode->is_string() ? gain : 1.0f;
        if (const toml::node* r = t.get("rate"); r && r->is_number()) sample.rate = *r->value<double>();
        report_.lines.push_back(formatText("%s: %zu bytes given, %s", label.c_str(), sample.coded.bytes.size(),
                                           wavelet ? "wavelet" : "pcm"));
        return;
    }
    fs::path path;
    if (!resolvePath(*fileNode, label + ": file", path)) return;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.string().c_str(), SFM_READ, &info);
    if (file == nullptr) {
        error(*fileNode,
              formatText("%s: cannot read '%s': %s", label.c_str(), path.string().c_str(), sf_strerror(nullptr)));
        return;
    }
    std::vector<float> interleaved(size_t(info.frames) * size_t(std::max(info.channels, 1)));
    const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    std::vector<float> mono(size_t(std::max<sf_count_t>(got, 0)));
    for (size_t i = 0; i < mono.size(); ++i) {
        double sum = 0;
        for (int c = 0; c < info.channels; ++c) sum += interleaved[i * info.channels + c];
        mono[i] = float(sum / info.channels);
    }
    sample.rate = info.samplerate;
    int64_t start = 0, frames = int64_t(mono.size());
    if (const toml::node* n = t.get("start")) {
        if (!n->is_integer() || *n->value<int64_t>() < 0 || *n->value<int64_t>() > int64_t(mono.size())) {
            error(*n, formatText("%s: start is not a frame 0..%zu of the file", label.c_str(), mono.size()));
            return;
        }
        start = *n->value<int64_t>();
        frames = int64_t(mono.size()) - start;
    }
    if (const toml::node* n = t.get("frames")) {
        if (!n->is_integer() || *n->value<int64_t>() < 0 || start + *n->value<int64_t>() > int64_t(mono.size())) {
            error(*n, formatText("%s: frames is not a count of at most the %lld frames from start", label.c_str(),
                                 static_cast<long long>(int64_t(mono.size()) - start)));
            return;
        }
        frames = *n->value<int64_t>();
    }
    std::vector<float> audio(mono.begin() + start, mono.begin() + start + frames);
    if (const toml::node* n = t.get("scale")) {
        if (!n->is_number()) {
            error(*n, label + ": scale is not a number");
            return;
        }
        const double scale = *n->value<double>();
        for (float& x : audio) x = float(x * scale);
    }
    sample.coded = wavelet ? encodeWavelet(audio, gain) : encodePcm(audio);
    if (waveletCoded > 1) sample.coded.waveletCoded = waveletCoded;
    report_.lines.push_back(
        formatText("%s: %zu frames at %d Hz from %s, %s%s, SNR %.1f dB", label.c_str(), audio.size(), info.samplerate,
                   fileNode->as_string()->get().c_str(), wavelet ? "wavelet, gain " : "pcm",
                   wavelet ? formatText("%.6g", double(sample.coded.gain)).c_str() : "", sample.coded.snrDb));
}

int SongReader::resolveChannel(size_t synth, const std::string& ref) const {
    for (int c = 0; c < 16; ++c) {
        if (song_.channels[synth][c].written && song_.channels[synth][c].name == ref) return c;
    }
    if (!ref.empty() && ref.size() <= 2 && std::all_of(ref.begin(), ref.end(), ::isdigit)) {
        const int n = std::atoi(ref.c_str());
        if (n < 16) return n;
    }
    return -1;
}

void SongReader::readLayer(const toml::table& t, Layer& layer, const std::string& context) {
    checkKeys(t, {"oscEnabled", "sample", "sampleRoot"}, &layerParams, context);
    readParams(t, layerParams, &layer, context);
    if (const toml::node* n = t.get("oscEnabled")) {
        const toml::array* a = n->as_array();
        if (a == nullptr || a->size() > 4) {
            error(*n, context + ": oscEnabled is not a list of up to 4 flags");
        } else {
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
                error(*n, formatText("%s: sample '%s' is not a sample of the song", context.c_str(), name.c_str()));
        } else {
            error(*n, context + ": sample is neither a sample's name nor its number");
        }
        if (number > 0) {
            sample = &song_.samples[size_t(number - 1)];
            layer.samplePlayer.sampleData = sample->decoded.empty() ? nullptr : sample->decoded.data();
            layer.samplePlayer.sampleLength = uint32_t(sample->coded.bytes.size());
        }
    }
    // The period at the sample's own pitch: samplePeriod as given, else the
    // Layer's sampleRoot, else the Sample's root.
    const toml::node* rootNode = t.get("sampleRoot");
    int note = -1;
    if (rootNode != nullptr && t.get("samplePeriod") != nullptr) {
        error(*rootNode, context + ": give samplePeriod or sampleRoot, not both");
    } else if (rootNode != nullptr) {
        note = rootNode->is_string() ? parseNoteName(rootNode->as_string()->get()) : -1;
        if (note < 0) error(*rootNode, context + ": sampleRoot is not a note name such as c4");
    } else if (t.get("samplePeriod") == nullptr && sample != nullptr) {
        note = sample->root;
    }
    if (note >= 0) {
        const double rate = sample != nullptr ? sample->rate : 44100.0;
        layer.samplePlayer.samplePeriod = float(rate / pitchTable[note]);
    }
}

void SongReader::readChannel(const toml::table& t, const std::string& context, Channel& channel, bool instrument) {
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
            for (size_t i = 0; i < a->size(); ++i) {
                const toml::node& e = *a->get(i);
                if (!e.is_integer() || *e.value<int64_t>() < 0 || *e.value<int64_t>() > 3) {
                    error(e, formatText("%s: octavePatch[%zu] is not a patch 0..3", context.c_str(), i));
                    continue;
                }
                channel.octavePatch[i] = uint32_t(*e.value<int64_t>());
            }
        }
    }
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
        if (et->get("enabled") == nullptr && !et->empty()) {
            d_.warning(at(*n), formatText("%s: parameters are set but the %s is not enabled (enabled = true)",
                                          context.c_str(), e.key));
        }
    }
    if (const toml::node* n = t.get("patch")) {
        const toml::array* patches = n->as_array();
        if (patches == nullptr || patches->size() > 4) {
            error(*n, context + ": patch is not a list of up to 4 patches ([[channel.patch]])");
            return;
        }
        for (size_t p = 0; p < patches->size(); ++p) {
            const toml::table* pt = patches->get(p)->as_table();
            if (pt == nullptr) {
                error(*patches->get(p), formatText("patch %zu of %s is not a table", p, context.c_str()));
                continue;
            }
            checkKeys(*pt, {"layer", "name"}, nullptr, formatText("patch %zu of %s", p, context.c_str()));
            const toml::node* ln = pt->get("layer");
            if (ln == nullptr) continue;
            const toml::array* layers = ln->as_array();
            if (layers == nullptr || layers->size() > 4) {
                error(*ln, formatText("patch %zu of %s: layer is not a list of up to 4 layers", p, context.c_str()));
                continue;
            }
            for (size_t l = 0; l < layers->size(); ++l) {
                const toml::table* lt = layers->get(l)->as_table();
                const std::string lc = formatText("layer %zu of patch %zu of %s", l, p, context.c_str());
                if (lt == nullptr) {
                    error(*layers->get(l), lc + " is not a table");
                    continue;
                }
                readLayer(*lt, channel.patches[p].layers[l], lc);
            }
        }
    }
}

SourcePlace SongReader::textPlace(const toml::node& node) const {
    SourcePlace place = at(node);
    // Find where the string's characters begin in the file.
    size_t offset = 0;
    for (uint32_t line = 1; line < place.line && offset != std::string::npos; ++line) {
        offset = text_.find('\n', offset);
        if (offset != std::string::npos) ++offset;
    }
    if (offset == std::string::npos) return place;
    offset += place.column - 1;
    if (text_.compare(offset, 3, "'''") == 0 || text_.compare(offset, 3, "\"\"\"") == 0) {
        if (offset + 3 < text_.size() && (text_[offset + 3] == '\n' || text_[offset + 3] == '\r')) {
            return {place.file, place.line + 1, 1};
        }
        place.column += 3;
    } else {
        place.column += 1;
    }
    return place;
}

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
        if (rules != "as-written") error(*r, "midi: rules is not one of as-written, general-midi");
    }
    checkKeys(*m, {"rules", "channels", "controllers", "notes", "bends"}, nullptr, "midi");
    auto number = [&](const toml::key& key, int low, int high, const char* what, int& out) {
        const std::string k(key.str());
        if (k.empty() || k.size() > 3 || !std::all_of(k.begin(), k.end(), ::isdigit) || std::atoi(k.c_str()) < low ||
            std::atoi(k.c_str()) > high) {
            d_.error(at(key), formatText("midi: '%s' is not a %s %d..%d", k.c_str(), what, low, high));
            return false;
        }
        out = std::atoi(k.c_str());
        return true;
    };
    auto isDrop = [](const toml::node& n) { return n.is_string() && n.as_string()->get() == "drop"; };
    if (const toml::node* b = m->get("bends")) {
        if (!b->is_boolean())
            error(*b, "midi: bends is not true or false");
        else if (!*b->value<bool>())
            mapping.keepBends = false;
    }
    if (const toml::node* cn = m->get("channels")) {
        const toml::table* ct = cn->as_table();
        if (ct == nullptr) error(*cn, "midi: channels is not a table { 1 = \"lead\", ... }");
        for (auto&& [key, node] : ct ? *ct : toml::table{}) {
            int midi;
            if (!number(key, 1, 16, "MIDI channel", midi)) continue;
            if (isDrop(node)) {
                mapping.channel[midi - 1] = kMidiDrop;
                continue;
            }
            const std::string ref = node.is_string()    ? node.as_string()->get()
                                    : node.is_integer() ? std::to_string(*node.value<int64_t>())
                                                        : "";
            const int target = resolveChannel(synth, ref);
            if (target < 0) {
                error(node, formatText("midi: MIDI channel %d: '%s' is neither a channel of the song, 0..15 nor "
                                       "\"drop\"",
                                       midi, ref.c_str()));
                continue;
            }
            mapping.channel[midi - 1] = target;
        }
    }
    if (const toml::node* cn = m->get("controllers")) {
        const toml::table* ct = cn->as_table();
        if (ct == nullptr) error(*cn, "midi: controllers is not a table { 74 = 2, ... }");
        for (auto&& [key, node] : ct ? *ct : toml::table{}) {
            int midi;
            if (!number(key, 0, 127, "MIDI controller", midi)) continue;
            mapping.controllerMapped[midi] = true;
            if (isDrop(node)) {
                mapping.controller[midi] = kMidiDrop;
            } else if (node.is_integer() && *node.value<int64_t>() >= 0 && *node.value<int64_t>() <= 12) {
                mapping.controller[midi] = int(*node.value<int64_t>());
            } else {
                error(node,
                      formatText("midi: controller %d: the target is neither a controller 0..12 nor \"drop\"", midi));
            }
        }
    }
    if (const toml::node* nn = m->get("notes")) {
        const toml::table* nt = nn->as_table();
        if (nt == nullptr) error(*nn, "midi: notes is not a table of MIDI channels");
        for (auto&& [key, node] : nt ? *nt : toml::table{}) {
            int midi;
            if (!number(key, 1, 16, "MIDI channel", midi)) continue;
            const toml::table* map = node.as_table();
            if (map == nullptr) {
                error(node, formatText("midi: notes.%d is not a table { 36 = 36, ... }", midi));
                continue;
            }
            for (auto&& [noteKey, target] : *map) {
                int note;
                if (!number(noteKey, 0, 127, "note", note)) continue;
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
            }
        }
    }
}

void SongReader::readInstruments(const toml::array& list) {
    if (list.size() > size_t(kMaxMidiInstruments)) {
        error(list, formatText("%zu instruments: a set holds at most %d", list.size(), kMaxMidiInstruments));
        return;
    }
    for (const toml::node& node : list) {
        const toml::table* t = node.as_table();
        if (t == nullptr) {
            error(node, "each instrument is a table ([[instrument]])");
            continue;
        }
        Instrument instrument;
        instrument.place = at(node);
        const toml::node* n = t->get("name");
        if (n == nullptr || !n->is_string() || n->as_string()->get().empty() ||
            n->as_string()->get().size() >= sizeof(MidiInstrument::name)) {
            error(n ? *n : node, formatText("instrument %zu: name is not a name of 1..%zu characters",
                                            instruments_.size(), sizeof(MidiInstrument::name) - 1));
            continue;
        }
        instrument.name = n->as_string()->get();
        for (const Instrument& other : instruments_) {
            if (other.name == instrument.name) error(*n, "instrument name '" + instrument.name + "' is used twice");
        }
        Channel* channel = static_cast<Channel*>(std::calloc(1, sizeof(Channel)));
        if (channel == nullptr) throw std::bad_alloc();
        initChannel(*channel);
        instrument.channel.reset(channel);
        readChannel(*t, "instrument '" + instrument.name + "'", *channel, true);
        instruments_.push_back(std::move(instrument));
    }
}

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
        error(node, formatText("midi: %s: '%s' is not an instrument of the set", what.c_str(), name.c_str()));
        return -1;
    };
    auto number = [&](const toml::key& key, int low, int high, const char* what, int& out) {
        const std::string k(key.str());
        if (k.empty() || k.size() > 3 || !std::all_of(k.begin(), k.end(), ::isdigit) || std::atoi(k.c_str()) < low ||
            std::atoi(k.c_str()) > high) {
            d_.error(at(key), formatText("midi: '%s' is not a %s %d..%d", k.c_str(), what, low, high));
            return false;
        }
        out = std::atoi(k.c_str());
        return true;
    };
    if (const toml::node* pn = m.get("programs")) {
        const toml::table* pt = pn->as_table();
        if (pt == nullptr) error(*pn, "midi: programs is not a table { 0 = \"piano\", ... }");
        for (auto&& [key, node] : pt ? *pt : toml::table{}) {
            int program;
            if (!number(key, 0, 127, "program", program)) continue;
            const std::string what = formatText("program %d", program);
            const toml::table* entry = node.as_table();
            if (entry != nullptr) checkKeys(*entry, {"instrument", "level"}, nullptr, "midi: " + what);
            const toml::node* name = entry ? entry->get("instrument") : &node;
            const int i = name ? find(*name, what) : (error(node, "midi: " + what + ": no instrument"), -1);
            if (i < 0) continue;
            set.program[program] = uint8_t(i);
            if (entry != nullptr) set.programLevel[program] = level(*entry, what);
        }
    }
    if (const toml::node* bn = m.get("banks")) {
        const toml::table* bt = bn->as_table();
        if (bt == nullptr) error(*bn, "midi: banks is not a table of banks { 8 = { 4 = \"keys\" }, ... }");
        for (auto&& [key, node] : bt ? *bt : toml::table{}) {
            int bank;
            if (!number(key, 1, 127, "bank", bank)) continue;
            const toml::table* programs = node.as_table();
            if (programs == nullptr) {
                error(node, formatText("midi: banks.%d is not a table { 4 = \"keys\", ... }", bank));
                continue;
            }
            for (auto&& [pk, pnode] : *programs) {
                int program;
                if (!number(pk, 0, 127, "program", program)) continue;
                const std::string what = formatText("bank %d program %d", bank, program);
                const toml::table* entry = pnode.as_table();
                if (entry != nullptr) checkKeys(*entry, {"instrument", "level"}, nullptr, "midi: " + what);
                const toml::node* name = entry ? entry->get("instrument") : &pnode;
                const int i = name ? find(*name, what) : (error(pnode, "midi: " + what + ": no instrument"), -1);
                if (i < 0) continue;
                if (set.bankEntryCount == kMaxMidiBankEntries) {
                    error(pnode, formatText("midi: banks: more than %d programs", kMaxMidiBankEntries));
                    break;
                }
                set.bankEntries[set.bankEntryCount++] = {uint8_t(bank), uint8_t(program), uint8_t(i),
                                                         entry ? level(*entry, what) : 1.0f};
            }
        }
    }
    if (const toml::node* cn = m.get("drumChannels")) {
        const toml::array* channels = cn->as_array();
        if (channels == nullptr) error(*cn, "midi: drumChannels is not a list of MIDI channels [10, ...]");
        set.drumChannels = 0;
        for (const toml::node& c : channels ? *channels : toml::array{}) {
            const int64_t v = c.is_integer() ? *c.value<int64_t>() : 0;
            if (v < 1 || v > 16)
                error(c, "midi: drumChannels: not a MIDI channel 1..16");
            else
                set.drumChannels |= uint16_t(1u << (v - 1));
        }
    }
    if (const toml::node* b = m.get("drumBank")) {
        const int64_t v = b->is_integer() ? *b->value<int64_t>() : -1;
        if (v < 0 || v > 127)
            error(*b, "midi: drumBank is not a bank 0..127 (0: none)");
        else
            set.drumBank = uint8_t(v);
    }
    std::vector<bool> drums(instruments_.size(), false);
    if (const toml::node* dn = m.get("drums")) {
        const toml::table* dt = dn->as_table();
        if (dt == nullptr) error(*dn, "midi: drums is not a table { 36 = { instrument = \"kit\", note = 36 }, ... }");
        for (auto&& [key, node] : dt ? *dt : toml::table{}) {
            int k;
            if (!number(key, 0, 127, "drum key", k)) continue;
            const toml::table* entry = node.as_table();
            const std::string what = formatText("drums.%d", k);
            if (entry == nullptr || entry->get("instrument") == nullptr) {
                error(node, "midi: " + what + " is not a table { instrument = \"kit\", note = 36 }");
                continue;
            }
            checkKeys(*entry, {"instrument", "note", "length", "choke", "level"}, nullptr, "midi: " + what);
            const int i = find(*entry->get("instrument"), what);
            if (i < 0) continue;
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
                if (!(seconds >= 0 && seconds <= 60))
                    error(*ln, "midi: " + what + ": length is not 0..60 seconds");
                else
                    drum.length = uint32_t(std::lround(seconds * kFrameRate));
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
        }
    }
    // What the translation knows of each instrument: its family, and whether
    // changes of level while its notes sound can be followed through the
    // Layer volume controllers (two Layers at most, the same levels in every
    // Patch it plays).
    for (size_t i = 0; i < instruments_.size(); ++i) {
        MidiInstrument& info = set.instruments[i];
        std::snprintf(info.name, sizeof info.name, "%s", instruments_[i].name.c_str());
        info.family = drums[i] ? uint8_t(kFamilyDrums) : 0;
        if (!drums[i]) {
            for (int p = 127; p >= 0; --p) {
                if (set.program[p] == i) info.family = uint8_t(p / 8);
            }
        }
        Channel& channel = *instruments_[i].channel;
        bool used[4] = {};
        for (int o = 0; o < 11; ++o) used[channel.octavePatch[o] & 3] = true;
        const Patch* first = nullptr;
        bool follows = !drums[i];
        for (int p = 0; p < 4 && follows; ++p) {
            if (!used[p]) continue;
            const Patch& patch = channel.patches[p];
            follows = !patch.layers[2].enabled && !patch.layers[3].enabled;
            if (first == nullptr) first = &patch;
            for (int l = 0; l < 2 && follows; ++l) {
                follows = patch.layers[l].enabled == first->layers[l].enabled &&
                          (!patch.layers[l].enabled || patch.layers[l].volume == first->layers[l].volume);
            }
        }
        // An instrument whose every Layer decays to silence (sustain 0): the
        // frames its slowest Layer takes from full level to -50 dB, below
        // which nothing of a note is heard beside others.
        constexpr double kFadedOut = 0.0031623;
        double longest = 0;
        bool decays = !drums[i];
        for (int p = 0; p < 4 && decays; ++p) {
            if (!used[p]) continue;
            for (const Layer& layer : channel.patches[p].layers) {
                if (!layer.enabled) continue;
                const double factor = double(float(1 - (std::pow(2.0, double(layer.decay)) - 1) * 0.0005));
                decays = layer.sustain == 0 && factor > 0 && factor < 1;
                if (!decays) break;
                longest = std::max(longest,
                                   std::log(kFadedOut) / std::log(factor) + (layer.attack > 0.9f ? 0 : kFrameRate / 5));
            }
        }
        if (decays && longest > 0 && longest < 30 * kFrameRate) info.decayLength = uint32_t(std::ceil(longest));
        if (!follows || first == nullptr) continue;
        for (int l = 0; l < 2; ++l) {
            if (!first->layers[l].enabled) continue;
            const long value = std::lround(first->layers[l].volume * 127.0);
            if (value < 1 || value > 127) continue;
            info.heldVolume[l] = uint8_t(value);
            // The level the controller gives, so that every note of the
            // instrument starts alike.
            const float level = float(value) * 0.007874016f;
            for (Patch& patch : channel.patches) patch.layers[l].volume = level;
        }
    }
}

void SongReader::setupInstrumentChannel(size_t synth, int c, int instrument, int pan) {
    Channel& channel = song_.synths[synth]->channels[c];
    std::memcpy(static_cast<void*>(&channel), instruments_[size_t(instrument)].channel.get(), sizeof(Channel));
    channel.enabled = 1;
    channel.pan = panPosition(pan);
    channel.volume *= panLevel(pan);
    ChannelName& name = song_.channels[synth][c];
    name.name = instruments_[size_t(instrument)].name;
    name.place = instruments_[size_t(instrument)].place;
    name.written = true;
}

void SongReader::translateGeneralMidi(const MidiFile& midi, const MidiSet& set, const std::string& file, size_t synth,
                                      ScoreInput& input) {
    MidiTranslation translation;
    translateMidiScore(midi, set, file, input, translation);
    for (const std::string& w : translation.warnings) d_.warning({file, 0, 0}, w);
    std::string origins = std::string(kMidiOriginMagic) + "\n";
    for (const ChannelChoice& choice : translation.choices) {
        setupInstrumentChannel(synth, choice.channel, choice.instrument, choice.pan);
    }
    for (int c = 0; c < kSongChannels; ++c) {
        for (const MidiPairUse& use : translation.uses) {
            if (use.channel != c) continue;
            const bool drums = set.instruments[use.instrument].family == kFamilyDrums;
            std::string list;
            for (int p = 0; p < 128; ++p) {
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
    bool given = false;
    for (const auto& [number, bytes] : song_.unreadStreams) given = given || number == kMidiOriginStream;
    if (!given)
        song_.unreadStreams.push_back({kMidiOriginStream, std::vector<uint8_t>(origins.begin(), origins.end())});
}

void SongReader::readScore(const toml::table& synthTable, size_t synth) {
    ScoreInput input;
    ScoreSource& score = song_.scores[synth];
    MidiMapping mapping;
    readMidiMapping(synthTable, synth, mapping);
    if (mapping.generalMidi) {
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
                Channel* channel = static_cast<Channel*>(std::malloc(sizeof(Channel)));
                if (channel == nullptr) throw std::bad_alloc();
                std::memcpy(static_cast<void*>(channel), instrument.channel.get(), sizeof(Channel));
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
        if (known >= 0 && song_.channels[synth][known].written) return known;
        for (size_t i = 0; i < instruments_.size(); ++i) {
            if (instruments_[i].name != ref) continue;
            for (int c = 0; c < kSongChannels; ++c) {
                if (song_.channels[synth][c].written) continue;
                setupInstrumentChannel(synth, c, int(i), 64);
                return c;
            }
        }
        return -1;
    };
    SourcePlace where{display_, 0, 0};
    bool ok = true;
    // A score file named by the song file (`node`) or on the command line; a
    // MIDI file by its name or, with `midi` unset, by its first bytes.
    auto readFromFile = [&](const fs::path& path, const std::string& shown, bool midi, const toml::node* node) {
        std::vector<uint8_t> bytes;
        std::string problem;
        if (!readInputFile(path.string(), bytes, problem)) {
            if (node)
                error(*node, formatText("score '%s': %s", shown.c_str(), problem.c_str()));
            else
                d_.error({shown, 0, 0}, problem);
            return false;
        }
        where = {shown, 0, 0};
        midi = midi || (bytes.size() >= 4 && std::memcmp(bytes.data(), "MThd", 4) == 0);
        if (midi && mapping.generalMidi) {
            MidiFile file;
            if (!readMidiFile(bytes, shown, file, d_)) return false;
            translateGeneralMidi(file, mapping.set, shown, synth, input);
            return true;
        }
        if (midi) return readMidiScore(bytes, shown, mapping, input, d_);
        return readTextScore(std::string(bytes.begin(), bytes.end()), {shown, 1, 1}, resolver, input, d_);
    };
    const toml::node* sn = synthTable.get("score");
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
            ok = readTextScore(t->as_string()->get(), textPlace(*t), resolver, input, d_);
        } else {
            const toml::node* f = st->get("file") ? st->get("file") : st->get("midi");
            fs::path path;
            if (!resolvePath(*f, "score", path)) return;
            const bool midi = st->get("midi") != nullptr;
            ok = readFromFile(path, f->as_string()->get(), midi, f);
            if (!ok && d_.errorCount() == 0) error(*f, "the score could not be read");
        }
    } else {
        return;  // no score: an empty one
    }
    if (!ok) return;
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

void SongReader::readSynth(const toml::table& t, size_t index) {
    Synth& synth = *song_.synths[index];
    const toml::node* cn = t.get("channel");
    const toml::array* channels = cn ? cn->as_array() : nullptr;
    if (cn != nullptr && channels == nullptr) {
        error(*cn, "channel is not a list of channels ([[channel]])");
        return;
    }
    if (channels != nullptr && channels->size() > 16) {
        error(*cn, formatText("%zu channels: a Synth has 16", channels->size()));
        return;
    }
    // Indices and names first, so that the score and the MIDI mapping can
    // refer to every Channel.
    std::vector<int> assigned;
    std::set<int> used;
    if (channels != nullptr) {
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
                    for (int c = 0; c < 16; ++c) {
                        if (c != assigned[i] && song_.channels[index][c].written &&
                            song_.channels[index][c].name == name.name) {
                            error(*nn, formatText("channel name '%s' is used twice", name.name.c_str()));
                        }
                    }
                }
            }
        }
        for (size_t i = 0; i < channels->size(); ++i) {
            const toml::node& node = *channels->get(i);
            const toml::table* ct = node.as_table();
            if (ct == nullptr) {
                error(node, "each channel is a table ([[channel]])");
                continue;
            }
            readChannel(*ct, describeChannel(song_, index, assigned[i]), synth.channels[assigned[i]], false);
        }
    }
    instruments_.clear();
    if (const toml::node* in = t.get("instrument")) {
        if (const toml::array* list = in->as_array())
            readInstruments(*list);
        else
            error(*in, "instrument is not a list of instruments ([[instrument]])");
    }
    readScore(t, index);
}

bool SongReader::read() {
    toml::table root;
    try {
        root = toml::parse(text_, display_);
    } catch (const toml::parse_error& e) {
        d_.error({display_, e.source().begin.line, e.source().begin.column}, std::string(e.description()));
        return false;
    }
    checkKeys(root, {"song", "score", "midi", "sample", "channel", "instrument", "synth", "header", "stream"}, nullptr,
              "song file");
    if (const toml::node* sn = root.get("song")) {
        if (const toml::table* st = sn->as_table()) {
            checkKeys(*st, {"title", "ranges"}, nullptr, "song");
            if (const toml::node* r = st->get("ranges")) {
                const std::string s = r->is_string() ? r->as_string()->get() : "";
                if (s != "error" && s != "warn") error(*r, "song: ranges is not one of error, warn");
                lenient_ = s == "warn";
            }
        } else {
            error(*sn, "song is not a table");
        }
    }
    report_.lenient = lenient_;
    if (const toml::node* h = root.get("header")) {
        if (const toml::table* ht = h->as_table())
            readHeader(*ht);
        else
            error(*h, "header is not a table");
    }
    if (const toml::node* s = root.get("stream")) {
        if (const toml::array* sa = s->as_array())
            readStreams(*sa);
        else
            error(*s, "stream is not a list of tables ([[stream]])");
    }
    if (const toml::node* s = root.get("sample")) {
        const toml::array* samples = s->as_array();
        if (samples == nullptr) {
            error(*s, "sample is not a list of samples ([[sample]])");
        } else {
            song_.samples.resize(samples->size());
            for (size_t i = 0; i < samples->size(); ++i) {
                const toml::table* t = samples->get(i)->as_table();
                if (t == nullptr)
                    error(*samples->get(i), "each sample is a table ([[sample]])");
                else
                    readSample(*t, i);
            }
            for (size_t i = 0; i < song_.samples.size(); ++i) {
                for (size_t j = 0; j < i; ++j) {
                    if (!song_.samples[i].name.empty() && song_.samples[i].name == song_.samples[j].name) {
                        d_.error(song_.samples[i].place,
                                 formatText("sample name '%s' is used twice", song_.samples[i].name.c_str()));
                    }
                }
            }
        }
    }
    decodeSamples(song_);
    size_t sampleBytes = 0;
    for (const SongSample& s : song_.samples) sampleBytes += s.coded.bytes.size();
    if (sampleBytes > 65535) {
        d_.error({display_, 0, 0}, formatText("the samples take %zu bytes, but a song holds at most 65535 bytes of "
                                              "sample data (shorten them or lower their rate)",
                                              sampleBytes));
    }
    for (size_t i = 0; i < song_.samples.size(); ++i) {
        const SongSample& s = song_.samples[i];
        if (s.coded.waveletCoded != 0 && s.coded.bytes.size() % 256 != 0) {
            d_.error(s.place, formatText("sample %zu: a wavelet-coded sample's length (%zu) must be a multiple of 256",
                                         i + 1, s.coded.bytes.size()));
        }
    }

    const toml::node* synthNode = root.get("synth");
    if (synthNode != nullptr) {
        for (const char* key : {"channel", "instrument", "score", "midi"}) {
            if (const toml::node* n = root.get(key)) {
                error(*n, formatText("'%s' at the top level does not mix with [[synth]] tables", key));
            }
        }
        const toml::array* synths = synthNode->as_array();
        if (synths == nullptr) {
            error(*synthNode, "synth is not a list of synths ([[synth]], or synth = [] for none)");
            return false;
        }
        for (size_t i = 0; i < synths->size(); ++i) {
            song_.synths.push_back(newSynth());
            song_.scores.emplace_back();
            song_.channels.emplace_back();
        }
        for (size_t i = 0; i < synths->size(); ++i) {
            const toml::table* st = synths->get(i)->as_table();
            if (st == nullptr) {
                error(*synths->get(i), "each synth is a table ([[synth]])");
                continue;
            }
            checkKeys(*st, {"channel", "instrument", "score", "midi"}, nullptr, formatText("synth %zu", i));
            readSynth(*st, i);
        }
    } else {
        song_.synths.push_back(newSynth());
        song_.scores.emplace_back();
        song_.channels.emplace_back();
        readSynth(root, 0);
    }
    return !d_.hasErrors();
}

}  // namespace

bool readSongText(const std::string& text, const std::string& displayName, const std::string& folder,
                  const SongOptions& options, SongModel& song, Diagnostics& diagnostics, SongReport& report) {
    SongReader reader(text, displayName, fs::path(folder), options, song, diagnostics, report);
    const bool ok = reader.read();
    if (!ok) return false;
    CheckOptions check;
    check.where = {displayName, 0, 0};
    checkSong(song, check, diagnostics);
    return !diagnostics.hasErrors();
}

bool readSongFile(const std::string& path, const SongOptions& options, SongModel& song, Diagnostics& diagnostics,
                  SongReport& report) {
    std::vector<uint8_t> bytes;
    std::string problem;
    if (!readInputFile(path, bytes, problem)) {
        diagnostics.error({path, 0, 0}, problem);
        return false;
    }
    const fs::path folder = fs::path(path).parent_path();
    return readSongText(std::string(bytes.begin(), bytes.end()), path, folder.empty() ? "." : folder.string(), options,
                        song, diagnostics, report);
}
