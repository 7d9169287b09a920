/*
 * Reads a container into an editable model and writes that model out as song text or as a short
 * summary. readContainer loads the song with loadSong, then takes the coded sample bytes, the
 * event ticks and the streams kept as raw bytes from the container directly. Layers point into the
 * model's decoded samples, and writeSongText finds a layer's sample number by comparing those
 * pointers, so the decoded vectors must not be reallocated between the two. Floating-point values
 * are written so that they read back exactly.
 */
#include "songlib/song_dump.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/memory.h"
#include "song/container.h"
#include "song/load.h"
#include "songlib/song_checks.h"
#include "songlib/song_params.h"
#include "synth/synth.h"

namespace {

// Picks the streams that readContainer keeps as raw bytes and writeSongText writes out again.
// Numbers 95, 96, 217, 218 and everything from 316 on are left out.
bool unreadStream(int n) { return (n >= 0 && n <= 94) || (n >= 97 && n <= 216) || (n >= 219 && n <= 315); }

std::string hexLines(const std::vector<uint8_t>& bytes, const char* indent) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // 48 bytes make a line of 96 digits. The newline follows a full line or the last byte, so
        // 50 bytes give one full line and one of two bytes, and no bytes give an empty text.
        if (i % 48 == 0) text += indent;
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
        if (i % 48 == 47 || i + 1 == bytes.size()) text += '\n';
    }
    return text;
}

std::string doubleText(double value) {
    if (!std::isfinite(value)) {
        uint64_t bits;
        std::memcpy(&bits, &value, 8);
        return formatText("bits:0x%016llx", static_cast<unsigned long long>(bits));
    }
    char buffer[64];
    // Without a precision, to_chars writes the shortest decimal text that reads back to the same
    // double, so 0.1 stays "0.1" and no tick time shifts by rounding.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string paramText(const ParamInfo& p, const void* record) {
    const uint32_t bits = getParamBits(p, record);
    switch (p.kind) {
    case ParamKind::float32: {
        float f;
        std::memcpy(&f, &bits, 4);
        return floatText(f);
    }
    case ParamKind::int32: return std::to_string(int32_t(bits));
    case ParamKind::uint32: return std::to_string(bits);
    // A flag holding something other than 0 or 1 is written as its number, so the odd value is not
    // lost.
    case ParamKind::flag: return bits == 0 ? "false" : bits == 1 ? "true" : std::to_string(bits);
    case ParamKind::byte:
        // A byte gets its quoted name only if the table has one for it; a value past the names, or
        // one whose name is null, falls back to the number.
        if (p.valueNames != nullptr && bits < uint32_t(p.valueNameCount) && p.valueNames[bits] != nullptr) {
            return std::string("\"") + p.valueNames[bits] + "\"";
        }
        return std::to_string(bits);
    }
    return "";
}

void writeParams(std::string& out, const ParamTable& table, const void* record, const char* indent) {
    for (int i = 0; i < table.count; ++i) {
        const ParamInfo& p = table.params[i];
        // The section heading already tells which record the fields belong to, so only the part
        // after the last dot is written.
        const char* dot = std::strrchr(p.name, '.');
        out += indent;
        out += dot ? dot + 1 : p.name;
        out += " = " + paramText(p, record) + "\n";
    }
}

}  // namespace

std::string floatText(float value) {
    if (std::isnan(value)) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        // A NaN is written by its bits, because the word alone would lose its sign and payload.
        return formatText("\"bits:0x%08x\"", bits);
    }
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // The shortest float text is only promised to read back when parsed straight to float. Parsing
    // to double and then narrowing rounds twice and can miss, so in that case the longer text of
    // the exact double is used. The sign is compared separately because -0.0 equals 0.0.
    if (float(std::strtod(text.c_str(), nullptr)) != value ||
        std::signbit(float(std::strtod(text.c_str(), nullptr))) != std::signbit(value)) {
        result = std::to_chars(buffer, buffer + sizeof buffer, double(value));
        text.assign(buffer, result.ptr);
    }
    // A whole number such as 1 becomes "1.0", so that it still reads as a float. Infinities have
    // returned earlier and get no suffix.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

