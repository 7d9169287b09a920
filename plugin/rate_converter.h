#pragma once
// Playing at a host rate other than 44100 Hz: the synthesizer renders at
// 44100 Hz, each run the stretch of its timeline that the run covers, and the
// result is resampled in real time. The output lags by a fixed latency that
// the plugin reports: the resampler's longest hold-back, primed as silence.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/frame_rate.h"
#include "plugin/instrument.h"

struct soxr;

// Renders `frames` frames at 44100 Hz with `count` messages (frames from the
// start of the stretch) into left and right.
struct StretchRenderer {
    void* context;
    void (*render)(void* context, const HostMessage* messages, uint32_t count, float* left, float* right,
                   uint32_t frames);
};

class RateConverter {
public:
    static constexpr uint32_t kFeedFrames = 64;

    RateConverter() = default;
    ~RateConverter();
    RateConverter(const RateConverter&) = delete;
    RateConverter& operator=(const RateConverter&) = delete;

    // Prepares conversion from 44100 Hz to hostRate. Not for the audio thread.
    bool setup(double hostRate, std::string& error);
    // Host frames between a message and its sound.
    uint32_t latency() const { return latency_; }

    // One run of `frames` host frames. The messages' frames are host frames;
    // they are rewritten in place to frames of the 44100 Hz stretch.
    void run(HostMessage* messages, uint32_t count, float* left, float* right, uint32_t frames,
             const StretchRenderer& renderer);

private:
    void renderPiece(HostMessage* messages, uint32_t count, uint32_t frames, const StretchRenderer& renderer);
    // Hands kFeedFrames frames to the resampler and rings its output.
    void feed(const float* left, const float* right);

    soxr* resampler_ = nullptr;
    double hostRate_ = double(kFrameRate);
    uint32_t latency_ = 0;
    uint64_t hostFrames_ = 0;    // host frames put out so far
    uint64_t sourceFrames_ = 0;  // 44100 Hz frames rendered so far
    uint32_t discard_ = 0;       // resampled frames of the warm-up still to drop

    // The resampled frames not yet put out, as a ring.
    std::vector<float> ringLeft_, ringRight_;
    uint32_t ringStart_ = 0, ringCount_ = 0;
    // 44100 Hz frames: what waits for a whole feed, then one piece's stretch.
    std::vector<float> sourceLeft_, sourceRight_;
    uint32_t waiting_ = 0;
    std::vector<float> outLeft_, outRight_;  // one call's resampled frames
};
