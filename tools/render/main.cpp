// render: renders a song container to a WAV file (16-bit stereo, 44100 Hz)
// exactly as the player plays it: same random seed, same render loop, the
// same refill region size.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/render.h"
#include "data/builtin_song.h"
#include "base/memory.h"
#include "song/load.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"
#include "synth/synth.h"
#include "tools/common/command_line.h"
#include "tools/common/input_file.h"
#include "tools/common/output_file.h"
#include "tools/common/progress.h"

#include <sndfile.h>

namespace {

constexpr uint32_t kSampleRate = 44100;
constexpr uint32_t kMaxRegion = 1u << 20;
// Without a length: stop once the output has been silent for longer than the
// longest echo (one second) after the last Event, at most ten minutes.
constexpr uint64_t kSilenceFrames = 2 * kSampleRate;
constexpr uint64_t kMaxSongFrames = 10 * 60 * kSampleRate;
// A WAV file's data size is a 32-bit field: at most this many 4-byte frames.
constexpr uint64_t kWavMaxFrames = (0xFFFFFFFFull - 36) / 4;

// The time of the last Event that will be dispatched, or -1 for none.
int64_t lastEventTime(const EventQueue& queue) {
    int64_t last = -1;
    for (uint32_t i = queue.readIndex; i != queue.writeIndex; i = (i + 1) & 0xFFFF) {
        if (queue.events[i].time > last) last = queue.events[i].time;
    }
    return last;
}

// The output file: 16-bit stereo at 44100 Hz, WAV or headerless little-endian,
// written by libsndfile into the temporary file that replaces the target once
// complete.
class Output {
public:
    ~Output() { close(); }

    bool open(const std::string& path, bool raw, std::string& error) {
        if (!file_.open(path, error)) return false;
        SF_INFO info{};
        info.samplerate = int(kSampleRate);
        info.channels = 2;
        info.format = raw ? (SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE) : (SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        sound_ = sf_open_fd(file_.descriptor(), SFM_WRITE, &info, SF_FALSE);
        if (sound_ == nullptr) {
            error = std::string("cannot write: ") + sf_strerror(nullptr);
            file_.discard();
            return false;
        }
        return true;
    }
    bool writeFrames(const int16_t* samples, size_t frameCount) {
        if (sf_writef_short(sound_, samples, sf_count_t(frameCount)) == sf_count_t(frameCount)) return true;
        if (error_.empty()) error_ = std::string("cannot write: ") + sf_strerror(sound_);
        return false;
    }
    bool writeSilence(uint64_t frameCount) {
        static const int16_t zeros[2 * 4096] = {};
        while (frameCount > 0) {
            const size_t n = frameCount < 4096 ? size_t(frameCount) : 4096;
            if (!writeFrames(zeros, n)) return false;
            frameCount -= n;
        }
        return true;
    }
    // Completes the header, then replaces the target; false with the reason.
    bool commit(std::string& error) {
        close();
        if (!error_.empty()) {
            error = error_;
            file_.discard();
            return false;
        }
        return file_.commit(error);
    }

private:
    void close() {
        if (sound_ == nullptr) return;
        if (sf_close(sound_) != 0 && error_.empty()) error_ = "cannot write: the header could not be completed";
        sound_ = nullptr;
    }

    OutputFile file_;
    SNDFILE* sound_ = nullptr;
    std::string error_;  // first failed write
};

int fail(const std::string& file, const std::string& message) {
    std::fprintf(stderr, "render: %s: %s\n", file.c_str(), message.c_str());
    return kExitBadInput;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Renders a song container to a WAV file (16-bit stereo, 44100 Hz) the way the player\n"
                 "plays it. Without SONG it renders the song built into the player.",
                 "render"};
    std::string songPath;
    std::string outPath;
    uint32_t region = 256;
    uint64_t frameOption = 0;
    double secondsOption = 0.0;
    bool raw = false;
    app.add_option("song", songPath, "song container to render (default: the built-in song)");
    app.add_option("-o,--output", outPath, "file to write (replaced only once complete)")->required();
    app.add_option("--region", region,
                   "frames per refill region; blocks of 256 restart at every region, as in the player")
        ->check(CLI::Range(1u, kMaxRegion))
        ->capture_default_str();
    CLI::Option* framesOpt = app.add_option("--frames", frameOption, "length in frames")
                                 ->check(CLI::Range(uint64_t(0), kWavMaxFrames));
    CLI::Option* secondsOpt =
        app.add_option("--seconds", secondsOption, "length in seconds")
            ->check(CLI::Range(0.0, double(kWavMaxFrames) / kSampleRate));
    framesOpt->excludes(secondsOpt);
    app.add_flag("--raw", raw, "write headerless 16-bit little-endian stereo instead of WAV");
    app.footer("Without --frames or --seconds the render ends once the output has been silent for\n"
               "two seconds after the last Event (at most ten minutes); the silence is not written.\n"
               "Exit status: 0 written, 1 bad input or failed write (nothing written), 2 bad usage.");
    if (const int status = parseCommandLine(app, argc, argv); status != kContinue) return status;

