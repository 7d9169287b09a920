#pragma once
// What render and songplay say about the level of what they played, on
// stderr at the end of a run: the peak in dBFS, the samples at full scale (a
// warning when there are any) and the DC offset of each side when it is above
// -40 dBFS.
//
//   LevelMeter meter;
//   meter.add(samples, frames);  // interleaved stereo, as often as needed
//   printLevelReport(stderr, "render", meter, "--gain -3 lowers it");
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Full scale: the largest 16-bit sample the synthesizer and the tools write.
constexpr double kFullScale = 32767.0;
// A side's DC offset is reported from this level up.
constexpr double kDcReportDb = -40.0;

class LevelMeter {
public:
    // Interleaved stereo 16-bit frames.
    void add(const int16_t* samples, size_t frames);
    // Interleaved stereo frames in 16-bit units (full scale at +-kFullScale);
    // a value beyond full scale counts as at it.
    void add(const float* samples, size_t frames);

    uint64_t frames() const { return frames_; }
    // The largest magnitude in 16-bit units.
    double peak() const { return peak_; }
    // The samples (either side) at or beyond full scale.
    uint64_t fullScaleSamples() const { return fullScale_; }
    // The mean of side 0 (left) or 1 (right) in 16-bit units.
    double dcOffset(int side) const;

private:
    void addSample(double value, int side);

    uint64_t frames_ = 0;
    double peak_ = 0;
    uint64_t fullScale_ = 0;
    double sum_[2] = {0, 0};
};

// A level in 16-bit units in dBFS ("-3.21"), "-inf" for 0.
std::string dbfsText(double level);

// The report's lines, each "<tool>: ..." without the newline: the peak, a
// warning with `advice` (may be empty) when samples reach full scale, and the
// DC offsets worth a word.
std::vector<std::string> levelReport(const std::string& tool, const LevelMeter& meter, const std::string& advice);

// Prints levelReport's lines to `out`.
void printLevelReport(std::FILE* out, const std::string& tool, const LevelMeter& meter, const std::string& advice);
