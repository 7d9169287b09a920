// measure_player [--seconds N]: runs the Linux player as it is (start-up, the
// built-in song in real time, the main loop, shutdown) for N seconds of
// playback (60 by default), with its sound device wrapped so that every
// refill is timed, then prints what the whole process, the streaming thread
// and the main thread cost. Run by scripts/measure-player.sh.
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "audio/output.h"
#include "platform/platform.h"
#include "shell/player.h"

namespace {

int64_t clockNs(clockid_t clock) {
    timespec now;
    clock_gettime(clock, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}
int64_t wallNs() { return clockNs(CLOCK_MONOTONIC); }

int seconds = 60;

// What the refills cost. Written by the streaming thread inside refills,
// read by the main thread in release(), which shutdownAudio calls with
// streamLock held, so never during a refill.
struct RefillFigures {
    uint64_t wakeUps = 0;  // position queries, one per wake-up
    uint64_t refills = 0;
    uint64_t refillBytes = 0;
    int64_t totalNs = 0;
    int64_t longestNs = 0;
    uint32_t longestBytes = 0;
    int64_t smallestMarginNs = INT64_MAX;  // allowed minus taken, over all refills
    uint32_t smallestMarginBytes = 0;
    int64_t smallestMarginTookNs = 0;
    uint32_t largestBytes = 0;  // the most a refill found played: how far it lagged
    uint64_t overMs = 0;        // refills longer than 1 ms
};

class TimedBuffer final : public SoundBuffer {
public:
    SoundBuffer* inner = nullptr;
    RefillFigures figures;
    std::atomic<bool> threadKnown{false};
    clockid_t streamingClock{};
    int64_t queryNs = 0;

    void lock(uint32_t offset, uint32_t bytes, LockedRegion& region, bool entireBuffer) override {
        inner->lock(offset, bytes, region, entireBuffer);
    }
    void unlock(const LockedRegion& region) override {
        inner->unlock(region);
        if (!threadKnown.load(std::memory_order_relaxed)) return;  // the clearing in initAudio
        const int64_t now = wallNs();
        const int64_t took = now - queryNs;
        const uint32_t bytes = region.bytes1 + region.bytes2;
        RefillFigures& f = figures;
        ++f.refills;
        f.refillBytes += bytes;
        f.totalNs += took;
        if (took > 1000000) ++f.overMs;
        if (took > f.longestNs) {
            f.longestNs = took;
            f.longestBytes = bytes;
        }
        // The first byte written is played again one buffer length after the
        // cursor passed it: the refill has the buffer's second minus what it
        // fills before the cursor reaches it.
        const int64_t allowed =
            int64_t(audioStream.bufferBytes - bytes) * 1000000000 / (int64_t(kFrameRate) * kFrameBytes);
        if (allowed - took < f.smallestMarginNs) {
            f.smallestMarginNs = allowed - took;
            f.smallestMarginBytes = bytes;
            f.smallestMarginTookNs = took;
        }
        f.largestBytes = std::max(f.largestBytes, bytes);
    }
    void getCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) override {
        // Only the streaming thread asks for the position.
        if (!threadKnown.load(std::memory_order_relaxed)) {
            pthread_getcpuclockid(pthread_self(), &streamingClock);
            threadKnown.store(true, std::memory_order_release);
        }
        ++figures.wakeUps;
        queryNs = wallNs();
        inner->getCurrentPosition(playCursor, writeCursor);
    }
    void play() override;
    void stop() override { inner->stop(); }
    void release() override;
};

class TimedDevice final : public SoundDevice {
public:
    SoundDevice* inner = nullptr;
    TimedBuffer buffer;

