// songplay's level report at the end of a run: the same lines render gives
// for the same song, so that it measures the stream handed over, and a
// warning only where samples reach full scale.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Two squares at full volume on one Channel: they add up beyond full scale.
const char* const kLoud = R"([[channel]]
volume = 1.0
voiceCount = 4
  [[channel.patch]]
    [[channel.patch.layer]]
    generator = "square"
    volume = 1.0
[score]
text = '''
part 0
  a4/1
end
part 0
  e5/1
end
'''
)";

// One square, well below full scale.
const char* const kQuiet = R"([[channel]]
volume = 0.5
  [[channel.patch]]
    [[channel.patch.layer]]
    generator = "square"
[score]
text = '''
part 0
  a4/2
end
'''
)";

class SongplayLevel : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quillet-songplay-level-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The stderr of `tool args` run in the test's folder; its status in `status`.
    std::string errorsOf(const char* tool, const std::string& args, int& status) {
        const std::string command =
            "cd '" + dir_.string() + "' && '" + tool + "' " + args + " </dev/null >/dev/null 2>stderr.txt";
        const int raw = std::system(command.c_str());
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::ifstream in(dir_ / "stderr.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir_;
};

TEST_F(SongplayLevel, ReportsWhatRenderReportsForTheSameSong) {
    struct Case {
        const char* name;
        const char* song;
        bool clips;
    };
    const Case cases[] = {{"loud.toml", kLoud, true}, {"quiet.toml", kQuiet, false}};
    for (const Case& c : cases) {
        std::ofstream(dir_ / c.name) << c.song;
        int status = 0;
        const std::string played = errorsOf(SONGPLAY_PATH, std::string("--no-wait -o stream.raw ") + c.name, status);
        EXPECT_EQ(status, 0) << c.name << ": " << played;
        std::string rendered = errorsOf(RENDER_PATH, std::string(c.name) + " -o out.wav", status);
        EXPECT_EQ(status, 0) << c.name << ": " << rendered;
        // render's lines with songplay's name, and without render's advice.
        for (size_t at; (at = rendered.find("render: ")) != std::string::npos;) rendered.replace(at, 8, "songplay: ");
        const std::string advice = " (--gain -3, say, lowers it)";
        if (const size_t at = rendered.find(advice); at != std::string::npos) rendered.erase(at, advice.size());
        EXPECT_EQ(played, rendered) << c.name;
        EXPECT_EQ(played.find("songplay: level: peak "), played.find("songplay: level: ")) << played;
        EXPECT_NE(played.find("songplay: level: peak "), std::string::npos) << played;
        EXPECT_EQ(played.find("samples at full scale: the output clips") != std::string::npos, c.clips) << played;
    }
}

}  // namespace
