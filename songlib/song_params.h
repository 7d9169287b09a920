#pragma once
// The persisted parameters of a song by name: where each lives in its record,
// its kind, the names of its values and its ranges. The song file reader, the
// writer of song files (songdump) and the checks all work from these tables.
#include <cstddef>
#include <cstdint>
#include <string>

enum class ParamKind { flag, byte, int32, uint32, float32 };

// Range problems are "hard" when the loader rejects them (or the container
// cannot store them) and "soft" when the synthesizer bounds them while it
// plays: songc refuses both unless told to be lenient; songdump --check warns
// about soft ones.
struct ParamInfo {
    const char* name;
    ParamKind kind;
    size_t offset;                  // in the record
    const char* const* valueNames;  // names of values 0..valueNameCount-1, or null
    int valueNameCount;
    double softLow, softHigh;  // soft range (inclusive unless lowOpen)
    bool lowOpen;              // the value must be above softLow
    bool hasSoftRange;
    double hardLow, hardHigh;  // for integer kinds: what is stored without rejection
};

struct ParamTable {
    const char* record;  // "channel", "filter", "layer", ...
    const ParamInfo* params;
    int count;
};

extern const ParamTable channelParams;
extern const ParamTable filterParams;
extern const ParamTable chorusParams;
extern const ParamTable delayParams;
extern const ParamTable distortionParams;
extern const ParamTable layerParams;  // sample reference and oscEnabled are handled apart

extern const char* const generatorNames[8];

const ParamInfo* findParam(const ParamTable& table, const std::string& name);
// The name a song file gives the parameter ("loopMode" for samplePlayer.loopMode).
std::string paramName(const ParamInfo& param);
// "triangle, square, saw, ..." for messages.
std::string listValueNames(const ParamInfo& param);

// Reads and writes a parameter of a record as a double (integers exactly).
double getParam(const ParamInfo& param, const void* record);
void setParam(const ParamInfo& param, void* record, double value);
uint32_t getParamBits(const ParamInfo& param, const void* record);
void setParamBits(const ParamInfo& param, void* record, uint32_t bits);

// Empty when the value is in range; else the problem ("is outside 0..1").
std::string softRangeProblem(const ParamInfo& param, double value);
