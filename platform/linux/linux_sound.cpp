// Sound on Linux: an ALSA device ("default" unless QUILLET_SOUND_DEVICE names
// another) fed from the layer's own one-second looping buffer, whose play
// cursor advances by what ALSA has taken. When no device can be opened, or
// QUILLET_SOUND_DEVICE is "none", a null device advances the cursor with the
// wall clock instead, so everything above behaves the same.
#include <alsa/asoundlib.h>
#include <errno.h>  // program_invocation_short_name: the messages name the program, player or songplay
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
constexpr uint32_t kFeedFrames = 256;  // ALSA is handed the buffer in these steps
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

// `ms` from now on the monotonic clock, for pthread_cond_timedwait.
timespec deadlineAfterMs(uint32_t ms) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += long(ms % 1000) * 1000000L;
    deadline.tv_sec += time_t(ms / 1000) + deadline.tv_nsec / 1000000000L;
    deadline.tv_nsec %= 1000000000L;
    return deadline;
}

void initMonotonicCondition(pthread_cond_t& condition) {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&condition, &attributes);
    pthread_condattr_destroy(&attributes);
}

// The feeder's life, under LoopBuffer::feedMutex.
enum class Feeding : uint8_t {
    waiting,  // for play or stop
    playing,
    stopping,  // asked to end
    ended,     // the device is closed and the thread is about to return
};

class LoopBuffer final : public SoundBuffer {
public:
    // With an ALSA device the feeder thread starts here and owns the device
    // from now on: every ALSA call after the set-up is made on it, so that a
    // device that blocks holds up that thread alone, never the shutdown.
    bool create(snd_pcm_t* output, uint32_t bytes) {
        memory = static_cast<uint8_t*>(calloc(bytes, 1));
        if (!memory) return false;
        size = bytes;
        if (output) {
            pcm = output;
            pthread_mutex_init(&feedMutex, nullptr);
            initMonotonicCondition(feedChanged);
            if (pthread_create(&feeder, nullptr, feed, this) != 0) {
                pcm = nullptr;
                free(memory);
                memory = nullptr;
                return false;
            }
            hasFeeder = true;
        }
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
        if (hasFeeder) changeFeeding(Feeding::playing);
    }

    // Ends the feeder, waiting kStopWaitMs at most: a device that does not let
    // it go (a sound server that stopped answering) keeps the thread, which the
    // process exit ends, and the buffer's memory, which the thread may still read.
    void stop() override {
        if (stopped) return;
        if (!pcm && started) {
            uint32_t write;
            uint32_t position;
            getCurrentPosition(&position, &write);
            cursor.store(position, std::memory_order_release);
        }
        stopped = true;
        if (!hasFeeder) return;
        hasFeeder = false;
        const timespec deadline = deadlineAfterMs(kStopWaitMs);
        pthread_mutex_lock(&feedMutex);
        if (feeding != Feeding::ended) feeding = Feeding::stopping;
        pthread_cond_broadcast(&feedChanged);
        while (feeding != Feeding::ended) {
            if (pthread_cond_timedwait(&feedChanged, &feedMutex, &deadline) == ETIMEDOUT) break;
        }
        const bool ended = feeding == Feeding::ended;
        pthread_mutex_unlock(&feedMutex);
        if (ended) {
            pthread_join(feeder, nullptr);
        } else {
            pthread_detach(feeder);
            abandoned = true;
        }
    }

    void release() override {
        stop();
        if (!abandoned) free(memory);
        memory = nullptr;
    }

private:
    static constexpr uint32_t kStopWaitMs = 400;
    static constexpr int kDeviceWaitMs = 20;                      // how long the feeder waits for room at a time
    static constexpr int64_t kPaceSlackFrames = kOutputRate / 4;  // more than ALSA's buffer

    static void* feed(void* self) {
        static_cast<LoopBuffer*>(self)->runFeeder();
        return nullptr;
    }

