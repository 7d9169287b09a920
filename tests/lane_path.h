#pragma once
// QUILLET_LANE_PATH=portable or =avx2 in a test program's environment forces
// the path the Layers' second passes take (selectLanePath), so that the
// renders of every path can be held to the same bytes. Unset, the program
// keeps the path the processor is given by default.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "synth/layer/lanes.h"

enum class LanePathRequest { Default, Selected, Unavailable, Unknown };

inline LanePathRequest selectLanePathFromEnvironment() {
    const char* name = std::getenv("QUILLET_LANE_PATH");
    if (name == nullptr || *name == '\0') return LanePathRequest::Default;
    LanePath path;
    if (std::strcmp(name, "portable") == 0) {
        path = LanePath::Portable;
    } else if (std::strcmp(name, "avx2") == 0) {
        path = LanePath::Avx2;
    } else {
        std::fprintf(stderr, "QUILLET_LANE_PATH=%s: not portable or avx2\n", name);
        return LanePathRequest::Unknown;
    }
    return selectLanePath(path) ? LanePathRequest::Selected : LanePathRequest::Unavailable;
}
