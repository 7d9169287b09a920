// songplay: plays a song container, a song file or a score with an instrument
// set in real time, exactly as render renders it, and with --watch follows
// the song file while it is edited.
#include <cstdio>
#include <string>
#include <vector>

#include "songlib/channel_mute.h"
#include "songlib/song_source.h"
#include "toolkit/command_line.h"
#include "toolkit/instrument_sets.h"
#include "toolkit/level_report.h"
#include "tools/songplay/console.h"
#include "tools/songplay/output.h"
#include "tools/songplay/playback.h"

namespace {

// The stream on its way out, measured for the level report at the end.
class MeteredOutput final : public StreamOutput {
public:
    // written() and error() are not virtual and read this object's own fields, so inner_'s are
    // copied here after each call that can change them. The copy made now lets main() see an
    // opening error before anything is written.
    explicit MeteredOutput(std::unique_ptr<StreamOutput> inner) : inner_(std::move(inner)) { sync(); }
    uint64_t room() override { return sync(inner_->room()); }
    bool write(const int16_t* frames, uint32_t count) override {
        const bool ok = inner_->write(frames, count);
        // Only frames the output took are measured. The silence a draining device writes inside
        // its own finish() does not pass through here, so it stays out of the report.
        if (ok) meter_.add(frames, count);
        return sync(ok);
    }
    uint64_t played() override { return sync(inner_->played()); }
    bool mustNotRunDry() const override { return inner_->mustNotRunDry(); }
    void pause() override {
        inner_->pause();
        sync();
    }
    void finish(bool drain) override {
        inner_->finish(drain);
        sync();
    }
    const LevelMeter& meter() const { return meter_; }

private:
    // The argument is evaluated before the body runs, so sync(inner_->room()) copies the fields as
    // the call has left them.
    template <typename T>
    T sync(T value) {
        sync();
        return value;
    }
    void sync() {
        written_ = inner_->written();
        error_ = inner_->error();
    }

    std::unique_ptr<StreamOutput> inner_;
    LevelMeter meter_;
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Plays a song in real time through the sound device, exactly as render renders it:\n"
        "a song container, a song file (compiled in memory with its score and Samples),\n"
        "or with --instruments a score (a Standard MIDI File or a text score).",
        "songplay"};
    PlayOptions options;
    std::string fromText, outputPath, instruments;
    bool noWait = false;
    app.add_option("SONG", options.input.path, "the song; - reads it from standard input")
        ->required()
        ->type_name("FILE");
    app.add_option("--instruments", instruments,
                   "play SONG as a score with this instrument set: a song file, or a set's name such as "
                   "'default'")
        ->type_name("SET");
    app.add_option("--from", fromText, "start at TIME: seconds (75, 2.5) or minutes and seconds (1:15)")
        ->type_name("TIME");
    app.add_flag("--loop", options.loop, "start again at the end (at --from's TIME)");
    app.add_flag("--watch", options.watch,
                 "when the song file, its score or a Sample changes, compile it again and go on\n"
                 "from the same place with the new version");
    app.add_option("-o,--output", outputPath,
                   "write the stream to FILE instead of the sound device: raw 16-bit little-endian\n"
                   "stereo at 44100 Hz, in real time; - for standard output")
        ->type_name("FILE");
    CLI::Option* noWaitOption = app.add_flag("--no-wait", noWait, "with --output, write as fast as the song renders");
    app.add_flag("--allow-outside", options.input.options.allowOutside,
                 "let the song file name files outside its own folder");
    app.add_flag("--drop-bends", options.input.options.dropBends, "leave MIDI pitch bends out");
    std::string midiLevel = "auto";
    // The check runs while the command line is parsed, so a value given here has passed it before
    // readMidiLevelOption() reads it.
    app.add_option("--midi-level", midiLevel, kMidiLevelHelp)
        ->type_name("auto|off|DB")
        ->check(CLI::Validator(checkMidiLevelOption, ""))
        ->capture_default_str();
    std::vector<std::string> soloLists, muteLists;
    app.add_option("--solo", soloLists, "play only these Channels: numbers (0..15) or the song file's names")
        ->type_name("CH[,CH...]");
    app.add_option("--mute", muteLists, "leave these Channels out (their echoes too); the others stay bit for bit")
        ->type_name("CH[,CH...]");
    bool verbose = false;
    app.add_flag("-q,--quiet", options.quiet, "no warnings and no level report on stderr (errors stay)");
    app.add_flag("-v,--verbose", verbose, "also say where the stream goes and which Channels are left out");
    const std::string setsFolder = instrumentSetsFolder();
    app.footer(
        "On a terminal a status line shows the song, the place, the length and the muted\n"
        "Channels. Keys: space pauses and plays on; left and right go 5 s back or on (to a\n"
        "block boundary, sounding as render renders it there); 0-9 mute or unmute Channels\n"
        "0-9; ? lists the keys; Escape, q or Ctrl-C end playing. It plays to where render's WAV ends: the last sound before two\n"
        "seconds of silence after the last Event.\n"
        "The named instrument sets: " +
        (setsFolder.empty() ? std::string("none found") : setsFolder) +
        "/NAME.toml.\n"
        "Exit status: 0 played, 1 bad input, 2 bad usage.\n"
        "Examples:\n"
        "  songplay song.toml --watch --loop\n"
        "  songplay song.toml --solo bass,drums --from 1:15");
    if (const int status = parseCommandLine(app, argc, argv); status != kContinue) return status;
    readMidiLevelOption(midiLevel, options.input.options);

