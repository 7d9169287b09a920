// Golden renders: every feature's small song, rendered as the player renders
// (the song loaded, the render loop in refill regions), is byte for byte the render kept in expected/. With
// QUILLET_UPDATE_GOLDEN=1 in the environment the renders are written there
// instead; the diff of those files is then part of the change that made them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audio/render.h"
#include "base/memory.h"
#include "golden/cases.h"
#include "golden/render_file.h"
#include "lane_path.h"
#include "song/load.h"
#include "synth/layer/random.h"
#include "synth/synth.h"

namespace golden {
namespace {

const char* const kExpectedDir = QUILLET_GOLDEN_DIR;

// The lane path of QUILLET_LANE_PATH, for every test of the program; CTest
// runs the program once per path.
class LanePathEnvironment : public testing::Environment {
public:
    void SetUp() override {
        switch (selectLanePathFromEnvironment()) {
        case LanePathRequest::Unknown: FAIL() << "QUILLET_LANE_PATH names no lane path"; break;
        case LanePathRequest::Unavailable: GTEST_SKIP() << "this processor lacks the lane path asked for"; break;
        default: break;
        }
    }
};
testing::Environment* const lanePathEnvironment = testing::AddGlobalTestEnvironment(new LanePathEnvironment);

bool updating() {
    const char* flag = std::getenv("QUILLET_UPDATE_GOLDEN");
    return flag != nullptr && std::strcmp(flag, "1") == 0;
}

std::string expectedPath(const GoldenCase& c) { return std::string(kExpectedDir) + "/" + c.name + ".qgr"; }

bool readFile(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool writeFile(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    return bool(out);
}

// The case's song through the player's path: seed, load, then renderRegion
// on the first Synth in regions of the case's size.
std::vector<int16_t> render(const GoldenCase& c, std::string& error) {
    const std::vector<uint8_t> song = c.build();
    AllocationScope scope;
    SongHeader header{};
    LoadError loadError{};
    if (!loadSong(header, song.data(), song.size(), &loadError)) {
        error = loadError.message;
        return {};
    }
    Synth& synth = header.synthArray[0];
    std::vector<int16_t> out(2 * size_t(c.frames));
    for (uint32_t done = 0; done < c.frames;) {
        const uint32_t n = std::min(c.region, c.frames - done);
        renderRegion(synth, synth.eventQueue, out.data() + 2 * size_t(done), n);
        done += n;
    }
    return out;
}

// Where two renders first part, with the values there, and how much differs.
std::string describeDifference(const std::vector<int16_t>& expected, const std::vector<int16_t>& rendered) {
    std::ostringstream text;
    if (expected.size() != rendered.size()) {
        text << "expected " << expected.size() / 2 << " frames, rendered " << rendered.size() / 2;
        return text.str();
    }
    size_t first = expected.size();
    size_t differing = 0;
    for (size_t frame = 0; 2 * frame < expected.size(); ++frame) {
        const bool same =
            expected[2 * frame] == rendered[2 * frame] && expected[2 * frame + 1] == rendered[2 * frame + 1];
        if (same) continue;
        if (first == expected.size()) first = frame;
        ++differing;
    }
    const size_t i = 2 * first;
    const int side = expected[i] != rendered[i] ? 0 : 1;
    text << "first differing frame " << first << " of " << expected.size() / 2 << ", " << (side == 0 ? "left" : "right")
         << " channel: expected " << expected[i + side] << ", rendered " << rendered[i + side] << " (frame: expected "
         << expected[i] << "/" << expected[i + 1] << ", rendered " << rendered[i] << "/" << rendered[i + 1] << "); "
         << differing << " frames differ";
    return text.str();
}

int peakOf(const std::vector<int16_t>& samples) {
    int peak = 0;
    for (const int16_t s : samples) peak = std::max(peak, std::abs(int(s)));
    return peak;
}

class Golden : public testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, RendersAsKept) {
    const GoldenCase& c = GetParam();
    SCOPED_TRACE(std::string(c.name) + ": " + c.feature);
    std::string error;
    const std::vector<int16_t> rendered = render(c, error);
    ASSERT_TRUE(error.empty()) << "the song does not load: " << error;
    // A silent case would pin nothing.
    ASSERT_GE(peakOf(rendered), 1000) << "the case's song is (nearly) silent";

    const std::string path = expectedPath(c);
    if (updating()) {
        std::filesystem::create_directories(kExpectedDir);
        const std::vector<uint8_t> bytes = encodeRender(rendered);
        ASSERT_TRUE(writeFile(path, bytes.data(), bytes.size())) << "cannot write " << path;
        std::printf("rewrote %s (%zu bytes)\n", path.c_str(), bytes.size());
    }

    std::vector<uint8_t> bytes;
    ASSERT_TRUE(readFile(path, bytes)) << "no expected render " << path << " (QUILLET_UPDATE_GOLDEN=1 writes it)";
    std::vector<int16_t> expected;
    ASSERT_TRUE(decodeRender(bytes, expected, error)) << path << ": " << error;
    if (expected == rendered) return;
    // The render, for listening or comparing: headerless 16-bit stereo.
    const std::string renderedPath = std::string(c.name) + ".rendered.raw";
    const bool kept = writeFile(renderedPath, rendered.data(), rendered.size() * sizeof(int16_t));
    ADD_FAILURE() << c.name << " (" << c.feature << ") renders differently from " << path << ": "
                  << describeDifference(expected, rendered)
                  << (kept ? "; the render is in " + (std::filesystem::current_path() / renderedPath).string()
                           : std::string());
}

INSTANTIATE_TEST_SUITE_P(Features, Golden, testing::ValuesIn(goldenCases()),
                         [](const testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

// Every kept render belongs to a case: a case renamed or removed takes its
// file with it.
TEST(GoldenFiles, EachBelongsToACase) {
    std::set<std::string> names;
    for (const GoldenCase& c : goldenCases()) names.insert(std::string(c.name) + ".qgr");
    ASSERT_TRUE(std::filesystem::is_directory(kExpectedDir)) << kExpectedDir << " is missing";
    for (const auto& entry : std::filesystem::directory_iterator(kExpectedDir)) {
        EXPECT_EQ(names.count(entry.path().filename().string()), 1u) << entry.path() << " belongs to no case";
    }
}

// The stored form gives back what it was given, at the extremes of 16 bits
// and across the sharpest possible steps.
TEST(GoldenFiles, StoredFormKeepsEverySample) {
    const std::vector<std::vector<int16_t>> renders = {
        {},
        {0, 0},
        {32767, -32768, -32768, 32767, 32767, -32768, 0, 0, -1, 1},
        {1, 2, 3, 4, 5, 6, 100, -100, 32000, -32000, -32768, -32768},
    };
    for (const std::vector<int16_t>& samples : renders) {
        std::vector<int16_t> back;
        std::string error;
        ASSERT_TRUE(decodeRender(encodeRender(samples), back, error)) << error;
        EXPECT_EQ(back, samples);
    }
    std::vector<uint8_t> cut = encodeRender({32767, -32768, 5, 5});
    cut.pop_back();
    std::vector<int16_t> back;
    std::string error;
    EXPECT_FALSE(decodeRender(cut, back, error));
    EXPECT_NE(error.find("cut short"), std::string::npos) << error;
    std::vector<uint8_t> longer = encodeRender({1, 1});
    longer.push_back(0);
    EXPECT_FALSE(decodeRender(longer, back, error));
    EXPECT_NE(error.find("after the last frame"), std::string::npos) << error;
}

}  // namespace
}  // namespace golden
