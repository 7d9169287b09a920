// render: renders a song container to a WAV file (16-bit stereo, 44100 Hz)
// exactly as the player plays it: same random seed, same render loop, the
// same refill region size.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/render.h"
#include "base/memory.h"
#include "data/builtin_song.h"
#include "song/load.h"
#include "synth/layer/tables.h"
#include "synth/synth.h"
#include "tools/common/command_line.h"
#include "tools/common/input_file.h"
#include "tools/common/input_kind.h"
#include "tools/common/output_file.h"
#include "tools/common/progress.h"
#include "tools/common/song_end.h"
#include "tools/common/time_text.h"
#include "tools/common/wav.h"

namespace {

constexpr uint32_t kSampleRate = kStreamRate;
constexpr uint32_t kOutputChannels = 2;
constexpr uint32_t kMaxRegion = 1u << 20;
// The longest render: what a WAV file holds (raw output keeps the same bound).
constexpr uint64_t kMaxFrames = wavMaxFrames(kOutputChannels);
// Without a length the render ends where songplay's does (song_end.h); a song
// that never falls silent stops an hour after its last Event, or at
// kMaxFrames, with a warning.
constexpr double kTailLimitSeconds = 3600.0;

// A time in frames as messages give it.
std::string formatTime(uint64_t frames) { return timeText(double(frames) / kSampleRate); }

// The output: 16-bit stereo at 44100 Hz, WAV or headerless little-endian.
// A WAV file's header holds its length: written first when the length is
// known, filled in last in a file, and for a stream of unknown length (a
// pipe, standard output) the whole render is kept in memory and written at
// the end.
class Output {
public:
    // `frames`: the length when known in advance, else -1.
    bool open(const std::string& path, bool raw, int64_t frames, std::string& error) {
        if (!file_.open(path, error)) return false;
        wav_ = !raw;
        known_ = frames;
        hold_ = wav_ && known_ < 0 && file_.streamed();
        if (wav_ && !hold_) {
            const uint64_t frameCount = known_ < 0 ? 0 : uint64_t(known_);
            file_.write(wavHeader(kSampleRate, kOutputChannels, frameCount).data(), kWavHeaderSize);
        }
        return true;
    }
    bool writeFrames(const int16_t* samples, size_t frameCount) {
        frames_ += frameCount;
        if (hold_) {
            appendSamples(held_, samples, kOutputChannels * frameCount);
            return true;
        }
        bytes_.clear();
        appendSamples(bytes_, samples, kOutputChannels * frameCount);
        return file_.write(bytes_.data(), bytes_.size());
    }
    bool writeSilence(uint64_t frameCount) {
        static const int16_t zeros[kOutputChannels * 4096] = {};
        while (frameCount > 0) {
            const size_t n = frameCount < 4096 ? size_t(frameCount) : 4096;
            if (!writeFrames(zeros, n)) return false;
            frameCount -= n;
        }
        return true;
    }
    // Completes the header, then replaces the target; false with the reason.
    bool commit(std::string& error) {
        if (wav_) {
            const auto header = wavHeader(kSampleRate, kOutputChannels, frames_);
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
    int64_t known_ = -1;
    uint64_t frames_ = 0;
    std::vector<uint8_t> bytes_;  // one region's samples as written
    std::vector<uint8_t> held_;   // the whole data, when held
};

// Scales the 16-bit samples by `gain`, rounding, limited to full scale.
void applyGain(int16_t* samples, size_t count, double gain) {
    for (size_t i = 0; i < count; ++i) {
        const double x = std::round(samples[i] * gain);
        samples[i] = int16_t(x > 32767 ? 32767 : x < -32767 ? -32767 : x);
    }
}

int fail(const std::string& file, const std::string& message) {
    std::fprintf(stderr, "render: %s: %s\n", file.c_str(), message.c_str());
    return kExitBadInput;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Renders a song container to a WAV file (16-bit stereo, 44100 Hz) the way the player\n"
        "plays it. Without SONG it renders the song built into the player.",
        "render"};
    std::string songPath;
    std::string outPath;
    uint32_t region = 256;
    uint64_t frameOption = 0;
    double secondsOption = 0.0;
    double tailLimit = kTailLimitSeconds;
    bool raw = false;
    app.add_option("SONG", songPath, "song container to render (- for standard input; default: the built-in song)")
        ->type_name("FILE");
    app.add_option("-o,--output", outPath, "file to write (- for standard output)")->required()->type_name("FILE");
    double gainDb = 0;
    bool normalize = false;
    app.add_option("--region", region,
                   "frames per refill region; blocks of 256 restart at every region, as in the player")
        ->check(CLI::Range(1u, kMaxRegion))
        ->capture_default_str();
    CLI::Option* framesOpt =
        app.add_option("--frames", frameOption, "length in frames")->check(CLI::Range(uint64_t(0), kMaxFrames));
    CLI::Option* secondsOpt = app.add_option("--seconds", secondsOption, "length in seconds")
                                  ->check(CLI::Range(0.0, double(kMaxFrames) / kSampleRate));
    framesOpt->excludes(secondsOpt);
    app.add_flag("--raw", raw, "write headerless 16-bit little-endian stereo instead of WAV");
    // Not in the help: how long after the last Event a song that does not fall
    // silent is cut, so that tests need not render an hour.
    app.add_option("--tail-limit", tailLimit)->check(CLI::Range(0.0, 1e9))->group("");
    CLI::Option* gainOpt = app.add_option("--gain", gainDb, "scale the output by DB decibels")
                               ->type_name("DB")
                               ->check(CLI::Range(-120.0, 60.0));
    app.add_flag("--normalize", normalize, "scale the output so that its peak is at -1 dBFS (renders twice)")
        ->excludes(gainOpt);
    app.footer(
        "Without --frames or --seconds the render ends once the output has been silent for\n"
        "two seconds after the last Event; the silence is not written. A song that never\n"
        "falls silent is cut an hour after its last Event (or where a WAV file is full, at\n"
        "6:45:47) with a warning on stderr. --gain and --normalize scale the 16-bit output\n"
        "(the song's own clipping stays).\n"
        "A file is replaced only once complete; - (standard output), a FIFO or a device is\n"
        "written as the render goes (WAV of unknown length: once the render is done).\n"
        "Exit status: 0 written, 1 bad input or failed write (no file written), 2 bad usage.");
    if (const int status = parseCommandLine(app, argc, argv); status != kContinue) return status;

    const bool fixedLength = framesOpt->count() > 0 || secondsOpt->count() > 0;
    const uint64_t fixedFrames =
        framesOpt->count() > 0 ? frameOption
                               : std::min<uint64_t>(uint64_t(std::llround(secondsOption * kSampleRate)), kMaxFrames);

    std::vector<uint8_t> songBytes;
    const std::string songName = songPath.empty() ? "built-in song" : inputName(songPath);
    if (!songPath.empty()) {
        std::string error;
        if (!readInputFile(songPath, songBytes, error)) return fail(songName, error);
    } else {
        songBytes.assign(builtinSong, builtinSong + builtinSongSize);
    }

    // Everything loaded is freed at the end. --normalize renders the song
    // once to find its peak, then again from the same start to write it.
    AllocationScope scope;
    // What the player does before it plays: the song loaded, its Synths with
    // their generators as the player's start; the first Synth is the one played.
    // Null, with loadProblem saying why, when the song cannot be rendered.
    std::string loadProblem;
    const auto loadFirstSynth = [&](SongHeader& header) -> Synth* {
        LoadError loadError{};
        if (!loadSong(header, songBytes.data(), songBytes.size(), &loadError)) {
            const std::string advice = notAContainerAdvice(songPath, songBytes);
            loadProblem = advice.empty() ? std::string(loadError.message) : advice;
            return nullptr;
        }
        if (header.synthCount == 0) {
            loadProblem = "the song has no Synth to render";
            return nullptr;
        }
        return &header.synthArray[0];
    };
    double gain = std::pow(10.0, gainDb / 20);
    if (normalize) {
        // The same render, to the same end, for its peak alone.
        SongHeader header{};
        Synth* const first = loadFirstSynth(header);
        if (first == nullptr) return fail(songName, loadProblem);
        Synth& synth = *first;
        const int64_t lastEvent = lastEventTime(synth.eventQueue);
        const uint64_t limit =
            std::min<uint64_t>(uint64_t(lastEvent + 1) + uint64_t(std::llround(tailLimit * kSampleRate)), kMaxFrames);
        SongEnd end(lastEvent);
        ProgressBar progress("measuring the peak", fixedLength ? fixedFrames : end.expectedLength());
        std::vector<int16_t> buffer(kOutputChannels * size_t(region));
        uint64_t rendered = 0;
        int peak = 0;
        while (fixedLength ? rendered < fixedFrames : !end.finished() && rendered < limit) {
            const uint64_t n = std::min<uint64_t>(region, (fixedLength ? fixedFrames : limit) - rendered);
            renderRegion(synth, synth.eventQueue, buffer.data(), uint32_t(n));
            if (!fixedLength) end.add(buffer.data(), n);
            for (size_t i = 0; i < kOutputChannels * n; ++i) peak = std::max(peak, std::abs(int(buffer[i])));
            rendered += n;
            progress.update(rendered);
        }
        progress.finish();
        gain = peak > 0 ? std::pow(10.0, -1.0 / 20) * 32767.0 / peak : 1.0;
    }
    SongHeader header{};
    Synth* const first = loadFirstSynth(header);
    if (first == nullptr) return fail(songName, loadProblem);
    Synth& synth = *first;
    EventQueue& queue = synth.eventQueue;

    const int64_t lastEvent = lastEventTime(queue);
    // Without a length: where a song still sounding is cut.
    const uint64_t tailFrames = uint64_t(std::llround(tailLimit * kSampleRate));
    const uint64_t limit = std::min<uint64_t>(uint64_t(lastEvent + 1) + tailFrames, kMaxFrames);

    Output out;
    std::string error;
    if (!out.open(outPath, raw, fixedLength ? int64_t(fixedFrames) : -1, error)) {
        return fail(outputName(outPath), error);
    }

    SongEnd end(lastEvent);
    ProgressBar progress("rendering", fixedLength ? fixedFrames : end.expectedLength());

    std::vector<int16_t> buffer(kOutputChannels * size_t(region));
    uint64_t rendered = 0;
    bool cut = false;  // stopped at the limit while still sounding
    bool ok = true;
    while (ok) {
        uint64_t n = region;
        if (fixedLength) {
            if (rendered >= fixedFrames) break;
            n = std::min<uint64_t>(n, fixedFrames - rendered);
        } else {
            if (end.finished()) break;
            if (rendered >= limit) {
                cut = true;
                break;
            }
            n = std::min<uint64_t>(n, limit - rendered);
        }
        renderRegion(synth, queue, buffer.data(), uint32_t(n));
        const uint64_t start = rendered;
        rendered += n;
        if (fixedLength) {
            if (gain != 1.0) applyGain(buffer.data(), kOutputChannels * size_t(n), gain);
            ok = out.writeFrames(buffer.data(), size_t(n));
        } else {
            // Trailing silence is held back until sound follows it: what the
            // song's length gains is that silence, then the region up to its
            // last sound. The gain comes after, so that it moves no end.
            const uint64_t before = end.length();
            end.add(buffer.data(), n);
            if (gain != 1.0) applyGain(buffer.data(), kOutputChannels * size_t(n), gain);
            if (end.length() > before) {
                ok = out.writeSilence(start - before) && out.writeFrames(buffer.data(), size_t(end.length() - start));
            }
        }
        progress.update(rendered);
    }
    progress.finish();

    if (!out.commit(error)) return fail(outputName(outPath), error);
    if (cut) {
        const std::string why =
            limit == kMaxFrames ? "the longest a WAV file holds" : formatTime(tailFrames) + " after its last Event";
        std::fprintf(stderr,
                     "render: %s: warning: still sounding at %s (%s); cut there (--seconds or --frames give "
                     "another length)\n",
                     songName.c_str(), formatTime(rendered).c_str(), why.c_str());
    }
    return kExitOk;
}
