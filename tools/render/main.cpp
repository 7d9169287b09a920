// render: renders a song (a container, a song file, or a score with an
// instrument set) to an audio file exactly as the player plays it: same
// random seed, same render loop, the same refill region size.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/render.h"
#include "audio/song_end.h"
#include "base/memory.h"
#include "data/builtin_song.h"
#include "song/load.h"
#include "songlib/channel_mute.h"
#include "songlib/song_source.h"
#include "synth/layer/tables.h"
#include "synth/synth.h"
#include "toolkit/command_line.h"
#include "toolkit/input_file.h"
#include "toolkit/input_kind.h"
#include "toolkit/instrument_sets.h"
#include "toolkit/output_file.h"
#include "toolkit/progress.h"
#include "toolkit/time_text.h"
#include "toolkit/wav.h"
#include "tools/render/audio_file.h"

namespace {

// Turns one song into one audio file in a straight run through main. The options settle the output
// format and its length limit, the input becomes container bytes, and those bytes are loaded into
// a Synth that is rendered region by region into an AudioWriter. Rendering moves the Synth on, so
// --normalize loads the same bytes twice, first to measure the peak and then to write. SongEnd
// decides where a render without a given length stops and how much of it is sound. The output is
// opened only after the song has loaded, and its commit must come before its length and level are
// reported.
constexpr uint32_t kOutputChannels = 2;
// 1048576 frames, which makes the stereo 16-bit region buffer at most 4 MiB and lets a region's
// frame count fit the uint32_t the renderer is given.
constexpr uint32_t kMaxRegion = 1u << 20;
// The longest render: what a WAV file holds (raw output keeps the same bound).
constexpr uint64_t kMaxFrames = wavMaxFrames(kOutputChannels);
// Without a length the render ends where songplay's does (audio/song_end.h); a song
// that never falls silent stops an hour after its last Event, or at
// kMaxFrames, with a warning.
constexpr double kTailLimitSeconds = SongEnd::kTailLimitSeconds;

// A time in frames as messages give it.
std::string formatTime(uint64_t frames) { return timeText(double(frames) / kFrameRate); }

// Scales the 16-bit samples by `gain`, rounding, limited to full scale.
void applyGain(int16_t* samples, size_t count, double gain) {
    // `count` is in samples, not frames, so callers pass twice the frame count for stereo.
    for (size_t i = 0; i < count; ++i) {
        // Halves round away from zero: 1001 at a gain of 0.5 is 500.5 and becomes 501.
        const double x = std::round(samples[i] * gain);
        // The limit is applied while the value is still a double, because converting one outside
        // int16_t's range is undefined. Both ends stop at 32767 in magnitude, so 20000 at a gain
        // of 2 gives 32767 and -20000 gives -32767.
        samples[i] = int16_t(x > 32767 ? 32767 : x < -32767 ? -32767 : x);
    }
}

// Reports a problem with a named input or output and hands back the exit status, so that main can
// return the call itself.
int fail(const std::string& file, const std::string& message) {
    std::fprintf(stderr, "render: %s: %s\n", file.c_str(), message.c_str());
    return kExitBadInput;
}

// The counterpart of fail for a bad command line: it points to the help and returns the usage
// status.
int usage(const std::string& problem) {
    std::fprintf(stderr, "render: %s\n(render --help for usage)\n", problem.c_str());
    return kExitUsage;
}

// The named instrument sets there are, "default, gm" say, or "none".
std::string instrumentSetList() {
    const std::string folder = instrumentSetsFolder();
    std::vector<std::string> names;
    // With an error code to fill, opening a folder that is missing or unreadable does not throw;
    // the iterator is then at its end, the list stays empty and the result is "none".
    std::error_code error;
    if (!folder.empty()) {
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            // Only the stem is listed, since that is what the user types: default.toml is offered
            // as "default".
            if (entry.path().extension() == ".toml") names.push_back(entry.path().stem().string());
        }
    }
    // Directory iteration has no defined order; sorting keeps the message the same from run to
    // run.
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "none" : text;
}

