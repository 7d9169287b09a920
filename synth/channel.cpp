#include "synth/channel.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "synth/mix_lanes.h"

namespace {

constexpr float kPanExponent = 0.7f;  // 0.699999988 as a double

// True when none of the n values is infinite or NaN. Works on the bits, so
// that the loop needs no floating-point compare and vectorises.
bool allFinite(const float* values, uint32_t n) {
    uint32_t bad = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &values[i], sizeof bits);
        bad |= uint32_t((bits & 0x7F800000u) == 0x7F800000u);
    }
    return bad == 0;
}

// A Voice whose Layers produced an infinite or NaN value (an oscillator run
// past one cycle per frame drives its VoiceFilter there) is stopped, and the
// running state of its Patch copy goes back to the zero state of a template,
// so that whatever note next lands on it starts clean, a monophonic retarget
// included. Its parameters are kept.
void silenceVoice(Voice& voice) {
    voice.active = 0;
    for (Layer& layer : voice.patch.layers) resetLayerState(layer);
}

// Only reached when the effect chain itself turned finite input into an
// infinite or NaN value (a signal near the float range, a delay feedback above
// 1): such values become silence and every line or history that holds one is
// cleared, so that nothing non-finite reaches the mix or outlives the block.
void recoverEffects(Channel& channel, float* mono, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (!std::isfinite(mono[i])) mono[i] = 0.0f;
    }
    ChannelFilter& filter = channel.filter;
    if (!allFinite(&filter.stage1.x1, 4) || !allFinite(&filter.stage2.x1, 4)) {
        filter.stage1 = BiquadHistory{};
        filter.stage2 = BiquadHistory{};
    }
    if (!allFinite(channel.delay.line, kDelayLineFrames)) {
        std::memset(channel.delay.line, 0, sizeof channel.delay.line);
    }
    if (!allFinite(channel.chorus.line, kChorusLineFrames)) {
        std::memset(channel.chorus.line, 0, sizeof channel.chorus.line);
    }
}

// The active Voices among the first voiceCount, in storage order (not list
// order); returns how many.
int activeVoices(Channel& channel, Voice** voices) {
    const uint32_t voiceCount = channel.voiceCount < uint32_t(kMaxVoices) ? channel.voiceCount : uint32_t(kMaxVoices);
    int active = 0;
    for (uint32_t i = 0; i < voiceCount; ++i) {
        if (channel.voices[i].active != 0) voices[active++] = &channel.voices[i];
    }
    return active;
}

// After runPatches over the Patches of the active Voices (from Patch `from`
// of the lanes on): each frame's values added into mono, which holds zeros,
// in the order of the Voices and their Layers, as renderPatch on each Voice
// in turn adds them; returns the one of mono and spare that holds the sum.
// An infinite or NaN value stays so through every later sum, so a block that
// ends finite was finite after every Voice; otherwise the Voices' values are
// added again one Voice after another, each into a copy of the block so far
// that takes its place if it stays finite, and a Voice that makes it
// infinite or NaN is silenced, as if it had not rendered.
float* takeVoices(Voice* const* voices, int active, const PatchLanes& lanes, int from, float* mono, float* spare,
                  uint32_t n) {
    addPatchLanes(lanes, from, active, mono, n);
    const bool finite = allFinite(mono, n);
    if (!finite) std::memset(mono, 0, n * sizeof(float));
    for (int v = 0; v < active; ++v) {
        Voice& voice = *voices[v];
        voice.active = lanes.sounding[from + v] ? 1 : 0;
        if (!finite) {
            std::memcpy(spare, mono, n * sizeof(float));
            addPatchLanes(lanes, from + v, 1, spare, n);
            if (allFinite(spare, n)) {
                float* const sum = spare;
                spare = mono;
                mono = sum;
            } else {
                silenceVoice(voice);
            }
        }
        voice.played.retrigger = 0;
    }
    return mono;
}

