// The built-in song: it loads, renders to finite samples at sensible levels,
// and uses every capability of the synthesizer. Everything is checked on the
// loaded records and the decoded Events, the way the player sees the song.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "audio/render.h"
#include "base/memory.h"
#include "data/builtin_song.h"
#include "song/load.h"
#include "song/schema.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"
#include "synth/synth.h"

namespace builtin {

constexpr uint32_t kMaxContainerBytes = 48 * 1024;
constexpr int kGeneratorSampler = 5;

// Forwards every Event to the Synth and notes, at the moment each note starts,
// what the voice pool is about to do with it.
struct Recorder {
    Synth* synth;
    uint32_t stolenSounding[kChannels] = {};  // a sounding Voice taken for another note
    uint32_t monoNotes[kChannels] = {};       // notes retargeted in monophonic mode
};

void handleEvent(Recorder& recorder, uint8_t status, uint8_t data1, uint8_t data2, uint32_t frameOffset) {
    const int c = status & 0x0F;
    const Channel& channel = recorder.synth->channels[c];
    if ((status & 0xF0) == 0x90 && (data2 & 0x7F) != 0) {
        if (channel.mono) {
            ++recorder.monoNotes[c];
        } else if (channel.noteVoice[data1 & 0x7F] == kNoVoice && channel.oldest != kNoVoice &&
                   channel.voices[channel.oldest].active) {
            ++recorder.stolenSounding[c];
        }
    }
    ::handleEvent(*recorder.synth, status, data1, data2, frameOffset);
}

struct LevelFigures {
    double peak = 0.0;          // of the 16-bit output, as a fraction of 32767
    double fullScaleShare = 0;  // share of samples at +-32767
    double dcOffset[2] = {};    // mean of each side, as a fraction of 32767
    bool finite = true;         // every float the Synth produced was finite and in [-1, 1]
};

// Loads the built-in song once and renders it once, as the player would.
class BuiltinSong : public testing::Test {
protected:
    static void SetUpTestSuite() {
        scope_ = new AllocationScope();
        header_ = new SongHeader{};
        error_ = new LoadError{};
        loaded_ = loadSong(*header_, builtinSong, builtinSongSize, error_);
        if (!loaded_ || header_->synthCount == 0) return;
        Synth& synth = header_->synthArray[0];
        // The Events, copied before playback consumes the queue.
        const EventQueue& queue = synth.eventQueue;
        for (uint32_t i = queue.readIndex; i != queue.writeIndex; i = (i + 1) & 0xFFFF)
            events_->push_back(queue.events[i]);
        // The Channels as loaded, before any note changes their Voices.
        loadedChannels_ = new Channel[kChannels];
        std::memcpy(static_cast<void*>(loadedChannels_), synth.channels, sizeof synth.channels);
        render(synth);
    }

    static void TearDownTestSuite() {
        delete[] loadedChannels_;
        delete error_;
        delete header_;
        delete scope_;
    }

    static void render(Synth& synth) {
        recorder_ = new Recorder{&synth};
        const int32_t lastTime = events_->empty() ? 0 : events_->back().time;
        const uint32_t frames = uint32_t(lastTime) + 5 * 44100;  // the tails too
        float left[kBlockFrames], right[kBlockFrames];
        double sum[2] = {};
        uint64_t atFullScale = 0, samples = 0;
        int peak = 0;
        for (uint32_t done = 0; done < frames;) {
            const uint32_t n = std::min<uint32_t>(kBlockFrames, frames - done);
            dispatchEvents(synth.eventQueue, *recorder_, n);
            renderSynth(synth, left, right, n);
            for (uint32_t i = 0; i < n; ++i) {
                const float side[2] = {left[i], right[i]};
                for (int s = 0; s < 2; ++s) {
                    if (!std::isfinite(side[s]) || std::fabs(side[s]) > 1.0f) levels_.finite = false;
                    const int v = convertSample(side[s]);
                    sum[s] += v;
                    peak = std::max(peak, std::abs(v));
                    if (std::abs(v) >= 32767) ++atFullScale;
                    ++samples;
                }
            }
            done += n;
        }
        levels_.peak = peak / 32767.0;
        levels_.fullScaleShare = double(atFullScale) / double(samples);
        for (int s = 0; s < 2; ++s) levels_.dcOffset[s] = sum[s] / double(samples / 2) / 32767.0;
    }

    // Patches of a Channel that at least one note-on starts.
    static std::set<int> playedPatches(int c) {
        std::set<int> patches;
        for (const Event& e : *events_)
            if (e.status == 0x90 + c && (e.data2 & 0x7F) != 0)
                patches.insert(loadedChannels_[c].notePatch[e.data1 & 0x7F]);
        return patches;
    }

    // Calls f(channelIndex, channel, layer) for every enabled Layer of every
    // Patch that the score plays on an enabled Channel.
    template <class F>
    static void forEachPlayedLayer(F f) {
        for (int c = 0; c < kChannels; ++c) {
            const Channel& channel = loadedChannels_[c];
            if (!channel.enabled) continue;
            for (int p : playedPatches(c))
                for (const Layer& layer : channel.patches[p].layers)
                    if (layer.enabled) f(c, channel, layer);
        }
    }

