#pragma once
// Four samples at a time in SSE registers, for the mixing loops of builds that
// are not built for size. `v > 1 ? 1 : v` and then `v < -1 ? -1 : v` are one
// minimum and one maximum each: minps(a, b) gives a < b ? a : b, maxps(a, b)
// gives a > b ? a : b, so that NaN and -0.0 come out as the two comparisons
// leave them.
#include "synth/layer/lanes.h"

#if !QUILLET_COMPACT_LAYER && defined(__SSE2__)
#define QUILLET_MIX_LANES 1
#include <immintrin.h>

// As `if (v > 1.0f) v = 1.0f; if (v < -1.0f) v = -1.0f;` on each lane.
inline __m128 clampToUnit(__m128 v) { return _mm_max_ps(_mm_set1_ps(-1.0f), _mm_min_ps(_mm_set1_ps(1.0f), v)); }
#else
#define QUILLET_MIX_LANES 0
#endif
