#include "golden/cases.h"

#include <cmath>

#include "fixture_song.h"

namespace golden {
namespace {

using fixture::FixtureSong;

constexpr double kFramesPerTick = 441.0;  // ticks of 10 ms
constexpr uint8_t kVelocity = 100;
constexpr uint32_t kTenth = 4410;  // frames in 0.1 s

// One Synth ticking every 10 ms, Channel 0 at full volume, centred.
FixtureSong makeSong() {
    FixtureSong song;
    song.setFramesPerTick(kFramesPerTick);
    song.channel(0).volume = 1.0f;
    return song;
}

// Layer `l` of template 0 on Channel c, enabled with the given generator, an
// immediate attack, a short decay to a high sustain, no VoiceFilter and full
// volume: what a case starts from before setting its feature.
Layer& plainLayer(FixtureSong& song, int c, int l, int32_t generator, int patch = 0) {
    Layer& layer = song.layer(c, patch, l);
    layer.enabled = 1;
    layer.generator = generator;
    layer.attack = 0.95f;
    layer.decay = 0.5f;
    layer.sustain = 0.7f;
    layer.release = 0.5f;
    layer.volume = 1.0f;
    layer.filterMode = 0;
    return layer;
}

void allOscillators(Layer& layer) {
    for (int32_t& on : layer.oscEnabled) on = 1;
}

// Unsigned PCM bytes: two partials and a little grit.
std::vector<uint8_t> pcmBytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        const double x = 90.0 * std::sin(double(i) * 0.061) + 30.0 * std::sin(double(i) * 0.23) + double(i % 7);
        bytes[i] = uint8_t(128.0 + x);
    }
    return bytes;
}

// Signed wavelet coefficients, blocks of 256: large coarse ones, small fine
// ones, so the decoded frames are a shaped wave rather than noise.
std::vector<uint8_t> waveletBytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    uint32_t s = 2024;
    for (size_t i = 0; i < n; ++i) {
        s = s * 1103515245u + 12345u;
        const int k = int(i % 256);
        const int range = k < 8 ? 120 : k < 64 ? 40 : 10;
        bytes[i] = uint8_t(int8_t(int(s >> 16) % (2 * range + 1) - range));
    }
    return bytes;
}

// --- Oscillators -----------------------------------------------------------

// All four sound oscillators of one mode (each at its own rate and weight),
// note 60 held.
std::vector<uint8_t> oscillatorSong(int32_t mode, float volume, float shape) {
    FixtureSong song = makeSong();
    Layer& layer = plainLayer(song, 0, 0, mode);
    allOscillators(layer);
    layer.volume = volume;
    layer.shape = shape;
    song.note(0, 0, 60, kVelocity, 50);
    return song.bytes();
}

// A generator outside the modes holds its output (silence) but still draws at
// its wraps; the random oscillator of the second Layer shows the draws.
std::vector<uint8_t> outOfRangeModeSong() {
    FixtureSong song = makeSong();
    allOscillators(plainLayer(song, 0, 0, 9));
    plainLayer(song, 0, 1, 3).volume = 0.5f;
    song.note(0, 0, 64, kVelocity, 50);
    return song.bytes();
}

// The pitch lookup between table entries and at its ends: a transposed,
// fine-tuned note, a note transposed past 127 and one tuned below 0.
std::vector<uint8_t> pitchSong() {
    FixtureSong song = makeSong();
    Layer& tuned = plainLayer(song, 0, 0, 2);
    tuned.transpose = -5;
    tuned.fineTune = 0.37f;
    tuned.volume = 0.6f;
    Layer& high = plainLayer(song, 0, 1, 0);
    high.transpose = 80;
    high.fineTune = 0.25f;
    high.volume = 0.3f;
    Layer& low = plainLayer(song, 1, 0, 2);
    low.fineTune = -3.5f;
    song.channel(1).volume = 1.0f;
    song.note(0, 0, 70, kVelocity, 50);
    song.note(1, 0, 2, kVelocity, 50);
    return song.bytes();
}

// --- Sampler ---------------------------------------------------------------

enum class Coding { Pcm, Wavelet };

