#pragma once
// Finding an instrument set given on a command line: a song file by its path,
// or a name such as "default" for NAME.toml in the project's set folder.
#include <filesystem>
#include <string>

// The song file `set` stands for, or an empty string when it is neither a
// file nor the name of one of `folder`/*.toml.
inline std::string findInstrumentSet(const std::string& set, const std::string& folder) {
    if (std::filesystem::exists(set)) return set;
    const std::string named = folder + "/" + set + ".toml";
    if (set.find('/') == std::string::npos && std::filesystem::exists(named)) return named;
    return std::string();
}
