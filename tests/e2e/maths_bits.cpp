// maths_bits CHECK --layout: the bytes of the doubles and of the floats in
// one record of the check's dump.
// maths_bits CHECK FIRST END [DUMP]: the bits of what the synthesizer's
// mathematics functions give for every float whose bit pattern lies in
// [FIRST, END), as the build at hand links them (glibc on Linux; on Windows
// the player's own, shell/CMakeLists.txt). Built for both and run on the same
// range, the two outputs must be the same (scripts/e2e/maths-bits.sh).
//
// CHECK is one of
//   pow2     pow(2, x): every exponential of the envelope, the VoiceFilter and
//            the channel filter (whose response takes sin and cos as well)
//   pan      pow(x, 0.7f): the pan law, kept as the gains of the built-in
//            song's channel volumes
//   sincos   sin(x) and cos(x): the channel filter's coefficients
//   atan:A   the distortion's arc-tangent curve with amount A
// For each chunk of 2^20 inputs one line: the chunk's first bit pattern, a
// hash of the functions' double results ("raw") and a hash of the floats the
// synthesizer keeps from them ("kept": the envelope's and VoiceFilter's
// settings and the first frames of the channel filter's low-pass and
// band-pass responses to an impulse, the pan gains, the filter's sine and
// cosine as floats, the distortion's output).
// With DUMP, every input's values are also written to that file as one
// record: the raw doubles, then the kept floats, little-endian, every NaN as
// the one quiet NaN.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/memory.h"
#include "data/builtin_song.h"
#include "song/load.h"
#include "synth/effects/channel_filter.h"
#include "synth/effects/distortion.h"
#include "synth/layer/envelope.h"
#include "synth/synth.h"

