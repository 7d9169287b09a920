#pragma once
// The synthesizer's lanes: the build modes that choose its frame loops, the
// vector types its units step in, the tests on their masks, and the lane
// path (the instructions the vectors take). Used by the Layer, the plucked
// string, the channel filter, the distortion and the other effects.
#include <cstdint>
#include <cstring>

// Built for size (-Os), a Layer has one frame loop for all oscillator modes,
// which chooses each frame's formula as it goes, the frame ends of any
// number of Layers step as lanes, and a Channel renders its Voices one after
// another; otherwise each mode has a frame loop of its own, one or two
// Layers step as scalars, and a Channel renders the second passes of all its
// Voices together (renderPatches), which is faster. (The Chorus, too, works
// frame by frame when built for size.) Every value is computed by the same
// operations in all of them.
#if defined(__OPTIMIZE_SIZE__)
#define QUILLET_COMPACT_LAYER 1
#else
#define QUILLET_COMPACT_LAYER 0
#endif

// The AVX2 lane path (see LanePath below) exists in x86-64 builds that are
// not built for size; the player's Windows build has none.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !QUILLET_COMPACT_LAYER
#define QUILLET_HAS_AVX2_PATH 1
#else
#define QUILLET_HAS_AVX2_PATH 0
#endif

// Frames of the largest block the synthesizer renders at once.
constexpr int kBlockFrames = 256;

// A step on lanes, always inlined into its caller, which chooses the
// instructions the vectors take; with AVX2, inlined into AVX2 code only.
// (The vectors never cross a call, so the compiler's note that their calling
// convention differs with AVX does not apply.)
#define QUILLET_LANES_INLINE inline __attribute__((always_inline))
#if QUILLET_HAS_AVX2_PATH
#define QUILLET_AVX2_INLINE QUILLET_LANES_INLINE __attribute__((target("avx2")))
#endif

// Vectors of W lanes: floats, their 32-bit masks (all bits set in a lane
// that is set) or integers, unsigned 32-bit integers (random states),
// doubles and the 64-bit patterns of doubles. The arithmetic operators act
// on each lane, a plain number on all.
template <int W>
struct LaneTypes {
    typedef float F __attribute__((vector_size(4 * W)));
    typedef int32_t I __attribute__((vector_size(4 * W)));
    typedef uint32_t U __attribute__((vector_size(4 * W)));
    typedef double D __attribute__((vector_size(8 * W)));
    typedef uint64_t B __attribute__((vector_size(8 * W)));
};

// Four lanes (one SSE register) and eight (one AVX2 register).
typedef LaneTypes<4>::F Lanes;
typedef LaneTypes<4>::I LaneMask;
typedef LaneTypes<8>::F WideLanes;
typedef LaneTypes<8>::I WideMask;

// True when any lane of a mask is set: one instruction on x86-64.
QUILLET_LANES_INLINE bool anyLane(LaneMask mask) {
#if defined(__SSE__)
    return __builtin_ia32_movmskps(Lanes(mask)) != 0;
#else
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
#endif
}

// Eight lanes as their two halves, or-ed.
QUILLET_LANES_INLINE bool anyLane(const WideMask& mask) {
    LaneMask low, high;
    std::memcpy(&low, &mask, sizeof low);
    std::memcpy(&high, reinterpret_cast<const char*>(&mask) + sizeof low, sizeof high);
    return anyLane(low | high);
}

// Bit k set for each set lane k of a mask: one instruction on x86-64.
QUILLET_LANES_INLINE int laneBits(LaneMask mask) {
#if defined(__SSE__)
    return __builtin_ia32_movmskps(Lanes(mask));
#else
    return (mask[0] != 0 ? 1 : 0) | (mask[1] != 0 ? 2 : 0) | (mask[2] != 0 ? 4 : 0) | (mask[3] != 0 ? 8 : 0);
#endif
}

// The instructions the second passes of renderPatches and the effects' lanes
// run on: plain x86-64 (SSE2), or AVX2 where the processor has it, which is
// the default there. Every path computes the same values; tests force each
// in turn.
enum class LanePath { Portable, Avx2 };
bool lanePathAvailable(LanePath path);
// False, and no change, when the processor lacks the path. The choice is the
// process's, made before any Synth renders (both paths give the same bits);
// not to be changed while one renders on another thread.
bool selectLanePath(LanePath path);
LanePath selectedLanePath();