    void changeFeeding(Feeding next) {
        pthread_mutex_lock(&feedMutex);
        if (feeding == Feeding::waiting) feeding = next;
        pthread_cond_broadcast(&feedChanged);
        pthread_mutex_unlock(&feedMutex);
    }

    bool stopAsked() {
        pthread_mutex_lock(&feedMutex);
        const bool asked = feeding == Feeding::stopping;
        pthread_mutex_unlock(&feedMutex);
        return asked;
    }

    // Waits for play or stop; then, while playing, hands ALSA the bytes at the
    // play cursor and moves the cursor past them once ALSA has taken them (what
    // lies behind the cursor is free to refill), 256 frames at a time. Writes
    // never block: the feeder waits for room kDeviceWaitMs at a time and sees a
    // stop request in between. At the end it stops and closes the device.
    //
    // A device that takes everything at once (ALSA's "null", a broken plugin)
    // would have the feeder and the refills run flat out; once it has taken
    // more than kPaceSlackFrames beyond the wall clock since it last had no
    // room, the feeder keeps time itself. A device that paces its writer has no
    // room every period or so, which starts the count again, so the drift
    // between its clock and the wall clock never adds up.
    void runFeeder() {
        pthread_mutex_lock(&feedMutex);
        while (feeding == Feeding::waiting) pthread_cond_wait(&feedChanged, &feedMutex);
        pthread_mutex_unlock(&feedMutex);
        uint32_t sent = 0;  // frames of the step at the cursor that ALSA has taken
        int64_t paceNs = monotonicNs();
        int64_t pacedFrames = 0;  // taken since paceNs
        while (!stopAsked()) {
            const uint32_t position = cursor.load(std::memory_order_relaxed);
            unlocks.load(std::memory_order_acquire);
            const uint32_t toEnd = (size - position) / kFrameBytes;
            const uint32_t step = toEnd < kFeedFrames ? toEnd : kFeedFrames;
            const uint32_t frames = step - sent;
            snd_pcm_sframes_t taken = snd_pcm_writei(pcm, memory + position + sent * kFrameBytes, frames);
            if (taken == -EAGAIN || taken == 0) {
                paceNs = monotonicNs();
                pacedFrames = 0;
                const int ready = snd_pcm_wait(pcm, kDeviceWaitMs);
                if (ready >= 0) continue;
                taken = ready;
            }
            if (taken < 0) {
                if (snd_pcm_recover(pcm, int(taken), 1) == 0) continue;
                // The device is gone: keep time as the null device does.
                sleepNs(int64_t(frames) * 1000000000 / kOutputRate);
                taken = frames;
            }
            pacedFrames += taken;
            const int64_t aheadNs =
                paceNs + (pacedFrames - kPaceSlackFrames) * 1000000000 / kOutputRate - monotonicNs();
            if (aheadNs > 0) sleepNs(aheadNs < kDeviceWaitMs * 1000000 ? aheadNs : kDeviceWaitMs * 1000000);
            // The cursor moves by whole steps only, wherever ALSA had room.
            sent += uint32_t(taken);
            if (sent < step) continue;
            sent = 0;
            cursor.store((position + step * kFrameBytes) % size, std::memory_order_release);
        }
        snd_pcm_drop(pcm);
        snd_pcm_close(pcm);
        pthread_mutex_lock(&feedMutex);
        feeding = Feeding::ended;
        pthread_cond_broadcast(&feedChanged);
        pthread_mutex_unlock(&feedMutex);
    }

    uint8_t* memory = nullptr;
    uint32_t size = 0;
    snd_pcm_t* pcm = nullptr;  // null for the null device
    std::atomic<uint32_t> cursor{0};
    std::atomic<uint32_t> unlocks{0};
    bool started = false;
    bool stopped = false;
    bool hasFeeder = false;  // a feeder runs and has not been waited for
    bool abandoned = false;  // it did not end in time
    int64_t startNs = 0;
    pthread_t feeder{};
    pthread_mutex_t feedMutex;
    pthread_cond_t feedChanged;
    Feeding feeding = Feeding::waiting;
};

