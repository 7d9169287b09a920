/*
 * Gathers peak, full-scale count and a sum for each side from interleaved stereo, then words them
 * as report lines. Both add overloads feed addSample and count frames, which dcOffset divides by.
 * Levels stay in 16-bit units until dbfsText turns them into decibels, and printLevelReport only
 * prints what levelReport has built.
 */
#include "toolkit/level_report.h"

#include <cmath>

void LevelMeter::addSample(double value, int side) {
    const double magnitude = std::fabs(value);
    // The 16-bit value -32768 counts too, its magnitude being 32768. Floats are not clamped: 40000
    // raises the peak to 40000, which reports as 1.73 dBFS.
    if (magnitude >= kFullScale) ++fullScale_;
    if (magnitude > peak_) peak_ = magnitude;
    // The signed value is summed, not the magnitude, so a wave balanced around zero cancels out
    // and only a constant shift remains.
    sum_[side] += value;
}

void LevelMeter::add(const int16_t* samples, size_t frames) {
    for (size_t i = 0; i < frames; ++i) {
        addSample(samples[2 * i], 0);
        addSample(samples[2 * i + 1], 1);
    }
    frames_ += frames;
}

void LevelMeter::add(const float* samples, size_t frames) {
    for (size_t i = 0; i < frames; ++i) {
        addSample(samples[2 * i], 0);
        addSample(samples[2 * i + 1], 1);
    }
    frames_ += frames;
}

// With no frames the mean is 0, which avoids a division by zero.
double LevelMeter::dcOffset(int side) const { return frames_ == 0 ? 0.0 : sum_[side] / double(frames_); }

std::string dbfsText(double level) {
    if (level <= 0) return "-inf";
    // Half of full scale, 16383.5, gives -6.02.
    const double db = 20.0 * std::log10(level / kFullScale);
    char text[32];
    // No "-0.00": a level at full scale or a hair beyond is 0.00.
    std::snprintf(text, sizeof text, "%.2f", db > -0.005 && db < 0.005 ? 0.0 : db);
    return text;
}

std::vector<std::string> levelReport(const std::string& tool, const LevelMeter& meter, const std::string& advice) {
    std::vector<std::string> lines;
    // A zero peak means that no sample was added or that each one was zero, so there is no DC
    // offset to report either.
    if (meter.peak() == 0) {
        lines.push_back(tool + ": level: silent");
        return lines;
    }
    lines.push_back(tool + ": level: peak " + dbfsText(meter.peak()) + " dBFS");
    if (const uint64_t n = meter.fullScaleSamples(); n > 0) {
        std::string line = tool + ": warning: " + std::to_string(n) + (n == 1 ? " sample" : " samples") +
                           " at full scale: the output clips";
        if (!advice.empty()) line += " (" + advice + ")";
        lines.push_back(line);
    }
    static const char* const kSides[2] = {"left", "right"};
    std::string dc;
    for (int side = 0; side < 2; ++side) {
        const double offset = meter.dcOffset(side);
        if (std::fabs(offset) <= 0) continue;
        // -40 dBFS is a hundredth of full scale, so the mean must exceed about 327.67. A mean of
        // 500 is reported as -36.33 dBFS.
        if (20.0 * std::log10(std::fabs(offset) / kFullScale) <= kDcReportDb) continue;
        if (!dc.empty()) dc += ", ";
        // The logarithm needs a magnitude, so the sign is given in words.
        dc +=
            std::string(kSides[side]) + " " + dbfsText(std::fabs(offset)) + " dBFS" + (offset < 0 ? " (negative)" : "");
    }
    if (!dc.empty()) lines.push_back(tool + ": level: DC offset " + dc);
    return lines;
}

void printLevelReport(std::FILE* out, const std::string& tool, const LevelMeter& meter, const std::string& advice) {
    for (const std::string& line : levelReport(tool, meter, advice)) std::fprintf(out, "%s\n", line.c_str());
}
