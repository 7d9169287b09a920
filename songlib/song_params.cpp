/*
 * Describes the fields of six kinds of record as rows of name, kind, offset and ranges, with one
 * set of functions that work on such a row. A caller finds a row with findParam, then reads or
 * writes the field through getParam and setParam, which convert between a double and the kind's
 * bits and leave the copying to getParamBits and setParamBits. softRangeProblem checks a value
 * against its row, but setParam does not call it, so a caller that wants the check makes it before
 * storing.
 */
#include "songlib/song_params.h"

#include <cmath>
#include <cstring>

#include "songlib/diagnostics.h"
#include "synth/channel.h"

const char* const generatorNames[8] = {"triangle", "square", "saw", "random", "pulse", "sampler", "string", "ramp"};

namespace {

// The two nulls hold the places of sampler and string, which keeps ramp at 7 as in generatorNames;
// listValueNames leaves them out of messages.
const char* const oscillatorModeNames[8] = {"triangle", "square", "saw", "random", "pulse", nullptr, nullptr, "ramp"};
const char* const filterTypeNames[4] = {"lowpass", "highpass", "bandpass", "notch"};
const char* const distortionModeNames[4] = {"atan", "rational", "knee", "cubic"};
const char* const filterModeNames[3] = {"off", "stage1", "stage2"};
const char* const loopModeNames[3] = {"none", "forward", "pingpong"};

constexpr double kNone = 0;
constexpr double kByteHigh = 255;
constexpr double kInt32Low = -2147483648.0, kInt32High = 2147483647.0;
constexpr double kUint32High = 4294967295.0;
// Cycles per minute: 60000 is a 1000 Hz LFO, far past any wobble or vibrato.
constexpr double kLfoRateHigh = 60000;

// A flag has no soft range: kNone only fills the two places, and softRangeProblem returns before
// it reads them.
#define FLAG(record, field) \
    { #field, ParamKind::flag, offsetof(record, field), nullptr, 0, kNone, kNone, false, false, 0, kByteHigh }
// The count is taken from the array itself, so names must be a real array and not a pointer.
#define BYTE_NAMED(record, field, names, low, high)                                                                \
    {                                                                                                              \
#field, ParamKind::byte, offsetof(record, field), names, int(sizeof(names) / sizeof(names[0])), low, high, \
            false, true, 0, kByteHigh                                                                              \
    }
// The hard range is for integer kinds, so its two places stay 0 here. With open set, the low bound
// itself is refused.
#define FLOAT_RANGE(record, field, low, high, open) \
    { #field, ParamKind::float32, offsetof(record, field), nullptr, 0, low, high, open, true, 0, 0 }

// The ranges the synthesizer is written for. Envelope exponents below 0 make
// an attack that never rises and a decay or release that never falls; above
// 10 (decay) or 9 (release) their per-frame factors turn negative. Gains
// (Channel and Layer volume) reach full scale long before 4; feedback above 1
// makes the delay line grow without end; mixes, shapes and the sustain level
// are shares of 0 to 1; fineTune and transpose are semitones across the
// 128 notes.
const ParamInfo channelList[] = {
    FLAG(Channel, enabled),
    {"voiceCount", ParamKind::byte, offsetof(Channel, voiceCount), nullptr, 0, 1, 8, false, true, 0, 8},
    FLOAT_RANGE(Channel, pan, 0, 1, false),
    FLOAT_RANGE(Channel, volume, 0, 4, false),
};

const ParamInfo filterList[] = {
    FLAG(ChannelFilter, enabled),
    FLOAT_RANGE(ChannelFilter, cutoff, 0, 1, true),
    FLOAT_RANGE(ChannelFilter, resonance, 0, 1, true),
    BYTE_NAMED(ChannelFilter, filterType, filterTypeNames, 0, 3),
};

const ParamInfo chorusList[] = {
    FLAG(Chorus, enabled),
    FLOAT_RANGE(Chorus, delayLow, 0, 0.9998, false),
    FLOAT_RANGE(Chorus, delayHigh, 0, 0.9998, false),
    FLOAT_RANGE(Chorus, mix, 0, 1, false),
};

const ParamInfo delayList[] = {
    FLAG(Delay, enabled),
    FLOAT_RANGE(Delay, delayTime, 0, 1, false),
    FLOAT_RANGE(Delay, feedback, 0, 1, false),
    FLOAT_RANGE(Delay, mix, 0, 1, false),
};

const ParamInfo distortionList[] = {
    FLAG(Distortion, enabled),
    BYTE_NAMED(Distortion, mode, distortionModeNames, 0, 3),
    FLOAT_RANGE(Distortion, amount, 0, 1, false),
};

// Adds the two offsets because a row's offset counts from the start of the Layer, not of the
// SamplePlayer inside it.
#define PLAYER(field) (offsetof(Layer, samplePlayer) + offsetof(SamplePlayer, field))

// filterMode names three values but its soft range runs to 255, so 3 to 255 pass softRangeProblem
// without having a name.
const ParamInfo layerList[] = {
    FLAG(Layer, enabled),
    BYTE_NAMED(Layer, generator, generatorNames, 0, 7),
    FLOAT_RANGE(Layer, shape, 0, 1, false),
    FLOAT_RANGE(Layer, glide, 0, 1, false),
    FLOAT_RANGE(Layer, fineTune, -127, 127, false),
    FLOAT_RANGE(Layer, attack, 0, 10, false),
    FLOAT_RANGE(Layer, decay, 0, 10, false),
    FLOAT_RANGE(Layer, sustain, 0, 1, false),
    FLOAT_RANGE(Layer, release, 0, 9, false),
    FLOAT_RANGE(Layer, volume, 0, 4, false),
    FLAG(Layer, ampLfoEnabled),
    BYTE_NAMED(Layer, ampLfoShape, oscillatorModeNames, 0, 7),
    {"ampLfoRate", ParamKind::uint32, offsetof(Layer, ampLfoRate), nullptr, 0, 0, kLfoRateHigh, false, true, 0,
     kUint32High},
    FLAG(Layer, pitchLfoEnabled),
    BYTE_NAMED(Layer, pitchLfoShape, oscillatorModeNames, 0, 7),
    {"pitchLfoRate", ParamKind::uint32, offsetof(Layer, pitchLfoRate), nullptr, 0, 0, kLfoRateHigh, false, true, 0,
     kUint32High},
    FLOAT_RANGE(Layer, pitchLfoDepth, -10, 10, false),
    FLOAT_RANGE(Layer, filterResonance, 0, 1, false),
    FLOAT_RANGE(Layer, filterCutoff, 0, 1, false),
    BYTE_NAMED(Layer, filterMode, filterModeNames, 0, 255),
    FLAG(Layer, filterTracksAmp),
    {"transpose", ParamKind::int32, offsetof(Layer, transpose), nullptr, 0, -127, 127, false, true, kInt32Low,
     kInt32High},
    {"samplePeriod", ParamKind::float32, PLAYER(samplePeriod), nullptr, 0, 0, 1e30, true, true, 0, 0},
    {"loopStart", ParamKind::uint32, PLAYER(loopStart), nullptr, 0, kNone, kNone, false, false, 0, kUint32High},
    {"loopEnd", ParamKind::uint32, PLAYER(loopEnd), nullptr, 0, kNone, kNone, false, false, 0, kUint32High},
    BYTE_NAMED(Layer, samplePlayer.loopMode, loopModeNames, 0, 2),
};

}  // namespace

const ParamTable channelParams{"channel", channelList, int(std::size(channelList))};
const ParamTable filterParams{"filter", filterList, int(std::size(filterList))};
const ParamTable chorusParams{"chorus", chorusList, int(std::size(chorusList))};
const ParamTable delayParams{"delay", delayList, int(std::size(delayList))};
const ParamTable distortionParams{"distortion", distortionList, int(std::size(distortionList))};
const ParamTable layerParams{"layer", layerList, int(std::size(layerList))};

const ParamInfo* findParam(const ParamTable& table, const std::string& name) {
    for (int i = 0; i < table.count; ++i) {
        const char* n = table.params[i].name;
        const char* dot = std::strrchr(n, '.');
        // Compares the part after the last dot, so samplePlayer.loopMode is found as loopMode and
        // not by its full name.
        if (name == (dot ? dot + 1 : n)) return &table.params[i];
    }
    return nullptr;
}

std::string paramName(const ParamInfo& param) {
    const char* dot = std::strrchr(param.name, '.');
    return dot ? dot + 1 : param.name;
}

std::string listValueNames(const ParamInfo& param) {
    std::string text;
    for (int i = 0; i < param.valueNameCount; ++i) {
        if (param.valueNames[i] == nullptr) continue;
        if (!text.empty()) text += ", ";
        text += param.valueNames[i];
    }
    return text;
}

uint32_t getParamBits(const ParamInfo& param, const void* record) {
    uint32_t bits;
    // Copies four bytes whatever the kind, so a field in a table must take four bytes in its
    // record, flags and bytes included. Going through memcpy avoids reading a float through an
    // integer pointer, which C++ does not allow.
    std::memcpy(&bits, static_cast<const uint8_t*>(record) + param.offset, 4);
    return bits;
}

void setParamBits(const ParamInfo& param, void* record, uint32_t bits) {
    std::memcpy(static_cast<uint8_t*>(record) + param.offset, &bits, 4);
}

double getParam(const ParamInfo& param, const void* record) {
    const uint32_t bits = getParamBits(param, record);
    switch (param.kind) {
    case ParamKind::float32: {
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    // The bits pass through int32_t to get their sign back: 0xFFFFFFF4 reads as -12, not as
    // 4294967284.
    case ParamKind::int32: return double(int32_t(bits));
    default: return double(bits);
    }
}

// Casts without a check, so value must fit the kind: converting a double outside the integer's
// range is undefined in C++. For integer kinds a fraction is cut towards zero, so 2.9 is stored as
// 2.
void setParam(const ParamInfo& param, void* record, double value) {
    uint32_t bits;
    switch (param.kind) {
    case ParamKind::float32: {
        const float f = float(value);
        std::memcpy(&bits, &f, 4);
        break;
    }
    case ParamKind::int32: bits = uint32_t(int32_t(value)); break;
    default: bits = uint32_t(value); break;
    }
    setParamBits(param, record, bits);
}

// A float that is infinite or NaN is refused first, even where the row has no soft range.
std::string softRangeProblem(const ParamInfo& param, double value) {
    if (param.kind == ParamKind::float32 && !std::isfinite(value)) return "is not a finite number";
    if (!param.hasSoftRange) return "";
    // The negated comparisons make NaN count as below. For cutoff, whose low end is open, 0 > 0
    // fails and the answer is "0 is not above 0 and at most 1".
    const bool below = param.lowOpen ? !(value > param.softLow) : !(value >= param.softLow);
    if (!below && value <= param.softHigh) return "";
    if (param.valueNames != nullptr) {
        return formatText("%g is not one of %s (0..%g)", value, listValueNames(param).c_str(), param.softHigh);
    }
    // A row as wide as samplePeriod's, up to 1e30, has no upper limit worth showing, so the
    // message names the low end alone.
    if (param.softHigh >= 1e30) return formatText("%g is not above %g", value, param.softLow);
    if (param.lowOpen) return formatText("%g is not above %g and at most %g", value, param.softLow, param.softHigh);
    return formatText("%g is outside %g..%g", value, param.softLow, param.softHigh);
}
