/*
 * Takes the stream in frames and tells how far it has been played, either through a sound device's
 * looping buffer or into a file that can be paced by the clock. The caller asks room(), writes at
 * most that much and calls pause() when there is nothing to do; finish() may be called again. In
 * both classes played() does not exceed written_, so the difference is what is still to be heard.
 */
#include "tools/songplay/output.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/output.h"
#include "platform/platform.h"
#include "tools/songplay/console.h"

namespace {

// The device's looping buffer: what is handed over ahead of what is heard.
constexpr uint32_t kLoopFrames = 16384;
// After the last frame has gone to the device: time for the sound server's own
// buffer to play out before the device stops.
constexpr uint32_t kTailFrames = kFrameRate / 4;
constexpr auto kPause = std::chrono::milliseconds(4);

class DeviceOutput final : public StreamOutput {
public:
    // Takes over the device, which release() gives back. Without a buffer the object is an empty
    // shell: room() is 0 and write() accepts frames without counting them.
    explicit DeviceOutput(SoundDevice* device) : device_(device) {
        if (device_ != nullptr) buffer_ = device_->createBuffer(kLoopFrames * kFrameBytes, kFrameRate, 2);
        if (buffer_ == nullptr) error_ = "the sound device gives no buffer to play";
    }
    ~DeviceOutput() override { finish(false); }

    uint64_t room() override {
        if (buffer_ == nullptr) return 0;
        if (!started_) return kLoopFrames - written_;
        track();
        // With 20000 frames written and 5000 played, 15000 are still waiting and 1384 fit. track()
        // keeps played_ from passing written_, so this does not wrap.
        return kLoopFrames - (written_ - played_);
    }

    bool write(const int16_t* frames, uint32_t count) override {
        if (buffer_ == nullptr) return true;
        LockedRegion region{};
        // count must not exceed room(), or frames not yet heard are overwritten. The region comes
        // in two parts when it crosses the loop's end: 1000 frames at offset 16000 are 384 there
        // and 616 at the start. bytes1 / 2 is the number of 16-bit samples already copied.
        buffer_->lock(offset_ * kFrameBytes, count * kFrameBytes, region, false);
        std::memcpy(region.data1, frames, region.bytes1);
        if (region.data2 != nullptr) std::memcpy(region.data2, frames + region.bytes1 / 2, region.bytes2);
        buffer_->unlock(region);
        offset_ = (offset_ + count) % kLoopFrames;
        written_ += count;
        return true;
    }

    uint64_t played() override {
        if (started_) track();
        return played_;
    }
    bool mustNotRunDry() const override { return buffer_ != nullptr; }

    void pause() override {
        // Playing starts once the buffer is full.
        if (!started_ && buffer_ != nullptr && written_ >= kLoopFrames) start();
        std::this_thread::sleep_for(kPause);
    }

    void finish(bool drain) override {
        if (buffer_ == nullptr) {
            release();
            return;
        }
        if (drain) {
            // Silence behind the end, so that the loop does not come round again.
            const std::vector<int16_t> silence(2 * 4096, 0);
            // played() stops at written_, so it can pass the old end only because silence is
            // written behind it. A song too short to fill the loop has not been started by pause()
            // and starts here.
            const uint64_t end = written_ + kTailFrames;
            if (!started_) start();
            while (played() < end && !quitRequested()) {
                uint64_t n = room();
                while (n > 0) {
                    const uint32_t step = n < 4096 ? uint32_t(n) : 4096u;
                    write(silence.data(), step);
                    n -= step;
                }
                std::this_thread::sleep_for(kPause);
            }
        }
        release();
    }

private:
    void start() {
        started_ = true;
        buffer_->play();
    }
    // The play cursor's progress since the previous look, added to played_.
    void track() {
        uint32_t play = 0, write = 0;
        buffer_->getCurrentPosition(&play, &write);
        const uint32_t cursor = play / kFrameBytes;
        // The cursor going from 16000 to 200 means 584 frames across the loop's end. A whole turn
        // between two looks would go unnoticed, so they must come less than 16384 frames apart,
        // about 370 ms.
        played_ += (cursor + kLoopFrames - cursor_) % kLoopFrames;
        cursor_ = cursor;
        if (played_ > written_) played_ = written_;  // it ran dry: what it replayed was not the stream
    }
    void release() {
        // Clearing both pointers makes a second call, as from the destructor after finish(), do
        // nothing.
        if (buffer_ != nullptr) {
            buffer_->stop();
            buffer_->release();
            buffer_ = nullptr;
        }
        if (device_ != nullptr) {
            device_->release();
            device_ = nullptr;
        }
    }

