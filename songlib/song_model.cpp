/*
 * Makes and frees Synths and gathers a SongModel into the source that writeContainer stores.
 * newSynth and SynthDeleter meet through a pointer held per thread: while a SpareSynth is alive
 * there, the deleter parks one Synth in it, and newSynth takes that one before asking the heap.
 * Either way the Synth is raw zeroed memory that resetSynth then fills, with no constructor or
 * destructor run.
 */
#include "songlib/song_model.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "songlib/diagnostics.h"
#include "synth/synth.h"

namespace {

thread_local SpareSynth* spareSynth = nullptr;

}  // namespace

SpareSynth::SpareSynth() : outer_(spareSynth) { spareSynth = this; }

SpareSynth::~SpareSynth() {
    // Holders nest, so they must end in the reverse of the order they were made, on the same
    // thread.
    spareSynth = outer_;
    std::free(synth_);
}

void SynthDeleter::operator()(Synth* synth) const {
    if (spareSynth != nullptr && spareSynth->synth_ == nullptr) {
        spareSynth->synth_ = synth;
        return;
    }
    std::free(synth);
}

SynthPtr newSynth() {
    Synth* synth = nullptr;
    if (spareSynth != nullptr && spareSynth->synth_ != nullptr) {
        synth = std::exchange(spareSynth->synth_, nullptr);
        std::memset(static_cast<void*>(synth), 0, sizeof(Synth));
    } else {
        synth = static_cast<Synth*>(std::calloc(1, sizeof(Synth)));
        if (synth == nullptr) throw std::bad_alloc();
    }
    resetSynth(*synth);
    return SynthPtr(synth);
}

void decodeSamples(SongModel& song) {
    for (SongSample& s : song.samples) decodeCodedSample(s.coded, s.decoded);
}

bool writeSongContainer(const SongModel& song, std::vector<uint8_t>& container, std::string& error) {
    SongSource source;
    source.header = song.header;
    for (const SongSample& s : song.samples) {
        Sample sample{};
        sample.length = uint32_t(s.coded.bytes.size());
        sample.waveletCoded = s.coded.waveletCoded;
        sample.bitsPerSample = s.bitsPerSample;
        sample.gain = s.coded.gain;
        // The pointer is borrowed: the song's decoded frames must stay in place until
        // writeContainer returns.
        sample.data = const_cast<float*>(s.decoded.empty() ? nullptr : s.decoded.data());
        source.samples.push_back(sample);
        source.sampleBytes.push_back(s.coded.bytes);
    }
    for (const SynthPtr& synth : song.synths) source.synths.push_back(synth.get());
    source.scores = song.scores;
    // Gives a Synth without a score an empty one and drops scores beyond the last Synth, so both
    // lists match by index.
    source.scores.resize(song.synths.size());
    source.unreadStreams = song.unreadStreams;
    return writeContainer(source, container, error);
}

std::string describeChannel(const SongModel& song, size_t synth, int channel) {
    std::string prefix = song.synths.size() > 1 ? formatText("synth %zu, ", synth) : "";
    if (synth < song.channels.size() && !song.channels[synth][channel].name.empty()) {
        return prefix + "channel " + quoteText(song.channels[synth][channel].name);
    }
    return prefix + formatText("channel %d", channel);
}
