#include "tools/render/audio_file.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/frame_rate.h"
#include "toolkit/output_file.h"
#include "toolkit/wav.h"

namespace {

constexpr uint32_t kChannels = 2;

struct ContainerName {
    AudioContainer container;
    const char* name;
    const char* title;
    const char* extensions[2];
};

constexpr ContainerName kContainers[] = {
    {AudioContainer::wav, "wav", "WAV", {"wav", nullptr}},
    {AudioContainer::flac, "flac", "FLAC", {"flac", nullptr}},
    {AudioContainer::ogg, "ogg", "Ogg Vorbis", {"ogg", "oga"}},
    {AudioContainer::aiff, "aiff", "AIFF", {"aif", "aiff"}},
    {AudioContainer::raw, "raw", "raw", {"raw", nullptr}},
};

std::string lower(std::string text) {
    for (char& c : text) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// A 16-bit sample from a value in 16-bit units, rounded and limited to full
// scale as the synthesizer limits its own.
int16_t toShort(float x) {
    const float r = std::nearbyint(x);
    return int16_t(r > 32767.0f ? 32767.0f : r < -32767.0f ? -32767.0f : r);
}

// Where the encoded frames go, at the output rate.
class Encoder {
public:
    virtual ~Encoder() = default;
    virtual bool writeShort(const int16_t* frames, size_t count) = 0;
    // Frames in 16-bit units (full scale at +-32767).
    virtual bool writeFloat(const float* frames, size_t count) = 0;
    virtual bool commit(std::string& error) = 0;
};

// 16-bit WAV or headerless output. A WAV file's header holds its length:
// written first when the length is known, filled in last in a file, and for
// a stream of unknown length the whole render is kept in memory and written
// at the end.
class WavEncoder final : public Encoder {
public:
    bool open(const std::string& path, bool raw, uint32_t rate, int64_t frames, std::string& error) {
        if (!file_.open(path, error)) return false;
        wav_ = !raw;
        rate_ = rate;
        known_ = frames;
        hold_ = wav_ && known_ < 0 && file_.streamed();
        if (wav_ && !hold_) {
            const uint64_t frameCount = known_ < 0 ? 0 : uint64_t(known_);
            file_.write(wavHeader(rate_, kChannels, frameCount).data(), kWavHeaderSize);
        }
        return true;
    }
    bool writeShort(const int16_t* samples, size_t count) override {
        frames_ += count;
        if (hold_) {
            appendSamples(held_, samples, kChannels * count);
            return true;
        }
        bytes_.clear();
        appendSamples(bytes_, samples, kChannels * count);
        return file_.write(bytes_.data(), bytes_.size());
    }
    bool writeFloat(const float* samples, size_t count) override {
        shorts_.resize(kChannels * count);
        for (size_t i = 0; i < shorts_.size(); ++i) shorts_[i] = toShort(samples[i]);
        return writeShort(shorts_.data(), count);
    }
    bool commit(std::string& error) override {
        if (wav_) {
            const auto header = wavHeader(rate_, kChannels, frames_);
            if (hold_) {
                file_.write(header.data(), header.size());
                file_.write(held_.data(), held_.size());
            } else if (known_ < 0) {
                file_.writeAt(0, header.data(), header.size());
            }
        }
        return file_.commit(error);
    }

private:
    OutputFile file_;
    bool wav_ = true;
    bool hold_ = false;
    uint32_t rate_ = kFrameRate;
    int64_t known_ = -1;
    uint64_t frames_ = 0;
    std::vector<uint8_t> bytes_;  // one region's samples as written
    std::vector<uint8_t> held_;   // the whole data, when held
    std::vector<int16_t> shorts_;
};

// Every other format, through libsndfile's virtual I/O: into the file as it
// goes when the target can seek, else into memory and written at the end.
class SndfileEncoder final : public Encoder {
public:
    ~SndfileEncoder() override {
        if (sndfile_ != nullptr) sf_close(sndfile_);
    }
    bool open(const std::string& path, const AudioFormat& format, std::string& error) {
        if (!file_.open(path, error)) return false;
        memory_ = file_.streamed();
        SF_INFO info{};
        info.samplerate = int(format.rate);
        info.channels = int(kChannels);
        info.format = formatCode(format);
        if (!sf_format_check(&info)) {
            error = "cannot write " + containerTitle(format.container) + " in that sample format";
            return false;
        }
        SF_VIRTUAL_IO io{};
        io.get_filelen = [](void* self) -> sf_count_t { return static_cast<SndfileEncoder*>(self)->length_; };
        io.seek = [](sf_count_t offset, int whence, void* self) {
            return static_cast<SndfileEncoder*>(self)->seek(offset, whence);
        };
        io.read = [](void*, sf_count_t, void*) -> sf_count_t { return 0; };
        io.write = [](const void* data, sf_count_t size, void* self) {
            return static_cast<SndfileEncoder*>(self)->put(data, size);
        };
        io.tell = [](void* self) -> sf_count_t { return static_cast<SndfileEncoder*>(self)->position_; };
        sndfile_ = sf_open_virtual(&io, SFM_WRITE, &info, this);
        if (sndfile_ == nullptr) {
            error = std::string("cannot write ") + containerTitle(format.container) + ": " + sf_strerror(nullptr);
            return false;
        }
        // Float samples beyond full scale stay as they are; integer ones are
        // limited to it rather than wrapped.
        sf_command(sndfile_, SFC_SET_CLIPPING, nullptr, format.isFloat ? SF_FALSE : SF_TRUE);
        // No PEAK chunk: it holds the time of writing, and the same render
        // is to give the same file.
        sf_command(sndfile_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        isFloat_ = format.isFloat;
        return true;
    }
    bool writeShort(const int16_t* frames, size_t count) override {
        if (isFloat_) {
            // Float samples are at +-1 for full scale (libsndfile would keep
            // the 16-bit values as they are).
            scaled_.resize(kChannels * count);
            for (size_t i = 0; i < scaled_.size(); ++i) scaled_[i] = float(frames[i]) / 32768.0f;
            return wrote(sf_writef_float(sndfile_, scaled_.data(), sf_count_t(count)), count);
        }
        return wrote(sf_writef_short(sndfile_, frames, sf_count_t(count)), count);
    }
    bool writeFloat(const float* frames, size_t count) override {
        scaled_.resize(kChannels * count);
        for (size_t i = 0; i < scaled_.size(); ++i) scaled_[i] = frames[i] / 32768.0f;
        return wrote(sf_writef_float(sndfile_, scaled_.data(), sf_count_t(count)), count);
    }
    bool commit(std::string& error) override {
        const int closed = sf_close(sndfile_);
        sndfile_ = nullptr;
        if (!encodeError_.empty()) {
            error = encodeError_;
            file_.discard();
            return false;
        }
        if (closed != 0 && ok_) {
            error = std::string("cannot complete the file: ") + sf_error_number(closed);
            file_.discard();
            return false;
        }
        if (memory_) file_.write(held_.data(), held_.size());
        return file_.commit(error);
    }

private:
    // True when libsndfile took the frames; a refusal that is not the file's
    // (whose writes OutputFile reports) is kept for commit.
    bool wrote(sf_count_t written, size_t count) {
        if (written != sf_count_t(count) && ok_ && encodeError_.empty()) {
            encodeError_ = std::string("cannot encode: ") + sf_strerror(sndfile_);
        }
        return ok_ && encodeError_.empty();
    }
    static int formatCode(const AudioFormat& format) {
        const int samples = format.isFloat ? SF_FORMAT_FLOAT : format.bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16;
        switch (format.container) {
        case AudioContainer::flac: return SF_FORMAT_FLAC | samples;
        case AudioContainer::ogg: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        case AudioContainer::aiff: return SF_FORMAT_AIFF | samples;
        default: return SF_FORMAT_WAV | samples;
        }
    }
    sf_count_t seek(sf_count_t offset, int whence) {
        const sf_count_t base = whence == SEEK_CUR ? position_ : whence == SEEK_END ? length_ : 0;
        if (base + offset < 0) return -1;
        position_ = base + offset;
        return position_;
    }
    sf_count_t put(const void* data, sf_count_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        if (memory_) {
            if (size_t(position_) > held_.size()) held_.resize(size_t(position_), 0);
            const size_t over = std::min<size_t>(held_.size() - size_t(position_), size_t(size));
            if (over > 0) std::memcpy(held_.data() + position_, bytes, over);
            held_.insert(held_.end(), bytes + over, bytes + size);
        } else {
            // Gaps before the position are zeros; bytes already written are
            // overwritten in place, the rest appended.
            static const uint8_t zeros[4096] = {};
            while (ok_ && length_ < position_) {
                const sf_count_t n = std::min<sf_count_t>(sizeof zeros, position_ - length_);
                ok_ = file_.write(zeros, size_t(n));
                length_ += n;
            }
            const sf_count_t over = std::min<sf_count_t>(length_ - position_, size);
            if (ok_ && over > 0) ok_ = file_.writeAt(uint64_t(position_), bytes, size_t(over));
            if (ok_ && size > over) ok_ = file_.write(bytes + over, size_t(size - over));
        }
        position_ += size;
        length_ = std::max(length_, position_);
        return ok_ ? size : 0;
    }

    OutputFile file_;
    SNDFILE* sndfile_ = nullptr;
    bool memory_ = false;
    bool isFloat_ = false;
    bool ok_ = true;  // every write to the file went through
    std::string encodeError_;
    sf_count_t position_ = 0;
    sf_count_t length_ = 0;
    std::vector<uint8_t> held_;
    std::vector<float> scaled_;
};

// The writer: the frames as rendered at 44100 Hz, or through libsoxr at its
// highest quality to another rate.
class Writer final : public AudioWriter {
public:
    Writer(std::unique_ptr<Encoder> encoder, uint32_t rate) : encoder_(std::move(encoder)), rate_(rate) {}
    ~Writer() override {
        if (soxr_ != nullptr) soxr_delete(soxr_);
    }
    bool start(std::string& error) {
        if (rate_ == kFrameRate) return true;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        soxr_error_t failure = nullptr;
        soxr_ = soxr_create(kFrameRate, rate_, kChannels, &failure, &io, &quality, nullptr);
        if (soxr_ == nullptr || failure != nullptr) {
            error = std::string("cannot resample: ") + (failure != nullptr ? failure : "no resampler");
            return false;
        }
        return true;
    }
    bool write(const int16_t* frames, size_t count) override {
        input_ += count;
        if (soxr_ == nullptr) {
            meter_.add(frames, count);
            return encoder_->writeShort(frames, count);
        }
        in_.resize(kChannels * count);
        for (size_t i = 0; i < in_.size(); ++i) in_[i] = frames[i];
        return resample(in_.data(), count);
    }
    bool commit(std::string& error) override {
        bool ok = true;
        if (soxr_ != nullptr) {
            ok = resample(nullptr, 0);
            // The length the rate gives: what the resampler's last block
            // falls short of is silence (it gives at most a frame less).
            const int64_t want = int64_t(outputFrames(input_, rate_));
            const std::vector<float> zeros(kChannels * 256, 0.0f);
            while (ok && int64_t(written()) < want) {
                const size_t n = size_t(std::min<int64_t>(256, want - int64_t(written())));
                meter_.add(zeros.data(), n);
                ok = encoder_->writeFloat(zeros.data(), n);
            }
        }
        // A write that failed is the encoder's to report.
        const bool committed = encoder_->commit(error);
        return committed && ok;
    }

private:
    // Feeds `count` frames (null: the end of the stream) and writes what comes
    // out, never past the length the input gives.
    bool resample(const float* frames, size_t count) {
        const size_t capacity = size_t(double(count) * rate_ / kFrameRate) + 4096;
        out_.resize(kChannels * capacity);
        bool ok = true;
        size_t consumed = 0;
        do {
            size_t used = 0, made = 0;
            const float* in = frames != nullptr ? frames + kChannels * consumed : nullptr;
            soxr_process(soxr_, in, count - consumed, &used, out_.data(), capacity, &made);
            consumed += used;
            const int64_t limit = int64_t(outputFrames(input_, rate_)) - int64_t(written());
            made = size_t(std::clamp<int64_t>(int64_t(made), 0, limit));
            if (made > 0) {
                meter_.add(out_.data(), made);
                ok = encoder_->writeFloat(out_.data(), made);
            }
            if (frames == nullptr && made == 0) break;
        } while (ok && (consumed < count || frames == nullptr));
        return ok;
    }

    std::unique_ptr<Encoder> encoder_;
    soxr_t soxr_ = nullptr;
    uint32_t rate_;
    uint64_t input_ = 0;
    std::vector<float> in_, out_;
};

}  // namespace

bool containerByName(const std::string& name, AudioContainer& container) {
    for (const ContainerName& c : kContainers) {
        if (lower(name) == c.name) {
            container = c.container;
            return true;
        }
    }
    return containerByExtension(name, container);
}

bool containerByExtension(const std::string& extension, AudioContainer& container) {
    for (const ContainerName& c : kContainers) {
        for (const char* e : c.extensions) {
            if (e != nullptr && lower(extension) == e) {
                container = c.container;
                return true;
            }
        }
    }
    return false;
}

std::string containerNames() {
    std::string text;
    for (const ContainerName& c : kContainers) text += (text.empty() ? "" : ", ") + std::string(c.name);
    return text;
}

std::string containerExtensions() {
    std::string text;
    for (const ContainerName& c : kContainers) {
        for (const char* e : c.extensions) {
            if (e != nullptr) text += (text.empty() ? "." : ", .") + std::string(e);
        }
    }
    return text;
}

std::string containerTitle(AudioContainer container) {
    for (const ContainerName& c : kContainers) {
        if (c.container == container) return c.title;
    }
    return "";
}

std::string sampleFormatProblem(const AudioFormat& format) {
    const std::string title = containerTitle(format.container);
    if (format.isFloat && format.container != AudioContainer::wav && format.container != AudioContainer::aiff) {
        return "--float: " + title + " output holds no float samples (WAV and AIFF do)";
    }
    if (format.bits == 24 && (format.container == AudioContainer::ogg || format.container == AudioContainer::raw)) {
        return "--bits 24: " + title + " output has no sample size to choose (WAV, FLAC and AIFF do)";
    }
    return "";
}

uint64_t maxInputFrames(const AudioFormat& format) {
    // WAV and AIFF keep their sizes in 32 bits; the header's room is kept
    // free. Every format keeps the bound of 16-bit WAV, so that no render
    // runs for ever.
    const uint64_t wav16 = wavMaxFrames(kChannels);
    const uint64_t bytesPerFrame = kChannels * uint64_t(format.isFloat ? 4 : format.bits / 8);
    uint64_t most = wav16;
    if (bytesPerFrame > 2 * kChannels &&
        (format.container == AudioContainer::wav || format.container == AudioContainer::aiff)) {
        most = (kWavMaxDataBytes - 4096) / bytesPerFrame;
    }
    // At a higher rate the output is longer than the input.
    if (format.rate > kFrameRate) most = most * kFrameRate / format.rate;
    return std::min(most, wav16);
}

uint64_t outputFrames(uint64_t frames, uint32_t rate) {
    if (rate == kFrameRate) return frames;
    return (frames * rate + kFrameRate / 2) / kFrameRate;
}

bool AudioWriter::writeSilence(uint64_t count) {
    static const int16_t zeros[kChannels * 4096] = {};
    while (count > 0) {
        const size_t n = count < 4096 ? size_t(count) : 4096;
        if (!write(zeros, n)) return false;
        count -= n;
    }
    return true;
}

std::unique_ptr<AudioWriter> openAudioWriter(const std::string& path, const AudioFormat& format, int64_t frames,
                                             std::string& error) {
    std::unique_ptr<Encoder> encoder;
    const bool own = format.container == AudioContainer::raw ||
                     (format.container == AudioContainer::wav && format.bits == 16 && !format.isFloat);
    if (own) {
        auto wav = std::make_unique<WavEncoder>();
        const int64_t length = frames < 0 ? -1 : int64_t(outputFrames(uint64_t(frames), format.rate));
        if (!wav->open(path, format.container == AudioContainer::raw, format.rate, length, error)) return nullptr;
        encoder = std::move(wav);
    } else {
        auto sndfile = std::make_unique<SndfileEncoder>();
        if (!sndfile->open(path, format, error)) return nullptr;
        encoder = std::move(sndfile);
    }
    auto writer = std::make_unique<Writer>(std::move(encoder), format.rate);
    if (!writer->start(error)) return nullptr;
    return writer;
}