// Renders the active Voices into one of two blocks, mono holding zeros, and
// returns the one that holds the sum.
float* renderVoices(Channel& channel, float* mono, float* spare, uint32_t n, RandomGenerator& random) {
    Voice* voices[kMaxVoices];
    const int active = activeVoices(channel, voices);
    if (QUILLET_COMPACT_LAYER || active < 2) {
        // One Voice after another, each adding into the block.
        for (int v = 0; v < active; ++v) {
            Voice& voice = *voices[v];
            std::memcpy(spare, mono, n * sizeof(float));
            voice.active = renderPatch(voice.patch, mono, voice.played, n, random) ? 1 : 0;
            if (!allFinite(mono, n)) {
                std::memcpy(mono, spare, n * sizeof(float));
                silenceVoice(voice);
            }
            voice.played.retrigger = 0;
        }
        return mono;
    }

    // All of them at once.
    static_assert(kMaxVoices <= kMaxPatches && 4 * kMaxVoices <= kPatchLanes);
    Patch* patches[kMaxVoices];
    const LayerNote* notes[kMaxVoices];
    for (int v = 0; v < active; ++v) {
        patches[v] = &voices[v]->patch;
        notes[v] = &voices[v]->played;
    }
    PatchLanes lanes;
    runPatches(patches, notes, active, lanes, n, random);
    return takeVoices(voices, active, lanes, 0, mono, spare, n);
}

bool effectsOn(const Channel& channel) {
    return channel.filter.enabled != 0 || channel.chorus.enabled != 0 || channel.delay.enabled != 0 ||
           channel.distortion.enabled != 0;
}

float panGain(float side, float volume) {
    const float gain = float(std::pow(double(side), double(kPanExponent)) * double(volume) * 0.5);
    return std::isfinite(gain) ? gain : 0.0f;
}

}  // namespace

void initChannel(Channel& channel) {
    std::memset(&channel, 0, sizeof channel);
    std::memset(channel.noteVoice, kNoVoice, sizeof channel.noteVoice);
    resetChannel(channel);
    setupVoiceList(channel);
}

void resetChannel(Channel& channel) {
    // Everything before the Voices: parameters, effects, templates, note map.
    std::memset(&channel, 0, offsetof(Channel, voices));
    for (Patch& patch : channel.patches) resetPatch(patch);
    channel.pan = 0.5f;
    channel.volume = 0.5f;
    channel.enabled = 1;
    channel.voiceCount = 1;
    resetChannelFilter(channel.filter);
    resetChorus(channel.chorus);
    resetDelay(channel.delay);
    resetDistortion(channel.distortion);
    buildNotePatchMap(channel);
}

bool channelHasWork(const Channel& channel) {
    if (channel.enabled == 0) return false;
    if (effectsOn(channel)) return true;
    const uint32_t voiceCount = channel.voiceCount < uint32_t(kMaxVoices) ? channel.voiceCount : uint32_t(kMaxVoices);
    for (uint32_t i = 0; i < voiceCount; ++i) {
        if (channel.voices[i].active != 0) return true;
    }
    return false;
}

void renderChannelVoices(Channel& channel, float* mono, uint32_t frameCount, RandomGenerator& random) {
    float spare[kBlockFrames];
    const float* const sum = renderVoices(channel, mono, spare, frameCount, random);
    if (sum != mono) std::memcpy(mono, sum, frameCount * sizeof(float));
}

