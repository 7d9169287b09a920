// voice-census: what a song keeps sounding, block by block. Renders a song
// container as render does (same seed, blocks of 256 frames) and counts, per
// Channel and in total, the Voices and Layers rendered per block, the
// oscillators and LFOs they step, the blocks a Voice spends after its note-off
// and how many of those are far below its peak, the blocks of held notes
// that have faded out, and the blocks each Channel's chorus and delay run.
// A measuring tool (the bench build's voice_census, run by
// scripts/voice-census.sh); nothing of it is part of the render path.
//
//   voice-census SONG.bin [--quiet-db 60]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/render.h"
#include "base/memory.h"
#include "song/load.h"
#include "song/schema.h"
#include "synth/layer/random.h"
#include "synth/synth.h"

namespace {

struct Counts {
    double blocks = 0;         // blocks the Channel did any work (a Voice or an effect)
    double voices = 0;         // Voice-blocks rendered
    double layers = 0;         // Layer-blocks rendered (enabled Layers of rendered Voices)
    double oscillators = 0;    // oscillator-blocks stepped (sound oscillators, strings, samplers)
    double lfos = 0;           // LFO-blocks stepped
    double filters = 0;        // VoiceFilter-blocks stepped
    double released = 0;       // Voice-blocks after the note-off
    double releasedQuiet = 0;  // of those, with every Layer below the quiet level
    double heldQuiet = 0;      // Voice-blocks of held notes with every Layer below the quiet level
    double chorus = 0;         // blocks with the chorus on
    double delay = 0;          // blocks with the delay on
    double chorusIdle = 0;     // of those, blocks without a rendered Voice
    double delayIdle = 0;

