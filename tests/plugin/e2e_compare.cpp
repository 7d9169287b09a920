// The end-to-end check's judge: a recording of the plugin in a real host
// (with no song: the General MIDI set), played a looping note on MIDI
// channel 1 from the start of the host's periods, against the render of what
// songc compiles from the same notes as a MIDI file for the set.
// Usage: plugin_e2e_compare RECORDING.wav LOOP NOTE VELOCITY LENGTH SET
// The recording (float WAV, 44100 Hz stereo) must hold, from its first sound,
// exactly the frames the render gives from its first sound, converted to
// 16 bits as the player converts them. Exit status 0 match, 1 mismatch or
// unreadable input, 2 bad usage.
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <filesystem>
#include <fstream>

#include "audio/render.h"
#include "base/memory.h"
#include "midi_song.h"
#include "song/events.h"
#include "song/load.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"
#include "synth/synth.h"
#include "tools/midi_file.h"

namespace {

int64_t firstSound(const std::vector<int16_t>& samples) {
    for (size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] != 0) return int64_t(i / 2);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s RECORDING.wav LOOP NOTE VELOCITY LENGTH SET\n", argv[0]);
        return 2;
    }
    const char* path = argv[1];
    const uint32_t loop = uint32_t(std::strtoul(argv[2], nullptr, 10));
    const uint8_t note = uint8_t(std::strtoul(argv[3], nullptr, 10));
    const uint8_t velocity = uint8_t(std::strtoul(argv[4], nullptr, 10));
    const uint32_t length = uint32_t(std::strtoul(argv[5], nullptr, 10));
    if (loop == 0 || length == 0 || length >= loop) {
        std::fprintf(stderr, "%s: the note must be shorter than the loop\n", argv[0]);
        return 2;
    }

    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "%s: %s\n", path, sf_strerror(nullptr));
        return 1;
    }
    if (info.channels != 2 || info.samplerate != 44100) {
        std::fprintf(stderr, "%s: %d channels at %d Hz, not stereo at 44100 Hz\n", path, info.channels,
                     info.samplerate);
        sf_close(file);
        return 1;
    }
    std::vector<float> floats(size_t(info.frames) * 2);
    sf_readf_float(file, floats.data(), info.frames);
    sf_close(file);
    std::vector<int16_t> recorded(floats.size());
    for (size_t i = 0; i < floats.size(); ++i) recorded[i] = convertSample(floats[i]);
    const int64_t recordedStart = firstSound(recorded);
    if (recordedStart < 0) {
        std::fprintf(stderr, "%s: the recording is silent\n", path);
        return 1;
    }
    const uint64_t frames = uint64_t(info.frames) - uint64_t(recordedStart);

    // The render: the loop as a MIDI file (a tick is a frame), compiled for
    // the set, loaded as the player loads it.
    const uint32_t loops = uint32_t(frames / loop + 2);
    midi::Track track;
    for (uint32_t k = 0; k < loops; ++k) {
        track.at(k == 0 ? 0 : loop - length, {0x90, note, velocity}).at(length, {0x80, note, velocity});
    }
    const std::vector<uint8_t> piece = midi::midiFile(0, 22050, {track});
    const std::string midiPath = std::string(path) + ".loop.mid";
    std::ofstream(midiPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(piece.data()), std::streamsize(piece.size()));
    std::vector<uint8_t> container;
    std::string problem;
    const bool compiled = support::compileWithMidi(argv[6], midiPath, container, problem);
    std::filesystem::remove(midiPath);
    if (!compiled) {
        std::fprintf(stderr, "%s: %s\n", argv[6], problem.c_str());
        return 1;
    }
    AllocationScope scope;
    SongHeader header{};
    LoadError error{};
    if (!loadSong(header, container.data(), container.size(), &error)) {
        std::fprintf(stderr, "the compiled loop: %s\n", error.message);
        return 1;
    }
    Synth& synth = header.synthArray[0];
    EventQueue& queue = synth.eventQueue;
    const uint64_t renderedFrames = (frames + 44100 + 255) / 256 * 256;  // whole regions of 256
    std::vector<int16_t> rendered(2 * renderedFrames);
    for (uint64_t done = 0; done < renderedFrames; done += 256) {
        renderRegion(synth, queue, rendered.data() + 2 * done, 256);
    }
    const int64_t renderedStart = firstSound(rendered);
    if (renderedStart < 0) {
        std::fprintf(stderr, "the render is silent\n");
        return 1;
    }
    const uint64_t compared = frames < 2 * loop ? frames : 2 * loop;
    for (uint64_t i = 0; i < compared; ++i) {
        for (int c = 0; c < 2; ++c) {
            const int16_t a = recorded[2 * (uint64_t(recordedStart) + i) + c];
            const int16_t b = rendered[2 * (uint64_t(renderedStart) + i) + c];
            if (a != b) {
                std::fprintf(stderr, "%s: frame %llu after the first sound differs (%s): recorded %d, rendered %d\n",
                             path, static_cast<unsigned long long>(i), c == 0 ? "left" : "right", a, b);
                return 1;
            }
        }
    }
    if (compared < loop) {
        std::fprintf(stderr, "%s: only %llu frames of sound recorded, less than one loop of %u\n", path,
                     static_cast<unsigned long long>(compared), loop);
        return 1;
    }
    std::printf("%s: %llu frames from the first sound equal the render\n", path,
                static_cast<unsigned long long>(compared));
    return 0;
}