    SoundDevice* device_;
    SoundBuffer* buffer_ = nullptr;
    uint32_t offset_ = 0;  // where the next frames go, in frames
    uint32_t cursor_ = 0;  // the play cursor at the last look, in frames
    uint64_t played_ = 0;
    bool started_ = false;
};

class FileOutput final : public StreamOutput {
public:
    FileOutput(std::FILE* file, bool owned, bool inTime) : file_(file), owned_(owned), inTime_(inTime) {}
    ~FileOutput() override { finish(false); }

    uint64_t room() override {
        if (!inTime_) return 1u << 16;
        // The same lead as the device's loop. If the writer has fallen behind, with the clock at
        // 50000 and 40000 written, room grows to 26384.
        const uint64_t allowed = clock() + kLoopFrames;
        return allowed > written_ ? allowed - written_ : 0;
    }
    bool write(const int16_t* frames, uint32_t count) override {
        if (!started_) {
            started_ = true;
            // The clock starts with the first frames, so time spent before them does not count as
            // played.
            start_ = std::chrono::steady_clock::now();
        }
        // Little-endian samples, as the machine holds them here.
        if (file_ != nullptr && std::fwrite(frames, kFrameBytes, count, file_) != count) {
            if (error_.empty()) error_ = std::string("cannot write: ") + std::strerror(errno);
            return false;
        }
        written_ += count;
        return true;
    }
    uint64_t played() override {
        if (!inTime_) return written_;
        const uint64_t now = clock();
        return now < written_ ? now : written_;
    }
    bool mustNotRunDry() const override { return false; }
    void pause() override {
        if (inTime_) std::this_thread::sleep_for(kPause);
    }
    void finish(bool drain) override {
        if (file_ == nullptr) return;
        while (drain && inTime_ && played() < written_ && !quitRequested()) std::this_thread::sleep_for(kPause);
        // Buffered samples may fail only now, for instance on a full disk. Standard output is
        // flushed but left open; the cleared file_ makes later calls return at once.
        if (std::fflush(file_) != 0 && error_.empty()) error_ = std::string("cannot write: ") + std::strerror(errno);
        if (owned_ && std::fclose(file_) != 0 && error_.empty()) {
            error_ = std::string("cannot write: ") + std::strerror(errno);
        }
        file_ = nullptr;
    }

private:
    // Frames the device it stands in for would have played by now.
    uint64_t clock() const {
        if (!started_) return 0;
        const auto elapsed = std::chrono::steady_clock::now() - start_;
        return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()) * kFrameRate / 1000000u;
    }

    std::FILE* file_;
    bool owned_;
    bool inTime_;
    bool started_ = false;
    std::chrono::steady_clock::time_point start_{};
};

}  // namespace

std::unique_ptr<StreamOutput> openDeviceOutput() { return openDeviceOutput(openSoundDevice(nullptr)); }

std::unique_ptr<StreamOutput> openDeviceOutput(SoundDevice* device) { return std::make_unique<DeviceOutput>(device); }

std::unique_ptr<StreamOutput> openFileOutput(const std::string& path, bool inTime, std::string& error) {
    if (path == "-") return std::make_unique<FileOutput>(stdout, false, inTime);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = std::string("cannot write: ") + std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<FileOutput>(file, true, inTime);
}
