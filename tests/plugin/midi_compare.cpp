// How close the plugin without a song comes to the compiled song for a MIDI
// file: `songc --instruments SET FILE.mid` rendered by the render path
// against the plugin played the file's messages in runs of 512 frames,
// compared as the player's 16-bit samples: at the file's own frames (as a
// host would send them), and at the frames of the ticks songc puts them on
// (its tick grid holds each time within a frame of the file's).
// Usage: plugin_midi_compare SET FILE.mid [SECONDS]
// Prints one line: the (MIDI channel, instrument) pairs and whether the parts
// pan during the piece (where the live translation and songc's plan part),
// then for each timing "exact", or the first difference and the
// difference's level below the signal's. Exit status 0 compared (exact or not), 1 unreadable input,
// 2 bad usage.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "midi/midi_plan.h"
#include "midi_song.h"
#include "plugin_support.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s SET FILE.mid [SECONDS]\n", argv[0]);
        return 2;
    }
    const std::string set = argv[1], file = argv[2];
    const double seconds = argc == 4 ? std::atof(argv[3]) : 120.0;
    if (!(seconds > 0)) {
        std::fprintf(stderr, "%s: SECONDS must be above 0\n", argv[0]);
        return 2;
    }
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "%s: cannot read the file\n", file.c_str());
        return 1;
    }
    std::vector<uint8_t> compiled;
    std::string error;
    double framesPerTick = 0;
    if (!support::compileWithMidi(set, file, compiled, error, nullptr, &framesPerTick)) {
        std::fprintf(stderr, "%s", error.c_str());
        return 1;
    }
    // The pairs and the pans, as songc's plan sees them.
    GeneralMidiSet generalMidi;
    {
        SongOptions options;
        options.generalMidi = &generalMidi;
        SongModel model;
        Diagnostics diagnostics;
        SongReport report;
        readSongFile(set, options, model, diagnostics, report);
    }
    MidiFile midi;
    Diagnostics diagnostics;
    if (!readMidiFile(bytes, file, midi, diagnostics)) {
        std::fprintf(stderr, "%s: not a MIDI file\n", file.c_str());
        return 1;
    }
    std::vector<MidiPairUse> uses;
    planMidi(generalMidi.set, midi.messages.data(), midi.messages.size(), &uses);
    int panning = 0;
    for (const MidiPairUse& use : uses) {
        int positions = 0;
        for (uint32_t n : use.panNotes) positions += n > 0;
        panning += positions > 1;
    }

    uint32_t last = 0;
    for (const MidiMessage& m : midi.messages) last = std::max(last, m.frame);
    const uint32_t frames = uint32_t(std::min(double(last) + 2 * 44100.0, seconds * 44100.0));
    const std::vector<uint32_t> runs = support::evenSchedule(frames, 512);
    const support::Render expected = support::renderSchedule(compiled, runs);
    std::printf("%s: %zu pairs, %d panning, %.1f s", file.c_str(), uses.size(), panning, frames / 44100.0);
    for (const double grid : {0.0, framesPerTick}) {
        host::Lv2Host plugin;
        if (!plugin.instantiated()) {
            std::fprintf(stderr, "the plugin does not instantiate\n");
            return 1;
        }
        const std::vector<int16_t> played = support::play(plugin, support::midiEvents(bytes, grid), runs);
        const int64_t first = support::firstDifference(played, expected.samples);
        std::printf("; %s: ", grid == 0 ? "at the file's frames" : "at songc's ticks");
        if (first < 0) {
            std::printf("exact");
            continue;
        }
        double signal = 0, difference = 0;
        for (size_t i = 0; i < played.size() && i < expected.samples.size(); ++i) {
            const double a = expected.samples[i], b = played[i];
            signal += a * a;
            difference += (a - b) * (a - b);
        }
        std::printf("from %.3f s (frame %lld), %.1f dB below the signal", double(first) / 44100.0, (long long)first,
                    10 * std::log10(signal / std::max(difference, 1e-30)));
    }
    std::printf("\n");
    return 0;
}