bool readContainer(const std::vector<uint8_t>& container, SongModel& song, std::string& error) {
    AllocationScope scope;
    SongHeader header{};
    LoadError loadError{};
    if (!loadSong(header, container.data(), container.size(), &loadError)) {
        error = loadError.message;
        return false;
    }
    StreamTable table;
    initStreamTable(table, container.data(), container.size());
    song.header = header;
    // The model makes its own copies of Synths and Samples, so the header it keeps must not point
    // to the loaded arrays.
    song.header.synthArray = nullptr;
    song.header.sampleArray = nullptr;
    const uint8_t* sampleBytes = table.cursor[kSampleBytesStream];
    // All samples get their place before any layer points to one; growing this vector later could
    // move them.
    song.samples.resize(header.sampleCount);
    for (uint32_t i = 0; i < header.sampleCount; ++i) {
        const Sample& s = header.sampleArray[i];
        SongSample& out = song.samples[i];
        // The coded bytes of all samples lie one after another, one byte per frame: with lengths
        // 100 and 50, the second sample starts at byte 100.
        out.coded.bytes.assign(sampleBytes, sampleBytes + s.length);
        sampleBytes += s.length;
        out.coded.waveletCoded = s.waveletCoded;
        out.coded.gain = s.gain;
        out.bitsPerSample = s.bitsPerSample;
        out.decoded.assign(s.data, s.data + s.length);
    }
    const uint8_t* events = table.cursor[kEventDataStream];
    for (uint32_t k = 0; k < header.synthCount; ++k) {
        SynthPtr synth = newSynth();
        std::memcpy(static_cast<void*>(synth.get()), &header.synthArray[k], sizeof(Synth));
        // The bytewise copy brings the loaded queue along, so it is replaced with an empty one;
        // the events go to song.scores instead.
        synth->eventQueue = EventQueue{};
        for (Channel& channel : synth->channels) {
            for (Patch& patch : channel.patches) {
                for (Layer& layer : patch.layers) {
                    SamplePlayer& sp = layer.samplePlayer;
                    const float* data = sp.sampleData;
                    // The pointer is cleared first and set again only when it matches a loaded
                    // sample, so no layer keeps pointing into the loaded data. It then points to
                    // the model's copy of the same sample.
                    sp.sampleData = nullptr;
                    if (data == nullptr) continue;
                    for (uint32_t i = 0; i < header.sampleCount; ++i) {
                        if (header.sampleArray[i].data == data) sp.sampleData = song.samples[i].decoded.data();
                    }
                }
            }
        }
        song.synths.push_back(std::move(synth));
        // Each Synth gets one entry here and one in song.scores, so the three lists share their
        // index.
        song.channels.emplace_back();
        ScoreSource score;
        // The list is made as large as a score may get, since the count is known only after
        // decoding, and is then cut to eventCount.
        std::vector<TickEvent> list(kEventListCapacity);
        const size_t available = size_t(table.end - events);
        const DecodeResult result = readScore(events, available, &score.framesPerTick, list.data());
        if (!result.ok) {
            error = formatText("synth %u: the event data cannot be read again: %s", k, result.message);
            return false;
        }
        list.resize(result.eventCount);
        score.events = std::move(list);
        // The scores follow each other in one stream, so the next Synth's begins where this one
        // ended. The loop must therefore keep the order of the Synths.
        events += result.bytes;
        song.scores.push_back(std::move(score));
    }
    for (int k = 0; k < kStreamCount; ++k) {
        // The container opens with one 16-bit length per stream, low byte first: bytes 0x34 0x12
        // mean 0x1234, or 4660. The table's cursors still stand at the stream starts, because the
        // loops above moved only copies of them.
        const uint32_t length = container[2 * k] | container[2 * k + 1] << 8;
        if (length > 0 && unreadStream(k)) {
            song.unreadStreams.push_back(
                {uint16_t(k), std::vector<uint8_t>(table.cursor[k], table.cursor[k] + length)});
        }
    }
    return true;
}

