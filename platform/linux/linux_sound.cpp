// Sound on Linux: ALSA's "default" device fed from the layer's own one-second
// looping buffer, whose play cursor advances by what ALSA has taken. When no
// device can be opened, a null device advances the cursor with the wall clock
// instead, so everything above behaves the same.
#include <alsa/asoundlib.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr uint32_t kOutputRate = 44100;
constexpr uint32_t kOutputChannels = 2;
constexpr uint32_t kFrameBytes = 4;
constexpr uint32_t kFeedFrames = 256;          // ALSA is handed the buffer in these steps
constexpr unsigned kAlsaLatencyUs = 100000;

void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

int64_t monotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void sleepNs(int64_t ns) {
    timespec pause{time_t(ns / 1000000000), long(ns % 1000000000)};
    nanosleep(&pause, nullptr);
}

class LoopBuffer final : public SoundBuffer {
public:
    bool create(snd_pcm_t* output, uint32_t bytes) {
        memory = static_cast<uint8_t*>(calloc(bytes, 1));
        if (!memory) return false;
        pcm = output;
        size = bytes;
        return true;
    }

    void lock(uint32_t offset, uint32_t bytes, LockedRegion& region, bool entireBuffer) override {
        region = LockedRegion{};
        if (entireBuffer) {
            region.data1 = memory;
            region.bytes1 = size;
            return;
        }
        if (offset >= size || bytes > size) return;
        const uint32_t first = bytes < size - offset ? bytes : size - offset;
        region.data1 = memory + offset;
        region.bytes1 = first;
        if (bytes > first) {
            region.data2 = memory;
            region.bytes2 = bytes - first;
        }
    }

    void unlock(const LockedRegion&) override {
        // Publishes what was written to the feeding thread.
        unlocks.fetch_add(1, std::memory_order_release);
    }

    void getCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) override {
        uint32_t position = cursor.load(std::memory_order_acquire);
        if (!pcm && started && !stopped) {
            // Moves in the steps the ALSA feeder hands over, 256 frames from the
            // start of each lap and the rest at its end: a cursor that moved by
            // single frames would have every wake-up refill a frame or two.
            const uint64_t frames = uint64_t(monotonicNs() - startNs) * kOutputRate / 1000000000u;
            uint32_t inLap = uint32_t(frames % (size / kFrameBytes));
            inLap -= inLap % kFeedFrames;
            position = inLap * kFrameBytes;
        }
        *playCursor = position;
        *writeCursor = position;
    }

    void play() override {
        if (started) return;
        started = true;
        startNs = monotonicNs();
        if (pcm && pthread_create(&feeder, nullptr, feed, this) == 0) feeding = true;
    }

    void stop() override {
        if (stopped || !started) return;
        if (!pcm) {
            uint32_t write;
            uint32_t position;
            getCurrentPosition(&position, &write);
            cursor.store(position, std::memory_order_release);
        }
        stopped = true;
        if (feeding) {
            stopFeeding.store(true, std::memory_order_release);
            pthread_join(feeder, nullptr);
            feeding = false;
            snd_pcm_drop(pcm);
        }
    }

    void release() override {
        stop();
        free(memory);
        memory = nullptr;
    }

private:
    static void* feed(void* self) {
        static_cast<LoopBuffer*>(self)->runFeeder();
        return nullptr;
    }

    // Hands ALSA the bytes at the play cursor and moves the cursor past them
    // once ALSA has taken them; what lies behind the cursor is free to refill.
    void runFeeder() {
        while (!stopFeeding.load(std::memory_order_acquire)) {
            const uint32_t position = cursor.load(std::memory_order_relaxed);
            unlocks.load(std::memory_order_acquire);
            const uint32_t toEnd = (size - position) / kFrameBytes;
            const uint32_t frames = toEnd < kFeedFrames ? toEnd : kFeedFrames;
            snd_pcm_sframes_t taken = snd_pcm_writei(pcm, memory + position, frames);
            if (taken == -EAGAIN) continue;
            if (taken < 0) {
                if (snd_pcm_recover(pcm, int(taken), 1) == 0) continue;
                // The device is gone: keep time as the null device does.
                sleepNs(int64_t(frames) * 1000000000 / kOutputRate);
                taken = frames;
            }
            cursor.store((position + uint32_t(taken) * kFrameBytes) % size,
                         std::memory_order_release);
        }
    }

    uint8_t* memory = nullptr;
    uint32_t size = 0;
    snd_pcm_t* pcm = nullptr;  // null for the null device
    std::atomic<uint32_t> cursor{0};
    std::atomic<uint32_t> unlocks{0};
    std::atomic<bool> stopFeeding{false};
    bool started = false;
    bool stopped = false;
    bool feeding = false;
    int64_t startNs = 0;
    pthread_t feeder{};
};

class LinuxSoundDevice final : public SoundDevice {
public:
    snd_pcm_t* pcm = nullptr;

    SoundBuffer* createBuffer(uint32_t bytes, uint32_t rate, uint32_t channels) override {
        if (rate != kOutputRate || channels != kOutputChannels || bytes % kFrameBytes != 0 ||
            bytes == 0 || !buffer.create(pcm, bytes)) {
            return nullptr;
        }
        return &buffer;
    }

    void release() override {
        if (pcm) snd_pcm_close(pcm);
        pcm = nullptr;
    }

private:
    LoopBuffer buffer;
};

LinuxSoundDevice device;

}  // namespace

SoundDevice* openSoundDevice(WindowHandle) {
    // ALSA reports every failed attempt of its configuration on stderr; the one
    // line below says all the player has to say.
    snd_lib_error_set_handler(ignoreAlsaError);
    snd_pcm_t* pcm = nullptr;
    int result = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0);
    if (result == 0) {
        result = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                    kOutputChannels, kOutputRate, 1, kAlsaLatencyUs);
        if (result != 0) {
            snd_pcm_close(pcm);
            pcm = nullptr;
        }
    }
    if (result != 0) {
        std::fprintf(stderr,
                     "player: cannot open the sound device \"default\" (%s); playing on a null "
                     "device\n",
                     snd_strerror(result));
    }
    device.pcm = pcm;
    return &device;
}
