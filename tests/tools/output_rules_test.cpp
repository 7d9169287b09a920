// Every tool writes its output by the same rules, whatever the output names:
// a file is replaced whole (and keeps its permissions), a new file is
// created, a symbolic link (a chain of them, a dangling one) is followed and
// its target written while the link stays a link, a FIFO, a character
// device and standard output are written in place, and what cannot be
// written to (a folder, a link loop, a missing folder) is refused with
// nothing left behind.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "tests/tools/tool_folder.h"

namespace fs = std::filesystem;

namespace {

// SetUp saves this as song.toml and compiles it to song.bin: songc reads the text, render and
// songdump the container. samplegen takes no song.
const char* const kSong = R"([[channel]]
  [[channel.patch]]
    [[channel.patch.layer]]
    generator = "saw"
    release = 0.05
[score]
text = '''
tempo 180
part 0
  c4/8 e4 g4 c5
end
'''
)";

// How a tool is told to write its output to `output` (a file's path, or "-").
struct Tool {
    const char* name;
    std::string executable;
    const char* fileName;  // the output's name in a case's folder
    // Builds the arguments after the executable. The output stands in single quotes, so it may
    // hold spaces but no single quote, and a relative path is read from the test's folder, where
    // runPiped runs the command.
    std::function<std::string(const std::string& output)> args;
    bool takesFilePath;  // samplegen takes the folder, and names the file itself
};

// For samplegen the output is cut down to its folder: "samplegen-0/kick.wav" becomes -o
// 'samplegen-0' kick, while "-" passes through as it is. A tool added here goes through both tests
// below.
std::vector<Tool> tools() {
    return {
        {"render", RENDER_PATH, "song.wav", [](const std::string& o) { return "-q song.bin -o '" + o + "'"; }, true},
        {"songc", SONGC_PATH, "song.bin", [](const std::string& o) { return "-q song.toml -o '" + o + "'"; }, true},
        {"songdump", SONGDUMP_PATH, "song.toml", [](const std::string& o) { return "song.bin -o '" + o + "'"; }, true},
        {"samplegen", SAMPLEGEN_PATH, "kick.wav",
         [](const std::string& o) { return "-o '" + (o == "-" ? o : fs::path(o).parent_path().string()) + "' kick"; },
         false},
    };
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives the text stored in the link, not the path it resolves to. symlink_status looks at the link
// itself, and with the error code passed a missing path yields "(not a link)" instead of an
// exception.
std::string linkTarget(const fs::path& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec)) ? fs::read_symlink(path, ec).string() : "(not a link)";
}

// Reads a FIFO from before the tool opens it until the tool has closed it,
// or until the tool has ended without ever opening it.
class FifoReader {
public:
    // A non-blocking open for reading returns at once though no writer is there yet. With this end
    // open, the tool's own open for writing need not wait for a reader.
    explicit FifoReader(const fs::path& path) : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK)) {
        if (fd_ >= 0) thread_ = std::thread([this] { loop(); });
    }
    // Joins the thread when a test returns early; destroying a thread that is still joinable would
    // end the program. A second finish() changes nothing, since fd_ is then -1.
    ~FifoReader() { finish(); }
    bool opened() const { return fd_ >= 0; }
    // Call once the tool has ended.
    std::string finish() {
        // The flag is set before the join: if the tool never opened the FIFO, it is the only thing
        // that ends loop(). data_ is read after the join, so it needs no lock.
        toolDone_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        return data_;
    }

private:
    void loop() {
        char chunk[65536];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms limit lets the loop look at toolDone_ again when no writer comes. On Linux
            // a FIFO that has had no writer since it was opened reports no POLLHUP, so waiting for
            // the tool is not taken for its end.
            if (poll(&p, 1, 50) > 0) {
                const ssize_t n = read(fd_, chunk, sizeof chunk);
                // The last bytes and the hang-up can be reported together. Reading goes on while
                // there are bytes, and POLLHUP counts only once a read brings none, so the tail is
                // not lost.
                if (n > 0) {
                    data_.append(chunk, size_t(n));
                    continue;
                }
                if (p.revents & POLLHUP) return;  // the writer has closed it
            }
            // Bytes may have come in between the poll and this check, so the FIFO is emptied once
            // more. The reading stops at 0 when no writer is left, or at -1 when one is open but
            // silent.
            if (toolDone_) {
                ssize_t n;
                while ((n = read(fd_, chunk, sizeof chunk)) > 0) data_.append(chunk, size_t(n));
                return;
            }
        }
    }

    int fd_;
    std::atomic<bool> toolDone_{false};
    std::string data_;
    std::thread thread_;
};

