/*
 * Builds a whole song model from one seed, drawing header fields, coded samples, synths and scores
 * in a fixed order from a single generator. Samples are coded and decoded first, because layers
 * then point into their decoded frames. One helper fills any parameter record from its table, and
 * the song builder afterwards overwrites the few values that need a narrower range. Each draw
 * advances the shared generator, so adding, dropping or moving one changes everything drawn after
 * it for the same seed.
 */
#include "songlib/random_song.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "songlib/song_params.h"
#include "synth/synth.h"

namespace {

// Takes plain remainders of the engine's output instead of a standard distribution, whose results
// differ between libraries, while the sequence of mt19937 is fixed by the standard.
class Draw {
public:
    explicit Draw(uint32_t seed) : engine_(seed) {}
    // The result lies in 0..n-1; n == 0 gives 0 without advancing the engine, and avoids a
    // division by zero.
    uint32_t below(uint32_t n) { return n == 0 ? 0 : uint32_t(engine_() % n); }
    bool chance(uint32_t percent) { return below(100) < percent; }
    uint32_t bits() { return uint32_t(engine_()); }
    // Steps of one millionth, with both 0 and 1 possible, hence 1000001.
    float unit() { return float(below(1000001)) / 1e6f; }
    // Tame values lie in -2..2. With wild set, 3% come from the list of odd values and 5% of the
    // rest are raw bit patterns; the tests of wild come first, so a tame call spends no draws on
    // these chances.
    float any(bool wild) {
        if (wild && chance(3)) {
            // Here -0.0f compares equal to 0 but has other bits, and 1e-40f is subnormal.
            const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 -0.0f,
                                 1e30f,
                                 1e-40f};
            return odd[below(6)];
        }
        if (wild && chance(5)) {
            float f;
            const uint32_t b = bits();
            std::memcpy(&f, &b, 4);
            // A raw pattern may still be infinite or huge, but a NaN becomes 0.5, so NaN comes
            // only from the list above.
            return std::isnan(f) ? 0.5f : f;
        }
        return unit() * 4.0f - 2.0f;
    }

private:
    std::mt19937 engine_;
};

// The record must be of the type the table describes, since it is passed as an untyped pointer.
// About 40% of the parameters keep the value they had on entry.
void randomParams(Draw& draw, const ParamTable& table, void* record, bool wild) {
    for (int i = 0; i < table.count; ++i) {
        const ParamInfo& p = table.params[i];
        if (!draw.chance(60)) continue;  // keep some defaults
        switch (p.kind) {
        case ParamKind::float32: setParam(p, record, draw.any(wild)); break;
        case ParamKind::flag: setParam(p, record, wild && draw.chance(10) ? draw.below(256) : draw.below(2)); break;
        case ParamKind::byte:
            // The + 1 makes the upper bound inclusive: a high of 12 draws 0..12. Tame songs stay
            // within the soft range where the parameter has one.
            setParam(p, record,
                     wild ? draw.below(uint32_t(p.hardHigh) + 1)
                          : draw.below(uint32_t(p.hasSoftRange ? p.softHigh : p.hardHigh) + 1));
            break;
        case ParamKind::int32:
            // Tame values are -24..24: a draw of 0 gives -24 and one of 48 gives 24, negatives
            // passing as their two's complement bits.
            setParamBits(p, record, wild ? draw.bits() : uint32_t(int32_t(draw.below(49)) - 24));
            break;
        case ParamKind::uint32: setParamBits(p, record, wild ? draw.bits() : draw.below(2000)); break;
        }
    }
}

}  // namespace