std::string writeSongText(const SongModel& song, const std::string& origin) {
    std::string out = "# " + origin + ", written by songdump: songc compiles it into the same song.\n\n";
    // This key has to come before the first bracketed heading, or it would belong to that section.
    if (song.synths.empty()) out += "synth = []  # no Synth\n\n";
    out += "[song]\nranges = \"warn\"\n\n[header]\n";
    const SongHeader& h = song.header;
    // The zeros at 4, 8 and 13 only keep each index equal to its field number. Field 8 is a float
    // and is written on its own below; 4 and 13 are not written.
    const uint32_t fields[15] = {h.headerField0,
                                 h.headerField1,
                                 h.headerField2,
                                 h.headerField3,
                                 0,
                                 h.headerField5,
                                 h.headerField6,
                                 h.headerField7,
                                 0,
                                 h.headerField9,
                                 h.headerField10,
                                 h.headerField11,
                                 h.headerField12,
                                 0,
                                 h.headerField14};
    for (int i = 0; i < 15; ++i) {
        if (i == 4 || i == 13) continue;
        if (i == 8) {
            out += "headerField8 = " + floatText(h.headerField8) + "\n";
            continue;
        }
        out += formatText("headerField%d = %u\n", i, fields[i]);
    }
    for (const auto& [number, bytes] : song.unreadStreams) {
        out += formatText("\n[[stream]]\nnumber = %u\nbytes = '''\n", number) + hexLines(bytes, "") + "'''\n";
    }
    for (size_t i = 0; i < song.samples.size(); ++i) {
        const SongSample& s = song.samples[i];
        // Samples are numbered from 1, because 0 stands for no sample when a layer's number is
        // looked up below. The coded bytes are written, not the decoded frames, so nothing is
        // coded a second time.
        out += formatText("\n[[sample]]  # sample %zu: %zu frames\nwaveletCoded = %u\nbitsPerSample = %u\n", i + 1,
                          s.coded.bytes.size(), s.coded.waveletCoded, s.bitsPerSample);
        out += "gain = " + floatText(s.coded.gain) + "\nbytes = '''\n" + hexLines(s.coded.bytes, "") + "'''\n";
    }
    for (size_t k = 0; k < song.synths.size(); ++k) {
        const Synth& synth = *song.synths[k];
        out += formatText("\n[[synth]]  # synth %zu\n", k);
        for (int c = 0; c < kChannels; ++c) {
            const Channel& ch = synth.channels[c];
            out += formatText("\n  [[synth.channel]]\n  index = %d\n", c);
            writeParams(out, channelParams, &ch, "  ");
            out += "  octavePatch = [";
            for (int i = 0; i < 12; ++i) out += (i ? ", " : "") + std::to_string(ch.octavePatch[i]);
            out += "]\n    [synth.channel.filter]\n";
            writeParams(out, filterParams, &ch.filter, "    ");
            out += "    [synth.channel.chorus]\n";
            writeParams(out, chorusParams, &ch.chorus, "    ");
            out += "    [synth.channel.delay]\n";
            writeParams(out, delayParams, &ch.delay, "    ");
            out += "    [synth.channel.distortion]\n";
            writeParams(out, distortionParams, &ch.distortion, "    ");
            for (int p = 0; p < 4; ++p) {
                out += formatText("    [[synth.channel.patch]]  # patch %d\n", p);
                for (int l = 0; l < 4; ++l) {
                    const Layer& layer = ch.patches[p].layers[l];
                    out += formatText("      [[synth.channel.patch.layer]]  # layer %d\n", l);
                    writeParams(out, layerParams, &layer, "      ");
                    // The first entry is written as 1 without reading oscEnabled[0]; checkSong
                    // likewise counts the first oscillator whatever its flag says.
                    out += formatText("      oscEnabled = [1, %d, %d, %d]\n", layer.oscEnabled[1], layer.oscEnabled[2],
                                      layer.oscEnabled[3]);
                    int number = 0;
                    for (size_t i = 0; i < song.samples.size(); ++i) {
                        // The null test matters for a sample without frames: its data() may be
                        // null too and would match a layer that has no sample.
                        if (layer.samplePlayer.sampleData != nullptr &&
                            layer.samplePlayer.sampleData == song.samples[i].decoded.data()) {
                            number = int(i) + 1;
                        }
                    }
                    if (number > 0) out += formatText("      sample = %d\n", number);
                }
            }
        }
        const ScoreSource& score = song.scores[k];
        out += "\n  [synth.score]\n  text = '''\nframes-per-tick " + doubleText(score.framesPerTick) + "\n";
        int channel = -1;
        for (const TickEvent& e : score.events) {
            // Events stay in stored order, so a block ends whenever the channel changes: channels
            // 0, 0, 3, 0 give three blocks. The starting value -1 matches no channel, which makes
            // the first event open one.
            if ((e.status & 0x0F) != channel) {
                if (channel >= 0) out += "end\n";
                channel = e.status & 0x0F;
                out += formatText("raw %d\n", channel);
            }
            switch (e.status >> 4) {
            case 0x8: out += formatText("off %u %u\n", e.tick, e.data1); break;
            case 0x9: out += formatText("on %u %u %u\n", e.tick, e.data1, e.data2); break;
            case 0xB: out += formatText("cc %u %u %u\n", e.tick, e.data1, e.data2); break;
            default: out += formatText("bend %u %u %u\n", e.tick, e.data1, e.data2); break;
            }
        }
        // An empty score has opened no block and so needs no end.
        if (channel >= 0) out += "end\n";
        out += "'''\n";
    }
    return out;
}

// The octaves notes 0..127 lie in: octavePatch's entries that notes reach.
constexpr int kNoteOctaves = 11;