// What an output path names.
enum class Target {
    existingFile,
    newFile,
    linkToFile,
    danglingLink,
    linkChain,
    fifo,
    characterDevice,
    standardOutput,
    linkToStandardOutput,
};

struct TargetCase {
    Target target;
    const char* name;
};

const TargetCase kTargets[] = {
    {Target::existingFile, "an existing file"},
    {Target::newFile, "a new file"},
    {Target::linkToFile, "a link to a file"},
    {Target::danglingLink, "a dangling link"},
    {Target::linkChain, "a chain of links"},
    {Target::fifo, "a FIFO"},
    {Target::characterDevice, "a character device"},
    {Target::standardOutput, "- with standard output a pipe"},
    {Target::linkToStandardOutput, "/proc/self/fd/1 with standard output a pipe"},
};

// Gives each test a folder, dir_, with song.toml and its compiled song.bin, where runPiped runs
// the tools.
class OutputRules : public ToolFolder {
protected:
    void SetUp() override {
        ToolFolder::SetUp();
        write("song.toml", kSong);
        ASSERT_EQ(songc("-q song.toml -o song.bin").status, 0);
    }

    struct Result {
        int status;
        std::string out, err;
    };
    // Runs the tool in the test's folder with standard output a pipe.
    Result runPiped(const Tool& tool, const std::string& output) {
        // popen hands over standard output alone, so standard error goes by way of a file, removed
        // after the run.
        const std::string command =
            "cd '" + dir_.string() + "' && '" + tool.executable + "' " + tool.args(output) + " 2>.stderr.txt";
        Result r{-1, "", ""};
        std::FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return r;
        char chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) r.out.append(chunk, n);
        // The output has been read to its end, so the tool cannot hang on a full pipe while pclose
        // waits. pclose returns a wait status: on Linux an exit with 1 comes back as 256, which
        // WEXITSTATUS turns into 1.
        const int raw = pclose(pipe);
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.err = read(".stderr.txt");
        fs::remove(dir_ / ".stderr.txt");
        return r;
    }

    // Everything under `folder`, sorted, without following links.
    static std::vector<std::string> tree(const fs::path& folder) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            found.push_back(entry.path().string());
            // The status is the entry's own, so a link to a folder is listed but not entered; link
            // loops cannot trap the recursion.
            if (fs::is_directory(entry.symlink_status())) {
                const std::vector<std::string> inside = tree(entry.path());
                found.insert(found.end(), inside.begin(), inside.end());
            }
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    // The files under `folder` that look like temporary files.
    static std::vector<std::string> leftovers(const fs::path& folder) {
        std::vector<std::string> found;
        for (const std::string& path : tree(folder)) {
            if (fs::path(path).filename().string().find(".tmp-") != std::string::npos) found.push_back(path);
        }
        return found;
    }

    // A null character device of the test's own, so that a tool that
    // replaced its output by a file would not touch the system's /dev/null:
    // made with mknod where that is allowed (root, a folder without nodev),
    // else a link to /dev/null (which a faulty tool would replace, not
    // follow).
    fs::path nullDevice(const fs::path& folder, const std::string& name) {
        const fs::path node = folder / name;
        // Major 1, minor 3 is Linux's null device. On a nodev mount mknod can succeed while
        // opening the node fails, so the node is kept only if it opens for writing.
        if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
            const int fd = open(node.c_str(), O_WRONLY);
            if (fd >= 0) {
                close(fd);
                return node;
            }
            fs::remove(node);
        }
        fs::create_symlink("/dev/null", node);
        return node;
    }
};

