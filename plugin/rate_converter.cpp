/*
 * Keeps two timelines in step: the synthesizer's at 44100 Hz and the host's at its own rate. setup
 * measures the resampler's hold-back, primes the output ring with that much silence and warms the
 * resampler up. Each run is then cut into pieces; renderPiece renders the stretch a piece covers
 * and passes it to feed in blocks of kFeedFrames, and run takes the piece's output from the ring.
 * Frames short of a whole block wait in the source buffers for the next piece.
 */
#include "plugin/rate_converter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>

#include "base/frame_rate.h"

namespace {

// At the lowest rate, 8000 Hz, a piece covers 4096 * 44100 / 8000 = 22579.2 source frames, within
// kSourceCapacity. A larger piece or a lower rate needs that checked again.
constexpr uint32_t kPieceFrames = 4096;      // host frames rendered in one piece
constexpr uint32_t kSourceCapacity = 32768;  // 44100 Hz frames of one piece, at the lowest rate
constexpr uint32_t kRingCapacity = 65536;
constexpr uint32_t kOutCapacity = 32768;

// Left and right are separate float buffers (the _S formats), which is why callers pass arrays of
// two pointers. The caller owns the result.
soxr* createResampler(double hostRate, std::string& error) {
    soxr_error_t fault = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One thread (the audio thread) and short transforms, for a short hold-back.
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    runtime.log2_min_dft_size = 10;
    runtime.log2_large_dft_size = 10;
    soxr* resampler = soxr_create(double(kFrameRate), hostRate, 2, &fault, &io, &quality, &runtime);
    if (fault != nullptr) {
        error = std::string("the resampler cannot be set up: ") + fault;
        soxr_delete(resampler);
        return nullptr;
    }
    return resampler;
}

}  // namespace

RateConverter::~RateConverter() { soxr_delete(resampler_); }

// For a newly made converter: hostFrames_ and sourceFrames_ are taken to be still 0.
bool RateConverter::setup(double hostRate, std::string& error) {
    // Written as a negated range so that NaN, which fails every comparison, is refused too.
    if (!(hostRate >= 8000.0 && hostRate <= 768000.0)) {
        error = "the host rate is outside 8000 to 768000 Hz";
        return false;
    }
    hostRate_ = hostRate;
    // The resampler always takes stretches of kFeedFrames: fed so, its memory
    // stays what a warm-up gives it. The longest it holds output back, plus
    // what waits for a whole stretch, is the latency, primed as silence.
    soxr* probe = createResampler(hostRate, error);
    if (probe == nullptr) return false;
    std::vector<float> silence(kSourceCapacity, 0.0f), out(kOutCapacity), out2(kOutCapacity);
    double longest = 0.0;
    // 44100 / 64 = 689 blocks, about a second of sound, keeping the largest delay seen after any
    // of them. soxr_delay counts in output frames, so the result is in host frames.
    for (uint32_t i = 0; i < kFrameRate / kFeedFrames; ++i) {
        const float* in[2] = {silence.data(), silence.data()};
        float* o[2] = {out.data(), out2.data()};
        size_t used = 0, made = 0;
        soxr_process(probe, in, kFeedFrames, &used, o, kOutCapacity, &made);
        longest = std::max(longest, soxr_delay(probe));
    }
    soxr_delete(probe);
    // At 48000 Hz a block is 64 * 48000 / 44100 = 69.66 host frames. With a longest delay of 500,
    // 569.66 rounds up to 570, and the 2 spare frames make 572.
    latency_ = uint32_t(std::ceil(longest + kFeedFrames * hostRate / double(kFrameRate))) + 2;

    // A new resampler, as the probe has already taken input.
    resampler_ = createResampler(hostRate, error);
    if (resampler_ == nullptr) return false;
    ringLeft_.assign(kRingCapacity, 0.0f);
    ringRight_.assign(kRingCapacity, 0.0f);
    // The extra block is room for the frames left waiting, fewer than kFeedFrames, ahead of a full
    // stretch.
    sourceLeft_.assign(kSourceCapacity + kFeedFrames, 0.0f);
    sourceRight_.assign(kSourceCapacity + kFeedFrames, 0.0f);
    waiting_ = 0;
    outLeft_.assign(kOutCapacity, 0.0f);
    outRight_.assign(kOutCapacity, 0.0f);
    ringStart_ = 0;
    // Counts the zeros just assigned as frames ready to play: this is the primed silence.
    ringCount_ = latency_;

    // Warm-up: seconds of silence, whose resampled length is a whole number
    // of frames, which are dropped.
    const uint64_t rate = uint64_t(std::llround(hostRate));
    if (double(rate) == hostRate) {
        const uint64_t g = std::gcd(uint64_t(kFrameRate), rate);
        // At 48000 Hz g is 300, so 147 * 64 = 9408 source frames make exactly 160 * 64 = 10240
        // host frames. Nine such steps feed 84672 frames and discard 92160. A fractional host rate
        // has no warm-up.
        const uint64_t sourceStep = kFrameRate / g * kFeedFrames, hostStep = rate / g * kFeedFrames;
        const uint64_t steps = std::max<uint64_t>(1, 2 * kFrameRate / sourceStep);
        if (steps * hostStep < uint64_t(1) << 31) {
            discard_ = uint32_t(steps * hostStep);
            // The source buffers are still all zero here. Output the resampler holds back past
            // this loop is dropped by later feeds, as discard_ carries over.
            for (uint64_t fed = 0; fed < steps * sourceStep; fed += kFeedFrames) {
                feed(sourceLeft_.data(), sourceRight_.data());
            }
        }
    }
    return true;
}