std::vector<uint8_t> samplerSong(Coding coding, int32_t loopMode, uint32_t loopStart, uint32_t loopEnd, float gain) {
    FixtureSong song = makeSong();
    const int sample = coding == Coding::Pcm ? song.addSample(pcmBytes(2000), false, gain, 8)
                                             : song.addSample(waveletBytes(1024), true, gain, 8);
    Layer& layer = plainLayer(song, 0, 0, 5);
    song.attachSample(layer, sample);
    layer.samplePlayer.samplePeriod = coding == Coding::Pcm ? 200.0f : 100.0f;
    layer.samplePlayer.loopMode = loopMode;
    layer.samplePlayer.loopStart = loopStart;
    layer.samplePlayer.loopEnd = loopEnd;
    song.note(0, 0, 60, kVelocity, 50);
    return song.bytes();
}

// --- Plucked string --------------------------------------------------------

std::vector<uint8_t> stringSong(float damping, uint8_t note) {
    FixtureSong song = makeSong();
    plainLayer(song, 0, 0, 6).shape = damping;
    song.note(0, 0, note, kVelocity, 50);
    return song.bytes();
}

// --- LFOs ------------------------------------------------------------------

// One sawtooth oscillator whose amplitude or pitch an LFO of the given shape
// moves several times within the render.
std::vector<uint8_t> lfoSong(bool pitch, int32_t shape) {
    FixtureSong song = makeSong();
    Layer& layer = plainLayer(song, 0, 0, 2);
    // The ramp is unbounded: slower, so that it stays within the output.
    const uint32_t rate = shape == 7 ? 600 : 3000;  // cycles per minute
    if (pitch) {
        layer.pitchLfoEnabled = 1;
        layer.pitchLfoShape = shape;
        layer.pitchLfoRate = rate;
        layer.pitchLfoDepth = 0.6f;
    } else {
        layer.ampLfoEnabled = 1;
        layer.ampLfoShape = shape;
        layer.ampLfoRate = rate;
    }
    song.note(0, 0, 57, kVelocity, 50);
    return song.bytes();
}

// --- Voice filter ----------------------------------------------------------

// Four sawtooth oscillators through the VoiceFilter, the envelope rising and
// decaying so that a tracking filter moves.
std::vector<uint8_t> voiceFilterSong(int32_t mode, bool tracks, float resonance, float cutoff) {
    FixtureSong song = makeSong();
    Layer& layer = plainLayer(song, 0, 0, 2);
    allOscillators(layer);
    layer.attack = 0.6f;
    layer.decay = 0.8f;
    layer.sustain = 0.4f;
    layer.filterMode = mode;
    layer.filterTracksAmp = tracks ? 1 : 0;
    layer.filterResonance = resonance;
    layer.filterCutoff = cutoff;
    layer.volume = 0.8f;
    song.note(0, 0, 45, kVelocity, 50);
    return song.bytes();
}

// --- Patches of three and four Layers --------------------------------------

// The Layers of one template, each a different source, envelope, LFO and
// filter; the note is released in the middle, and some releases end.
std::vector<uint8_t> patchSong(int layers) {
    FixtureSong song = makeSong();
    const int sample = song.addSample(pcmBytes(2000), false, 1.0f, 8);

    Layer& square = plainLayer(song, 0, 0, 1);
    allOscillators(square);
    square.attack = 0.5f;
    square.release = 3.0f;
    square.filterMode = 1;
    square.filterTracksAmp = 1;
    square.filterCutoff = 0.3f;
    square.ampLfoEnabled = 1;
    square.ampLfoShape = 0;
    square.ampLfoRate = 2400;
    square.volume = 0.4f;

    Layer& saw = plainLayer(song, 0, 1, 2);
    saw.oscEnabled[1] = 1;
    saw.release = 0.3f;
    saw.filterMode = 2;
    saw.filterTracksAmp = 0;
    saw.filterResonance = 1.0f;
    saw.filterCutoff = 0.35f;
    saw.volume = 0.5f;

    Layer& string = plainLayer(song, 0, 2, 6);
    string.shape = 0.2f;
    string.release = 0.0f;  // linear release from a low sustain: it ends
    string.decay = 4.0f;
    string.sustain = 0.004f;
    string.volume = 60.0f;
    string.ampLfoEnabled = 1;
    string.ampLfoShape = 3;
    string.ampLfoRate = 1800;

    if (layers == 4) {
        Layer& sampler = plainLayer(song, 0, 3, 5);
        song.attachSample(sampler, sample);
        sampler.samplePlayer.samplePeriod = 150.0f;
        sampler.samplePlayer.loopMode = 1;
        sampler.samplePlayer.loopStart = 300;
        sampler.samplePlayer.loopEnd = 1700;
        sampler.attack = 0.2f;
        sampler.filterMode = 3;  // any mode but 0 and 1 takes the second stage
        sampler.filterTracksAmp = 1;
        sampler.ampLfoEnabled = 1;
        sampler.ampLfoShape = 4;
        sampler.ampLfoRate = 4000;
        sampler.volume = 0.5f;
    }
    song.note(0, 0, 50, kVelocity, 8);
    return song.bytes();
}