    static std::vector<const Event*> controllerEvents(int controller) {
        std::vector<const Event*> found;
        for (const Event& e : *events_)
            if ((e.status & 0xF0) == 0xB0 && (e.data1 & 0x7F) == controller) found.push_back(&e);
        return found;
    }

    static const Sample* sampleOf(const Layer& layer) {
        for (uint32_t i = 0; i < header_->sampleCount; ++i)
            if (header_->sampleArray[i].data != nullptr &&
                header_->sampleArray[i].data == layer.samplePlayer.sampleData)
                return &header_->sampleArray[i];
        return nullptr;
    }

    static inline AllocationScope* scope_ = nullptr;
    static inline SongHeader* header_ = nullptr;
    static inline LoadError* error_ = nullptr;
    static inline bool loaded_ = false;
    static inline std::vector<Event>* events_ = new std::vector<Event>();
    static inline Channel* loadedChannels_ = nullptr;
    static inline Recorder* recorder_ = nullptr;
    static inline LevelFigures levels_;
};

TEST_F(BuiltinSong, LoadsWithoutComplaint) {
    ASSERT_TRUE(loaded_) << error_->message;
    EXPECT_STREQ(error_->message, "");
    ASSERT_GE(header_->synthCount, 1u);
    EXPECT_LE(builtinSongSize, kMaxContainerBytes);
    uint64_t sampleBytes = 0;
    for (uint32_t i = 0; i < header_->sampleCount; ++i) sampleBytes += header_->sampleArray[i].length;
    EXPECT_LE(sampleBytes, 65535u);
    EXPECT_LE(events_->size(), size_t(kMaxQueueEvents));
}

TEST_F(BuiltinSong, LastsTwoToThreeMinutes) {
    ASSERT_TRUE(loaded_);
    ASSERT_FALSE(events_->empty());
    const double seconds = events_->back().time / 44100.0;
    EXPECT_GE(seconds, 120.0);
    EXPECT_LE(seconds, 180.0);
}

TEST_F(BuiltinSong, RendersFiniteAtSensibleLevels) {
    ASSERT_TRUE(loaded_);
    EXPECT_TRUE(levels_.finite);
    EXPECT_LE(levels_.fullScaleShare, 0.001);
    const double peakDb = 20.0 * std::log10(levels_.peak);
    std::printf("levels: peak %.2f dBFS, %.4f %% of samples at full scale, DC offset %+.5f left %+.5f right\n", peakDb,
                100.0 * levels_.fullScaleShare, levels_.dcOffset[0], levels_.dcOffset[1]);
    EXPECT_GE(peakDb, -6.0);
    EXPECT_LE(peakDb, -0.5);
    for (double dc : levels_.dcOffset) EXPECT_LT(std::fabs(dc), 0.002);
}

TEST_F(BuiltinSong, PlaysOnAtLeastTenChannels) {
    ASSERT_TRUE(loaded_);
    int playing = 0;
    for (int c = 0; c < kChannels; ++c)
        if (loadedChannels_[c].enabled && !playedPatches(c).empty()) ++playing;
    EXPECT_GE(playing, 10);
}

TEST_F(BuiltinSong, PlaysEveryGenerator) {
    ASSERT_TRUE(loaded_);
    std::set<int> generators;
    forEachPlayedLayer([&](int, const Channel&, const Layer& layer) {
        // An oscillator generator sounds only through an enabled oscillator,
        // a sampler only with a Sample.
        if (layer.generator == kGeneratorSampler && layer.samplePlayer.sampleData == nullptr) return;
        generators.insert(layer.generator);
    });
    for (int g = 0; g <= 7; ++g) EXPECT_TRUE(generators.count(g)) << "generator " << g;
}

TEST_F(BuiltinSong, PlaysPcmAndWaveletSamplesInEveryLoopMode) {
    ASSERT_TRUE(loaded_);
    std::set<std::pair<bool, int>> uses;  // (wavelet-coded, loop mode)
    forEachPlayedLayer([&](int, const Channel&, const Layer& layer) {
        if (layer.generator != kGeneratorSampler) return;
        const Sample* sample = sampleOf(layer);
        if (sample == nullptr) return;
        const SamplePlayer& player = layer.samplePlayer;
        if (player.loopMode == 1 || player.loopMode == 2) {
            // A loop that the player reaches and that has room to run.
            if (!(player.loopStart < player.loopEnd && player.loopEnd <= sample->length)) return;
        }
        uses.insert({sample->waveletCoded != 0, int(player.loopMode)});
    });
    for (bool wavelet : {false, true})
        for (int mode = 0; mode <= 2; ++mode)
            EXPECT_TRUE(uses.count({wavelet, mode})) << (wavelet ? "wavelet" : "pcm") << " sample, loop mode " << mode;
}

TEST_F(BuiltinSong, ModulatesWithBothLfos) {
    ASSERT_TRUE(loaded_);
    bool amp = false, pitch = false;
    forEachPlayedLayer([&](int, const Channel&, const Layer& layer) {
        amp = amp || (layer.ampLfoEnabled && layer.ampLfoRate > 0);
        // The pitch LFO moves the oscillators only.
        const bool oscillator = layer.generator != 5 && layer.generator != 6;
        pitch = pitch || (oscillator && layer.pitchLfoEnabled && layer.pitchLfoRate > 0 && layer.pitchLfoDepth != 0.0f);
    });
    EXPECT_TRUE(amp);
    EXPECT_TRUE(pitch);
}

TEST_F(BuiltinSong, UsesBothVoiceFilterStagesWithAndWithoutTracking) {
    ASSERT_TRUE(loaded_);
    std::set<std::pair<int, bool>> uses;  // (1 first stage / 2 second stage, tracks amplitude)
    forEachPlayedLayer([&](int, const Channel&, const Layer& layer) {
        if (layer.filterMode == 0) return;
        uses.insert({layer.filterMode == 1 ? 1 : 2, layer.filterTracksAmp != 0});
    });
    for (int stage : {1, 2})
        for (bool tracks : {false, true})
            EXPECT_TRUE(uses.count({stage, tracks})) << "stage " << stage << (tracks ? " tracking" : " fixed");
}

TEST_F(BuiltinSong, UsesEveryChannelEffectAndEveryResponseAndCurve) {
    ASSERT_TRUE(loaded_);
    std::set<int> filterTypes, distortionModes;
    bool chorus = false, delay = false;
    for (int c = 0; c < kChannels; ++c) {
        const Channel& channel = loadedChannels_[c];
        if (!channel.enabled || playedPatches(c).empty()) continue;
        if (channel.filter.enabled) filterTypes.insert(channel.filter.filterType);
        if (channel.distortion.enabled) distortionModes.insert(channel.distortion.mode);
        chorus = chorus || (channel.chorus.enabled && channel.chorus.mix > 0.0f);
        delay = delay || (channel.delay.enabled && channel.delay.mix > 0.0f && channel.delay.feedback > 0.0f);
    }
    EXPECT_TRUE(chorus);
    EXPECT_TRUE(delay);
    for (int t = 0; t <= 3; ++t) EXPECT_TRUE(filterTypes.count(t)) << "filter type " << t;
    for (int m = 0; m <= 3; ++m) EXPECT_TRUE(distortionModes.count(m)) << "distortion mode " << m;
}

TEST_F(BuiltinSong, SwitchesMonoOnAndOffAndPlaysLegato) {
    ASSERT_TRUE(loaded_);
    bool switchedOnThenOff = false;
    for (int c = 0; c < kChannels; ++c) {
        bool on = false;
        for (const Event* e : controllerEvents(1)) {
            if ((e->status & 0x0F) != c) continue;
            if ((e->data2 & 0x7F) >= 64)
                on = true;
            else if (on)
                switchedOnThenOff = true;
        }
    }
    EXPECT_TRUE(switchedOnThenOff);
    uint32_t monoNotes = 0;
    for (uint32_t n : recorder_->monoNotes) monoNotes += n;
    EXPECT_GE(monoNotes, 8u);
}

// A sweep: one controller taking at least `steps` different values on a
// Channel that plays.
bool sweeps(const std::vector<const Event*>& events, size_t steps) {
    std::map<int, std::set<int>> values;
    for (const Event* e : events) values[e->status & 0x0F].insert(e->data2 & 0x7F);
    for (const auto& [channel, v] : values)
        if (v.size() >= steps) return true;
    return false;
}

TEST_F(BuiltinSong, SweepsFiltersAndChangesLayerVolumeAndShape) {
    ASSERT_TRUE(loaded_);
    // The channel filter: cutoff or resonance.
    EXPECT_TRUE(sweeps(controllerEvents(10), 16));
    EXPECT_TRUE(sweeps(controllerEvents(11), 8));
    // The voice filter of Layer 0 or Layer 1.
    EXPECT_TRUE(sweeps(controllerEvents(2), 16) || sweeps(controllerEvents(6), 16));
    EXPECT_TRUE(sweeps(controllerEvents(3), 8) || sweeps(controllerEvents(7), 8));
    // Layer shape and volume, of Layer 0 and of Layer 1.
    for (int controller : {4, 5, 8, 9})
        EXPECT_TRUE(sweeps(controllerEvents(controller), 2)) << "controller " << controller;
}

TEST_F(BuiltinSong, StealsSoundingVoices) {
    ASSERT_TRUE(loaded_);
    int channelsThatSteal = 0;
    for (int c = 0; c < kChannels; ++c)
        if (loadedChannels_[c].voiceCount > 1 && recorder_->stolenSounding[c] > 0) ++channelsThatSteal;
    EXPECT_GE(channelsThatSteal, 1);
}

}  // namespace builtin