namespace {

uint64_t bitsOf(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// FNV-1a over 64-bit words.
struct Hash {
    uint64_t value = 1469598103934665603ull;
    void add(uint64_t word) { value = (value ^ word) * 1099511628211ull; }
};

constexpr int kMaxKept = 16;

struct Values {
    uint64_t raw[2];
    uint32_t kept[kMaxKept];
    int rawCount = 0;
    int keptCount = 0;
    void addRaw(double d) { raw[rawCount++] = bitsOf(d); }
    void addKept(float f) { kept[keptCount++] = bitsOf(f); }
};

enum class Check { Pow2, Pan, SinCos, Atan };

// The different volumes of the built-in song's Channels, which the pan law's
// powers are multiplied by.
float songVolumes[kMaxKept];
int songVolumeCount = 0;

bool readSongVolumes() {
    AllocationScope scope;
    SongHeader header{};
    LoadError error{};
    if (!loadSong(header, builtinSong, builtinSongSize, &error) || header.synthCount == 0) {
        std::fprintf(stderr, "maths_bits: built-in song: %s\n", error.message);
        return false;
    }
    for (const Channel& channel : header.synthArray[0].channels) {
        bool known = false;
        for (int k = 0; k < songVolumeCount; ++k) known = known || bitsOf(songVolumes[k]) == bitsOf(channel.volume);
        if (!known && songVolumeCount < kMaxKept) songVolumes[songVolumeCount++] = channel.volume;
    }
    return true;
}

void evaluate(Check check, float x, float amount, Values& v) {
    switch (check) {
    case Check::Pow2: {
        v.addRaw(std::pow(2.0, double(x)));
        Envelope env{};
        setupEnvelope(env, x, x, 0.0f, x);
        v.addKept(env.attackFactor);
        v.addKept(env.attackStep);
        v.addKept(env.decayFactor);
        v.addKept(env.releaseFactor);
        VoiceFilter filter{};
        setupVoiceFilter(filter, x, x, x);
        v.addKept(filter.damping);
        v.addKept(filter.freqBase);
        v.addKept(filter.freqTrack);
        v.addKept(filter.knee);
        // The channel filter with cutoff and resonance x: its coefficients
        // come from 2^x through the sine and cosine of the bounded angle.
        for (int32_t type : {0, 2}) {
            ChannelFilter channelFilter{};
            resetChannelFilter(channelFilter);
            channelFilter.enabled = 1;
            channelFilter.cutoff = x;
            channelFilter.resonance = x;
            channelFilter.filterType = type;
            const float impulse[2] = {1.0f, 0.0f};
            float response[2];
            processChannelFilter(channelFilter, response, impulse, 2);
            v.addKept(response[0]);
            v.addKept(response[1]);
        }
        break;
    }
    case Check::Pan: {
        const double power = std::pow(double(x), double(0.7f));
        v.addRaw(power);
        for (int k = 0; k < songVolumeCount; ++k) v.addKept(float(power * double(songVolumes[k]) * 0.5));
        break;
    }
    case Check::SinCos: {
        const double s = std::sin(double(x));
        const double c = std::cos(double(x));
        v.addRaw(s);
        v.addRaw(c);
        v.addKept(float(s));
        v.addKept(float(c));
        break;
    }
    case Check::Atan: {
        v.addRaw(std::pow(std::atan(std::pow(double(std::fabs(x)), double(amount))), double(1.0f - amount)));
        Distortion distortion{0, amount, 1};
        float y = x;
        processDistortion(distortion, &y, 1);
        v.addKept(y);
        break;
    }
    }
}

int usage() {
    std::fprintf(stderr, "usage: maths_bits pow2|pan|sincos|atan:AMOUNT FIRST END [DUMP] | CHECK --layout\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) return usage();
    const std::string name = argv[1];
    Check check;
    float amount = 0.0f;
    if (name == "pow2") {
        check = Check::Pow2;
    } else if (name == "pan") {
        check = Check::Pan;
    } else if (name == "sincos") {
        check = Check::SinCos;
    } else if (name.rfind("atan:", 0) == 0) {
        check = Check::Atan;
        amount = std::strtof(name.c_str() + 5, nullptr);
    } else {
        return usage();
    }
    if (check == Check::Pan && !readSongVolumes()) return 1;
    if (argc == 3) {
        if (std::strcmp(argv[2], "--layout") != 0) return usage();
        Values v;
        evaluate(check, 1.0f, amount, v);
        std::printf("%d %d\n", 8 * v.rawCount, 4 * v.keptCount);
        return 0;
    }
    char* end = nullptr;
    const uint64_t first = std::strtoull(argv[2], &end, 0);
    if (*end != 0) return usage();
    const uint64_t last = std::strtoull(argv[3], &end, 0);
    if (*end != 0 || last > (uint64_t(1) << 32) || first > last) return usage();
    std::FILE* dump = nullptr;
    if (argc == 5) {
        dump = std::fopen(argv[4], "wb");
        if (dump == nullptr) {
            std::fprintf(stderr, "maths_bits: %s: cannot create\n", argv[4]);
            return 1;
        }
    }

    constexpr uint64_t kChunk = uint64_t(1) << 20;
    for (uint64_t chunk = first; chunk < last; chunk += kChunk) {
        const uint64_t chunkEnd = last - chunk < kChunk ? last : chunk + kChunk;
        Hash raw, kept;
        for (uint64_t pattern = chunk; pattern < chunkEnd; ++pattern) {
            const uint32_t bits = uint32_t(pattern);
            float x;
            std::memcpy(&x, &bits, sizeof x);
            Values v;
            evaluate(check, x, amount, v);
            // Every NaN counts as one value: its payload is not the
            // synthesizer's concern.
            for (int k = 0; k < v.rawCount; ++k) {
                double d;
                std::memcpy(&d, &v.raw[k], sizeof d);
                if (std::isnan(d)) v.raw[k] = 0x7FF8000000000000ull;
            }
            for (int k = 0; k < v.keptCount; ++k) {
                float f;
                std::memcpy(&f, &v.kept[k], sizeof f);
                if (std::isnan(f)) v.kept[k] = 0x7FC00000u;
            }
            if (dump != nullptr) {
                uint8_t record[2 * 8 + 8 * 4];
                size_t n = 0;
                for (int k = 0; k < v.rawCount; ++k) {
                    for (int b = 0; b < 8; ++b) record[n++] = uint8_t(v.raw[k] >> (8 * b));
                }
                for (int k = 0; k < v.keptCount; ++k) {
                    for (int b = 0; b < 4; ++b) record[n++] = uint8_t(v.kept[k] >> (8 * b));
                }
                std::fwrite(record, 1, n, dump);
            }
            for (int k = 0; k < v.rawCount; ++k) raw.add(v.raw[k]);
            for (int k = 0; k < v.keptCount; ++k) kept.add(v.kept[k]);
        }
        std::printf("%08llx %016llx %016llx\n", (unsigned long long)chunk, (unsigned long long)raw.value,
                    (unsigned long long)kept.value);
    }
    if (dump != nullptr && std::fclose(dump) != 0) {
        std::fprintf(stderr, "maths_bits: %s: cannot write\n", argv[4]);
        return 1;
    }
    return 0;
}