// --- Channel effects -------------------------------------------------------

// A chord of two-Layer Voices (sawtooth and square), loud enough to reach
// every region of the distortion curves, into Channel 0's effects.
FixtureSong effectSong() {
    FixtureSong song = makeSong();
    Channel& channel = song.channel(0);
    channel.voiceCount = 3;
    allOscillators(plainLayer(song, 0, 0, 2));
    Layer& square = plainLayer(song, 0, 1, 1);
    square.volume = 0.5f;
    song.note(0, 0, 48, kVelocity, 50);
    song.note(0, 2, 55, 80, 50);
    song.note(0, 4, 63, 60, 50);
    return song;
}

std::vector<uint8_t> channelFilterSong(int32_t type) {
    FixtureSong song = effectSong();
    ChannelFilter& filter = song.channel(0).filter;
    filter.enabled = 1;
    filter.filterType = type;
    filter.cutoff = 0.3f;
    filter.resonance = 0.6f;
    return song.bytes();
}

std::vector<uint8_t> chorusSong() {
    FixtureSong song = effectSong();
    Chorus& chorus = song.channel(0).chorus;
    chorus.enabled = 1;
    chorus.delayLow = 0.1f;
    chorus.delayHigh = 0.6f;
    chorus.mix = 0.7f;
    return song.bytes();
}

// A short note and its echoes, each quieter than the last.
std::vector<uint8_t> delaySong() {
    FixtureSong song = makeSong();
    Layer& layer = plainLayer(song, 0, 0, 2);
    layer.release = 4.0f;
    song.note(0, 0, 60, kVelocity, 2);
    Delay& delay = song.channel(0).delay;
    delay.enabled = 1;
    delay.delayTime = 0.03f;
    delay.feedback = 0.7f;
    delay.mix = 0.5f;
    return song.bytes();
}

std::vector<uint8_t> distortionSong(int32_t mode, float amount) {
    FixtureSong song = effectSong();
    Distortion& distortion = song.channel(0).distortion;
    distortion.enabled = 1;
    distortion.mode = mode;
    distortion.amount = amount;
    return song.bytes();
}

// Every effect at once: the order of the chain shows.
std::vector<uint8_t> effectChainSong() {
    FixtureSong song = effectSong();
    Channel& channel = song.channel(0);
    channel.filter.enabled = 1;
    channel.filter.filterType = 0;
    channel.filter.cutoff = 0.6f;
    channel.chorus.enabled = 1;
    channel.delay.enabled = 1;
    channel.delay.delayTime = 0.02f;
    channel.delay.feedback = 0.5f;
    channel.distortion.enabled = 1;
    channel.distortion.mode = 1;
    channel.distortion.amount = 0.5f;
    return song.bytes();
}

// --- Pan and volume --------------------------------------------------------

std::vector<uint8_t> panVolumeSong() {
    FixtureSong song = makeSong();
    const float pans[4] = {0.0f, 0.3f, 0.8f, 1.0f};
    const float volumes[4] = {0.4f, 1.0f, 1.5f, 0.7f};
    for (int c = 0; c < 4; ++c) {
        song.channel(c).pan = pans[c];
        song.channel(c).volume = volumes[c];
        plainLayer(song, c, 0, c % 2 == 0 ? 0 : 2);
        song.note(c, uint32_t(c), uint8_t(52 + 5 * c), kVelocity, 50);
    }
    return song.bytes();
}

// --- Controllers -----------------------------------------------------------

