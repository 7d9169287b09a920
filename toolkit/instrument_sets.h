#pragma once
// Where the named instrument sets live: share/quillet/instruments/ beside the
// tool's own bin/ folder once installed (or copied with its share/ folder),
// and the same folder in the build tree, where the build copies
// data/instruments/. No path of the source tree is compiled in.
#include <string>
#include <vector>

// The folder of the named instrument sets, or an empty string when none is
// found next to the running executable.
std::string instrumentSetsFolder();

// The song file of the named set (a name without '/', such as "default"), or
// an empty string when there is no such set.
std::string findInstrumentSet(const std::string& name);

// What an --instruments argument stands for: an existing song file by its
// path, otherwise the named set; an empty string when it is neither.
std::string resolveInstrumentSet(const std::string& set);

// The names of the named sets there are, sorted ("default", ...).
std::vector<std::string> instrumentSetNames();