    // Says what is wrong and hands back the status, so that a check can end main() with one
    // return.
    const auto usage = [](const std::string& problem) {
        std::fprintf(stderr, "songplay: %s\n(songplay --help for usage)\n", problem.c_str());
        return kExitUsage;
    };
    // 1:15 gives 75 s, which is 3307500 frames at 44100 Hz; 1:5 and 1:75 are refused, since
    // seconds after a colon need two digits and must stay below 60.
    if (!fromText.empty() && !parseTime(fromText, options.from)) {
        return usage("--from: '" + fromText + "' is neither seconds nor minutes:seconds");
    }
    if (noWaitOption->count() > 0 && outputPath.empty()) return usage("--no-wait needs --output");
    if (options.watch && options.input.path == "-") return usage("--watch needs a song file, not standard input");
    if (!instruments.empty()) {
        if (options.input.path == "-") return usage("with --instruments the score is read from a file");
        // Kept in options.input, so that a song compiled again under --watch uses the same set.
        options.input.instruments = resolveInstrumentSet(instruments);
        if (options.input.instruments.empty()) {
            std::fprintf(stderr, "songplay: instrument set '%s' is neither a file nor one of %s/*.toml\n",
                         instruments.c_str(), setsFolder.empty() ? "(no folder found)" : setsFolder.c_str());
            return kExitBadInput;
        }
    }

    CompiledSong song;
    std::vector<std::string> problems;
    const bool compiled = compileSong(options.input, song, problems);
    // Printed before the result is looked at, and under --quiet too; only the song's notes are
    // held back by it.
    for (const std::string& line : problems) std::fprintf(stderr, "%s\n", line.c_str());
    if (!options.quiet) {
        for (const std::string& line : song.notes) std::fprintf(stderr, "%s\n", line.c_str());
    }
    if (!compiled) return kExitBadInput;
    // Each option may be given more than once: the lists add up.
    std::string soloText, muteText;
    // --solo bass --solo 3,4 becomes bass,3,4. The lists are read only now because names are
    // looked up in the compiled song's channelNames.
    for (const std::string& list : soloLists) soloText += (soloText.empty() ? "" : ",") + list;
    for (const std::string& list : muteLists) muteText += (muteText.empty() ? "" : ",") + list;
    uint16_t solo = 0, mute = 0;
    std::string channelProblem;
    if (!soloText.empty() && !readChannelList(soloText, song.channelNames, solo, channelProblem)) {
        return usage("--solo: " + channelProblem);
    }
    if (!muteText.empty() && !readChannelList(muteText, song.channelNames, mute, channelProblem)) {
        return usage("--mute: " + channelProblem);
    }
    // A mask with bit c for Channel c. It is the mix Playback starts with; the digit keys flip
    // single bits of Playback's own copy.
    options.muted = mutedChannels(solo, mute);
    if (verbose && options.muted != 0) {
        std::fprintf(stderr, "songplay: %s: Channels left out: %s\n", displayName(options.input.path).c_str(),
                     channelListText(options.muted, song.channelNames).c_str());
    }
    {
        // Refused containers are reported before any sound device is opened.
        std::string error;
        // The Performance made here is dropped at once: Playback loads its own from the same
        // container for each pass. A container without a Synth is refused here too.
        if (Performance::load(song.container, error) == nullptr) {
            std::fprintf(stderr, "%s: %s\n", displayName(options.input.path).c_str(), error.c_str());
            return kExitBadInput;
        }
    }

    // Opening fails in two ways: a device without a buffer still gives an object, with its error
    // set, while a file that cannot be opened gives null. The null has to be caught below, since
    // MeteredOutput calls its inner output as soon as it is made.
    std::unique_ptr<StreamOutput> device;
    if (outputPath.empty()) {
        device = openDeviceOutput();
    } else {
        std::string error;
        device = openFileOutput(outputPath, !noWait, error);
        if (device == nullptr) {
            std::fprintf(stderr, "songplay: %s: %s\n", displayName(outputPath).c_str(), error.c_str());
            return kExitBadInput;
        }
    }
    if (verbose) {
        std::fprintf(stderr, "songplay: playing to %s\n",
                     outputPath.empty() ? "the sound device" : displayName(outputPath).c_str());
    }
    const auto output = std::make_unique<MeteredOutput>(std::move(device));
    // A device that gave no buffer is caught here; a file just opened has no error yet.
    if (!output->error().empty()) {
        std::fprintf(stderr, "songplay: %s\n", output->error().c_str());
        return kExitBadInput;
    }

    // Keys and the status line only when someone sits at a terminal, and never
    // when the song itself comes through standard input.
    options.interactive = consoleIsInteractive() && options.input.path != "-";
    // Installed before the terminal is changed, so that a quit signal or a crash from then on
    // still leads to its settings being put back.
    installSignalHandlers();
    if (options.interactive) startKeyboard();
    // The song moves into Playback, which replaces it when a changed file compiles, so it is not
    // to be read after this line. The output is passed by reference and has to outlive playback,
    // as the order of declaration ensures.
    Playback playback(options, *output, std::move(song));
    const int status = playback.run();
    // Echo and line input are back before the closing messages. If the keyboard was not started,
    // this changes nothing.
    stopKeyboard();
    if (!options.quiet) printLevelReport(stderr, "songplay", output->meter(), "");
    // When status is 1 without an output error, Playback has already said why. An error here comes
    // from a file: the device output sets its error only on opening, and that has ended the
    // program above.
    if (status != 0 && !output->error().empty()) {
        std::fprintf(stderr, "songplay: %s: %s\n", displayName(outputPath).c_str(), output->error().c_str());
    }
    return status;
}