// Two pulse Layers a fifth apart, both through the VoiceFilter, and a held
// note; the controller moves twice while it sounds.
std::vector<uint8_t> controllerSong(uint8_t number) {
    FixtureSong song = makeSong();
    for (int l = 0; l < 2; ++l) {
        Layer& layer = plainLayer(song, 0, l, 4);
        allOscillators(layer);
        layer.oscEnabled[3] = l == 0;
        layer.transpose = 7 * l;
        layer.shape = 0.5f;
        layer.filterMode = 2;
        layer.filterTracksAmp = 0;
        layer.volume = 0.5f;
    }
    ChannelFilter& filter = song.channel(0).filter;
    filter.enabled = number == 10 || number == 11;
    filter.filterType = 0;
    song.note(0, 0, 55, kVelocity, 50);
    song.controller(0, 3, number, 100);
    song.controller(0, 6, number, 20);
    return song.bytes();
}

// Mono from value 64 (the threshold): the sounding Voice moves to each new
// note without a restart; polyphony again from 63.
std::vector<uint8_t> monoSong() {
    FixtureSong song = makeSong();
    song.channel(0).voiceCount = 2;
    Layer& layer = plainLayer(song, 0, 0, 2);
    layer.attack = 0.7f;
    song.controller(0, 0, 1, 64);
    song.note(0, 0, 60, kVelocity, 3);
    song.note(0, 2, 64, 90, 3);
    song.note(0, 4, 67, 80, 3);
    song.controller(0, 6, 1, 63);
    song.note(0, 6, 72, kVelocity, 3);
    song.note(0, 7, 76, kVelocity, 3);
    return song.bytes();
}

// --- Voices ----------------------------------------------------------------

// Two Voices, four overlapping notes: each new note takes the Voice whose
// note started longest ago, sounding or not.
std::vector<uint8_t> stealSong() {
    FixtureSong song = makeSong();
    song.channel(0).voiceCount = 2;
    allOscillators(plainLayer(song, 0, 0, 0));
    song.note(0, 0, 60, kVelocity, 30);
    song.note(0, 2, 64, 90, 30);
    song.note(0, 4, 67, 80, 30);
    song.note(0, 6, 71, 70, 30);
    return song.bytes();
}

// A note struck again while it still sounds keeps its own copy (the volume
// a controller gave it included); notes of another template start fresh.
std::vector<uint8_t> restrikeSong() {
    FixtureSong song = makeSong();
    Channel& channel = song.channel(0);
    channel.voiceCount = 3;
    channel.octavePatch[6] = 1;  // notes 72..83 play template 1
    Layer& first = plainLayer(song, 0, 0, 2);
    first.release = 0.2f;
    Layer& second = plainLayer(song, 0, 0, 1, 1);
    second.attack = 0.6f;
    song.note(0, 0, 60, kVelocity, 3);
    song.controller(0, 2, 5, 40);  // Layer 0 volume of the sounding Voice and template 0
    song.note(0, 4, 60, kVelocity, 3);
    song.note(0, 5, 74, 90, 3);
    song.note(0, 8, 74, 90, 2);
    return song.bytes();
}

// --- Envelopes -------------------------------------------------------------

std::vector<uint8_t> envelopeSong(float attack, float decay, float sustain, float release, uint32_t length,
                                  float volume = 1.0f) {
    FixtureSong song = makeSong();
    Layer& layer = plainLayer(song, 0, 0, 0);
    layer.volume = volume;
    layer.attack = attack;
    layer.decay = decay;
    layer.sustain = sustain;
    layer.release = release;
    song.note(0, 0, 62, kVelocity, length);
    return song.bytes();
}

// Release factor 1: the level falls by the constant step alone, from a low
// sustain, and ends; the Layer is loud so that the low levels show.
std::vector<uint8_t> linearReleaseSong() {
    FixtureSong song = makeSong();
    Layer& layer = plainLayer(song, 0, 0, 0);
    layer.decay = 4.0f;
    layer.sustain = 0.004f;
    layer.release = 0.0f;
    layer.volume = 60.0f;
    song.note(0, 0, 62, kVelocity, 2);
    return song.bytes();
}

// --- Region sizes ----------------------------------------------------------