// A number for a numeric option, with the tool's own words when it is not
// one or is out of range ("--gain expects a number of dB from -120 to 60");
// `whole` for an option that takes whole numbers only.
CLI::Validator numberIn(double low, double high, const std::string& what, bool whole = false) {
    // The lambda copies the bounds and the wording, because the validator is run during parsing,
    // long after this call has returned. An empty string tells the parser that the value is
    // accepted; any other text is the error.
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            // The number must use up the whole text: "44100x" leaves `end` at the x and is
            // refused, and so is an empty argument.
            const bool number = !text.empty() && end != nullptr && *end == '\0';
            // The range test is written as a negated "inside" so that NaN, which strtod accepts
            // and for which every comparison is false, is refused as well.
            if (!number || !(value >= low && value <= high) || (whole && value != std::floor(value))) {
                return "expects " + what + ", not '" + text + "'";
            }
            return "";
        },
        "");
}

}  // namespace

// Returns the process's exit status. Usage problems that need only the options are found before
// the song is read; the Channel lists wait until it is compiled, because they may use its names.
int main(int argc, char** argv) {
    CLI::App app{
        "Renders a song to an audio file the way the player plays it: a song container, a\n"
        "song file (compiled in memory with its score and Samples), or with --instruments a\n"
        "score (a Standard MIDI File or a text score). Without SONG it renders the song built\n"
        "into the player. The output's format follows the file's name: WAV, FLAC, Ogg Vorbis\n"
        "or AIFF.",
        "render"};
    std::vector<std::string> positionals;
    std::string outPath;
    std::string instruments;
    std::string formatName;
    SongInput input;
    uint32_t region = 256;
    uint64_t frameOption = 0;
    double secondsOption = 0.0;
    double tailLimit = kTailLimitSeconds;
    bool raw = false;
    int bits = 16;
    bool floatSamples = false;
    uint32_t rate = kFrameRate;
    bool quiet = false;
    bool verbose = false;
    // A second file is taken too, so that `render song.bin out.wav` can be
    // told what it meant.
    app.add_option("SONG", positionals, "the song to render (- for standard input; default: the built-in song)")
        ->type_name("FILE")
        ->expected(0, 2);
    app.add_option("-o,--output", outPath, "file to write (- for standard output)")->type_name("FILE");
    app.add_option("--instruments", instruments,
                   "render SONG as a score with this instrument set: a song file, or a set's name such\n"
                   "as 'default'")
        ->type_name("SET");
    app.add_option("--format", formatName, "the output's format whatever its name: " + containerNames())
        ->type_name("FORMAT");
    app.add_option("--bits", bits, "bits per sample of WAV, FLAC or AIFF: 16 or 24")
        ->type_name("N")
        ->check(CLI::Validator(
            [](std::string& text) {
                return text == "16" || text == "24" ? "" : "expects 16 or 24, not '" + text + "'";
            },
            ""))
        ->capture_default_str();
    app.add_flag("--float", floatSamples, "32-bit float samples (WAV, AIFF)");
    app.add_option("--rate", rate, "sample rate of the output in Hz, resampled at the highest quality when not 44100")
        ->type_name("HZ")
        ->check(numberIn(8000, 384000, "a sample rate in Hz from 8000 to 384000", true))
        ->capture_default_str();
    double gainDb = 0;
    bool normalize = false;
    app.add_option("--region", region,
                   "frames per refill region; blocks of 256 restart at every region: 256 is songplay's\n"
                   "stream, 44100 what the Linux player plays")
        ->check(numberIn(1, kMaxRegion, "a number of frames from 1 to " + std::to_string(kMaxRegion), true))
        ->capture_default_str();
    // The option itself is kept because its count tells "not given" from "given as 0": --frames 0
    // is a fixed length of no frames, not a render to the song's end.
    CLI::Option* framesOpt = app.add_option("--frames", frameOption, "length in frames")
                                 ->check(numberIn(0, double(kMaxFrames),
                                                  "a number of frames from 0 to " + std::to_string(kMaxFrames), true));
    CLI::Option* secondsOpt =
        app.add_option("--seconds", secondsOption, "length in seconds")
            ->check(numberIn(0.0, double(kMaxFrames) / kFrameRate,
                             "a number of seconds from 0 to " + std::to_string(kMaxFrames / kFrameRate)));
    // One exclusion works both ways, so giving both lengths is a usage error and the code below
    // never has to choose between them.
    framesOpt->excludes(secondsOpt);
    app.add_flag("--raw", raw, "write headerless 16-bit little-endian stereo instead of WAV");
    // Not in the help: how long after the last Event a song that does not fall
    // silent is cut, so that tests need not render an hour.
    app.add_option("--tail-limit", tailLimit)->check(CLI::Range(0.0, 1e9))->group("");
    CLI::Option* gainOpt = app.add_option("--gain", gainDb, "scale the output by DB decibels")
                               ->type_name("DB")
                               ->check(numberIn(-120.0, 60.0, "a number of dB from -120 to 60"));
    app.add_flag("--normalize", normalize, "scale the output so that its peak is at -1 dBFS (renders twice)")
        ->excludes(gainOpt);
    app.add_flag("--allow-outside", input.options.allowOutside, "let the song file name files outside its own folder");
    app.add_flag("--drop-bends", input.options.dropBends, "leave MIDI pitch bends out");
    // Kept as text because it takes words as well as a number; readMidiLevelOption puts it into
    // the input's options after parsing.
    std::string midiLevel = "auto";
    app.add_option("--midi-level", midiLevel, kMidiLevelHelp)
        ->type_name("auto|off|DB")
        ->check(CLI::Validator(checkMidiLevelOption, ""))
        ->capture_default_str();
    std::vector<std::string> soloLists, muteLists;
    app.add_option("--solo", soloLists, "render only these Channels: numbers (0..15) or the song file's names")
        ->type_name("CH[,CH...]");
    app.add_option("--mute", muteLists, "leave these Channels out (their echoes too); the others stay bit for bit")
        ->type_name("CH[,CH...]");
    app.add_flag("-q,--quiet", quiet, "no warnings and no level report on stderr (errors stay)");
    app.add_flag("-v,--verbose", verbose, "also say what was written: format, rate and length");
    app.footer(
        "Without --frames or --seconds the render ends once the output has been silent for\n"
        "two seconds after the last Event; the silence is not written. A song that never\n"
        "falls silent is cut an hour after its last Event (or where a WAV file is full, at\n"
        "6:45:47) with a warning on stderr. --gain and --normalize scale the 16-bit output\n"
        "(the song's own clipping stays). At the end a report on stderr gives the peak in\n"
        "dBFS, warns of samples at full scale and names a DC offset above -40 dBFS.\n"
        "Formats by extension: " +
        containerExtensions() +
        ";\nany other extension is refused, and a name without one is WAV.\n"
        "A file is replaced only once complete; - (standard output), a FIFO or a device is\n"
        "written as the render goes for 16-bit WAV of known length (--frames, --seconds) and\n"
        "raw output, and whole once the render is done for every other format.\n"
        "Exit status: 0 written, 1 bad input or failed write (no file written), 2 bad usage.\n"
        "Examples:\n"
        "  render song.toml -o song.flac\n"
        "  render --instruments default tune.mid -o tune.wav --rate 48000\n"
        "  render song.bin --seconds 30 -o - | aplay");
    // Every status but kContinue ends the program here and becomes its exit status.
    if (const int status = parseCommandLine(app, argc, argv); status != kContinue) return status;
    readMidiLevelOption(midiLevel, input.options);

    if (positionals.size() > 1) {
        return usage("unexpected argument '" + positionals[1] + "' (the file to write follows -o: -o " +
                     positionals[1] + ")");
    }
    if (outPath.empty()) return usage("--output is required: -o FILE, or -o - for standard output");
    // An empty path stands for the built-in song from here on.
    const std::string songPath = positionals.empty() ? std::string() : positionals[0];

    // The output's format: --format, --raw, else the name's extension.
    AudioFormat format;
    format.bits = bits;
    format.isFloat = floatSamples;
    format.rate = rate;
    // An explicit --format wins over the file's name, so -o song.wav --format flac writes FLAC.
    // --raw beside it is accepted only when both mean raw output.
    if (!formatName.empty()) {
        if (!containerByName(formatName, format.container)) {
            return usage("--format: '" + formatName + "' is none of " + containerNames());
        }
        if (raw && format.container != AudioContainer::raw)
            return usage("--raw and --format " + formatName + " differ");
    } else if (raw) {
        format.container = AudioContainer::raw;
    } else if (outPath != "-") {
        // Standard output has no name to go by and keeps AudioFormat's default, WAV.
        const std::string extension = std::filesystem::path(outPath).extension().string();
        // The extension comes with its dot, which substr(1) drops before the lookup. A size of 1
        // is a name that ends in a bare dot; it is treated like a name without an extension and
        // stays WAV.
        if (extension.size() > 1 && !containerByExtension(extension.substr(1), format.container)) {
            return usage("-o " + outPath + ": render cannot write '" + extension + "' files; it writes " +
                         containerExtensions() + " (or --format names one)");
        }
    }
    // This has to wait until the container is settled, since the same sample options suit one
    // container and not another: --bits 24 passes for FLAC and is refused for raw output.
    if (const std::string problem = sampleFormatProblem(format); !problem.empty()) return usage(problem);
    // Counted at the synthesizer's rate, like every length in the render loops, although it
    // depends on the output's rate and sample size.
    const uint64_t maxFrames = maxInputFrames(format);

    if (!instruments.empty()) {
        if (songPath.empty()) return usage("--instruments needs a score to render (SONG)");
        if (songPath == "-") return usage("with --instruments the score is read from a file");
        // An empty result means that the name matched neither a file nor a set.
        input.instruments = resolveInstrumentSet(instruments);
        if (input.instruments.empty()) {
            return usage("--instruments: '" + instruments + "' is neither a file nor a set there is (" +
                         instrumentSetList() + ")");
        }
    }

    const bool fixedLength = framesOpt->count() > 0 || secondsOpt->count() > 0;
    // Seconds are rounded to the nearest frame: 1.5 s at 44100 Hz is 66150 frames. The minimum
    // catches the longest permitted time, whose division and multiplication in floating point
    // could otherwise land just above kMaxFrames.
    const uint64_t fixedFrames =
        framesOpt->count() > 0 ? frameOption
                               : std::min<uint64_t>(uint64_t(std::llround(secondsOption * kFrameRate)), kMaxFrames);
    // A length asked for is refused when the format cannot hold it, while a render without one is
    // cut at the same bound with a warning.
    if (fixedLength && fixedFrames > maxFrames) {
        return usage("the length asked for is more than " + containerTitle(format.container) +
                     " at that rate and size holds (" + formatTime(maxFrames) + ")");
    }

    // Both loads under --normalize read these bytes, so they are kept until main returns.
    std::vector<uint8_t> songBytes;
    ChannelNames channelNames;
    const std::string songName = songPath.empty() ? "built-in song" : inputName(songPath);
    if (!songPath.empty()) {
        input.path = songPath;
        CompiledSong song;
        std::vector<std::string> problems;
        const bool compiled = compileSong(input, song, problems);
        // Problems are printed even under --quiet and even when the song compiled; only the notes
        // are held back.
        for (const std::string& line : problems) std::fprintf(stderr, "%s\n", line.c_str());
        if (!quiet) {
            for (const std::string& line : song.notes) std::fprintf(stderr, "%s\n", line.c_str());
        }
        if (!compiled) return kExitBadInput;
        songBytes = std::move(song.container);
        channelNames = song.channelNames;
    } else {
        // The built-in song is already a container and needs no compiling; `channelNames` stays
        // empty for it.
        songBytes.assign(builtinSong, builtinSong + builtinSongSize);
    }

    // Each option may be given more than once: the lists add up.
    std::string soloText, muteText;
    // Joined with commas into one list: --solo 0,1 --solo 5 is read as "0,1,5".
    for (const std::string& list : soloLists) soloText += (soloText.empty() ? "" : ",") + list;
    for (const std::string& list : muteLists) muteText += (muteText.empty() ? "" : ",") + list;
    uint16_t solo = 0, mute = 0;
    std::string channelProblem;
    // Without the option the text is empty, the list is not read and `solo` stays 0.
    if (!soloText.empty() && !readChannelList(soloText, channelNames, solo, channelProblem)) {
        return usage("--solo: " + channelProblem);
    }
    if (!muteText.empty() && !readChannelList(muteText, channelNames, mute, channelProblem)) {
        return usage("--mute: " + channelProblem);
    }
    const uint16_t muted = mutedChannels(solo, mute);

    // Everything loaded is freed at the end. --normalize renders the song
    // once to find its peak, then again from the same start to write it.
    AllocationScope scope;
    // What the player does before it plays: the song loaded, its Synths with
    // their generators as the player's start; the first Synth is the one played.
    // Null, with loadProblem saying why, when the song cannot be rendered.
    std::string loadProblem;
    // Loads a fresh copy of the song into the caller's header. The pointer returned leads into
    // that header's Synths, so the header must outlive the render. Each render needs its own call,
    // because the last one left its Synth at the end of the song.
    const auto loadFirstSynth = [&](SongHeader& header) -> Synth* {
        LoadError loadError{};
        if (!loadSong(header, songBytes.data(), songBytes.size(), &loadError)) {
            // When there is advice about what the file really is, it takes the place of the
            // loader's own message.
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
    // 20 dB is a factor of 10 and -20 dB a factor of 0.1. Without --gain the result is exactly
    // 1.0, which the write loop takes as "leave the samples alone".
    double gain = std::pow(10.0, gainDb / 20);
    if (normalize) {
        // The same render, to the same end, for its peak alone.
        SongHeader header{};
        Synth* const first = loadFirstSynth(header);
        if (first == nullptr) return fail(songName, loadProblem);
        Synth& synth = *first;
        const int64_t lastEvent = lastEventTime(synth.eventQueue);
        // The 1 counts the last Event's own frame. With that Event at frame 441000 and a tail of
        // 3600 s, the limit is 441001 + 158760000 = 159201001 frames, unless the format holds
        // fewer.
        const uint64_t limit =
            std::min<uint64_t>(uint64_t(lastEvent + 1) + uint64_t(std::llround(tailLimit * kFrameRate)), maxFrames);
        SongEnd end(lastEvent);
        ProgressBar progress("measuring the peak", fixedLength ? fixedFrames : end.expectedLength());
        std::vector<int16_t> buffer(kOutputChannels * size_t(region));
        uint64_t rendered = 0;
        int peak = 0;
        // A fixed length runs to its last frame whatever is heard; otherwise the song's end or the
        // limit stops the loop, whichever comes first.
        while (fixedLength ? rendered < fixedFrames : !end.finished() && rendered < limit) {
            // The last region may be shorter. The loop's condition keeps `rendered` below the
            // bound, so the subtraction cannot wrap. Region sizes must match those of the writing
            // loop, because blocks restart at every region and the measured peak has to be that of
            // the same stream.
            const uint64_t n = std::min<uint64_t>(region, (fixedLength ? fixedFrames : limit) - rendered);
            renderRegionMuted(synth, synth.eventQueue, buffer.data(), uint32_t(n), muted);
            if (!fixedLength) end.add(buffer.data(), n);
            // Widened to int first, so that -32768 gives 32768, which int16_t could not hold.
            for (size_t i = 0; i < kOutputChannels * n; ++i) peak = std::max(peak, std::abs(int(buffer[i])));
            rendered += n;
            progress.update(rendered);
        }
        progress.finish();
        // -1 dB is a factor of about 0.891, so the target is near 29204: a peak of 16384 gives a
        // gain of about 1.78, and a peak of 32767 one of about 0.891. A silent render keeps 1.0
        // instead of dividing by zero.
        gain = peak > 0 ? std::pow(10.0, -1.0 / 20) * 32767.0 / peak : 1.0;
    }
    // A new header and a new load, so that this render starts at the song's beginning even after
    // the measuring pass.
    SongHeader header{};
    Synth* const first = loadFirstSynth(header);
    if (first == nullptr) return fail(songName, loadProblem);
    Synth& synth = *first;
    EventQueue& queue = synth.eventQueue;

    const int64_t lastEvent = lastEventTime(queue);
    // Without a length: where a song still sounding is cut.
    const uint64_t tailFrames = uint64_t(std::llround(tailLimit * kFrameRate));
    const uint64_t limit = std::min<uint64_t>(uint64_t(lastEvent + 1) + tailFrames, maxFrames);

    std::string error;
    // The length is passed only when it is fixed; -1 says that it will be known only at the end.
    const std::unique_ptr<AudioWriter> out =
        openAudioWriter(outPath, format, fixedLength ? int64_t(fixedFrames) : -1, error);
    if (out == nullptr) return fail(outputName(outPath), error);

    SongEnd end(lastEvent);
    ProgressBar progress("rendering", fixedLength ? fixedFrames : end.expectedLength());

    std::vector<int16_t> buffer(kOutputChannels * size_t(region));
    uint64_t rendered = 0;
    bool cut = false;  // stopped at the limit while still sounding
    bool ok = true;
    // A failed write ends the loop without a message here; commit below gives the reason.
    while (ok) {
        uint64_t n = region;
        if (fixedLength) {
            if (rendered >= fixedFrames) break;
            n = std::min<uint64_t>(n, fixedFrames - rendered);
        } else {
            // Asked before the limit, so that a song which has fallen silent just as the limit is
            // reached is not reported as cut.
            if (end.finished()) break;
            if (rendered >= limit) {
                cut = true;
                break;
            }
            n = std::min<uint64_t>(n, limit - rendered);
        }
        renderRegionMuted(synth, queue, buffer.data(), uint32_t(n), muted);
        const uint64_t start = rendered;
        rendered += n;
        if (fixedLength) {
            // A gain of 1.0 skips the scaling and its limiter, which would turn -32768 into
            // -32767.
            if (gain != 1.0) applyGain(buffer.data(), kOutputChannels * size_t(n), gain);
            ok = out->write(buffer.data(), size_t(n));
        } else {
            // Trailing silence is held back until sound follows it: what the
            // song's length gains is that silence, then the region up to its
            // last sound. The gain comes after, so that it moves no end.
            const uint64_t before = end.length();
            end.add(buffer.data(), n);
            if (gain != 1.0) applyGain(buffer.data(), kOutputChannels * size_t(n), gain);
            // No growth means that this region was silent. Nothing is written for it, and if no
            // sound follows, that silence never reaches the file.
            if (end.length() > before) {
                // With regions of 256, let the length be 300 when the region starting at 512
                // sounds up to frame 600: 212 frames of silence fill the gap, then the first 88
                // frames of the region follow. If writing the silence fails, the region is not
                // tried.
                ok = out->writeSilence(start - before) && out->write(buffer.data(), size_t(end.length() - start));
            }
        }
        progress.update(rendered);
    }
    progress.finish();

    // Called after a failed write too, since it holds the reason. On failure main returns before
    // any report of what was written.
    if (!out->commit(error)) return fail(outputName(outPath), error);
    if (cut && !quiet) {
        // Names the bound that applied: the format's capacity when it was the smaller one,
        // otherwise the tail after the last Event.
        const std::string why = limit == maxFrames ? "the longest " + containerTitle(format.container) + " output holds"
                                                   : formatTime(tailFrames) + " after its last Event";
        std::fprintf(stderr,
                     "render: %s: warning: still sounding at %s (%s); cut there (--seconds or --frames give "
                     "another length)\n",
                     songName.c_str(), formatTime(rendered).c_str(), why.c_str());
    }
    // Independent of --quiet, which holds back only the warning and the level report. The length
    // is counted and divided at the output rate, so it stays right after resampling; commit has by
    // now added the resampler's last frames.
    if (verbose) {
        const std::string samples = format.isFloat ? "float" : std::to_string(format.bits) + "-bit";
        std::fprintf(stderr, "render: %s: %s %s, %u Hz, %s (%llu frames)\n", outputName(outPath).c_str(),
                     containerTitle(format.container).c_str(), samples.c_str(), unsigned(format.rate),
                     timeText(double(out->written()) / format.rate).c_str(), (unsigned long long)out->written());
    }
    if (verbose && muted != 0) {
        std::fprintf(stderr, "render: %s: Channels left out: %s\n", songName.c_str(),
                     channelListText(muted, channelNames).c_str());
    }
    // The advice to lower the gain is left out under --normalize, which cannot be combined with
    // --gain.
    if (!quiet) printLevelReport(stderr, "render", out->meter(), normalize ? "" : "--gain -3, say, lowers it");
    return kExitOk;
}