    const bool fixedLength = framesOpt->count() > 0 || secondsOpt->count() > 0;
    const uint64_t fixedFrames =
        framesOpt->count() > 0 ? frameOption : uint64_t(std::llround(secondsOption * kSampleRate));

    std::vector<uint8_t> songBytes;
    const std::string songName = songPath.empty() ? "built-in song" : songPath;
    if (!songPath.empty()) {
        std::string error;
        if (!readInputFile(songPath, songBytes, error)) return fail(songPath, error);
    } else {
        songBytes.assign(builtinSong, builtinSong + builtinSongSize);
    }

    // What the player does before it plays: the random generator at its
    // start-up state, then the song loaded. Everything is freed at the end.
    AllocationScope scope;
    seedRandom(1);
    SongHeader header{};
    LoadError loadError{};
    if (!loadSong(header, songBytes.data(), songBytes.size(), &loadError)) {
        return fail(songName, loadError.message);
    }
    if (header.synthCount == 0) return fail(songName, "the song has no Synth to render");
    Synth& synth = header.synthArray[0];  // the player plays the first Synth only
    EventQueue& queue = synth.eventQueue;

    Output out;
    std::string error;
    if (!out.open(outPath, raw, error)) return fail(outPath, error);

    const int64_t lastEvent = lastEventTime(queue);
    const uint64_t expected =
        fixedLength ? fixedFrames : std::min<uint64_t>(uint64_t(lastEvent + 1) + kSilenceFrames, kMaxSongFrames);
    ProgressBar progress("rendering", expected);

    std::vector<int16_t> buffer(2 * size_t(region));
    uint64_t rendered = 0;
    uint64_t pendingSilence = 0;  // silent frames not written yet (silence mode)
    bool ok = true;
    while (ok) {
        uint64_t n = region;
        if (fixedLength) {
            if (rendered >= fixedFrames) break;
            n = std::min<uint64_t>(n, fixedFrames - rendered);
        } else {
            const bool pastLastEvent = int64_t(rendered) > lastEvent;
            if ((pastLastEvent && pendingSilence >= kSilenceFrames) || rendered >= kMaxSongFrames) break;
            n = std::min<uint64_t>(n, kMaxSongFrames - rendered);
        }
        renderRegion(synth, queue, buffer.data(), uint32_t(n));
        rendered += n;
        if (fixedLength) {
            ok = out.writeFrames(buffer.data(), size_t(n));
        } else {
            // Trailing silence is held back until sound follows it.
            int64_t lastLoud = -1;
            for (int64_t i = int64_t(n) - 1; i >= 0; --i) {
                if (buffer[2 * i] != 0 || buffer[2 * i + 1] != 0) {
                    lastLoud = i;
                    break;
                }
            }
            if (lastLoud < 0) {
                pendingSilence += n;
            } else {
                ok = out.writeSilence(pendingSilence) && out.writeFrames(buffer.data(), size_t(lastLoud + 1));
                pendingSilence = n - uint64_t(lastLoud + 1);
            }
        }
        progress.update(rendered);
    }
    progress.finish();

    if (!out.commit(error)) return fail(outPath, error);
    return kExitOk;
}
