// recording_match: does a recording of the player hold the offline render of
// the song? Aligns the two by content and reports the normalised
// cross-correlation. Exit status: 0 match, 1 no match or unreadable input,
// 2 bad usage, 3 the reference is silent (nothing to compare).
#include "recording_match.h"

#include <sndfile.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

namespace {

constexpr int kExitMatch = 0;
constexpr int kExitMismatch = 1;
// Shared by failed checks and unreadable input.
constexpr int kExitUsage = 2;
constexpr int kExitSilentReference = 3;
constexpr int kRate = 44100;
// Peak level at or below which a stretch counts as silence: 8 steps of 16 bits.
constexpr float kSilence = 8.0f / 32768.0f;

// Accepts only stereo at kRate, because the two signals are compared frame by frame without
// resampling. The signal is filled only on success; on failure the reason goes to stderr.
bool readWave(const std::string& path, StereoSignal& signal) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        // With no handle to ask, libsndfile reports the error of the failed open when given a null
        // pointer.
        std::fprintf(stderr, "recording_match: %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    if (info.channels != 2 || info.samplerate != kRate) {
        std::fprintf(stderr, "recording_match: %s: %d channels at %d Hz; expected 2 at %d Hz\n", path.c_str(),
                     info.channels, info.samplerate, kRate);
        sf_close(file);
        return false;
    }
    std::vector<float> frames(size_t(info.frames) * 2);
    // Counts frames, not single samples, and may deliver fewer than the header announced. The
    // channels are therefore sized by what was read.
    const sf_count_t got = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    signal.left.resize(size_t(got));
    signal.right.resize(size_t(got));
    for (size_t i = 0; i < size_t(got); ++i) {
        signal.left[i] = frames[2 * i];
        signal.right[i] = frames[2 * i + 1];
    }
    return true;
}

// Valid for both files, since readWave refuses other sample rates.
double seconds(size_t frames) { return double(frames) / kRate; }

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Aligns a recording of the player with the offline render of the same song by\n"
        "cross-correlation and checks that they match. Exit status: 0 match, 1 no match\n"
        "or unreadable input, 2 bad usage, 3 the reference is silent."};
    std::string referencePath, recordingPath;
    double maxLagSeconds = 8.0, minCorrelation = 0.9, leadSilence = 0.9;
    app.add_option("reference", referencePath, "WAV file rendered offline (44100 Hz stereo)")->required();
    app.add_option("recording", recordingPath, "WAV file recorded from the sound device")->required();
    app.add_option("--max-lag", maxLagSeconds, "latest point of the recording, in seconds, at which the song may begin")
        ->check(CLI::PositiveNumber);
    app.add_option("--min-correlation", minCorrelation, "lowest acceptable correlation")->check(CLI::Range(-1.0, 1.0));
    app.add_option("--lead-silence", leadSilence, "seconds of silence the recording must hold just before the song")
        ->check(CLI::NonNegativeNumber);
    // CLI11 throws for --help as well as for bad arguments. app.exit prints the fitting text and
    // returns 0 for help, which is passed on; its various error codes all become kExitUsage.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? 0 : kExitUsage;
    }

    StereoSignal reference, recording;
    if (!readWave(referencePath, reference) || !readWave(recordingPath, recording)) {
        return kExitMismatch;
    }
    // Tested before matching, because matchRecording also returns false for an all-zero reference
    // and that would be reported below as a recording that is too short.
    if (peakLevel(reference, 0, reference.frames()) <= kSilence) {
        std::printf("reference %s is silent over its %.3f s: nothing to compare\n", referencePath.c_str(),
                    seconds(reference.frames()));
        return kExitSilentReference;
    }
    // Seconds become whole frames, rounded down: the default of 8.0 gives 352800.
    const size_t maxLag = size_t(maxLagSeconds * kRate);
    RecordingMatch match;
    if (!matchRecording(recording, reference, maxLag, match)) {
        std::fprintf(stderr, "recording_match: %s: %.3f s recorded, too short to search %.3f s of lag\n",
                     recordingPath.c_str(), seconds(recording.frames()), maxLagSeconds);
        return kExitMismatch;
    }
    // The compared span can be shorter than the reference. A song with a long silent opening
    // passes the first test and may still have nothing audible in the part that was compared.
    if (peakLevel(reference, 0, match.frames) <= kSilence) {
        std::printf("reference %s is silent over the compared %.3f s: nothing to compare\n", referencePath.c_str(),
                    seconds(match.frames));
        return kExitSilentReference;
    }

    // Silence just before the song: how far back from the lag the recording
    // stays at or below the silence level.
    size_t quiet = 0;
    // Steps back one frame at a time from the lag and stops at the first frame above the silence
    // level or at the start of the recording. The result cannot exceed the lag, so a song found at
    // 0.5 s fails the default requirement of 0.9 s even if all before it is silent.
    while (quiet < match.lag && peakLevel(recording, match.lag - quiet - 1, match.lag - quiet) <= kSilence) {
        ++quiet;
    }

    // The figures are printed before the verdict, so they appear for a mismatch too.
    std::printf("song begins at %.3f s of the recording (frame %zu)\n", seconds(match.lag), match.lag);
    std::printf("compared %.3f s; level ratio recording/reference %.4f\n", seconds(match.frames), match.levelRatio);
    std::printf("worst one-second window: correlation %.4f at %.0f s of the song\n", match.worstWindow,
                seconds(match.worstWindowStart));
    std::printf("silence before the song: %.3f s (required %.3f s)\n", seconds(quiet), leadSilence);
    std::printf("normalised cross-correlation %.4f (required %.4f)\n", match.correlation, minCorrelation);
    // Both requirements are tested without an early return, so one run reports both failures.
    bool ok = true;
    if (match.correlation < minCorrelation) {
        std::fprintf(stderr, "recording_match: %s: correlation %.4f is below %.4f\n", recordingPath.c_str(),
                     match.correlation, minCorrelation);
        ok = false;
    }
    // The small allowance keeps rounding in the division from failing a silence of exactly the
    // required length, such as 39690 frames for 0.9 s.
    if (seconds(quiet) + 1e-9 < leadSilence) {
        std::fprintf(stderr,
                     "recording_match: %s: only %.3f s of silence before the song at %.3f s; "
                     "expected %.3f s\n",
                     recordingPath.c_str(), seconds(quiet), seconds(match.lag), leadSilence);
        ok = false;
    }
    return ok ? kExitMatch : kExitMismatch;
}
