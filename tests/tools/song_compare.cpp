/*
 * Runs both containers through loadSong and walks the two loaded songs side by side: headers,
 * Samples, then for each Synth its Channels, master gain and Events. It returns at the first
 * difference, with text that gives its place. Most structures are compared as raw bytes up to a
 * chosen field, so the order of the fields in Layer, Channel, Chorus and Delay matters here.
 * Pointers differ from one load to the next, so they are cleared or replaced by a number before
 * bytes are compared.
 */
#include "tests/tools/song_compare.h"

#include <cstring>

#include "base/memory.h"
#include "song/load.h"
#include "songlib/diagnostics.h"
#include "synth/synth.h"

namespace {

// The persisted part of a Layer with its sample reference turned into the
// Sample's number, compared bit for bit.
bool sameLayer(const Layer& x, const Layer& y, const SongHeader& hx, const SongHeader& hy) {
    Layer cx = x, cy = y;
    // 0 stands for no Sample, 1 and up for a Sample's place in the array, -1 for data that starts
    // no Sample of this song.
    auto number = [](const SongHeader& h, const float* data) -> long {
        if (data == nullptr) return 0;
        for (uint32_t i = 0; i < h.sampleCount; ++i) {
            if (h.sampleArray[i].data == data) return long(i) + 1;
        }
        return -1;
    };
    const long nx = number(hx, x.samplePlayer.sampleData), ny = number(hy, y.samplePlayer.sampleData);
    cx.samplePlayer.sampleData = nullptr;
    cy.samplePlayer.sampleData = nullptr;
    // The comparison stops just before samplePlayer.output; a parameter placed at or after it
    // would go unnoticed.
    return nx == ny && std::memcmp(&cx, &cy, offsetof(Layer, samplePlayer) + offsetof(SamplePlayer, output)) == 0;
}

}  // namespace

std::string compareLoadedSongs(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    AllocationScope scope;
    SongHeader ha{}, hb{};
    LoadError ea{}, eb{};
    if (!loadSong(ha, a.data(), a.size(), &ea)) return std::string("the first is rejected: ") + ea.message;
    if (!loadSong(hb, b.data(), b.size(), &eb)) return std::string("the second is rejected: ") + eb.message;
    // Copies, so that the arrays can still be walked through ha and hb. Once the rest of the
    // headers is equal, the counts are too, and the loops below may use ha's counts for both
    // songs.
    SongHeader fa = ha, fb = hb;
    fa.synthArray = fb.synthArray = nullptr;
    fa.sampleArray = fb.sampleArray = nullptr;
    if (std::memcmp(&fa, &fb, sizeof fa) != 0) return "the headers differ";
    for (uint32_t i = 0; i < ha.sampleCount; ++i) {
        const Sample &x = ha.sampleArray[i], &y = hb.sampleArray[i];
        // The data are floats, four bytes each. An empty Sample skips memcmp, so its data pointer
        // is not read.
        if (x.length != y.length || x.waveletCoded != y.waveletCoded || x.bitsPerSample != y.bitsPerSample ||
            std::memcmp(&x.gain, &y.gain, 4) != 0 || (x.length && std::memcmp(x.data, y.data, 4 * x.length) != 0)) {
            return formatText("sample %u differs", i);
        }
    }
    for (uint32_t s = 0; s < ha.synthCount; ++s) {
        const Synth &x = ha.synthArray[s], &y = hb.synthArray[s];
        for (int c = 0; c < kChannels; ++c) {
            const Channel &cx = x.channels[c], &cy = y.channels[c];
            if (std::memcmp(&cx, &cy, offsetof(Channel, filter)) != 0)
                return formatText("synth %u channel %d differs", s, c);
            // Filter and distortion are compared whole, chorus and delay just up to lfo and line.
            if (std::memcmp(&cx.filter, &cy.filter, sizeof cx.filter) != 0 ||
                std::memcmp(&cx.chorus, &cy.chorus, offsetof(Chorus, lfo)) != 0 ||
                std::memcmp(&cx.delay, &cy.delay, offsetof(Delay, line)) != 0 ||
                std::memcmp(&cx.distortion, &cy.distortion, sizeof cx.distortion) != 0) {
                return formatText("synth %u channel %d: an effect differs", s, c);
            }
            if (std::memcmp(cx.notePatch, cy.notePatch, sizeof cx.notePatch) != 0) {
                return formatText("synth %u channel %d: the note map differs", s, c);
            }
            for (int p = 0; p < 4; ++p) {
                for (int l = 0; l < 4; ++l) {
                    if (!sameLayer(cx.patches[p].layers[l], cy.patches[p].layers[l], ha, hb)) {
                        return formatText("synth %u channel %d patch %d layer %d differs", s, c, p, l);
                    }
                }
            }
        }
        if (std::memcmp(&x.masterGain, &y.masterGain, 4) != 0) return "masterGain differs";
        const EventQueue &qx = x.eventQueue, &qy = y.eventQueue;
        if (qx.writeIndex != qy.writeIndex) {
            return formatText("synth %u: %u events against %u", s, qx.writeIndex, qy.writeIndex);
        }
        // writeIndex is the number of loaded Events, equal for both by now. Fields are compared
        // one by one, so padding in Event plays no part.
        for (uint32_t i = 0; i < qx.writeIndex; ++i) {
            const Event &e = qx.events[i], &f = qy.events[i];
            if (e.time != f.time || e.status != f.status || e.data1 != f.data1 || e.data2 != f.data2) {
                return formatText("synth %u event %u differs", s, i);
            }
        }
    }
    return "";
}