std::string summarizeSong(const SongModel& song) {
    std::string out = formatText("%zu synth%s, %zu sample%s\n", song.synths.size(), song.synths.size() == 1 ? "" : "s",
                                 song.samples.size(), song.samples.size() == 1 ? "" : "s");
    for (size_t i = 0; i < song.samples.size(); ++i) {
        const SongSample& s = song.samples[i];
        out += formatText("sample %zu: %zu frames, %s, gain %g\n", i + 1, s.coded.bytes.size(),
                          s.coded.waveletCoded ? "wavelet" : "pcm", double(s.coded.gain));
    }
    for (size_t k = 0; k < song.synths.size(); ++k) {
        const Synth& synth = *song.synths[k];
        const ScoreSource& score = song.scores[k];
        out += formatText("synth %zu: %zu events, framesPerTick %.10g, %.1f s\n", k, score.events.size(),
                          score.framesPerTick, scoreSeconds(score));
        for (int c = 0; c < kChannels; ++c) {
            const Channel& ch = synth.channels[c];
            uint32_t notes = 0, controllers = 0, bends = 0;
            for (const TickEvent& e : score.events) {
                if ((e.status & 0x0F) != c) continue;
                const int kind = e.status >> 4;
                // Note-ons with velocity 0 are note-offs and do not count as notes, the same rule
                // as in checkSong.
                notes += kind == 0x9 && (e.data2 & 0x7F) != 0;
                controllers += kind == 0xB;
                bends += kind == 0xE;
            }
            std::string patches;
            bool used[4] = {};
            bool silent[4] = {};
            int usedCount = 0;
            for (int i = 0; i < kNoteOctaves; ++i) {
                // Entries of 4 and more name no patch and would index past used.
                if (ch.octavePatch[i] < 4 && !used[ch.octavePatch[i]]) {
                    used[ch.octavePatch[i]] = true;
                    ++usedCount;
                }
            }
            for (int p = 0; p < 4; ++p) {
                if (!used[p]) continue;
                std::string generators;
                for (const Layer& layer : ch.patches[p].layers) {
                    if (!layer.enabled) continue;
                    if (!generators.empty()) generators += "+";
                    // A generator outside the eight names is shown by its number.
                    generators += layer.generator >= 0 && layer.generator < 8 ? generatorNames[layer.generator]
                                                                              : std::to_string(layer.generator);
                }
                silent[p] = generators.empty();
                patches += formatText(" patch %d %s", p, generators.empty() ? "(silent)" : generators.c_str());
            }
            std::string effects;
            if (ch.filter.enabled) effects += " filter";
            if (ch.chorus.enabled) effects += " chorus";
            if (ch.delay.enabled) effects += " delay";
            if (ch.distortion.enabled) effects += " distortion";
            // In synth 0 a disabled channel without events gets no line; for later Synths every
            // channel is listed.
            if (notes == 0 && controllers == 0 && bends == 0 && k == 0 && !ch.enabled) continue;
            out += formatText("  channel %2d: %s%u voice%s,%s; effects:%s; %u notes, %u controller changes, %u bends\n",
                              c, ch.enabled ? "" : "disabled, ", ch.voiceCount, ch.voiceCount == 1 ? "" : "s",
                              patches.c_str(), effects.empty() ? " none" : effects.c_str(), notes, controllers, bends);
            // Which Patch each octave plays (octave 4 is c4..b4), when not
            // one Patch that sounds.
            if (usedCount > 1 || (usedCount == 1 && silent[ch.octavePatch[0] & 3])) {
                std::string map;
                // Neighbouring octaves with the same patch are joined into one range, and index i
                // is printed as octave i - 1. Five entries of 0 followed by six of 1 give "-1..3:
                // patch 0, 4..9: patch 1".
                for (int i = 0; i < kNoteOctaves;) {
                    int j = i;
                    while (j + 1 < kNoteOctaves && ch.octavePatch[j + 1] == ch.octavePatch[i]) ++j;
                    const uint32_t p = ch.octavePatch[i];
                    map +=
                        formatText("%s%s: patch %u%s", map.empty() ? "" : ", ",
                                   i == j ? std::to_string(i - 1).c_str() : formatText("%d..%d", i - 1, j - 1).c_str(),
                                   p, p < 4 && silent[p] ? " (silent)" : "");
                    i = j + 1;
                }
                out += "    octaves " + map + "\n";
            }
        }
    }
    // Which MIDI channel and program each Channel plays, when songc
    // translated the song from MIDI.
    for (const auto& [number, bytes] : song.unreadStreams) {
        const std::string text(bytes.begin(), bytes.end());
        const std::string magic = std::string(kMidiOriginMagic) + "\n";
        // rfind with position 0 tests only the start of the text. A stream with the right number
        // but other content is passed over.
        if (number != kMidiOriginStream || text.rfind(magic, 0) != 0) continue;
        out += "from MIDI:\n";
        size_t start = magic.size();
        while (start < text.size()) {
            // A last line without a newline is still printed, and a newline at the very end adds
            // no empty line.
            const size_t end = text.find('\n', start);
            out += "  " + text.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return out;
}