// Each case sets up what the output path names, runs the tool once, then checks the exit status,
// both streams and what stands at the path. Contents are compared with a reference run, so this
// relies on a tool writing the same bytes each time.
TEST_F(OutputRules, EveryToolWritesWhereItsOutputLeads) {
    const std::string kOld = "old contents";
    for (const Tool& tool : tools()) {
        // What the tool writes, made first into a new file of its own.
        const fs::path referenceFolder = dir_ / (std::string(tool.name) + "-reference");
        fs::create_directory(referenceFolder);
        const fs::path referencePath = referenceFolder / tool.fileName;
        const Result reference = runPiped(tool, referencePath.lexically_relative(dir_).string());
        ASSERT_EQ(reference.status, 0) << tool.name << ": " << reference.err;
        const std::string expected = readFile(referencePath);
        // readFile gives an empty string for a missing file, so an empty reference would let a
        // tool that wrote nothing pass.
        ASSERT_FALSE(expected.empty()) << tool.name;
        if (std::string(tool.name) == "samplegen") {
            EXPECT_EQ(expected, readFile(fs::path(QUILLET_SOURCE_DIR) / "data" / "samples" / "kick.wav"))
                << "samplegen's kick differs from the committed one";
        }

        for (const TargetCase& c : kTargets) {
            // args gives samplegen the parent folder of the path, which for /proc/self/fd/1 would
            // be /proc/self/fd.
            if (c.target == Target::linkToStandardOutput && !tool.takesFilePath) continue;
            const std::string what = std::string(tool.name) + ", output " + c.name;
            const fs::path folder = dir_ / (std::string(tool.name) + "-" + std::to_string(int(c.target)));
            fs::create_directory(folder);
            const fs::path out = folder / tool.fileName;
            std::string output = out.lexically_relative(dir_).string();
            switch (c.target) {
            case Target::existingFile:
                write(output, kOld);
                // 0640 differs from the 0644 a new file gets under the common umask 022 and from
                // the 0600 of a mkstemp file, so permissions that were not carried over show up.
                fs::permissions(out, fs::perms(0640));
                break;
            case Target::newFile: break;
            case Target::linkToFile:
                write((folder / "target").lexically_relative(dir_).string(), kOld);
                fs::create_symlink("target", out);
                break;
            case Target::danglingLink:
                fs::create_directory(folder / "made");
                fs::create_symlink("made/created", out);
                break;
            case Target::linkChain:
                // out -> sub/a -> b: the second link is read in sub/.
                fs::create_directory(folder / "sub");
                write((folder / "sub" / "b").lexically_relative(dir_).string(), kOld);
                fs::create_symlink("b", folder / "sub" / "a");
                fs::create_symlink("sub/a", out);
                break;
            case Target::fifo: ASSERT_EQ(mkfifo(out.c_str(), 0600), 0) << what; break;
            case Target::characterDevice: nullDevice(folder, tool.fileName); break;
            case Target::standardOutput: output = "-"; break;
            case Target::linkToStandardOutput: output = "/proc/self/fd/1"; break;
            }

            std::unique_ptr<FifoReader> reader;
            if (c.target == Target::fifo) {
                // The reader has to be there before the tool starts: with no reader a blocking
                // open for writing would wait, and runPiped would not return.
                reader = std::make_unique<FifoReader>(out);
                ASSERT_TRUE(reader->opened()) << what;
            }
            const Result r = runPiped(tool, output);
            const std::string fromFifo = reader ? reader->finish() : "";
            EXPECT_EQ(r.status, 0) << what << ": " << r.err;
            EXPECT_EQ(r.err, "") << what;
            const bool toStandardOutput =
                c.target == Target::standardOutput || c.target == Target::linkToStandardOutput;
            // The comparison is made inside EXPECT_TRUE so that a failure does not print the
            // binary output. For the other targets standard output has to stay empty.
            EXPECT_TRUE(toStandardOutput ? r.out == expected : r.out.empty()) << what << ": standard output";

            struct stat st {};
            const bool present = lstat(out.c_str(), &st) == 0;
            switch (c.target) {
            case Target::existingFile:
                EXPECT_TRUE(present && S_ISREG(st.st_mode)) << what;
                EXPECT_EQ(st.st_mode & 0777, 0640u) << what << ": the permissions changed";
                EXPECT_TRUE(readFile(out) == expected) << what;
                break;
            case Target::newFile:
                EXPECT_TRUE(present && S_ISREG(st.st_mode)) << what;
                EXPECT_TRUE(readFile(out) == expected) << what;
                break;
            case Target::linkToFile:
                EXPECT_EQ(linkTarget(out), "target") << what;
                EXPECT_TRUE(readFile(folder / "target") == expected) << what;
                break;
            case Target::danglingLink:
                EXPECT_EQ(linkTarget(out), "made/created") << what;
                EXPECT_TRUE(readFile(folder / "made" / "created") == expected) << what;
                break;
            case Target::linkChain:
                EXPECT_EQ(linkTarget(out), "sub/a") << what;
                EXPECT_EQ(linkTarget(folder / "sub" / "a"), "b") << what;
                EXPECT_TRUE(readFile(folder / "sub" / "b") == expected) << what;
                EXPECT_FALSE(fs::exists(folder / "b")) << what << ": the second link was read in the wrong folder";
                break;
            case Target::fifo:
                EXPECT_TRUE(present && S_ISFIFO(st.st_mode)) << what << ": the FIFO was replaced";
                EXPECT_TRUE(fromFifo == expected)
                    << what << ": the reader got " << fromFifo.size() << " of " << expected.size() << " bytes";
                break;
            case Target::characterDevice: {
                struct stat device {};
                // stat follows a link, lstat above does not: the path has to lead to a character
                // device, and be itself either the node or the link that nullDevice made.
                EXPECT_TRUE(stat(out.c_str(), &device) == 0 && S_ISCHR(device.st_mode))
                    << what << ": the device was replaced";
                EXPECT_TRUE(present && (S_ISCHR(st.st_mode) || S_ISLNK(st.st_mode))) << what;
                break;
            }
            case Target::standardOutput:
            case Target::linkToStandardOutput: EXPECT_TRUE(fs::is_empty(folder)) << what << ": a file was made"; break;
            }
            EXPECT_EQ(leftovers(folder), std::vector<std::string>{}) << what;
        }
    }
    EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
}

