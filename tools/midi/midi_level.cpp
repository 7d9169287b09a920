#include "tools/midi/midi_level.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/output.h"
#include "synth/layer/layer.h"
#include "tools/midi/midi_parts.h"

// Measured with the default set as its level test does
// (GeneralMidi.TheLevelTableHoldsWhatEachInstrumentPeaksAt prints the figures
// when the set no longer fits them), with 3 % added.
const MidiPeakFactor kMidiPeakFactors[] = {
    {"piano", 0.156f},
    {"electric piano", 0.123f},
    {"harpsichord", 0.173f},
    {"clavinet", 0.066f},
    {"bells", 0.065f},
    {"vibraphone", 0.056f},
    {"marimba", 0.113f},
    {"organ", 0.091f},
    {"church organ", 0.096f},
    {"accordion", 0.030f},
    {"nylon guitar", 0.102f},
    {"steel guitar", 0.287f},
    {"muted guitar", 0.200f},
    {"overdrive guitar", 0.095f},
    {"distortion guitar", 0.152f},
    {"acoustic bass", 0.156f},
    {"electric bass", 0.159f},
    {"slap bass", 0.112f},
    {"synth bass", 0.424f},
    {"violin", 0.088f},
    {"tremolo strings", 0.157f},
    {"pizzicato", 0.197f},
    {"harp", 0.123f},
    {"timpani", 0.015f},
    {"strings", 0.617f},
    {"choir", 0.077f},
    {"orchestra hit", 0.148f},
    {"trumpet", 0.163f},
    {"brass section", 0.322f},
    {"saxophone", 0.073f},
    {"reed", 0.068f},
    {"flute", 0.105f},
    {"square lead", 0.280f},
    {"saw lead", 0.457f},
    {"pad", 0.762f},
    {"synth effects", 0.329f},
    {"ethnic pluck", 0.105f},
    {"kalimba", 0.036f},
    {"drone reed", 0.044f},
    {"steel drums", 0.073f},
    {"wood", 0.049f},
    {"tonal drum", 0.127f},
    {"noise effects", 0.096f},
};
const size_t kMidiPeakFactorCount = sizeof kMidiPeakFactors / sizeof kMidiPeakFactors[0];

struct DrumPeakFactor {
    uint8_t key;
    float peak;
};
const DrumPeakFactor kDrumPeakFactors[] = {
    {27, 0.281f}, {28, 0.158f}, {29, 0.140f}, {30, 0.142f}, {31, 0.281f}, {32, 0.280f}, {33, 0.281f}, {34, 0.314f},
    {35, 0.541f}, {36, 0.541f}, {37, 0.162f}, {38, 0.281f}, {39, 0.160f}, {40, 0.281f}, {41, 0.288f}, {42, 0.070f},
    {43, 0.288f}, {44, 0.069f}, {45, 0.288f}, {46, 0.070f}, {47, 0.288f}, {48, 0.288f}, {49, 0.090f}, {50, 0.288f},
    {51, 0.061f}, {52, 0.090f}, {53, 0.060f}, {54, 0.071f}, {55, 0.087f}, {56, 0.314f}, {57, 0.091f}, {58, 0.153f},
    {59, 0.060f}, {60, 0.352f}, {61, 0.349f}, {62, 0.345f}, {63, 0.345f}, {64, 0.349f}, {65, 0.344f}, {66, 0.346f},
    {67, 0.314f}, {68, 0.314f}, {69, 0.139f}, {70, 0.141f}, {71, 0.314f}, {72, 0.314f}, {73, 0.153f}, {74, 0.145f},
    {75, 0.281f}, {76, 0.281f}, {77, 0.281f}, {78, 0.356f}, {79, 0.365f}, {80, 0.314f}, {81, 0.314f}, {82, 0.147f},
    {83, 0.070f}, {84, 0.314f}, {85, 0.281f}, {86, 0.344f}, {87, 0.344f},
};

float midiDrumPeakFactor(int key) {
    float peakiest = 0;
    for (const DrumPeakFactor& f : kDrumPeakFactors) {
        if (f.key == key) return f.peak;
        peakiest = std::max(peakiest, f.peak);
    }
    return peakiest;
}

float midiPeakFactor(const char* name) {
    float peakiest = 0;
    for (size_t i = 0; i < kMidiPeakFactorCount; ++i) {
        if (std::strcmp(kMidiPeakFactors[i].instrument, name) == 0) return kMidiPeakFactors[i].peak;
        peakiest = std::max(peakiest, kMidiPeakFactors[i].peak);
    }
    return peakiest;
}

