// The [[sample]] tables: audio files or inline bytes, coded as PCM or
// wavelets.
#include "tools/songlib/song_file_parts.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "tools/songlib/sample_coding.h"
#include "tools/songlib/text_score.h"

namespace fs = std::filesystem;

namespace songfile {

// Turns the [[sample]] tables into coded entries of song_.samples. readSamples checks the list,
// makes one entry per table and has readSample fill the entry of the same index, either from bytes
// given in the song or from an audio file that is mixed to mono, cut, scaled and encoded. A fault
// goes to the Diagnostics and ends that sample only. The song is then decoded and the rules that
// need the whole set, such as the total size, are checked last.
void SongReader::readSamples(const toml::node* s) {
    const TableList list{.notList = "sample is not a list of samples ([[sample]])",
                         .entry = [](size_t number) { return formatText("sample %zu", number + 1); },
                         .notTable = "each sample is a table ([[sample]])",
                         .known = {"name", "file", "coding", "gain", "start", "frames", "scale", "root",
                                   "bitsPerSample", "bytes", "waveletCoded", "rate"}};
    // With no node, or one that is no list, song_.samples stays as it was, and the steps after
    // this block still run.
    if (const toml::array* samples = s ? checkTableList(*s, list) : nullptr) {
        // Sized before reading because readSample fills its entry by index. A faulty table keeps
        // its place, so the samples after it keep their numbers.
        song_.samples.resize(samples->size());
        readTables(*samples, list, [&](size_t number, const toml::table& t) { readSample(t, number); });
        for (size_t i = 0; i < song_.samples.size(); ++i) {
            // Looks only at earlier entries, so the error stands at the later use of the name.
            // Samples without a name do not clash.
            for (size_t j = 0; j < i; ++j) {
                if (!song_.samples[i].name.empty() && song_.samples[i].name == song_.samples[j].name) {
                    d_.error(song_.samples[i].place,
                             formatText("sample name '%s' is used twice", song_.samples[i].name.c_str()));
                }
            }
        }
    }
    decodeSamples(song_);
    size_t sampleBytes = 0;
    for (const SongSample& s : song_.samples) sampleBytes += s.coded.bytes.size();
    // Counts coded bytes of the whole song, not frames: 65535 still passes and 65536 does not. The
    // place 0, 0 stands for the file as a whole.
    if (sampleBytes > 65535) {
        d_.error({display_, 0, 0}, formatText("the samples take %zu bytes, but a song holds at most 65535 bytes of "
                                              "sample data (shorten them or lower their rate)",
                                              sampleBytes));
    }
    for (size_t i = 0; i < song_.samples.size(); ++i) {
        const SongSample& s = song_.samples[i];
        // Covers bytes given in the song as well as encoded audio: 512 passes, 300 leaves a rest
        // of 44 and is refused. An entry left without bytes passes, as 0 % 256 is 0.
        if (s.coded.waveletCoded != 0 && s.coded.bytes.size() % 256 != 0) {
            d_.error(s.place, formatText("sample %zu: a wavelet-coded sample's length (%zu) must be a multiple of 256",
                                         i + 1, s.coded.bytes.size()));
        }
    }
}

// Needs song_.samples to reach past `index`. Name, root and coding are read before the audio, so
// their faults are told even when the source cannot be read.
void SongReader::readSample(const toml::table& t, size_t index) {
    SongSample& sample = song_.samples[index];
    sample.place = at(t);
    const std::string context = formatText("sample %zu", index + 1);
    if (const toml::node* n = t.get("name")) {
        if (!n->is_string())
            error(*n, context + ": name is not a string");
        else
            sample.name = n->as_string()->get();
    }
    const std::string label = sample.name.empty() ? context : context + " '" + sample.name + "'";
    if (const toml::node* n = t.get("root")) {
        // A value that is no string becomes -1, so it gets the same message as a name that does
        // not parse.
        sample.root = n->is_string() ? parseNoteName(n->as_string()->get()) : -1;
        if (sample.root < 0) error(*n, label + ": root is not a note name such as c4");
    }
    bool wavelet = true;
    if (const toml::node* n = t.get("coding")) {
        const std::string s = n->is_string() ? n->as_string()->get() : "";
        if (s != "pcm" && s != "wavelet") {
            error(*n, label + ": coding is not one of pcm, wavelet");
        }
        // A wrong coding counts as wavelet after its error, so that the remaining keys are still
        // checked.
        wavelet = s != "pcm";
    }
    // `wavelet` picks the encoder, waveletCoded is the number kept with the sample. The key of
    // that name overrides `coding`: coding = "pcm" with waveletCoded = 1 encodes as wavelets.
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
        // readValue hands back the float's bit pattern, so the bits are copied, not converted as a
        // number.
        if (readValue(*gainNode, p, label, bits)) std::memcpy(&gain, &bits, 4);
    }
    const toml::node* bytesNode = t.get("bytes");
    const toml::node* fileNode = t.get("file");
    // The two tests are equal when both keys are given and when neither is.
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
        // Nothing is encoded here that could choose a gain, so a missing or textual one becomes 1.
        // A number is kept, 0 included.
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
    // After a failed open there is no handle to ask, and libsndfile tells the reason of the last
    // failure for a null one.
    if (file == nullptr) {
        error(*fileNode,
              formatText("%s: cannot read '%s': %s", label.c_str(), path.string().c_str(), sf_strerror(nullptr)));
        return;
    }
    std::vector<float> interleaved(size_t(info.frames) * size_t(std::max(info.channels, 1)));
    // Fewer frames than the header promises may arrive. `mono` is sized by those read, and the
    // ranges of start and frames are checked against it.
    const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    std::vector<float> mono(size_t(std::max<sf_count_t>(got, 0)));
    for (size_t i = 0; i < mono.size(); ++i) {
        // The channels are averaged, so the mix is no louder than its loudest channel: 0.5 and
        // -0.1 give 0.2.
        double sum = 0;
        for (int c = 0; c < info.channels; ++c) sum += interleaved[i * info.channels + c];
        mono[i] = float(sum / info.channels);
    }
    sample.rate = info.samplerate;
    int64_t start = 0, frames = int64_t(mono.size());
    if (const toml::node* n = t.get("start")) {
        // A start at the very end is allowed and leaves no frames.
        if (!n->is_integer() || *n->value<int64_t>() < 0 || *n->value<int64_t>() > int64_t(mono.size())) {
            error(*n, formatText("%s: start is not a frame 0..%zu of the file", label.c_str(), mono.size()));
            return;
        }
        start = *n->value<int64_t>();
        frames = int64_t(mono.size()) - start;
    }
    if (const toml::node* n = t.get("frames")) {
        // Counted from start: with 1000 frames and start = 200, frames = 800 passes and 801 does
        // not.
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
        // Scaled before encoding, so that an automatic gain is chosen for the scaled audio.
        const double scale = *n->value<double>();
        for (float& x : audio) x = float(x * scale);
    }
    sample.coded = wavelet ? encodeWavelet(audio, gain) : encodePcm(audio);
    // Only a number above 1 replaces what the encoder set; 0 and 1 have already done their work by
    // choosing the encoder.
    if (waveletCoded > 1) sample.coded.waveletCoded = waveletCoded;
    report_.lines.push_back(
        formatText("%s: %zu frames at %d Hz from %s, %s%s, SNR %.1f dB", label.c_str(), audio.size(), info.samplerate,
                   fileNode->as_string()->get().c_str(), wavelet ? "wavelet, gain " : "pcm",
                   wavelet ? formatText("%.6g", double(sample.coded.gain)).c_str() : "", sample.coded.snrDb));
}

}  // namespace songfile