// Each obstacle is built in a folder of its own and the listing taken before and after the run.
// The listing holds paths only, so it shows files added or removed, not changed contents.
TEST_F(OutputRules, WhatCannotBeWrittenToIsRefusedAndLeftAsItWas) {
    struct Refusal {
        const char* name;
        std::function<void(const fs::path& out)> make;
        const char* problem;
    };
    const Refusal refusals[] = {
        {"a folder", [](const fs::path& out) { fs::create_directory(out); }, "cannot write: Is a directory"},
        {"a link to a folder",
         [](const fs::path& out) {
             fs::create_directory(out.parent_path() / "folder");
             fs::create_symlink("folder", out);
         },
         "cannot write: Is a directory"},
        {"a link loop",
         [](const fs::path& out) {
             fs::create_symlink("loop", out);
             fs::create_symlink(out.filename(), out.parent_path() / "loop");
         },
         "cannot write: Too many levels of symbolic links"},
        {"a link into a missing folder", [](const fs::path& out) { fs::create_symlink("missing/file", out); },
         "cannot create: No such file or directory"},
    };
    for (const Tool& tool : tools()) {
        for (const Refusal& refusal : refusals) {
            const std::string what = std::string(tool.name) + ", output " + refusal.name;
            // The refusal's name brings spaces into the path, as in "render-a folder/song.wav";
            // the quotes in args keep it one argument.
            const fs::path folder = dir_ / (std::string(tool.name) + "-" + refusal.name);
            fs::create_directory(folder);
            const fs::path out = folder / tool.fileName;
            refusal.make(out);
            const std::vector<std::string> before = tree(folder);
            const std::string output = out.lexically_relative(dir_).string();
            const Result r = runPiped(tool, output);
            EXPECT_EQ(r.status, 1) << what << ": " << r.err;
            const std::string message = std::string(tool.name) + ": " + output + ": " + refusal.problem + "\n";
            // The whole of standard error is compared, so a second message would fail. It names
            // the output as it was given, and for samplegen the file inside the folder it was
            // given.
            EXPECT_EQ(r.err, message) << what;
            EXPECT_EQ(tree(folder), before) << what;
        }
    }
}

}  // namespace
