#pragma once
// A fixture song that exercises the whole synthesizer: every generator (the
// six oscillator waveforms, the sampler on a PCM and on a wavelet-coded
// Sample, the plucked string), both LFOs, every VoiceFilter mode, every
// channel filter response and distortion curve, chorus and delay, the
// controllers of the table, 10 and 11, and monophonic passages. About three
// seconds of notes at 100 ticks per second, then the echoes.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fixture_song.h"
#include "song/load.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"

namespace richsong {

constexpr uint32_t kTicksPerSecond = 100;
constexpr uint32_t kSongFrames = 5 * 44100;  // notes, then two seconds of tails

inline std::vector<uint8_t> build() {
    fixture::FixtureSong song;
    song.setFramesPerTick(44100.0 / kTicksPerSecond);

    // A PCM Sample (unsigned bytes) and a wavelet-coded one (signed
    // coefficients, whole blocks of 256).
    std::vector<uint8_t> pcm(2205), coded(512);
    for (size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = uint8_t(128.0 + 100.0 * std::sin(double(i) * 0.0712) + 20.0 * std::sin(double(i) * 0.31));
    }
    uint32_t s = 12345;
    for (uint8_t& b : coded) {
        s = s * 1103515245u + 12345u;
        b = uint8_t(s >> 24);
    }
    const int pcmSample = song.addSample(pcm, false, 1.0f, 8);
    const int codedSample = song.addSample(coded, true, 0.6f, 4);

    static const int32_t kGenerators[] = {0, 1, 2, 3, 4, 7, 5, 6, 5};
    for (int c = 0; c < 9; ++c) {
        Channel& channel = song.channel(c);
        channel.voiceCount = uint32_t(1 + c % 4 * 2);  // 1, 3, 5, 7
        channel.pan = float(c) / 8.0f;
        channel.volume = 0.45f;
        channel.octavePatch[6] = 1;  // notes 72..83 play template 1
        channel.filter.enabled = c % 3 != 2;
        channel.filter.filterType = c % 4;
        channel.filter.cutoff = 0.55f + 0.05f * float(c % 4);
        channel.chorus.enabled = c % 2 == 0;
        channel.delay.enabled = c % 3 == 0;
        channel.delay.delayTime = 0.13f + 0.1f * float(c % 3);
        channel.distortion.enabled = c % 2 == 1 || c == 8;
        channel.distortion.mode = c % 4;
        channel.distortion.amount = 0.3f + 0.1f * float(c % 5);
        for (int p = 0; p < 2; ++p) {
            for (int l = 0; l < 2; ++l) {
                Layer& layer = song.layer(c, p, l);
                layer.enabled = 1;
                layer.generator = kGenerators[(c + l + p) % 9];
                layer.oscEnabled[1] = l;
                layer.oscEnabled[2] = p;
                layer.fineTune = 0.1f * float(l);
                layer.attack = 0.3f;
                layer.decay = 0.4f;
                layer.sustain = 0.5f;
                layer.release = 0.4f;
                layer.volume = 0.5f;
                layer.shape = 0.25f * float(l + p);
                layer.ampLfoEnabled = (c + l) % 2;
                layer.ampLfoShape = c % 5;
                layer.pitchLfoEnabled = (c + p) % 2;
                layer.pitchLfoShape = (c + 3) % 5;
                layer.filterMode = (c + l) % 4;
                layer.transpose = l == 1 ? 12 : 0;
                SamplePlayer& sampler = layer.samplePlayer;
                song.attachSample(layer, (c + l) % 2 == 0 ? pcmSample : codedSample);
                sampler.samplePeriod = 31.0f;
                sampler.loopMode = (c + l) % 3;
                sampler.loopStart = 200;
                sampler.loopEnd = c == 8 ? 100 : 480;  // channel 8: a loop whose end lies before its start
            }
        }
        // A phrase per Channel, in two octaves (two templates).
        for (uint32_t k = 0; k < 6; ++k) {
            const uint8_t note = uint8_t(48 + (c * 5 + k * 7) % 36);
            song.note(c, 10 + k * 40 + uint32_t(c) * 3, note, uint8_t(60 + k * 10), 55);
        }
    }

    // Controllers of the table on Channels 0..3, filter controllers
    // (including the degenerate 0) on 4 and 5, controller 0 and glide on 6.
    for (uint8_t number = 2; number <= 9; ++number) song.controller(number % 4, 30 + number * 11, number, 100);
    song.controller(2, 120, 12, 64);
    song.controller(4, 50, 10, 0);
    song.controller(4, 90, 11, 0);
    song.controller(4, 150, 10, 90);
    song.controller(4, 150, 11, 50);
    song.controller(5, 70, 10, 127);
    song.controller(6, 80, 0, 77);
    song.controller(6, 80, 12, 77);
    song.pitchBend(7, 100, 0, 64);

    // Monophonic passage on Channel 3: legato notes, then back to polyphony.
    song.controller(3, 250, 1, 127);
    song.note(3, 255, 60, 90, 20);
    song.note(3, 265, 64, 90, 30);
    song.note(3, 280, 67, 90, 15);
    song.controller(3, 300, 1, 0);
    song.note(3, 305, 62, 70, 10);
    return song.bytes();
}

// Loads the song as the player does; false with the loader's message.
inline bool load(const std::vector<uint8_t>& bytes, SongHeader& header, std::string& error) {
    LoadError loadError{};
    if (!loadSong(header, bytes.data(), bytes.size(), &loadError)) {
        error = loadError.message;
        return false;
    }
    return true;
}

}  // namespace richsong
