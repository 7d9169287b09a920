// samplegen: synthesizes the built-in song's drum and wavetable samples.
//
//   samplegen [-o DIR] [NAME...]   (samplegen --help)
//
// Every sound is computed from fixed formulas and a fixed-seed noise source,
// so the same program always writes the same files. The sounds are made for
// one-byte-per-frame storage: short, loud, with little quiet tail, at the
// lowest sample rate that keeps their character.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/command_line.h"
#include "toolkit/output_file.h"
#include "toolkit/wav.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A small deterministic noise source (the same sequence on every platform).
struct Noise {
    uint32_t state;
    explicit Noise(uint32_t seed) : state(seed) {}
    double next() {  // uniform in [-1, 1)
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1u << 23) - 1.0;
    }
};

struct SoundSpec {
    const char* name;
    const char* description;
    int rate;    // frames per second of the stored sound
    int frames;  // multiple of 256, so that it can be wavelet-coded
    std::function<void(std::vector<double>&, int rate)> make;
};

// Scales to a peak of `peak` and fades the last `fadeFrames` to silence.
void finish(std::vector<double>& x, double peak, int fadeFrames) {
    const int n = int(x.size());
    for (int i = 0; i < fadeFrames && i < n; ++i) {
        const double g = double(i) / double(fadeFrames);
        x[n - 1 - i] *= g * g;
    }
    double m = 0.0;
    for (double v : x) m = std::fmax(m, std::fabs(v));
    if (m > 0.0)
        for (double& v : x) v *= peak / m;
}

// Kick attack: a sine whose pitch falls from about 160 Hz to 48 Hz with a short
// click of filtered noise on top, gently saturated. The song layers an
// oscillator under it for the long low tail.
void makeKick(std::vector<double>& x, int rate) {
    Noise noise(7);
    double phase = 0.0, click = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = double(i) / rate;
        const double freq = 48.0 + 115.0 * std::exp(-t / 0.028);
        phase += 2.0 * kPi * freq / rate;
        const double body = std::sin(phase) * std::exp(-t / 0.05);
        click += (noise.next() - click) * 0.5;
        const double c = click * std::exp(-t / 0.0025) * 0.6;
        x[i] = std::tanh(1.8 * (body + c));
    }
    finish(x, 0.98, int(x.size()) / 4);
}

// Snare: two detuned drum-head partials with a slight pitch drop and a burst
// of bright noise that outlasts them.
void makeSnare(std::vector<double>& x, int rate) {
    Noise noise(11);
    double p1 = 0.0, p2 = 0.0, prev = 0.0, lp = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = double(i) / rate;
        const double drop = 1.0 + 0.25 * std::exp(-t / 0.01);
        p1 += 2.0 * kPi * 183.0 * drop / rate;
        p2 += 2.0 * kPi * 331.0 * drop / rate;
        const double head = (std::sin(p1) + 0.6 * std::sin(p2)) * std::exp(-t / 0.035);
        // Noise, high-passed by a first difference and lightly smoothed.
        const double n = noise.next();
        const double hp = n - prev;
        prev = n;
        lp += (hp - lp) * 0.7;
        const double snares = lp * (0.15 + 0.85 * std::exp(-t / 0.05));
        x[i] = std::tanh(1.4 * (0.75 * head + 0.7 * snares));
    }
    finish(x, 0.98, int(x.size()) / 6);
}

// Hi-hat: a loop of bright noise, high-passed circularly so that its end joins
// its start without a click. The envelope of the playing Layer decides whether
// it sounds closed or open; the sample itself has a steady level.
void makeHat(std::vector<double>& x, int) {
    Noise noise(23);
    const size_t n = x.size();
    for (double& v : x) v = noise.next();
    for (int pass = 0; pass < 3; ++pass) {
        std::vector<double> y(n);
        for (size_t i = 0; i < n; ++i) y[i] = x[i] - x[(i + n - 1) % n];
        x = y;
    }
    // A metallic tint: six inharmonic square partials, each a whole number of
    // cycles over the loop so that the loop stays seamless.
    static const int cycles[6] = {149, 211, 263, 307, 397, 443};
    for (size_t i = 0; i < n; ++i) {
        double m = 0.0;
        for (int c : cycles) m += std::sin(2.0 * kPi * c * double(i) / double(n)) > 0.0 ? 1.0 : -1.0;
        x[i] = x[i] / 8.0 + 0.05 * m;
    }
    finish(x, 0.95, 0);
}