class LinuxSoundDevice final : public SoundDevice {
public:
    snd_pcm_t* pcm = nullptr;

    SoundBuffer* createBuffer(uint32_t bytes, uint32_t rate, uint32_t channels) override {
        if (rate != kOutputRate || channels != kOutputChannels || bytes % kFrameBytes != 0 || bytes == 0 ||
            !buffer.create(pcm, bytes)) {
            return nullptr;
        }
        pcm = nullptr;  // the buffer's feeder has it now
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

// Opening a device may wait for a sound server without end (one that stopped
// answering), so it is done on a thread of its own and waited for
// kOpenWaitMs at most; a device that opens after that is closed again.
constexpr uint32_t kOpenWaitMs = 3000;

struct DeviceOpening {
    const char* name;
    pthread_mutex_t mutex;
    pthread_cond_t finished;
    bool done;
    bool abandoned;
    snd_pcm_t* pcm;
    int result;
};
DeviceOpening opening;

void openAlsaDevice(const char* name, snd_pcm_t** opened, int* result) {
    snd_pcm_t* pcm = nullptr;
    *result = snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (*result == 0) {
        *result = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, kOutputChannels,
                                     kOutputRate, 1, kAlsaLatencyUs);
        if (*result != 0) {
            snd_pcm_close(pcm);
            pcm = nullptr;
        }
    }
    *opened = pcm;
}

void* runOpening(void*) {
    snd_pcm_t* pcm = nullptr;
    int result = 0;
    openAlsaDevice(opening.name, &pcm, &result);
    pthread_mutex_lock(&opening.mutex);
    const bool late = opening.abandoned;
    if (!late) {
        opening.pcm = pcm;
        opening.result = result;
    }
    opening.done = true;
    pthread_cond_signal(&opening.finished);
    pthread_mutex_unlock(&opening.mutex);
    if (late && pcm) snd_pcm_close(pcm);
    return nullptr;
}

}  // namespace

SoundDevice* openSoundDevice(WindowHandle) {
    // QUILLET_SOUND_DEVICE names the ALSA device to play on ("default" when it
    // is unset or empty); "none" plays on the null device without trying one.
    const char* chosen = getenv("QUILLET_SOUND_DEVICE");
    const char* name = chosen && *chosen ? chosen : "default";
    device.pcm = nullptr;
    if (std::strcmp(name, "none") == 0) {
        std::fprintf(stderr, "%s: QUILLET_SOUND_DEVICE is \"none\"; playing on a null device\n",
                     program_invocation_short_name);
        return &device;
    }
    // ALSA reports every failed attempt of its configuration on stderr; the one
    // line below says all the player has to say.
    snd_lib_error_set_handler(ignoreAlsaError);
    snd_pcm_t* pcm = nullptr;
    int result = 0;
    opening.name = name;
    pthread_mutex_init(&opening.mutex, nullptr);
    initMonotonicCondition(opening.finished);
    pthread_t opener;
    if (pthread_create(&opener, nullptr, runOpening, nullptr) != 0) {
        openAlsaDevice(name, &pcm, &result);
    } else {
        const timespec deadline = deadlineAfterMs(kOpenWaitMs);
        pthread_mutex_lock(&opening.mutex);
        while (!opening.done) {
            if (pthread_cond_timedwait(&opening.finished, &opening.mutex, &deadline) == ETIMEDOUT) break;
        }
        const bool done = opening.done;
        opening.abandoned = !done;
        pcm = opening.pcm;
        result = opening.result;
        pthread_mutex_unlock(&opening.mutex);
        if (done) {
            pthread_join(opener, nullptr);
        } else {
            pthread_detach(opener);
            std::fprintf(stderr, "%s: the sound device \"%s\" does not answer; playing on a null device\n",
                         program_invocation_short_name, name);
            return &device;
        }
    }
    if (result != 0) {
        std::fprintf(stderr, "%s: cannot open the sound device \"%s\" (%s); playing on a null device\n",
                     program_invocation_short_name, name, snd_strerror(result));
    }
    device.pcm = pcm;
    return &device;
}