void renderChannelsVoices(Channel* const* channels, float* const* monos, int count, uint32_t frameCount,
                          RandomGenerator& random) {
#if QUILLET_COMPACT_LAYER
    for (int c = 0; c < count; ++c) renderChannelVoices(*channels[c], monos[c], frameCount, random);
#else
    // The Voices of the Channels as one run of Patches, cut into batches of
    // at most kMaxPatches Patches and kPatchLanes Layers, each Channel's
    // Voices in one batch.
    const uint32_t n = frameCount < uint32_t(kBlockFrames) ? frameCount : uint32_t(kBlockFrames);
    struct Taken {
        int channel;
        int from;  // the Channel's first Patch in the batch
        int active;
    };
    Taken taken[kMaxPatches];
    Voice* voices[kMaxPatches];
    Patch* patches[kMaxPatches];
    const LayerNote* notes[kMaxPatches];
    int takenCount = 0;
    int patchCount = 0;
    int laneCount = 0;
    PatchLanes lanes;
    auto finishBatch = [&] {
        runPatches(patches, notes, patchCount, lanes, n, random);
        for (int t = 0; t < takenCount; ++t) {
            float* const mono = monos[taken[t].channel];
            float spare[kBlockFrames];
            const float* const sum =
                takeVoices(voices + taken[t].from, taken[t].active, lanes, taken[t].from, mono, spare, n);
            if (sum != mono) std::memcpy(mono, sum, n * sizeof(float));
        }
        takenCount = 0;
        patchCount = 0;
        laneCount = 0;
    };
    for (int c = 0; c < count; ++c) {
        Voice* active[kMaxVoices];
        const int a = activeVoices(*channels[c], active);
        if (a == 0) continue;
        int layerCount = 0;
        for (int v = 0; v < a; ++v) layerCount += patchLayerCount(active[v]->patch);
        if (patchCount + a > kMaxPatches || laneCount + layerCount > kPatchLanes) finishBatch();
        taken[takenCount++] = Taken{c, patchCount, a};
        laneCount += layerCount;
        for (int v = 0; v < a; ++v) {
            voices[patchCount] = active[v];
            patches[patchCount] = &active[v]->patch;
            notes[patchCount] = &active[v]->played;
            ++patchCount;
        }
    }
    if (patchCount > 0) finishBatch();
#endif
}

void finishChannel(Channel& channel, float* mono, float* left, float* right, uint32_t frameCount, bool filtered,
                   RandomGenerator& random) {
    if (!filtered) processChannelFilter(channel.filter, mono, mono, frameCount);
    processChorus(channel.chorus, mono, mono, frameCount, random);
    processDelay(channel.delay, mono, mono, frameCount);
    processDistortion(channel.distortion, mono, frameCount);
    // The Voices' sum is finite (renderVoices keeps it so): only an effect
    // can have made it otherwise.
    if (effectsOn(channel) && !allFinite(mono, frameCount)) recoverEffects(channel, mono, frameCount);

    // Pan and volume law, once per block. A pan outside 0..1 would give one
    // power a negative base; it is taken as the nearer side.
    float pan = channel.pan;
    if (!(pan >= 0.0f)) pan = 0.0f;
    if (pan > 1.0f) pan = 1.0f;
    const float gainLeft = panGain(1.0f - pan, channel.volume);
    const float gainRight = panGain(pan, channel.volume);
    uint32_t i = 0;
#if QUILLET_MIX_LANES
    const __m128 gl = _mm_set1_ps(gainLeft);
    const __m128 gr = _mm_set1_ps(gainRight);
    for (; i + 4 <= frameCount; i += 4) {
        const __m128 m = _mm_loadu_ps(mono + i);
        _mm_storeu_ps(left + i, _mm_add_ps(_mm_loadu_ps(left + i), clampToUnit(_mm_mul_ps(gl, m))));
        _mm_storeu_ps(right + i, _mm_add_ps(_mm_loadu_ps(right + i), clampToUnit(_mm_mul_ps(gr, m))));
    }
#endif
    for (; i < frameCount; ++i) {
        float l = gainLeft * mono[i];
        float r = gainRight * mono[i];
        if (l > 1.0f) l = 1.0f;
        if (l < -1.0f) l = -1.0f;
        if (r > 1.0f) r = 1.0f;
        if (r < -1.0f) r = -1.0f;
        left[i] = left[i] + l;
        right[i] = right[i] + r;
    }
}

void renderChannel(Channel& channel, float* left, float* right, uint32_t frameCount, RandomGenerator& random) {
    if (channel.enabled == 0) return;
    const uint32_t n = frameCount < uint32_t(kBlockFrames) ? frameCount : uint32_t(kBlockFrames);

    float mono[kBlockFrames] = {};
    float spare[kBlockFrames];
    float* const sum = renderVoices(channel, mono, spare, n, random);
    finishChannel(channel, sum, left, right, n, false, random);
}
