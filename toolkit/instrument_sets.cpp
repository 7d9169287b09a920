/*
 * Finds instrument set files from the location of the running executable. instrumentSetsFolder
 * does the search that lookup and listing by name both rest on, and a folder or set that is not
 * found comes back as an empty string or list.
 */
#include "toolkit/instrument_sets.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::string instrumentSetsFolder() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error) return {};
    // Installed: PREFIX/bin/TOOL with PREFIX/share/quillet/instruments. In the
    // build tree: BUILD/tools/TOOL/TOOL with BUILD/share/quillet/instruments.
    for (const fs::path& up : {exe.parent_path().parent_path(), exe.parent_path().parent_path().parent_path()}) {
        // For /opt/q/bin/songc the first candidate is /opt/q; for BUILD/tools/render/render it is
        // BUILD/tools, then BUILD.
        const fs::path folder = up / "share" / "quillet" / "instruments";
        if (fs::is_directory(folder, error)) return folder.string();
    }
    return {};
}

std::string findInstrumentSet(const std::string& name) {
    // Without a '/' the name stays a single file name inside the folder.
    if (name.empty() || name.find('/') != std::string::npos) return {};
    const std::string folder = instrumentSetsFolder();
    if (folder.empty()) return {};
    const fs::path file = fs::path(folder) / (name + ".toml");
    std::error_code error;
    return fs::is_regular_file(file, error) ? file.string() : std::string();
}

std::string resolveInstrumentSet(const std::string& set) {
    std::error_code error;
    // An existing path wins, so a file called "default" in the current folder hides the set of
    // that name.
    if (fs::exists(set, error)) return set;
    return findInstrumentSet(set);
}

std::vector<std::string> instrumentSetNames() {
    std::vector<std::string> names;
    const std::string folder = instrumentSetsFolder();
    std::error_code error;
    if (folder.empty()) return names;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".toml") names.push_back(entry.path().stem().string());
    }
    // Directory iteration has no defined order.
    std::sort(names.begin(), names.end());
    return names;
}