void RateConverter::feed(const float* left, const float* right) {
    const uint32_t frames = kFeedFrames;
    const float* in[2] = {left, right};
    size_t usedTotal = 0;
    // The resampler may take only part of a block in one call, so the rest is offered again from
    // usedTotal on.
    do {
        float* out[2] = {outLeft_.data(), outRight_.data()};
        size_t used = 0, made = 0;
        const float* at[2] = {in[0] + usedTotal, in[1] + usedTotal};
        soxr_process(resampler_, at, frames - usedTotal, &used, out, kOutCapacity, &made);
        usedTotal += used;
        size_t from = 0;
        if (discard_ > 0) {
            from = std::min<size_t>(discard_, made);
            discard_ -= uint32_t(from);
        }
        for (size_t i = from; i < made; ++i) {
            if (ringCount_ == kRingCapacity) break;  // cannot happen with the pieces' sizes
            const uint32_t at = (ringStart_ + ringCount_) % kRingCapacity;
            ringLeft_[at] = outLeft_[i];
            ringRight_[at] = outRight_[i];
            ++ringCount_;
        }
        // Without progress on either side the loop would never end.
        if (used == 0 && made == 0) break;
    } while (usedTotal < frames);
}

void RateConverter::renderPiece(HostMessage* messages, uint32_t count, uint32_t frames,
                                const StretchRenderer& renderer) {
    // The stretch of the 44100 Hz timeline that these host frames cover.
    const auto sourceAt = [this](uint64_t hostFrame) {
        return uint64_t(std::floor(double(hostFrame) * double(kFrameRate) / hostRate_));
    };
    // Stretches come from running totals, so rounding never adds up. At 48000 Hz, pieces of 512
    // host frames end at source frames 470, 940 and 1411: stretches of 470, 470 and 471.
    const uint64_t begin = sourceFrames_;
    const uint64_t end = std::max(begin, sourceAt(hostFrames_ + frames));
    const uint32_t stretch = uint32_t(std::min<uint64_t>(end - begin, kSourceCapacity));
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = sourceAt(hostFrames_ + messages[i].frame);
        // In the second of those pieces a message at host frame 88 is at 600 overall, source frame
        // 551, so 81 in the stretch. The result can equal stretch itself.
        messages[i].frame = uint32_t(std::min<uint64_t>(at > begin ? at - begin : 0, stretch));
    }
    renderer.render(renderer.context, messages, count, sourceLeft_.data() + waiting_, sourceRight_.data() + waiting_,
                    stretch);
    waiting_ += stretch;
    uint32_t fed = 0;
    for (; waiting_ - fed >= kFeedFrames; fed += kFeedFrames) {
        feed(sourceLeft_.data() + fed, sourceRight_.data() + fed);
    }
    // Moves the remainder to the front: 470 frames make 7 blocks (448) and leave 22.
    std::copy(sourceLeft_.begin() + fed, sourceLeft_.begin() + waiting_, sourceLeft_.begin());
    std::copy(sourceRight_.begin() + fed, sourceRight_.begin() + waiting_, sourceRight_.begin());
    waiting_ -= fed;
    // Advances by what was rendered, not to end, so frames cut off by kSourceCapacity would fall
    // to the next piece.
    sourceFrames_ += stretch;
    hostFrames_ += frames;
}

void RateConverter::run(HostMessage* messages, uint32_t count, float* left, float* right, uint32_t frames,
                        const StretchRenderer& renderer) {
    uint32_t done = 0, next = 0;
    // Runs once even for 0 frames, so that the messages of an empty run still reach the renderer.
    do {
        const uint32_t n = std::min(frames - done, kPieceFrames);
        // The messages of this piece, with frames from its start.
        uint32_t first = next;
        // Expects messages in frame order. The last piece takes all that remain, even those at or
        // past the run's end. Host frame 5000 becomes 904 in the second piece.
        while (next < count && (messages[next].frame < done + n || done + n == frames)) {
            messages[next].frame = messages[next].frame > done ? messages[next].frame - done : 0;
            ++next;
        }
        renderPiece(messages + first, next - first, n, renderer);
        for (uint32_t i = 0; i < n; ++i) {
            if (ringCount_ == 0) {
                left[done + i] = right[done + i] = 0.0f;  // the resampler fell behind its latency
                continue;
            }
            left[done + i] = ringLeft_[ringStart_];
            right[done + i] = ringRight_[ringStart_];
            ringStart_ = (ringStart_ + 1) % kRingCapacity;
            --ringCount_;
        }
        done += n;
    } while (done < frames);
}
