#pragma once
// A test's own temporary folder, and the tools run in it as a person runs
// them from a shell: exit status, stdout and stderr.
//
//   class MyTest : public ToolFolder {};
//   TEST_F(MyTest, X) { write("a.toml", "..."); Run r = songc("a.toml -o a.bin"); ... }
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class ToolFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillet-tools-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    struct Run {
        int status;
        std::string out, err;
    };

    // Runs a shell command line in the test's folder.
    Run shell(const std::string& commandLine) {
        const std::string command = "cd '" + dir_.string() + "' && { " + commandLine + "; } >.stdout.txt 2>.stderr.txt";
        const int raw = std::system(command.c_str());
        Run r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read(".stdout.txt"), read(".stderr.txt")};
        std::filesystem::remove(dir_ / ".stdout.txt");
        std::filesystem::remove(dir_ / ".stderr.txt");
        return r;
    }
    // Runs `tool args` in the test's folder (`args` as a shell reads them;
    // "< file" redirects standard input).
    Run run(const std::string& tool, const std::string& args) { return shell("'" + tool + "' " + args); }
    Run songc(const std::string& args) { return run(SONGC_PATH, args); }
    Run songdump(const std::string& args) { return run(SONGDUMP_PATH, args); }
    Run render(const std::string& args) { return run(RENDER_PATH, args); }
    Run samplegen(const std::string& args) { return run(SAMPLEGEN_PATH, args); }

    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    void write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(dir_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::string read(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<uint8_t> bytes(const std::string& name) {
        const std::string text = read(name);
        return std::vector<uint8_t>(text.begin(), text.end());
    }
    bool exists(const std::string& name) { return std::filesystem::exists(dir_ / name); }
    // The names in the folder (hidden files too).
    std::vector<std::string> files() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    std::filesystem::path dir_;
};