// Reed: one cycle of a bright, slightly hollow wave (odd harmonics strong,
// even ones weak), to be played as a forward loop over the whole cycle.
void makeReed(std::vector<double>& x, int) {
    const size_t n = x.size();
    for (size_t i = 0; i < n; ++i) {
        const double p = 2.0 * kPi * double(i) / double(n);
        double v = 0.0;
        for (int h = 1; h <= 24; ++h) {
            const double a = (h % 2 ? 1.0 : 0.35) / std::pow(double(h), 1.15);
            v += a * std::sin(h * p + 0.3 * h);
        }
        x[i] = v;
    }
    finish(x, 0.95, 0);
}

const SoundSpec kSounds[] = {
    {"kick", "bass drum attack, 11025 Hz, one shot", 11025, 1024, makeKick},
    {"snare", "snare drum, 22050 Hz, one shot", 22050, 1792, makeSnare},
    {"hat", "hi-hat noise loop, 44100 Hz, seamless", 44100, 1536, makeHat},
    {"reed", "single wave cycle, 44100 Hz, seamless", 44100, 256, makeReed},
};

bool writeWav(const std::string& path, const std::vector<double>& x, int rate) {
    std::vector<int16_t> pcm(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        pcm[i] = int16_t(std::lround(std::fmax(-1.0, std::fmin(1.0, x[i])) * 32767.0));
    }
    std::vector<uint8_t> bytes;
    const auto header = wavHeader(uint32_t(rate), 1, pcm.size());
    bytes.assign(header.begin(), header.end());
    appendSamples(bytes, pcm.data(), pcm.size());
    std::string error;
    if (!writeFileAtomically(path, bytes.data(), bytes.size(), error)) {
        std::fprintf(stderr, "samplegen: %s: %s\n", outputName(path).c_str(), error.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Synthesizes the built-in song's samples as 16-bit mono WAV files NAME.wav.", "samplegen"};
    std::string outDir = ".";
    std::vector<std::string> names;
    bool list = false, quiet = false, verbose = false;
    std::vector<std::string> known;
    std::string sounds = "sounds:\n";
    for (const SoundSpec& s : kSounds) {
        known.push_back(s.name);
        char line[160];
        std::snprintf(line, sizeof line, "  %-6s %s, %d frames\n", s.name, s.description, s.frames);
        sounds += line;
    }
    app.add_option("NAME", names, "the sounds to write (default: all of them)")
        ->type_name("")
        ->check(CLI::Validator(
            [&known](std::string& name) -> std::string {
                std::string list;
                for (const std::string& k : known) {
                    if (k == name) return "";
                    list += (list.empty() ? "" : ", ") + k;
                }
                return "'" + name + "' is none of the sounds (" + list + ")" + didYouMean(name, known);
            },
            ""));
    app.add_option("-o,--output", outDir,
                   "folder to write into (default: the current folder; - for standard output, one NAME)")
        ->type_name("DIR");
    app.add_option("--out", outDir)->group("");  // the option's earlier name
    app.add_flag("-l,--list", list, "list the sounds' names and exit");
    app.add_flag("-q,--quiet", quiet, "nothing on stderr but errors (the default says nothing else either)");
    app.add_flag("-v,--verbose", verbose, "say each file written: its frames and rate");
    app.footer(sounds +
               "\nExit status: 0 written, 1 a file could not be written, 2 bad usage.\n"
               "Examples:\n"
               "  samplegen                  all the sounds into the current folder\n"
               "  samplegen kick snare -o samples\n"
               "  samplegen hat -o - > hat.wav   one sound to standard output");
    if (const int status = parseCommandLine(app, argc, argv); status != kContinue) return status;
    if (list) {
        for (const std::string& name : known) std::printf("%s\n", name.c_str());
        return kExitOk;
    }
    if (names.empty()) names = known;
    if (outDir == "-" && names.size() != 1) {
        std::fprintf(stderr, "samplegen: -o - writes one sound: name it\n(samplegen --help for usage)\n");
        return kExitUsage;
    }

    for (const std::string& name : names) {
        for (const SoundSpec& s : kSounds) {
            if (name != s.name) continue;
            std::vector<double> x(size_t(s.frames), 0.0);
            s.make(x, s.rate);
            const std::string path = outDir == "-" ? outDir : outDir + "/" + s.name + ".wav";
            if (!writeWav(path, x, s.rate)) return kExitBadInput;
            if (verbose && !quiet) {
                std::fprintf(stderr, "wrote %s (%d frames at %d Hz)\n", outputName(path).c_str(), s.frames, s.rate);
            }
        }
    }
    return kExitOk;
}
