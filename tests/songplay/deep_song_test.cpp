// songplay reads a song file twice, for the files it names and to compile it,
// as it starts and as --watch sees a new version: a file nested far deeper
// than any song is refused with its place by both readings.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "songlib/song_source.h"

namespace fs = std::filesystem;

namespace {

std::string repeated(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text.append(piece);
    return text;
}

TEST(SongplayDeepSong, IsRefusedWithThePlace) {
    std::string pattern = (fs::temp_directory_path() / "quillet-deep-song-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    struct Case {
        const char* name;
        std::string text;
        std::string problem;  // from its start, after the file's path
    };
    std::string header = "[a";
    for (int i = 1; i < 100000; ++i) header.append(".a");
    header.append("]\n");
    const Case cases[] = {
        {"header.toml", header, ":1:65: tables, keys, arrays and inline tables nest more than 32 deep here"},
        {"repeats.toml",
         "[[channel]]\n[score]\ntext = '''\npart 0\n" + repeated("repeat 1\n", 100000) + "c4\n" +
             repeated("end\n", 100000) + "end\n'''\n",
         ":69:1: 'repeat' blocks nest more than 64 deep here"},
    };
    for (const Case& c : cases) {
        const fs::path path = dir / c.name;
        std::ofstream(path, std::ios::binary) << c.text;
        SongInput input;
        input.path = path.string();
        CompiledSong song;
        std::vector<std::string> problems;
        EXPECT_FALSE(compileSong(input, song, problems)) << c.name;
        ASSERT_FALSE(problems.empty()) << c.name;
        EXPECT_EQ(problems[0], path.string() + c.problem) << c.name;
    }
    fs::remove_all(dir);
}

}  // namespace
