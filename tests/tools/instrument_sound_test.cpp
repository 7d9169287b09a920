// An instrument of a General MIDI set is kept as the part of a Channel that a
// song file sets. Each parameter a song file can set, set on a fresh
// Channel, must come back when that Channel's sound is put onto another
// fresh Channel: byte for byte the same Channel.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "songlib/song_file_parts.h"
#include "songlib/song_params.h"
#include "synth/synth.h"

namespace {

struct FreeChannel {
    void operator()(Channel* channel) const { std::free(channel); }
};
using ChannelPtr = std::unique_ptr<Channel, FreeChannel>;

ChannelPtr freshChannel() {
    ChannelPtr channel(static_cast<Channel*>(std::malloc(sizeof(Channel))));
    initChannel(*channel);
    return channel;
}

// Where a table's record sits: the record of each of its entries in the
// Channel, by Patch and Layer for the Layers.
struct Where {
    const ParamTable* table;
    std::function<void*(Channel&, int patch, int layer)> record;
    bool perLayer;
};

void expectSoundKeeps(const std::string& what, const std::function<void(Channel&)>& set) {
    SCOPED_TRACE(what);
    ChannelPtr read = freshChannel();
    set(*read);
    songfile::InstrumentSound sound;
    songfile::takeInstrumentSound(*read, sound);
    ChannelPtr setUp = freshChannel();
    songfile::applyInstrumentSound(sound, *setUp);
    EXPECT_EQ(std::memcmp(read.get(), setUp.get(), sizeof(Channel)), 0);
}

TEST(InstrumentSound, KeepsEveryParameterASongFileSets) {
    const Where tables[] = {
        {&channelParams, [](Channel& c, int, int) -> void* { return &c; }, false},
        {&filterParams, [](Channel& c, int, int) -> void* { return &c.filter; }, false},
        {&chorusParams, [](Channel& c, int, int) -> void* { return &c.chorus; }, false},
        {&delayParams, [](Channel& c, int, int) -> void* { return &c.delay; }, false},
        {&distortionParams, [](Channel& c, int, int) -> void* { return &c.distortion; }, false},
        {&layerParams, [](Channel& c, int p, int l) -> void* { return &c.patches[p].layers[l]; }, true},
    };
    for (const Where& where : tables) {
        for (int i = 0; i < where.table->count; ++i) {
            const ParamInfo& param = where.table->params[i];
            const int patches = where.perLayer ? 4 : 1;
            for (int p = 0; p < patches; ++p) {
                for (int l = 0; l < patches; ++l) {
                    expectSoundKeeps(std::string(where.table->record) + " " + param.name + " of patch " +
                                         std::to_string(p) + " layer " + std::to_string(l),
                                     [&](Channel& c) { setParamBits(param, where.record(c, p, l), 0x3F1234u); });
                }
            }
        }
    }
}

// What the reader sets apart from the tables: the octave map, the
// oscillators a Layer enables and the Sample it plays.
TEST(InstrumentSound, KeepsWhatTheReaderSetsBesideTheTables) {
    static const float sample[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    const struct {
        const char* what;
        void (*set)(Channel&);
    } cases[] = {
        {"octavePatch", [](Channel& c) { c.octavePatch[11] = 3; }},
        {"oscEnabled", [](Channel& c) { c.patches[3].layers[3].oscEnabled[3] = 1; }},
        {"sample data", [](Channel& c) { c.patches[2].layers[1].samplePlayer.sampleData = sample; }},
        {"sample length", [](Channel& c) { c.patches[1].layers[2].samplePlayer.sampleLength = 4; }},
        {"sample period", [](Channel& c) { c.patches[0].layers[3].samplePlayer.samplePeriod = 0.25f; }},
    };
    for (const auto& c : cases) expectSoundKeeps(c.what, c.set);
}

}  // namespace
