#pragma once
// render's output: the formats it writes, chosen by the file's extension or
// by name, and the writer that takes the render's frames, resamples them when
// another rate is asked for, measures their level and writes them.
//
// 16-bit WAV and headerless raw output are written by the tools' own WAV
// writer (toolkit/wav.h), as a stream when the length is known; every
// other format goes through libsndfile. A target that cannot seek (standard
// output, a pipe) gets those formats, and WAV of unknown length, whole once
// the render is done.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/frame_rate.h"
#include "toolkit/level_report.h"

enum class AudioContainer { wav, flac, ogg, aiff, raw };

struct AudioFormat {
    AudioContainer container = AudioContainer::wav;
    int bits = 16;         // 16 or 24; float samples when isFloat
    bool isFloat = false;  // 32-bit float (WAV, AIFF)
    uint32_t rate = kFrameRate;
};

// The container a format name (--format: a name or an extension) or a file
// name's extension stands for; false when there is none of that name.
bool containerByName(const std::string& name, AudioContainer& container);
bool containerByExtension(const std::string& extension, AudioContainer& container);
// "wav, flac, ogg, aiff, raw" and ".wav, .flac, .ogg, .oga, .aif, .aiff, .raw":
// what the messages list.
std::string containerNames();
std::string containerExtensions();
// How a format is named in messages ("WAV", "FLAC", "Ogg Vorbis", ...).
std::string containerTitle(AudioContainer container);

// What is wrong with the sample format for the container ("" when nothing):
// float is WAV's and AIFF's, 24 bits are not for Ogg Vorbis or raw output.
std::string sampleFormatProblem(const AudioFormat& format);

// The most frames at the synthesizer's rate that a file of this format holds.
uint64_t maxInputFrames(const AudioFormat& format);

// The frames at the output rate that `frames` at the synthesizer's rate become.
uint64_t outputFrames(uint64_t frames, uint32_t rate);

class AudioWriter {
public:
    virtual ~AudioWriter() = default;
    // Frames at the synthesizer's rate, interleaved stereo; false once a
    // write has failed (commit says why).
    virtual bool write(const int16_t* frames, size_t count) = 0;
    // Silence at the synthesizer's rate.
    bool writeSilence(uint64_t count);
    // Ends the stream (the resampler's last frames), completes the file and
    // replaces the target; false with the reason.
    virtual bool commit(std::string& error) = 0;
    // The level of what was written, at the output rate.
    const LevelMeter& meter() const { return meter_; }
    // Frames written at the output rate.
    uint64_t written() const { return meter_.frames(); }

protected:
    LevelMeter meter_;
};

// Opens `path` (OutputFile's rules) for `format`. `frames`: the render's
// length at the synthesizer's rate when known in advance, else -1. Null with
// the reason in `error`.
std::unique_ptr<AudioWriter> openAudioWriter(const std::string& path, const AudioFormat& format, int64_t frames,
                                             std::string& error);