    SoundBuffer* createBuffer(uint32_t bytes, uint32_t rate, uint32_t channels) override {
        buffer.inner = inner->createBuffer(bytes, rate, channels);
        return buffer.inner ? &buffer : nullptr;
    }
    void release() override { inner->release(); }
};

TimedDevice timedDevice;
clockid_t mainClock;

// CPU times of the main and the streaming thread and of the whole process,
// and the wall clock, at one moment. The streaming thread must be running:
// its clock goes with it.
struct Moment {
    int64_t wall, mainCpu, streamingCpu, processCpu;
};
Moment take() {
    Moment m{wallNs(), clockNs(mainClock), 0, clockNs(CLOCK_PROCESS_CPUTIME_ID)};
    if (timedDevice.buffer.threadKnown.load(std::memory_order_acquire)) {
        m.streamingCpu = clockNs(timedDevice.buffer.streamingClock);
    }
    return m;
}
Moment playbackStart;
Moment playbackEnd;
std::atomic<bool> ended{false};

// Takes the closing moment while the streaming thread still runs (it ends
// during shutdown, before the buffer is released), then ends the player as
// SIGTERM does: an orderly shutdown.
void endAfterPlaying() {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    playbackEnd = take();
    ended.store(true, std::memory_order_release);
    kill(getpid(), SIGTERM);
}

void TimedBuffer::play() {
    playbackStart = take();
    inner->play();
    std::thread(endAfterPlaying).detach();
}

double share(int64_t cpu, int64_t wall) { return 100.0 * double(cpu) / double(wall); }
double ms(int64_t ns) { return double(ns) / 1e6; }

void TimedBuffer::release() {
    inner->release();
    if (!ended.load(std::memory_order_acquire)) {
        std::fprintf(stderr, "measure_player: ended before %d s of playback; no figures\n", seconds);
        return;
    }
    const Moment& end = playbackEnd;
    const int64_t wall = end.wall - playbackStart.wall;
    const int64_t streaming = end.streamingCpu - playbackStart.streamingCpu;
    const int64_t mainLoop = end.mainCpu - playbackStart.mainCpu;
    const int64_t process = end.processCpu - playbackStart.processCpu;
    const int64_t other = process - streaming - mainLoop;
    const RefillFigures& f = figures;
    std::printf("playback: %.1f s of the built-in song in real time\n", double(wall) / 1e9);
    std::printf("whole process CPU: %.3f s, %.3f cores\n", double(process) / 1e9, double(process) / double(wall));
    std::printf("streaming thread CPU: %.3f s, %.1f %% of one core\n", double(streaming) / 1e9, share(streaming, wall));
    std::printf(
        "  of which inside refills (wall time, the render path): %.3f s, %.1f %% of one "
        "core; the rest is waking, the position query and the lock at every wake-up\n",
        double(f.totalNs) / 1e9, share(f.totalNs, wall));
    std::printf("main loop CPU: %.3f s, %.1f %% of one core\n", double(mainLoop) / 1e9, share(mainLoop, wall));
    std::printf("other threads (device feeder, sound library): %.3f s, %.1f %% of one core\n", double(other) / 1e9,
                share(other, wall));
    std::printf(
        "wake-ups: %llu (%.0f per second), refills: %llu (%.0f per second), "
        "mean refill %.0f frames\n",
        (unsigned long long)f.wakeUps, double(f.wakeUps) * 1e9 / double(wall), (unsigned long long)f.refills,
        double(f.refills) * 1e9 / double(wall),
        f.refills ? double(f.refillBytes) / double(f.refills) / kFrameBytes : 0.0);
    std::printf("refill time: mean %.3f ms, longest %.3f ms (%u frames), %llu over 1 ms\n",
                f.refills ? ms(f.totalNs) / double(f.refills) : 0.0, ms(f.longestNs), f.longestBytes / kFrameBytes,
                (unsigned long long)f.overMs);
    std::printf(
        "allowed by the one-second buffer: 1000 ms minus the region's length; smallest "
        "margin %.3f ms (a refill of %u frames that took %.3f ms)\n",
        ms(f.smallestMarginNs), f.smallestMarginBytes / kFrameBytes, ms(f.smallestMarginTookNs));
    std::printf("largest region a refill found played: %u frames, %.1f ms of the 1000 ms buffer\n",
                f.largestBytes / kFrameBytes,
                ms(int64_t(f.largestBytes) * 1000000000 / (int64_t(kFrameRate) * kFrameBytes)));
    std::fflush(stdout);
}

SoundDevice* openTimedDevice(WindowHandle window) {
    timedDevice.inner = openSoundDevice(window);
    return timedDevice.inner ? &timedDevice : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf(
                "usage: measure_player [--seconds N]\n"
                "Plays the built-in song in real time for N seconds (default 60) through the\n"
                "player's own start-up, main loop and shutdown, then prints the CPU time of the\n"
                "whole process in cores, of the streaming thread and of the main loop as shares\n"
                "of one core, and the refill times against what the one-second buffer allows.\n"
                "The sound device is the player's own choice (QUILLET_SOUND_DEVICE).\n");
            return 0;
        }
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (*end == 0 && value > 0 && value <= 3600) {
                seconds = int(value);
                continue;
            }
            std::fprintf(stderr, "measure_player: --seconds %s: not a number of seconds in 1..3600\n", argv[i]);
            return 2;
        }
        std::fprintf(stderr, "measure_player: unknown argument %s (measure_player --help)\n", argv[i]);
        return 2;
    }
    pthread_getcpuclockid(pthread_self(), &mainClock);
    runPlayer(nullptr, openTimedDevice);
}