    Counts& operator+=(const Counts& o) {
        blocks += o.blocks;
        voices += o.voices;
        layers += o.layers;
        oscillators += o.oscillators;
        lfos += o.lfos;
        filters += o.filters;
        released += o.released;
        releasedQuiet += o.releasedQuiet;
        heldQuiet += o.heldQuiet;
        chorus += o.chorus;
        delay += o.delay;
        chorusIdle += o.chorusIdle;
        delayIdle += o.delayIdle;
        return *this;
    }
};

// The loudest of a Voice's Layers, as envelope level times Layer volume,
// relative to the loudest Layer volume of the Patch (1 at full envelope).
double voiceLevel(const Voice& voice) {
    double loudest = 0, top = 0;
    for (const Layer& layer : voice.patch.layers) {
        if (!layer.enabled) continue;
        top = std::max(top, double(std::fabs(layer.volume)));
        loudest = std::max(loudest, double(std::fabs(layer.envelope.level * layer.volume)));
    }
    return top > 0 ? loudest / top : 0;
}

void count(const Channel& channel, Counts& c, double quietLevel) {
    if (!channel.enabled) return;
    int rendered = 0;
    for (uint32_t i = 0; i < channel.voiceCount && i < uint32_t(kMaxVoices); ++i) {
        const Voice& voice = channel.voices[i];
        if (!voice.active) continue;
        ++rendered;
        c.voices += 1;
        for (const Layer& layer : voice.patch.layers) {
            if (!layer.enabled) continue;
            c.layers += 1;
            if (generatorOf(layer) != Generator::Sampler && generatorOf(layer) != Generator::String) {
                for (int k = 0; k < 4; ++k) c.oscillators += layer.oscEnabled[k] != 0;
            } else {
                c.oscillators += 1;
            }
            c.lfos += (layer.ampLfoEnabled != 0) + (layer.pitchLfoEnabled != 0);
            c.filters += filterModeOf(layer) != VoiceFilterMode::Off;
        }
        const bool quiet = voiceLevel(voice) < quietLevel;
        if (voice.played.released) {
            c.released += 1;
            c.releasedQuiet += quiet;
        } else {
            c.heldQuiet += quiet;
        }
    }
    const bool chorus = channel.chorus.enabled != 0, delay = channel.delay.enabled != 0;
    if (rendered > 0 || chorus || delay || channel.filter.enabled || channel.distortion.enabled) c.blocks += 1;
    c.chorus += chorus;
    c.delay += delay;
    c.chorusIdle += chorus && rendered == 0;
    c.delayIdle += delay && rendered == 0;
}

void print(const char* name, const Counts& c, double blocks) {
    std::printf("%-6s %7.2f %7.2f %7.2f %6.2f %6.2f %8.1f%% %7.1f%% %8.1f%% %7.1f%% %7.1f%% %7.1f%%\n", name,
                c.voices / blocks, c.layers / blocks, c.oscillators / blocks, c.lfos / blocks, c.filters / blocks,
                c.voices > 0 ? 100 * c.released / c.voices : 0, c.voices > 0 ? 100 * c.releasedQuiet / c.voices : 0,
                c.voices > 0 ? 100 * c.heldQuiet / c.voices : 0, 100 * c.chorus / blocks, 100 * c.delay / blocks,
                100 * (c.chorusIdle + c.delayIdle) / blocks);
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = nullptr;
    double quietDb = 60;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quiet-db") == 0 && i + 1 < argc) {
            quietDb = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: voice-census SONG.bin [--quiet-db 60]\n");
            return 0;
        } else if (path == nullptr) {
            path = argv[i];
        } else {
            std::fprintf(stderr, "voice-census: %s: unexpected argument\n", argv[i]);
            return 2;
        }
    }
    if (path == nullptr) {
        std::fprintf(stderr, "usage: voice-census SONG.bin [--quiet-db 60]\n");
        return 2;
    }
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "voice-census: %s: cannot open\n", path);
        return 1;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(file);

    AllocationScope scope;
    SongHeader header{};
    LoadError error{};
    if (!loadSong(header, bytes.data(), bytes.size(), &error) || header.synthCount == 0) {
        std::fprintf(stderr, "voice-census: %s: %s\n", path, error.message);
        return 1;
    }
    Synth& synth = header.synthArray[0];
    int64_t lastEvent = -1;
    for (uint32_t i = synth.eventQueue.readIndex; i != synth.eventQueue.writeIndex; i = (i + 1) % kQueueSlots) {
        lastEvent = std::max<int64_t>(lastEvent, synth.eventQueue.events[i].time);
    }
    const double quietLevel = std::pow(10.0, -quietDb / 20);
    Counts channels[kChannels], total;
    int16_t out[2 * kBlockFrames];
    double blocks = 0;
    // To the last Event and on while anything sounds, at most a minute more.
    for (int64_t frame = 0;; frame += kBlockFrames) {
        renderRegion(synth, synth.eventQueue, out, kBlockFrames);
        blocks += 1;
        bool busy = false;
        for (int ch = 0; ch < kChannels; ++ch) {
            count(synth.channels[ch], channels[ch], quietLevel);
            busy = busy || channelHasWork(synth.channels[ch]);
        }
        if (frame > lastEvent && (!busy || frame > lastEvent + 60 * 44100)) break;
    }
    std::printf(
        "%s: %.0f blocks (%.1f s); per block: voices, layers, oscillators, LFOs, filters;\n"
        "share of voice-blocks after note-off, of those below -%g dB, held below -%g dB;\n"
        "share of blocks with chorus, delay, an effect on with no voice\n",
        path, blocks, blocks * kBlockFrames / 44100.0, quietDb, quietDb);
    std::printf("%-6s %7s %7s %7s %6s %6s %9s %8s %9s %8s %8s %8s\n", "chan", "voices", "layers", "oscs", "lfos",
                "filt", "released", "rel.q", "held.q", "chorus", "delay", "fx.idle");
    for (int ch = 0; ch < kChannels; ++ch) {
        const Counts& c = channels[ch];
        if (c.blocks == 0) continue;
        char name[8];
        std::snprintf(name, sizeof name, "%d", ch);
        print(name, c, blocks);
        total += c;
    }
    print("all", total, blocks);
    return 0;
}