// Notes and controllers at times that fall inside blocks, on two Channels:
// the region size decides which block each takes effect in.
std::vector<uint8_t> regionSong() {
    FixtureSong song = makeSong();
    song.setFramesPerTick(137.0);
    song.channel(0).voiceCount = 2;
    song.channel(1).volume = 0.8f;
    song.channel(1).pan = 0.2f;
    plainLayer(song, 0, 0, 2).release = 2.0f;
    allOscillators(plainLayer(song, 1, 0, 4));
    song.note(0, 1, 60, kVelocity, 9);
    song.note(0, 7, 67, 90, 11);
    song.note(1, 3, 48, 80, 20);
    song.controller(1, 13, 4, 30);
    song.note(0, 17, 64, kVelocity, 6);
    song.controller(0, 22, 5, 50);
    return song.bytes();
}

// --- Guards ----------------------------------------------------------------

// A Voice whose source holds silence, on a Channel turned up so far that the
// guard values added against denormals are heard.
std::vector<uint8_t> voiceGuardSong() {
    FixtureSong song = makeSong();
    song.channel(0).volume = 3e19f;
    plainLayer(song, 0, 0, 9).filterMode = 2;
    song.note(0, 0, 60, kVelocity, 5);
    return song.bytes();
}

// No note at all: the channel filter's guard, turned up the same way.
std::vector<uint8_t> channelFilterGuardSong() {
    FixtureSong song = makeSong();
    Channel& channel = song.channel(0);
    channel.volume = 1e19f;
    channel.filter.enabled = 1;
    channel.filter.filterType = 1;
    return song.bytes();
}

}  // namespace