namespace {

// The notes of earlier blocks still sound, at different pitches and phases:
// they add as energies, fading with this half-life, and count with this
// weight on the peak.
constexpr double kSoundingHalfLife = 0.5;  // seconds
constexpr double kSoundingWeight = 1.0;
// The loudest a file may be raised: about where the set, played at its own
// level, falls short of other General MIDI renderers in loudness.
constexpr double kLoudnessGainDb = 3.5;
// The highest peak a file's estimate may reach: 0.5 dB below full scale, less
// the estimate's own error.
constexpr double kPeakTargetDb = -0.5 - 1.0;

double fromDb(double db) { return std::pow(10.0, db / 20.0); }

}  // namespace

MidiLevel estimateMidiLevel(const MidiSet& set, const MidiPlan& plan, const MidiMessage* messages, size_t count) {
    float factor[kMaxMidiInstruments];
    for (int i = 0; i < set.instrumentCount; ++i) factor[i] = midiPeakFactor(set.instruments[i].name);
    // Each Channel's gain on the left and right against the centre's.
    double side[kSongChannels][2];
    for (int c = 0; c < kSongChannels; ++c) {
        const double p = panPosition(plan.pan[c]), centre = std::pow(0.5, double(0.7f));
        side[c][0] = std::pow(1 - p, double(0.7f)) / centre * panLevel(plan.pan[c]);
        side[c][1] = std::pow(p, double(0.7f)) / centre * panLevel(plan.pan[c]);
    }
    MidiPart parts[kMidiChannels];
    for (int m = 0; m < kMidiChannels; ++m) setupMidiPart(set, m, parts[m]);
    const double fade = std::pow(0.5, kBlockFrames / (kSoundingHalfLife * kStreamRate));
    double together[2] = {}, squares[2] = {}, sounding[2] = {};
    uint32_t block = 0;
    double peak = 0;
    auto endBlock = [&] {
        for (int s = 0; s < 2; ++s) {
            peak = std::max(peak, together[s] + kSoundingWeight * std::sqrt(sounding[s]));
            sounding[s] += squares[s];
            together[s] = squares[s] = 0;
        }
    };
    for (size_t i = 0; i < count; ++i) {
        const MidiMessage& msg = messages[i];
        const int m = msg.status & 0x0F;
        const uint8_t d1 = msg.data1 & 0x7F, d2 = msg.data2 & 0x7F;
        MidiPart& part = parts[m];
        switch (msg.status & 0xF0) {
        case 0x90: {
            uint8_t instrument, played;
            float level;
            if (d2 == 0 || !midiNoteTarget(set, part, d1, instrument, played, level, nullptr)) break;
            const uint8_t v = noteVelocity(d2, part.volume, part.expression, level);
            const uint8_t c = plan.channel[m][instrument];
            if (v == 0 || c >= kSongChannels) break;
            // Events act at the start of the synthesizer's blocks: notes whose
            // messages fall in one block start on the same frame and, beginning
            // alike, add up in phase.
            const uint32_t at = msg.frame / uint32_t(kBlockFrames);
            if (at != block) {
                endBlock();
                const double f = std::pow(fade, double(at - block));
                sounding[0] *= f;
                sounding[1] *= f;
                block = at;
            }
            const double a = v / 128.0 * (part.drums ? midiDrumPeakFactor(d1) : factor[instrument]);
            for (int s = 0; s < 2; ++s) {
                together[s] += a * side[c][s];
                squares[s] += a * side[c][s] * a * side[c][s];
            }
            break;
        }
        case 0xB0:
            if (d1 == 0) part.bank = d2;
            if (d1 == 7) part.volume = d2;
            if (d1 == 11) part.expression = d2;
            if (d1 == 121) part.expression = 127;
            break;
        case 0xC0: changeMidiProgram(set, m, part, d1, nullptr); break;
        default: break;
        }
    }
    endBlock();
    MidiLevel level{};
    level.estimatedPeak = peak;
    level.gain = chooseMidiGain(peak, level.limited);
    return level;
}

double chooseMidiGain(double estimatedPeak, bool& limited) {
    const double loud = fromDb(kLoudnessGainDb);
    const double clear = estimatedPeak > 0 ? fromDb(kPeakTargetDb) / estimatedPeak : loud;
    limited = clear < loud;
    return limited ? clear : loud;
}
