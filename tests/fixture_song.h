#pragma once
// Small song containers for tests, built with the container writer: start
// from Synths with their reset defaults, set the parameters and notes a test
// needs, and take the container bytes.
//
//   fixture::FixtureSong song;               // one Synth, all defaults
//   song.channel(0).volume = 1.0f;
//   song.layer(0, 0, 0).generator = 2;
//   song.note(0, 0, 60, 100, 480);           // channel 0, tick 0, note 60, off at tick 480
//   std::vector<uint8_t> bytes = song.bytes();
//   ... loadSong(header, bytes.data(), bytes.size(), &error) ...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "song/sample.h"
#include "synth/synth.h"
#include "writer/writer.h"

namespace fixture {

class FixtureSong {
public:
    // synthCount Synths after resetSynth, with empty scores of framesPerTick 1.
    explicit FixtureSong(int synthCount = 1) {
        for (int s = 0; s < synthCount; ++s) {
            synths_.emplace_back(new Synth());
            resetSynth(*synths_.back());
        }
        scores_.resize(size_t(synthCount));
    }

    Synth& synth(int s = 0) { return *synths_.at(size_t(s)); }
    Channel& channel(int c, int s = 0) { return synth(s).channels[c]; }
    Layer& layer(int c, int patch = 0, int layer = 0, int s = 0) { return channel(c, s).patches[patch].layers[layer]; }
    SongHeader& header() { return header_; }

    // Appends a Sample stored as `bytes` (PCM, or wavelet coefficients whose
    // count is a multiple of 256); returns its index.
    int addSample(const std::vector<uint8_t>& bytes, bool waveletCoded = false, float gain = 1.0f,
                  uint32_t bitsPerSample = 8) {
        Sample sample{};
        sample.length = uint32_t(bytes.size());
        sample.waveletCoded = waveletCoded ? 1 : 0;
        sample.bitsPerSample = bitsPerSample;
        sample.gain = gain;
        decoded_.emplace_back(new float[bytes.size() + 1]());
        sample.data = decoded_.back().get();
        decodeSample(sample, bytes.data());
        samples_.push_back(sample);
        sampleBytes_.push_back(bytes);
        return int(samples_.size() - 1);
    }
    const Sample& sample(int i) const { return samples_.at(size_t(i)); }
    // Makes the Layer refer to Sample i (as the loader does: data and length).
    void attachSample(Layer& layer, int i) {
        layer.samplePlayer.sampleData = samples_.at(size_t(i)).data;
        layer.samplePlayer.sampleLength = samples_.at(size_t(i)).length;
    }

    ScoreSource& score(int s = 0) { return scores_.at(size_t(s)); }
    void setFramesPerTick(double framesPerTick, int s = 0) { score(s).framesPerTick = framesPerTick; }
    void noteOn(int channel, uint32_t tick, uint8_t note, uint8_t velocity, int s = 0) {
        add(s, tick, uint8_t(0x90 | channel), note, velocity);
    }
    void noteOff(int channel, uint32_t tick, uint8_t note, int s = 0) {
        add(s, tick, uint8_t(0x80 | channel), note, 0);
    }
    // A note-on at `tick` and its note-off `length` ticks later.
    void note(int channel, uint32_t tick, uint8_t note, uint8_t velocity, uint32_t length, int s = 0) {
        noteOn(channel, tick, note, velocity, s);
        noteOff(channel, tick + length, note, s);
    }
    // Controller numbers 0..12 can be stored.
    void controller(int channel, uint32_t tick, uint8_t number, uint8_t value, int s = 0) {
        add(s, tick, uint8_t(0xB0 | channel), number, value);
    }
    void pitchBend(int channel, uint32_t tick, uint8_t data1, uint8_t data2, int s = 0) {
        add(s, tick, uint8_t(0xE0 | channel), data1, data2);
    }

    // Bytes for a stream nothing reads (0..94, 97..216, 219..315, 373..377).
    void carry(uint16_t stream, std::vector<uint8_t> bytes) { unread_.emplace_back(stream, std::move(bytes)); }

    SongSource source() const {
        SongSource song;
        song.header = header_;
        song.samples = samples_;
        song.sampleBytes = sampleBytes_;
        for (const auto& synth : synths_) song.synths.push_back(synth.get());
        song.scores = scores_;
        song.unreadStreams = unread_;
        return song;
    }
    bool build(std::vector<uint8_t>& out, std::string& error) const { return writeContainer(source(), out, error); }
    // The container; a song the writer refuses ends the test program with the
    // writer's message (a fixture that cannot be stored is a broken test).
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out;
        std::string error;
        if (!build(out, error)) {
            std::fprintf(stderr, "fixture song cannot be written: %s\n", error.c_str());
            std::abort();
        }
        return out;
    }

private:
    void add(int s, uint32_t tick, uint8_t status, uint8_t data1, uint8_t data2) {
        score(s).events.push_back(TickEvent{tick, status, data1, data2});
    }

    SongHeader header_{};
    std::vector<std::unique_ptr<Synth>> synths_;
    std::vector<ScoreSource> scores_;
    std::vector<Sample> samples_;
    std::vector<std::vector<uint8_t>> sampleBytes_;
    std::vector<std::unique_ptr<float[]>> decoded_;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> unread_;
};

}  // namespace fixture
