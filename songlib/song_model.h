#pragma once
// A song held by the tools: the header, the Samples with their stored bytes,
// the Synths with their persisted parameters, one score per Synth, and the
// names the song file gave. The container writer stores it.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "song/schema.h"
#include "songlib/diagnostics.h"
#include "songlib/sample_coding.h"
#include "writer/writer.h"

struct Synth;

// A song translated from MIDI by General MIDI rules keeps, in a stream the
// player does not read, which MIDI channel and program each Channel plays:
// text lines after this first line. songdump --summary prints them.
constexpr uint16_t kMidiOriginStream = 0;
constexpr const char* kMidiOriginMagic = "quillet midi channels 1";

struct SynthDeleter {
    void operator()(Synth* synth) const;
};
using SynthPtr = std::unique_ptr<Synth, SynthDeleter>;
// A Synth with every default of the reset.
SynthPtr newSynth();

// While one is alive on a thread, a Synth freed there is kept (one at a
// time) for that thread's next newSynth, which zeroes it again instead of
// faulting in 10 MB of fresh pages: for a caller that compiles again and
// again (a fuzzer). Without one, a freed Synth goes back to the heap at once.
class SpareSynth {
public:
    SpareSynth();
    ~SpareSynth();
    SpareSynth(const SpareSynth&) = delete;
    SpareSynth& operator=(const SpareSynth&) = delete;

private:
    friend struct SynthDeleter;
    friend SynthPtr newSynth();
    Synth* synth_ = nullptr;  // kept, not in use
    SpareSynth* outer_;       // the thread's one before this, or null
};

struct SongSample {
    std::string name;
    CodedSample coded;  // stored bytes, waveletCoded, gain
    uint32_t bitsPerSample = 8;
    std::vector<float> decoded;  // what Layers refer to
    double rate = 44100;         // frames per second of the source
    int root = -1;               // the note the recording sounds at, or -1
    SourcePlace place;
};

struct ChannelName {
    std::string name;
    SourcePlace place;
    bool written = false;  // the song file describes this Channel
};

struct SongModel {
    SongHeader header{};
    std::vector<SongSample> samples;
    std::vector<SynthPtr> synths;
    std::vector<ScoreSource> scores;                    // one per Synth
    std::vector<std::array<ChannelName, 16>> channels;  // names, per Synth
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> unreadStreams;
};

// Decodes every Sample's bytes into `decoded` as the player does.
void decodeSamples(SongModel& song);
// Stores the song as a container.
bool writeSongContainer(const SongModel& song, std::vector<uint8_t>& container, std::string& error);
// "channel 'bass'" or "channel 3" (with "synth 1, " when there are several).
std::string describeChannel(const SongModel& song, size_t synth, int channel);