const std::vector<GoldenCase>& goldenCases() {
    static const std::vector<GoldenCase> cases = {
        {"osc_triangle", "oscillator mode 0 (triangle)", kTenth, 256, [] { return oscillatorSong(0, 0.3f, 0.0f); }},
        {"osc_square", "oscillator mode 1 (square)", kTenth, 256, [] { return oscillatorSong(1, 0.3f, 0.0f); }},
        {"osc_saw", "oscillator mode 2 (sawtooth)", kTenth, 256, [] { return oscillatorSong(2, 0.3f, 0.0f); }},
        {"osc_random", "oscillator mode 3 (random)", kTenth, 256, [] { return oscillatorSong(3, 0.3f, 0.0f); }},
        {"osc_pulse", "oscillator mode 4 (pulse)", kTenth, 256, [] { return oscillatorSong(4, 0.3f, 0.3f); }},
        {"osc_ramp", "oscillator mode 7 (ramp)", kTenth, 256, [] { return oscillatorSong(7, 0.004f, 0.0f); }},
        {"osc_mode_out_of_range", "generator 9 (holds, still draws)", kTenth, 256, outOfRangeModeSong},
        {"pitch_lookup", "transpose, fine tune and the pitch table's ends", kTenth, 256, pitchSong},

        {"sample_pcm_no_loop", "PCM sample, no loop", kTenth, 256,
         [] { return samplerSong(Coding::Pcm, 0, 400, 1400, 1.0f); }},
        {"sample_pcm_forward_loop", "PCM sample, forward loop", kTenth, 256,
         [] { return samplerSong(Coding::Pcm, 1, 400, 1400, 1.0f); }},
        {"sample_pcm_pingpong_loop", "PCM sample, ping-pong loop", kTenth, 256,
         [] { return samplerSong(Coding::Pcm, 2, 400, 1400, 1.0f); }},
        {"sample_pcm_inverted_loop", "PCM sample, forward loop ending before its start", kTenth, 256,
         [] { return samplerSong(Coding::Pcm, 1, 1400, 400, 1.0f); }},
        {"sample_wavelet_no_loop", "wavelet-coded sample, no loop", kTenth, 256,
         [] { return samplerSong(Coding::Wavelet, 0, 100, 900, 0.8f); }},
        {"sample_wavelet_pingpong_loop", "wavelet-coded sample, clamped gain, ping-pong loop", kTenth, 256,
         [] { return samplerSong(Coding::Wavelet, 2, 100, 900, 3.0f); }},

        {"string_damping_0", "plucked string, damping 0", kTenth, 256, [] { return stringSong(0.0f, 60); }},
        {"string_damping_0_3", "plucked string, damping 0.3", kTenth, 256, [] { return stringSong(0.3f, 60); }},
        {"string_damping_0_5", "plucked string, damping 0.5", kTenth, 256, [] { return stringSong(0.5f, 67); }},
        {"string_low_note", "plucked string below the table's lowest pitch", kTenth, 256,
         [] { return stringSong(0.1f, 5); }},

        {"lfo_amp_triangle", "amplitude LFO, shape 0", kTenth, 256, [] { return lfoSong(false, 0); }},
        {"lfo_amp_square", "amplitude LFO, shape 1", kTenth, 256, [] { return lfoSong(false, 1); }},
        {"lfo_amp_saw", "amplitude LFO, shape 2", kTenth, 256, [] { return lfoSong(false, 2); }},
        {"lfo_amp_random", "amplitude LFO, shape 3", kTenth, 256, [] { return lfoSong(false, 3); }},
        {"lfo_amp_pulse", "amplitude LFO, shape 4", kTenth, 256, [] { return lfoSong(false, 4); }},
        {"lfo_amp_ramp", "amplitude LFO, shape 7", kTenth, 256, [] { return lfoSong(false, 7); }},
        {"lfo_amp_out_of_range", "amplitude LFO, shape 5 (holds)", kTenth, 256, [] { return lfoSong(false, 5); }},
        {"lfo_pitch_triangle", "pitch LFO, shape 0", kTenth, 256, [] { return lfoSong(true, 0); }},
        {"lfo_pitch_square", "pitch LFO, shape 1", kTenth, 256, [] { return lfoSong(true, 1); }},
        {"lfo_pitch_saw", "pitch LFO, shape 2", kTenth, 256, [] { return lfoSong(true, 2); }},
        {"lfo_pitch_random", "pitch LFO, shape 3", kTenth, 256, [] { return lfoSong(true, 3); }},
        {"lfo_pitch_pulse", "pitch LFO, shape 4", kTenth, 256, [] { return lfoSong(true, 4); }},
        {"lfo_pitch_ramp", "pitch LFO, shape 7", kTenth, 256, [] { return lfoSong(true, 7); }},

        {"vfilter_off", "VoiceFilter mode 0", kTenth, 256, [] { return voiceFilterSong(0, true, 0.5f, 0.4f); }},
        {"vfilter_low1_tracking", "VoiceFilter mode 1, tracking the amplitude", kTenth, 256,
         [] { return voiceFilterSong(1, true, 0.5f, 0.4f); }},
        {"vfilter_low1_fixed", "VoiceFilter mode 1, not tracking", kTenth, 256,
         [] { return voiceFilterSong(1, false, 0.5f, 0.4f); }},
        {"vfilter_low2_tracking", "VoiceFilter mode 2, tracking the amplitude", kTenth, 256,
         [] { return voiceFilterSong(2, true, 0.5f, 0.4f); }},
        {"vfilter_low2_fixed", "VoiceFilter mode 2, not tracking", kTenth, 256,
         [] { return voiceFilterSong(2, false, 0.5f, 0.4f); }},
        {"vfilter_knee", "VoiceFilter feedback past the knee, often", kTenth, 256,
         [] { return voiceFilterSong(1, false, 0.7f, 0.2f); }},
        {"vfilter_high_resonance", "VoiceFilter at resonance 1, ringing inside the knee", kTenth, 256,
         [] { return voiceFilterSong(2, false, 1.0f, 0.3f); }},

        {"patch_three_layers", "three Layers stepped together, releases ending", 2 * kTenth, 256,
         [] { return patchSong(3); }},
        {"patch_four_layers", "four Layers stepped together, releases ending", 2 * kTenth, 256,
         [] { return patchSong(4); }},

        {"fx_filter_lowpass", "channel filter, low-pass", kTenth, 256, [] { return channelFilterSong(0); }},
        {"fx_filter_highpass", "channel filter, high-pass", kTenth, 256, [] { return channelFilterSong(1); }},
        {"fx_filter_bandpass", "channel filter, band-pass", kTenth, 256, [] { return channelFilterSong(2); }},
        {"fx_filter_notch", "channel filter, notch", kTenth, 256, [] { return channelFilterSong(3); }},
        {"fx_filter_out_of_range", "channel filter, response 4 (passes)", kTenth, 256,
         [] { return channelFilterSong(4); }},
        {"fx_chorus", "chorus", 2 * kTenth, 256, chorusSong},
        {"fx_delay_feedback", "delay with feedback", 2 * kTenth, 256, delaySong},
        {"fx_distortion_0", "distortion curve 0", kTenth, 256, [] { return distortionSong(0, 0.4f); }},
        {"fx_distortion_1", "distortion curve 1", kTenth, 256, [] { return distortionSong(1, 0.4f); }},
        {"fx_distortion_2", "distortion curve 2 (soft knee and hard level)", kTenth, 256,
         [] { return distortionSong(2, 0.4f); }},
        {"fx_distortion_3", "distortion curve 3", kTenth, 256, [] { return distortionSong(3, 0.4f); }},
        {"fx_distortion_out_of_range", "distortion mode 4 (passes)", kTenth, 256,
         [] { return distortionSong(4, 0.4f); }},
        {"fx_chain", "all four channel effects in their order", kTenth, 256, effectChainSong},

        {"pan_volume", "pan and volume of four Channels", kTenth, 256, panVolumeSong},

        {"ctl_1_mono", "controller 1: mono from 64, legato", kTenth, 256, monoSong},
        {"ctl_2_layer0_cutoff", "controller 2", kTenth, 256, [] { return controllerSong(2); }},
        {"ctl_3_layer0_resonance", "controller 3", kTenth, 256, [] { return controllerSong(3); }},
        {"ctl_4_layer0_shape", "controller 4", kTenth, 256, [] { return controllerSong(4); }},
        {"ctl_5_layer0_volume", "controller 5", kTenth, 256, [] { return controllerSong(5); }},
        {"ctl_6_layer1_cutoff", "controller 6", kTenth, 256, [] { return controllerSong(6); }},
        {"ctl_7_layer1_resonance", "controller 7", kTenth, 256, [] { return controllerSong(7); }},
        {"ctl_8_layer1_shape", "controller 8", kTenth, 256, [] { return controllerSong(8); }},
        {"ctl_9_layer1_volume", "controller 9", kTenth, 256, [] { return controllerSong(9); }},
        {"ctl_10_channel_cutoff", "controller 10", kTenth, 256, [] { return controllerSong(10); }},
        {"ctl_11_channel_resonance", "controller 11", kTenth, 256, [] { return controllerSong(11); }},
        {"ctl_12_glide", "controller 12 (stored, not heard)", kTenth, 256, [] { return controllerSong(12); }},

        {"voices_steal", "voice stealing, oldest first", kTenth, 256, stealSong},
        {"voices_restrike", "re-strike keeps the Voice's copy; templates by octave", kTenth, 256, restrikeSong},

        {"env_fast_attack", "attack above 0.9: at once", kTenth, 256,
         [] { return envelopeSong(0.95f, 0.9f, 0.2f, 0.5f, 50); }},
        {"env_mid_attack", "attack 0.85", kTenth, 256, [] { return envelopeSong(0.85f, 0.9f, 0.2f, 0.5f, 50); }},
        {"env_slow_attack", "attack 0.1", kTenth, 256, [] { return envelopeSong(0.1f, 0.5f, 0.5f, 0.5f, 50, 8.0f); }},
        {"env_release_end", "a fast release that ends", kTenth, 256,
         [] { return envelopeSong(0.95f, 0.5f, 0.6f, 3.0f, 3); }},
        {"env_linear_release", "release by the constant step alone, ending", 5500, 256, linearReleaseSong},

        {"region_1", "refill regions of 1 frame", kTenth, 1, regionSong},
        {"region_100", "refill regions of 100 frames", kTenth, 100, regionSong},
        {"region_256", "refill regions of 256 frames", kTenth, 256, regionSong},
        {"region_441", "refill regions of 441 frames", kTenth, 441, regionSong},
        {"region_1000", "refill regions of 1000 frames", kTenth, 1000, regionSong},

        {"guard_voice_silence", "the Layer's and VoiceFilter's guards, amplified", kTenth, 256, voiceGuardSong},
        {"guard_channel_filter_silence", "the channel filter's guard, amplified", kTenth, 256, channelFilterGuardSong},
    };
    return cases;
}

}  // namespace golden
