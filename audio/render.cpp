#include "audio/render.h"

#include "synth/event_queue.h"
#include "synth/mix_lanes.h"
#include "synth/synth.h"

namespace {

constexpr float kOutputGain = 1.0f;

}  // namespace

int16_t convertSample(float value) {
    float v = value * kOutputGain;
    if (v > 1.0f) v = 1.0f;
    if (!(v >= -1.0f)) v = -1.0f;  // NaN included
    return int16_t(v * 32767.0f);  // truncated toward zero
}

void renderRegion(Synth& synth, EventQueue& queue, int16_t* out, uint32_t frames) {
    float left[kBlockFrames];
    float right[kBlockFrames];
    for (uint32_t done = 0; done < frames;) {
        const uint32_t remaining = frames - done;
        const uint32_t n = remaining < uint32_t(kBlockFrames) ? remaining : uint32_t(kBlockFrames);
        // The block's Events first: each takes effect from the block's start.
        dispatchEvents(queue, synth, n);
        renderSynth(synth, left, right, n);
        int16_t* frame = out + 2 * size_t(done);
        uint32_t i = 0;
#if QUILLET_MIX_LANES
        // Four frames at a time: the same clamp (the lower bound as a
        // maximum that gives -1 for NaN), product and truncation, the two
        // sides interleaved.
        const __m128 scale = _mm_set1_ps(32767.0f);
        const __m128 gain = _mm_set1_ps(kOutputGain);
        for (; i + 4 <= n; i += 4) {
            __m128 l = _mm_mul_ps(_mm_loadu_ps(left + i), gain);
            __m128 r = _mm_mul_ps(_mm_loadu_ps(right + i), gain);
            l = _mm_max_ps(_mm_min_ps(_mm_set1_ps(1.0f), l), _mm_set1_ps(-1.0f));
            r = _mm_max_ps(_mm_min_ps(_mm_set1_ps(1.0f), r), _mm_set1_ps(-1.0f));
            const __m128i li = _mm_cvttps_epi32(_mm_mul_ps(l, scale));
            const __m128i ri = _mm_cvttps_epi32(_mm_mul_ps(r, scale));
            const __m128i lo = _mm_unpacklo_epi32(li, ri);
            const __m128i hi = _mm_unpackhi_epi32(li, ri);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(frame + 2 * i), _mm_packs_epi32(lo, hi));
        }
#endif
        for (; i < n; ++i) {
            frame[2 * i] = convertSample(left[i]);
            frame[2 * i + 1] = convertSample(right[i]);
        }
        done += n;
    }
}
