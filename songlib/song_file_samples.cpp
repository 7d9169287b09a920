// The [[sample]] tables: audio files or inline bytes, coded as PCM or
// wavelets.
#include "songlib/song_file_parts.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "song/container.h"
#include "song/sample.h"
#include "songlib/sample_coding.h"
#include "songlib/text_score.h"
#include "toolkit/input_file.h"

namespace fs = std::filesystem;

namespace songfile {

namespace {

// Every Sample's bytes share one stream.
constexpr size_t kMaxSampleBytes = kMaxStreamBytes;

// libsndfile's message as part of ours: "Format not recognised." becomes
// "format not recognised".
std::string soundFileProblem(const char* message) {
    // A null message, or one made up only of dots, spaces and newlines, ends up empty and is
    // replaced by the general wording at the end.
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n')) text.pop_back();
    // A capital is lowered only when no second capital follows, so a message starting with an
    // abbreviation such as "RIFF" keeps its spelling.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] < 'A' || text[1] > 'Z')) {
        text[0] = char(text[0] - 'A' + 'a');
    }
    return text.empty() ? "not an audio file that can be read" : text;
}

}  // namespace

// Reads the list into song_.samples, then checks what no entry can check alone: repeated names,
// the total size and the length of wavelet data. With a null node the list is skipped, but
// decodeSamples and the checks after it still run.
void SongReader::readSamples(const toml::node* s) {
    const TableList list{
        .notList = "sample is not a list of samples ([[sample]])",
        .most = mostSamples(),
        .tooMany =
            [](size_t count) { return formatText("%zu samples: a song holds at most %zu", count, mostSamples()); },
        .entry = [](size_t number) { return formatText("sample %zu", number + 1); },
        .notTable = "each sample is a table ([[sample]])",
        .known = {"name", "file", "coding", "gain", "start", "frames", "scale", "root", "bitsPerSample", "bytes",
                  "waveletCoded", "rate"}};
    if (const toml::array* samples = s ? checkTableList(*s, list) : nullptr) {
        // Sized before any entry is read, because readSample fills its slot by index and adds up
        // the slots before it. An entry that fails keeps its slot, so the numbers of later samples
        // don't shift.
        song_.samples.resize(samples->size());
        readTables(*samples, list, [&](size_t number, const toml::table& t) { readSample(t, number); });
        // Each pair is compared once and the error is placed at the later entry. Unnamed samples
        // may repeat.
        for (size_t i = 0; i < song_.samples.size(); ++i) {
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
    if (sampleBytes > kMaxSampleBytes) {
        d_.error({display_, 0, 0}, formatText("the samples take %zu bytes, but a song holds at most %zu bytes of "
                                              "sample data (shorten them or lower their rate)",
                                              sampleBytes, kMaxSampleBytes));
    }
    for (size_t i = 0; i < song_.samples.size(); ++i) {
        const SongSample& s = song_.samples[i];
        // Inline bytes can have any length, so it is checked here: 512 bytes pass, 300 are
        // reported. Any nonzero waveletCoded counts as wavelet, not just 1.
        if (s.coded.waveletCoded != 0 && s.coded.bytes.size() % 256 != 0) {
            d_.error(s.place, formatText("sample %zu: a wavelet-coded sample's length (%zu) must be a multiple of 256",
                                         i + 1, s.coded.bytes.size()));
        }
    }
}

// Settings common to both sources come first, then either the inline bytes are stored as given or
// the audio file is read, mixed to mono and coded. Faults in name, root or coding are reported and
// reading goes on, so one run can tell several. Faults in the source itself return early, before
// anything is coded from a file.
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
        // A value that is no string is turned into -1, so the one test below covers it and an
        // unknown note name alike.
        sample.root = n->is_string() ? parseNoteName(n->as_string()->get()) : -1;
        if (sample.root < 0) error(*n, label + ": root is not a note name such as c4");
    }
    bool wavelet = true;
    if (const toml::node* n = t.get("coding")) {
        const std::string s = n->is_string() ? n->as_string()->get() : "";
        if (s != "pcm" && s != "wavelet") {
            error(*n, label + ": coding is not one of pcm, wavelet");
        }
        // After an unknown coding is reported, the sample is treated as wavelet so that the rest
        // of the entry can still be checked.
        wavelet = s != "pcm";
    }
    // Read after coding and therefore stronger: coding = "pcm" with waveletCoded = 1 gives a
    // wavelet sample.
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
    // The string "auto" means the same as no gain at all: gain stays 0.
    if (gainNode != nullptr && !(gainNode->is_string() && gainNode->as_string()->get() == "auto")) {
        const ParamInfo p{"gain", ParamKind::float32, 0, nullptr, 0, 0, 0, false, false, 0, 0};
        uint32_t bits;
        // readValue hands back the float as its 32-bit pattern (1.0 is 0x3F800000), so the bits
        // are copied, not converted. They are used only when it succeeds, since bits has no
        // initial value.
        if (readValue(*gainNode, p, label, bits)) std::memcpy(&gain, &bits, 4);
    }
    const toml::node* bytesNode = t.get("bytes");
    const toml::node* fileNode = t.get("file");
    // The two tests are equal when both keys are given or neither is; both cases are refused.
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
        // No encoder runs on inline bytes, so a gain left out or "auto" becomes 1 here.
        sample.coded.gain = gainNode != nullptr && !gainNode->is_string() ? gain : 1.0f;
        if (const toml::node* r = t.get("rate"); r && r->is_number()) sample.rate = *r->value<double>();
        report_.lines.push_back(formatText("%s: %zu bytes given, %s", label.c_str(), sample.coded.bytes.size(),
                                           wavelet ? "wavelet" : "pcm"));
        return;
    }
    fs::path path;
    if (!resolvePath(*fileNode, label + ": file", path)) return;
    const std::string shown = path.string();
    std::string problem;
    const int fd = openInputFile(shown, problem);
    if (fd < 0) {
        error(*fileNode, formatText("%s: cannot read '%s': %s", label.c_str(), shown.c_str(), problem.c_str()));
        return;
    }
    // The descriptor is closed here whatever libsndfile makes of it.
    const auto closeDescriptor = [](const int* descriptor) { ::close(*descriptor); };
    // Declared before the SNDFILE's owner and so destroyed after it: sf_close runs while the
    // descriptor is still open. SF_FALSE below keeps sf_close from closing it too, which would
    // make this a second close.
    const std::unique_ptr<const int, decltype(closeDescriptor)> descriptor(&fd, closeDescriptor);
    SF_INFO info{};
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    if (file == nullptr) {
        error(*fileNode, formatText("%s: cannot read '%s' as audio: %s", label.c_str(), shown.c_str(),
                                    soundFileProblem(sf_strerror(nullptr)).c_str()));
        return;
    }
    const auto closeFile = [](SNDFILE* f) { sf_close(f); };
    const std::unique_ptr<SNDFILE, decltype(closeFile)> closer(file, closeFile);
    sample.rate = info.samplerate;
    const int64_t fileFrames = std::max<int64_t>(info.frames, 0);
    int64_t start = 0, frames = fileFrames;
    if (const toml::node* n = t.get("start")) {
        // A start equal to the file's length is accepted and leaves zero frames. With 1000 frames
        // and start = 200, frames defaults to 800, which is also the most it may be.
        if (!n->is_integer() || *n->value<int64_t>() < 0 || *n->value<int64_t>() > fileFrames) {
            error(*n, formatText("%s: start is not a frame 0..%lld of the file", label.c_str(),
                                 static_cast<long long>(fileFrames)));
            return;
        }
        start = *n->value<int64_t>();
        frames = fileFrames - start;
    }
    if (const toml::node* n = t.get("frames")) {
        if (!n->is_integer() || *n->value<int64_t>() < 0 || *n->value<int64_t>() > fileFrames - start) {
            error(*n, formatText("%s: frames is not a count of at most the %lld frames from start", label.c_str(),
                                 static_cast<long long>(fileFrames - start)));
            return;
        }
        frames = *n->value<int64_t>();
    }
    // The header tells the size: a sample the song cannot hold is refused
    // before a frame of it is read.
    size_t taken = 0;
    for (size_t i = 0; i < index; ++i) taken += song_.samples[i].coded.bytes.size();
    // Earlier inline samples may already exceed the limit; the comparison keeps the unsigned
    // subtraction from wrapping to a huge room.
    const size_t room = kMaxSampleBytes > taken ? kMaxSampleBytes - taken : 0;
    // One byte is counted per frame, and wavelet data is rounded up to whole blocks: if a block
    // were 256, 300 frames would count as 512.
    const uint64_t stored =
        wavelet ? (uint64_t(frames) + kWaveletBlock - 1) / kWaveletBlock * kWaveletBlock : uint64_t(frames);
    if (stored > room) {
        error(*fileNode,
              formatText("%s: '%s' gives %lld frames, but a song holds at most %zu frames of samples in all%s; "
                         "take a part of it with start and frames, or lower its rate",
                         label.c_str(), shown.c_str(), static_cast<long long>(frames), kMaxSampleBytes,
                         taken > 0 ? formatText(" (%zu left after the samples before it)", room).c_str() : ""));
        return;
    }
    if (start > 0 && sf_seek(file, start, SEEK_SET) != start) {
        error(*fileNode, formatText("%s: cannot read '%s' from frame %lld: %s", label.c_str(), shown.c_str(),
                                    static_cast<long long>(start), soundFileProblem(sf_strerror(file)).c_str()));
        return;
    }
    // Read a piece at a time and mixed down to one channel as it comes.
    const int channels = std::max(info.channels, 1);
    // About 65536 floats per piece whatever the channel count, so 32768 frames for stereo, and at
    // least one frame.
    const int64_t pieceFrames = std::max<int64_t>(1, 65536 / channels);
    std::vector<float> piece(size_t(pieceFrames) * size_t(channels));
    std::vector<float> audio;
    // The size check above bounds this reservation, so it must stay ahead of it.
    audio.reserve(size_t(frames));
    while (int64_t(audio.size()) < frames) {
        const sf_count_t want = std::min<int64_t>(pieceFrames, frames - int64_t(audio.size()));
        const sf_count_t got = sf_readf_float(file, piece.data(), want);
        // A file that ends sooner than its header says, or fails midway, is kept as far as it was
        // read; the report line gives the count actually obtained.
        if (got <= 0) break;
        for (sf_count_t i = 0; i < got; ++i) {
            // Channels are averaged, not summed: a stereo frame of 0.5 and -0.25 becomes 0.125.
            double sum = 0;
            for (int c = 0; c < info.channels; ++c) sum += piece[size_t(i) * size_t(channels) + size_t(c)];
            audio.push_back(float(sum / info.channels));
        }
    }
    if (const toml::node* n = t.get("scale")) {
        if (!n->is_number()) {
            error(*n, label + ": scale is not a number");
            return;
        }
        const double scale = *n->value<double>();
        // Applied before coding, so the encoder works on the scaled audio.
        for (float& x : audio) x = float(x * scale);
    }
    // Only the wavelet encoder is given gain.
    sample.coded = wavelet ? encodeWavelet(audio, gain) : encodePcm(audio);
    // A value above 1 replaces the one the encoder set; 0 and 1 have already done their work by
    // choosing the encoder.
    if (waveletCoded > 1) sample.coded.waveletCoded = waveletCoded;
    report_.lines.push_back(
        formatText("%s: %zu frames at %d Hz from %s, %s%s, SNR %.1f dB", label.c_str(), audio.size(), info.samplerate,
                   fileNode->as_string()->get().c_str(), wavelet ? "wavelet, gain " : "pcm",
                   wavelet ? formatText("%.6g", double(sample.coded.gain)).c_str() : "", sample.coded.snrDb));
}

}  // namespace songfile