SongModel makeRandomSong(uint32_t seed, const RandomSongOptions& options) {
    Draw draw(seed);
    const bool wild = options.wild;
    SongModel song;
    SongHeader& h = song.header;
    uint32_t* free[] = {&h.headerField0,  &h.headerField1,  &h.headerField2,  &h.headerField3,
                        &h.headerField5,  &h.headerField6,  &h.headerField7,  &h.headerField9,
                        &h.headerField10, &h.headerField11, &h.headerField12, &h.headerField14};
    for (uint32_t* f : free) *f = draw.chance(50) ? draw.bits() : 0;
    h.headerField8 = draw.any(wild);

    const uint32_t sampleCount = draw.below(4);
    for (uint32_t i = 0; i < sampleCount; ++i) {
        SongSample s;
        const bool wavelet = draw.chance(50);
        // Wavelet data comes in whole blocks of 256 bytes, so the length is 0, 256 or 512; other
        // samples have 0..699 bytes. Either kind can be empty.
        const uint32_t length = wavelet ? 256 * draw.below(3) : draw.below(700);
        s.coded.bytes.resize(length);
        for (uint8_t& b : s.coded.bytes) b = uint8_t(draw.below(256));
        // Wild songs sometimes mark wavelet coding with another nonzero value, 1..255.
        s.coded.waveletCoded = wavelet ? (wild && draw.chance(20) ? 1 + draw.below(255) : 1) : 0;
        s.coded.gain = wild ? draw.any(true) : draw.unit() * 2.0f;
        s.bitsPerSample = wild ? draw.below(256) : 8;
        song.samples.push_back(std::move(s));
    }
    // Must run before the layers are filled: they store the address and size of the decoded
    // frames, which must not be resized afterwards.
    decodeSamples(song);

    // No synth in 10% of songs, one in 76.5% and two in 13.5%.
    const uint32_t synthCount = draw.chance(10) ? 0 : draw.chance(85) ? 1 : 2;
    for (uint32_t k = 0; k < synthCount; ++k) {
        SynthPtr synth = newSynth();
        for (Channel& ch : synth->channels) {
            if (!draw.chance(70)) continue;
            randomParams(draw, channelParams, &ch, wild);
            ch.pan = draw.unit();  // the loader takes 0..1 only
            // Like pan, this must follow randomParams, which may have drawn a 0; a wild song keeps
            // the 0.
            if (!wild && ch.voiceCount == 0) ch.voiceCount = 1;
            for (uint32_t& p : ch.octavePatch) p = draw.below(4);
            randomParams(draw, filterParams, &ch.filter, wild);
            randomParams(draw, chorusParams, &ch.chorus, wild);
            randomParams(draw, delayParams, &ch.delay, wild);
            randomParams(draw, distortionParams, &ch.distortion, wild);
            for (Patch& patch : ch.patches) {
                for (Layer& layer : patch.layers) {
                    if (!draw.chance(40)) continue;
                    randomParams(draw, layerParams, &layer, wild);
                    // Starts at 1, so this loop leaves the first oscillator's switch alone.
                    for (int o = 1; o < 4; ++o) {
                        if (draw.chance(30)) layer.oscEnabled[o] = int32_t(wild ? draw.below(256) : draw.below(2));
                    }
                    // 0 means no sample and ref means samples[ref - 1]: with two samples, the
                    // draws 0, 1 and 2 give none, the first and the second. An empty sample is not
                    // linked either.
                    const uint32_t ref = draw.below(sampleCount + 1);
                    if (ref > 0 && !song.samples[ref - 1].decoded.empty()) {
                        layer.samplePlayer.sampleData = song.samples[ref - 1].decoded.data();
                        layer.samplePlayer.sampleLength = uint32_t(song.samples[ref - 1].decoded.size());
                    }
                }
            }
        }
        song.synths.push_back(std::move(synth));
        // Each synth gets one entry in channels and one in scores, so the three lists stay the
        // same length.
        song.channels.emplace_back();
        ScoreSource score;
        score.framesPerTick = wild && draw.chance(10) ? double(draw.any(true)) : 1.0 + draw.unit() * 200.0;
        // Only NaN is replaced; a wild score may keep a negative or infinite value.
        if (std::isnan(score.framesPerTick)) score.framesPerTick = 3.0;
        const uint32_t count = draw.below(options.maxEvents + 1);
        uint32_t tick = 0;
        for (uint32_t e = 0; e < count; ++e) {
            const uint8_t kinds[4] = {0x8, 0x9, 0xB, 0xE};
            const uint8_t kind = kinds[draw.below(4)];
            const uint8_t channel = uint8_t(draw.below(16));
            // Tame steps are 0..499, so events can share a tick but keep their order unless the
            // tick wraps past 32 bits. A wild jump can land anywhere, also earlier than the event
            // before.
            tick = wild && draw.chance(5) ? draw.bits() : tick + draw.below(500);
            // Controller numbers stay in 0..12 even in wild songs; only the other kinds get data
            // bytes above 127.
            const uint8_t data1 = uint8_t(kind == 0xB ? draw.below(13) : wild ? draw.below(256) : draw.below(128));
            const uint8_t data2 = uint8_t(kind == 0x8 ? 0 : wild ? draw.below(256) : draw.below(128));
            // The kind fills the high four bits and the channel the low four: 0x9 on channel 3
            // gives 0x93.
            score.events.push_back({tick, uint8_t(kind << 4 | channel), data1, data2});
        }
        song.scores.push_back(std::move(score));
    }
    if (draw.chance(30)) {
        const uint16_t stream = uint16_t(draw.below(95));
        std::vector<uint8_t> bytes(draw.below(20) + 1);
        for (uint8_t& b : bytes) b = uint8_t(draw.below(256));
        song.unreadStreams.push_back({stream, bytes});
    }
    return song;
}
