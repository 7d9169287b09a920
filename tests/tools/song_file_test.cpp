// Song files that break a limit of the format: each error names the place in
// the song file and the problem; warnings for what the player survives; text
// score times in the stored ticks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "song/events.h"
#include "songlib/score_events.h"
#include "songlib/song_dump.h"
#include "songlib/song_file.h"
#include "songlib/text_score.h"
#include "synth/layer/tables.h"
#include "synth/synth.h"

namespace {

// What the table tests need from a compile. The song itself is thrown away; tests that look into
// it call readSongText themselves.
struct Outcome {
    bool ok;
    std::string errors;  // formatted, one a line
    std::string warnings;
};

// The text is given the name song.toml, which is why expected messages start with it, and "." as
// the folder for files it names. Diagnostics keep their order, so the first line of errors is the
// first error found.
Outcome compile(const std::string& text) {
    SongModel song;
    Diagnostics diagnostics;
    SongReport report;
    Outcome out;
    out.ok = readSongText(text, "song.toml", ".", SongOptions{}, song, diagnostics, report);
    for (const Diagnostic& d : diagnostics.all()) {
        (d.severity == Severity::error ? out.errors : out.warnings) += Diagnostics::format(d) + "\n";
    }
    return out;
}

TEST(SongFile, ErrorsNameTheLineColumnAndProblem) {
    struct Case {
        const char* text;
        const char* error;  // the start of the first error
    };
    const Case cases[] = {
        {"[[channel]]\nname = \"bass\"\n  [[channel.patch]]\n  [[channel.patch]]\n    [[channel.patch.layer]]\n"
         "    [[channel.patch.layer]]\n    [[channel.patch.layer]]\n    generator = \"sawtooth\"\n",
         "song.toml:8:17: layer 2 of patch 1 of channel 'bass': generator 'sawtooth' is not one of triangle, "
         "square, saw, random, pulse, sampler, string, ramp"},
        {"[[channel]]\n  [[channel.patch]]\n    [[channel.patch.layer]]\n    generator = \"sampler\"\n"
         "    sample = 3\n",
         "song.toml:5:14: layer 0 of patch 0 of channel 0: sample 3 does not exist (the song has 0)"},
        {"[[channel]]\nvoiceCount = 9\n", "song.toml:2:14: channel 0: voiceCount 9 is outside 1..8"},
        {"[[channel]]\nvoiceCount = 0\n", "song.toml:2:14: channel 0: voiceCount 0 is outside 1..8"},
        {"[[channel]]\npan = 1.5\n", "song.toml:2:7: channel 0: pan 1.5 is outside 0..1"},
        // Each parameter against the range the synthesizer is written for.
        {"[[channel]]\n[[channel.patch]]\n[[channel.patch.layer]]\nattack = -3\n",
         "song.toml:4:10: layer 0 of patch 0 of channel 0: attack -3 is outside 0..10"},
        {"[[channel]]\n[[channel.patch]]\n[[channel.patch.layer]]\ndecay = -1\n",
         "song.toml:4:9: layer 0 of patch 0 of channel 0: decay -1 is outside 0..10"},
        {"[[channel]]\n[[channel.patch]]\n[[channel.patch.layer]]\nrelease = 12\n",
         "song.toml:4:11: layer 0 of patch 0 of channel 0: release 12 is outside 0..9"},
        {"[[channel]]\n[[channel.patch]]\n[[channel.patch.layer]]\nvolume = 40\n",
         "song.toml:4:10: layer 0 of patch 0 of channel 0: volume 40 is outside 0..4"},
        {"[[channel]]\n[[channel.patch]]\n[[channel.patch.layer]]\nsustain = 1.5\n",
         "song.toml:4:11: layer 0 of patch 0 of channel 0: sustain 1.5 is outside 0..1"},
        {"[[channel]]\n[[channel.patch]]\n[[channel.patch.layer]]\nshape = -0.5\n",
         "song.toml:4:9: layer 0 of patch 0 of channel 0: shape -0.5 is outside 0..1"},
        {"[[channel]]\n[[channel.patch]]\n[[channel.patch.layer]]\npitchLfoRate = 100000\n",
         "song.toml:4:16: layer 0 of patch 0 of channel 0: pitchLfoRate 100000 is outside 0..60000"},
        {"[[channel]]\nvolume = 40\n", "song.toml:2:10: channel 0: volume 40 is outside 0..4"},
        {"[[channel]]\n[channel.filter]\ncutoff = 0\n",
         "song.toml:3:10: channel 0 filter: cutoff 0 is not above 0 and at most 1"},
        {"[[channel]]\n[channel.delay]\nfeedback = 1.5\n",
         "song.toml:3:12: channel 0 delay: feedback 1.5 is outside 0..1"},
        {"[[channel]]\n[channel.chorus]\nmix = -1\n", "song.toml:3:7: channel 0 chorus: mix -1 is outside 0..1"},
        {"[[channel]]\noctavePatch = [0, 4]\n", "song.toml:2:19: channel 0: octavePatch[1] is not a patch 0..3"},
        {"[[channel]]\nvolumen = 1\n", "song.toml:2:1: channel 0: unknown key 'volumen' (did you mean 'volume'?)"},
        {"[[channel]]\n[[channel.patch]]\n[[channel.patch.layer]]\natack = 1\n",
         "song.toml:4:1: layer 0 of patch 0 of channel 0: unknown key 'atack' (did you mean 'attack'?)"},
        {"[[channel]]\nwhatever = 1\n", "song.toml:2:1: channel 0: unknown key 'whatever'\n"},
        {"[[channel]]\ndelayTime = 0.3\n", "song.toml:2:1: channel 0: 'delayTime' belongs in [channel.delay]"},
        {"[[channel]]\n[[channel.patch]]\n[[channel.patch.layer]]\nmix = 1\n",
         "song.toml:4:1: layer 0 of patch 0 of channel 0: 'mix' belongs in [channel.chorus] or [channel.delay]"},
        {"[[channel]]\n[channel.filter]\noctavePatch = [1]\n",
         "song.toml:3:1: channel 0 filter: 'octavePatch' belongs in [[channel]]"},
        {"[[instrument]]\nname = \"x\"\nsampleRoot = \"c4\"\n",
         "song.toml:3:1: instrument 'x': 'sampleRoot' belongs in [[instrument.patch.layer]]"},
        {"[[channel]]\n  [channel.delay]\n  enabled = true\n  delayTime = \"long\"\n",
         "song.toml:4:15: channel 0 delay: delayTime is not a number"},
        {"[[sample]]\nfile = \"../elsewhere.wav\"\n",
         "song.toml:2:8: sample 1: file '../elsewhere.wav' lies outside the song file's folder"},
        {"[[sample]]\nbytes = \"00 11 22\"\nwaveletCoded = 1\n",
         "song.toml:1:1: sample 1: a wavelet-coded sample's length (3) must be a multiple of 256"},
        {"[score]\ntext = '''\npart 0\n  c4/4 q9\nend\n'''\n",
         "song.toml:4:8: 'q9' is not a note, a rest or a statement"},
        {"[score]\ntext = '''\npart 0\n  play riff x2\nend\n'''\n", "song.toml:4:3: pattern 'riff' is not defined\n"},
        {"[score]\ntext = '''\npattern riff\n  c4\nend\npart 0\n  play rif\nend\n'''\n",
         "song.toml:7:3: pattern 'rif' is not defined (did you mean 'riff'?)"},
        {"[[channel]]\nname = \"bass\"\n[[channel]]\nname = \"lead\"\n[score]\ntext = '''\npart leda\n  c4\nend\n'''\n",
         "song.toml:7:6: channel 'leda' is neither a channel of the song nor 0..15 (did you mean 'lead'?); the "
         "song's channels: bass, lead"},
        {"[[instrument]]\nname = \"square lead\"\n[[instrument]]\nname = \"bass\"\n[midi]\nrules = \"general-midi\"\n"
         "[score]\ntext = '''\npart square_lead\n  c4\nend\n'''\n",
         "song.toml:9:6: 'square_lead' is neither an instrument of the set nor a channel 0..15 (did you mean "
         "'square lead'?); the set's instruments: \"square lead\", bass\n"},
        {"[score]\ntext = '''\npart \"lead\n  c4\nend\n'''\n", "song.toml:3:6: a quoted name has no closing '\"'"},
        {"[score]\ntext = '''\npart 0\n  c4 gb/8\nend\n'''\n",
         "song.toml:4:6: 'gb/8': the note gb has no octave (gb4, say)"},
        {"[score]\ntext = '''\npart 0\n  c*2\nend\n'''\n", "song.toml:4:3: 'c*2': the note c has no octave (c4, say)"},
        {"[score]\ntext = '''\npart 0\n  [c4 f#]/2\nend\n'''\n",
         "song.toml:4:3: the note f# in the chord has no octave (f#4, say)"},
        {"[score]\ntext = '''\npart 0\n  h/8\nend\n'''\n", "song.toml:4:3: 'h/8' is not a note, a rest or a statement"},
        {"[score]\ntext = '''\npart 0\n  repeat 10000\n    c4/64 d4 e4 f4\n  end\nend\n'''\n",
         "song.toml: the score has 80000 events, but a Synth holds at most 65535; the 65536th falls at "},
        {"[[channel]]\nname = \"a\"\n[[channel]]\nname = \"a\"\n", "song.toml:4:8: channel name 'a' is used twice"},
        {"[score]\ntext = '''\npart 0\n  repeat 10000\n    repeat 10000\n      r/64\n    end\n  end\nend\n'''\n",
         "song.toml:6:7: the score plays more than 20000000 notes, rests and statements (repeats nested too deep?)"},
        // The [midi] tables' values are named by their place too.
        {"[[channel]]\n[midi]\ncontrollers = { 74 = 99 }\n",
         "song.toml:3:22: midi: controller 74: the target is neither a controller 0..12 nor \"drop\""},
        {"[[instrument]]\nname = \"p\"\n[midi]\nrules = \"general-midi\"\nprograms = { 2 = {} }\n",
         "song.toml:5:18: midi: program 2: no instrument"},
        {"[[instrument]]\nname = \"p\"\n[midi]\nrules = \"general-midi\"\ndrumChannels = [10, 17]\n",
         "song.toml:5:21: midi: drumChannels: not a MIDI channel 1..16"},
    };
    for (const Case& c : cases) {
        const Outcome out = compile(c.text);
        // EXPECT rather than ASSERT, so one wrong message does not hide the result of the cases
        // after it.
        EXPECT_FALSE(out.ok) << c.text;
        // An expected text that ends in a newline is the whole first error.
        const std::string first = out.errors.substr(0, out.errors.find('\n') + 1);
        // Without any error, find gives npos, npos + 1 wraps round to 0 and first is empty, so the
        // comparison fails plainly. Cutting first to the expected length lets a case stop in
        // mid-sentence, as the one ending in "falls at " does, and leave the rest of the message
        // open.
        EXPECT_EQ(first.substr(0, std::string(c.error).size()), c.error) << "all errors:\n" << out.errors;
    }
}

// songdump --summary tells which Patch each octave plays when that is not
// one sounding Patch for all.
TEST(SongFile, TheSummaryMapsOctavesToPatches) {
    // Entry i of octavePatch serves octave i - 1, so the list starts at octave -1.
    struct Case {
        const char* channel;  // the first Channel's table
        const char* octaves;  // the map's line; empty: there is none
    };
    // In the first case entry 7 sends octave 6 to patch 1, whose layer is disabled, hence
    // "(silent)"; the entries left out fall to patch 0, which gives 7..9. In the second, entries 0
    // to 3 are octaves -1..2, entries 4 and 5 are 3..4 and entries 6 to 10 are 5..9. The third
    // sets just entry 11, octave 10, which no note reaches, as the highest, 127, is g9; so there
    // is no line. One patch for all octaves is still told when it is silent.
    const Case cases[] = {
        {"octavePatch = [0, 0, 0, 0, 0, 0, 0, 1]\n[[channel.patch]]\n[[channel.patch]]\n[[channel.patch.layer]]\n"
         "enabled = false\n",
         "    octaves -1..5: patch 0, 6: patch 1 (silent), 7..9: patch 0\n"},
        {"octavePatch = [2, 2, 2, 2, 1, 1, 3, 3, 3, 3, 3]\n",
         "    octaves -1..2: patch 2, 3..4: patch 1, 5..9: patch 3\n"},
        {"octavePatch = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1]\n", ""},
        {"[[channel.patch]]\n[[channel.patch.layer]]\nenabled = false\n", "    octaves -1..9: patch 0 (silent)\n"},
        {"voiceCount = 2\n", ""},
    };
    for (const Case& c : cases) {
        SongModel song;
        Diagnostics diagnostics;
        SongReport report;
        ASSERT_TRUE(readSongText(std::string("[[channel]]\n") + c.channel, "song.toml", ".", SongOptions{}, song,
                                 diagnostics, report))
            << c.channel;
        const std::string summary = summarizeSong(song);
        // The map, when there is one, is the line straight after the channel's own, so the test
        // takes that next line whole, newline included. The number is padded to two places, hence
        // the two spaces before the 0.
        const size_t at = summary.find("  channel  0:");
        ASSERT_NE(at, std::string::npos) << summary;
        const size_t lineEnd = summary.find('\n', at) + 1;
        const size_t next = summary.find('\n', lineEnd);
        const std::string following = summary.substr(lineEnd, next - lineEnd + 1);
        // With no map another line may follow or none, so it is enough that the next line does not
        // start as a map would.
        if (*c.octaves == '\0') {
            EXPECT_EQ(following.rfind("    octaves", 0), std::string::npos) << c.channel << summary;
        } else {
            EXPECT_EQ(following, c.octaves) << c.channel << summary;
        }
    }
}

// A quoted name in a text score names an instrument or a Channel whose name
// has spaces; the quotes are no part of the name.
TEST(SongFile, AQuotedNameInAScoreKeepsItsSpaces) {
    // Both openings stop inside the ''' string of the score; every case adds its statements and
    // closes it.
    const std::string set =
        "[[instrument]]\nname = \"square lead\"\n[[instrument]]\nname = \"bass\"\n[midi]\nrules = "
        "\"general-midi\"\n[score]\ntext = '''\n";
    const std::string channels =
        "[[channel]]\nname = \"left hand\"\n[[channel]]\nname = \"right hand\"\n[score]\n"
        "text = '''\n";
    struct Case {
        std::string text;
        int channel;  // of the last note played
    };
    // With instruments, channels go to the parts as they come up in the score, not by place in the
    // set: "square lead" is first in the set, yet gets channel 1 when a bass part comes before it.
    // With [[channel]] tables the place in the file decides, so "right hand" is channel 1. The
    // last case quotes a pattern's name too, both where it is defined and where it is played.
    const Case cases[] = {
        {set + "part \"square lead\"\n  c4\nend\n'''\n", 0},
        {set + "part bass\n  c4\nend\npart \"square lead\" at 2\n  c4\nend\n'''\n", 1},
        {channels + "part \"right hand\"\n  c4\nend\n'''\n", 1},
        {channels + "pattern \"a b\"\n  c4\nend\npart \"left hand\"\n  play \"a b\"\nend\n'''\n", 0},
    };
    for (const Case& c : cases) {
        SongModel song;
        Diagnostics diagnostics;
        SongReport report;
        ASSERT_TRUE(readSongText(c.text, "song.toml", ".", SongOptions{}, song, diagnostics, report)) << c.text;
        ASSERT_EQ(song.scores.size(), 1u);
        // Starting at -1 keeps a score without notes from passing as channel 0.
        int noteOns = 0, lastChannel = -1;
        for (const TickEvent& e : song.scores[0].events) {
            // The high four bits of a status byte tell the kind of message, 9 being a note-on, and
            // the low four the channel. Events come in time order, so the part that starts at 2
            // supplies the last note.
            if ((e.status >> 4) != 0x9) continue;
            ++noteOns;
            lastChannel = e.status & 0x0F;
        }
        EXPECT_GE(noteOns, 1) << c.text;
        EXPECT_EQ(lastChannel, c.channel) << c.text;
    }
}

// Each case must compile; what differs is whether a warning comes with it, so several come in
// pairs, one that warns and a near neighbour that must not.
TEST(SongFile, WarningsForWhatThePlayerSurvives) {
    struct Case {
        const char* text;
        const char* warning;  // part of a warning; empty: there is none
    };
    // With ranges = "warn" a value out of range is told and kept instead of refused: the pan of
    // 1.5 that is an error at 2:7 in the table above is a warning at 4:7 here, two lines further
    // down because of the [song] table. In the first case a chord of three on two voices takes one
    // voice over; the c5 a whole note later takes none. A note's octavePatch entry is its number
    // divided by 12: c6 is 84, entry 7, the silent patch, while b5 (83) is entry 6 and c7 (96)
    // entry 8, both on patch 0.
    const Case cases[] = {
        {"[[channel]]\nvoiceCount = 2\n[score]\ntext = '''\npart 0\n  [c4 e4 g4]/1 c5/1\nend\n'''\n",
         "song.toml: warning: channel 0: 1 notes steal a sounding voice (2 voices); the first at 0:00.000"},
        {"[[channel]]\n  [[channel.patch]]\n    [[channel.patch.layer]]\n    generator = \"saw\"\n"
         "    oscEnabled = [1, 0, 0, 1]\n[score]\ntext = '''\npart 0\n  g9/4\nend\n'''\n",
         "layer 0 of patch 0 of channel 0: note g9 (127) drives an oscillator to"},
        {"[[channel]]\nenabled = false\n[score]\ntext = '''\npart 0\n  c4\nend\n'''\n",
         "channel 0 is not enabled but the score plays 1 notes on it"},
        {"[song]\nranges = \"warn\"\n[[channel]]\npan = 1.5\n",
         "song.toml:4:7: warning: channel 0: pan 1.5 is outside 0..1"},
        {"[song]\nranges = \"warn\"\n[[channel]]\n[[channel.patch]]\n[[channel.patch.layer]]\nattack = -3\n",
         "song.toml:6:10: warning: layer 0 of patch 0 of channel 0: attack -3 is outside 0..10"},
        {"[song]\nranges = \"warn\"\n[[channel]]\n[[channel.patch]]\n[[channel.patch.layer]]\nvolume = 40\n",
         "song.toml:6:10: warning: layer 0 of patch 0 of channel 0: volume 40 is outside 0..4"},
        // A Layer with settings and no `enabled`: silent, so told; one
        // switched off outright, or on by default (Layer 0), is not.
        {"[[channel]]\n[[channel.patch]]\n[[channel.patch.layer]]\n[[channel.patch.layer]]\ngenerator = \"saw\"\n",
         "song.toml:4:1: warning: layer 1 of patch 0 of channel 0: parameters are set but the layer is not enabled "
         "(enabled = true)"},
        {"[[instrument]]\nname = \"i\"\n[[instrument.patch]]\n[[instrument.patch.layer]]\n"
         "[[instrument.patch.layer]]\nvolume = 0.5\n",
         "song.toml:5:1: warning: layer 1 of patch 0 of instrument 'i': parameters are set but the layer is not "
         "enabled"},
        {"[[channel]]\n[[channel.patch]]\n[[channel.patch.layer]]\n[[channel.patch.layer]]\nenabled = false\n"
         "generator = \"saw\"\n",
         ""},
        {"[[channel]]\n[[channel.patch]]\n[[channel.patch.layer]]\ngenerator = \"saw\"\n[[channel.patch.layer]]\n", ""},
        {"[[channel]]\n[[channel.patch]]\n[[channel.patch.layer]]\n[[channel.patch.layer]]\nenabled = true\n"
         "generator = \"saw\"\n",
         ""},
        // Hats written as c6 reach octavePatch's entry 7.
        {"[[channel]]\noctavePatch = [0, 0, 0, 0, 0, 0, 0, 1]\n[[channel.patch]]\n[[channel.patch]]\n"
         "[[channel.patch.layer]]\nenabled = false\n[score]\ntext = '''\npart 0\n  c4 b5 c6\nend\n'''\n",
         "song.toml: warning: channel 0: note c6 (84) plays patch 1 (octavePatch[7]), whose layers are all disabled"},
        {"[[channel]]\noctavePatch = [0, 0, 0, 0, 0, 0, 0, 1]\n[[channel.patch]]\n[[channel.patch]]\n"
         "[[channel.patch.layer]]\nenabled = false\n[score]\ntext = '''\npart 0\n  c4 b5 c7\nend\n'''\n",
         ""},
        // A hat written an octave low plays the kick's Patch; an open hat
        // an octave above the closed ones has a Patch of its own.
        {"[[channel]]\noctavePatch = [0, 0, 0, 0, 0, 0, 1, 1]\n[[channel.patch]]\n[[channel.patch]]\n[score]\n"
         "text = '''\npart 0\n  c2 f#5 f#5 f#5 f#4 c2\nend\n'''\n",
         "song.toml: warning: channel 0: 1 note f#4 (66) (the first at 0:02.000) plays patch 0 (octavePatch[5]), the "
         "patch of its c2 (36) notes, while its 3 notes f#5 (78) play patch 1: an octave slip?"},
        {"[[channel]]\noctavePatch = [0, 0, 0, 0, 0, 0, 1, 1]\n[[channel.patch]]\n[[channel.patch]]\n[score]\n"
         "text = '''\npart 0\n  c4 c4 c4 c5 c4\nend\n'''\n",
         ""},
    };
    for (const Case& c : cases) {
        const Outcome out = compile(c.text);
        // A warning must not fail the compile. The errors are printed here, since a case that
        // breaks a rule outright would otherwise show nothing but a missing warning.
        EXPECT_TRUE(out.ok) << out.errors;
        // An empty expectation means no warning of any kind. Otherwise the expected text may stand
        // anywhere among the warnings, and others beside it are accepted.
        if (*c.warning == '\0') {
            EXPECT_EQ(out.warnings, "") << c.text;
        } else {
            EXPECT_NE(out.warnings.find(c.warning), std::string::npos) << c.text << "warnings:\n" << out.warnings;
        }
    }
}

}  // namespace

namespace {

// A '#' that starts a token starts a comment; the '#' of a sharp is part of
// its note.
TEST(TextScore, SharpsAreNotesAndHashesStartComments) {
    struct Case {
        const char* text;
        std::vector<int> notes;  // the notes played, in order
    };
    // c4 is 60 and an octave is 12, so c#4 is 61, f#2 is 42 and a#-1, in the lowest octave, is 10.
    // The comments in the first two cases hold notes of their own: if a '#' between spaces did not
    // start a comment, a further number would turn up in the list.
    const Case cases[] = {
        {"part 0\n  c#4 d4 # e4\nend\n", {61, 62}},
        {"part 0\n  [c#4 f#4]/2 # [c4]\nend\n", {61, 66}},
        {"# part 1\npart 0\n  f#2/8.v90\nend\n", {42}},
        {"part 0 # the lead\n  a#-1 f#9\nend\n", {10, 126}},
    };
    for (const Case& c : cases) {
        ScoreInput input;
        Diagnostics d;
        ASSERT_TRUE(readTextScore(
            c.text, {"s.score", 1, 1}, [](const std::string&) { return 0; }, input, d))
            << c.text;
        std::vector<int> notes;
        for (const TimedEvent& e : input.timed) {
            // input.timed holds note-offs as well, and comparing those would list the notes twice.
            if ((e.status >> 4) == 0x9) notes.push_back(e.data1);
        }
        EXPECT_EQ(notes, c.notes) << c.text;
    }
}

// With a meter written, a '|' where no bar ends is warned about, once for
// each '|' however often it plays; without one, bar lines are not checked.
TEST(TextScore, ABarLineWhereNoBarEndsIsWarnedAbout) {
    struct Case {
        const char* text;
        std::vector<std::string> warnings;
    };
    // Bars are counted from the start of the piece, not from the previous '|', so a short bar
    // shifts what follows. In the first case 4 beats end bar 1, 3 more reach 2:4, one beat early,
    // and another 3 make 10 beats, which is 3:3, two early. In 6/8 a beat is an eighth: the
    // pattern's '|' falls at 1:4, then rightly at a bar line, then at 2:4, but is reported just
    // the first time. Twelve /12 notes fill a 4/4 bar, though a twelfth has no exact binary
    // fraction.
    const Case cases[] = {
        {"meter 4/4\npart 0\n  c4/4 d4 e4 f4 | c4/2 d4/4 | e4/2. |\nend\n",
         {"s.score:3:29: warning: the bar before this '|' does not add up to 4/4: it falls at 2:4, 1 beat before "
          "the next",
          "s.score:3:37: warning: the bar before this '|' does not add up to 4/4: it falls at 3:3, 2 beats before "
          "the next"}},
        {"meter 3/4\npart 0\n  c4/4 d4 e4 | c4/2. | c5/4 c5/4 c5/4 c5/4\n  | c4\nend\n",
         {"s.score:4:3: warning: the bar before this '|' does not add up to 3/4: it falls at 4:2, 1 beat past the "
          "bar line"}},
        {"meter 6/8\npattern p\n  c4/8 d4 e4 |\nend\npart 0\n  play p\n  play p\n  play p\nend\n",
         {"s.score:3:14: warning: the bar before this '|' does not add up to 6/8: it falls at 1:4, 3 beats before "
          "the next"}},
        {"meter 4/4\npart 0 at 2\n  repeat 3\n    c4/12 d4 e4 c4/12 d4 e4 c4/12 d4 e4 c4/12 d4 e4 |\n  end\nend\n", {}},
        {"meter 4/4\npart 0\n  [c4 | e4]/1 | r/1 |\nend\n", {}},
        {"part 0\n  c4/4 | d4/8 |\nend\n", {}},
    };
    for (const Case& c : cases) {
        ScoreInput input;
        Diagnostics d;
        ASSERT_TRUE(readTextScore(
            c.text, {"s.score", 1, 1}, [](const std::string&) { return 0; }, input, d))
            << c.text;
        std::vector<std::string> warnings;
        for (const Diagnostic& w : d.all()) warnings.push_back(Diagnostics::format(w));
        // The whole list is compared, so a warning too many fails as surely as a missing one, and
        // the order counts.
        EXPECT_EQ(warnings, c.warnings) << c.text;
    }
}

// Events are stored at whole ticks, so buildScore has to find a framesPerTick on whose grid all
// the written times nearly fall. At tempo 120 and 44100 frames a second a /12 lasts 7350 frames
// and a /32 lasts 2756.25, so even a plain score does not fall on whole frames.
TEST(TextScore, NoEventMovesByMoreThanOneFrame) {
    // These mix what is hard to put on one grid: triplets with short notes, tempo changes partway,
    // a ramp against another part, and sevenths, fifths and thirds in one bar.
    const char* const scores[] = {
        "tempo 120\npart 0\n  c4/4 d4/8 e4/16 f4/12 g4/12 a4/12 b4/32\nend\n",
        "tempo 96\ntempo 140 at 3\ntempo 77.5 at 5:3\npart 0\n  repeat 12\n    c4/8 e4/12 g4/12 c5/12 r/16 d4/20\n  end\n"
        "end\npart 1 at 2:2\n  ramp 2 0 127 *2 every /64\nend\n",
        "meter 7/8\ntempo 133\npart 0\n  at 3:5\n  c4/7 d4/5 e4/3\nend\n",
    };
    for (const char* text : scores) {
        ScoreInput input;
        Diagnostics d;
        ASSERT_TRUE(readTextScore(
            text, {"s.score", 1, 1}, [](const std::string&) { return 0; }, input, d))
            << text;
        ScoreSource score;
        ASSERT_TRUE(buildScore(input, score, d, {"s.score", 0, 0})) << text;
        // The loop below walks both lists with one index, so equal lengths are required before it
        // starts.
        ASSERT_EQ(score.events.size(), input.timed.size());
        // buildScore keeps the timed Events in time order, ties as written.
        std::vector<double> exact;
        // The timed Events stand as the parts were written, and part 1 starts while part 0 is
        // still playing, so their frames need sorting before entry i can be held against stored
        // Event i. Ties do no harm, since equal times are interchangeable here.
        for (const TimedEvent& e : input.timed) exact.push_back(e.frame);
        std::stable_sort(exact.begin(), exact.end());
        for (size_t i = 0; i < exact.size(); ++i) {
            const double stored = frameTimeOfTick(score.events[i].tick, score.framesPerTick);
            EXPECT_LE(std::fabs(stored - exact[i]), 1.0)
                << text << "event " << i << ", framesPerTick " << score.framesPerTick;
        }
    }
}

}  // namespace

namespace {

// The same song is read twice. Without allowOutside the file is an error and the song fails; with
// it the song loads, but the place and the text of the message stay, now as a warning.
TEST(SongFile, AFileOutsideTheSongsFolderIsReadOnlyWhenAllowedAndThenNamed) {
    // Paths in a song are taken from the folder passed to readSongText, so "../samples" leaves
    // data/instruments although it stays within the source tree.
    const std::string folder = std::string(QUILLET_SOURCE_DIR) + "/data/instruments";
    const std::string text = "[[sample]]\nfile = \"../samples/kick.wav\"\ncoding = \"pcm\"\n";
    for (bool allow : {false, true}) {
        SongOptions options;
        options.allowOutside = allow;
        SongModel song;
        Diagnostics diagnostics;
        SongReport report;
        const bool ok = readSongText(text, "song.toml", folder, options, song, diagnostics, report);
        // Fatal, because the next line reads the first entry.
        ASSERT_FALSE(diagnostics.all().empty());
        const Diagnostic& first = diagnostics.all()[0];
        EXPECT_EQ(ok, allow);
        EXPECT_EQ(first.severity, allow ? Severity::warning : Severity::error);
        // rfind with a start of 0 can match at the beginning alone, so 0 means that the message
        // starts with this text; what follows it is left open.
        EXPECT_EQ(Diagnostics::format(first).rfind(std::string("song.toml:2:8: ") + (allow ? "warning: " : "") +
                                                       "sample 1: file '../samples/kick.wav' lies outside the "
                                                       "song file's folder",
                                                   0),
                  0u)
            << Diagnostics::format(first);
        // With permission the file must really have been read, not just excused.
        if (allow) {
            ASSERT_EQ(song.samples.size(), 1u);
            EXPECT_GT(song.samples[0].coded.bytes.size(), 0u);
        }
    }
}

TEST(SongFile, ASamplesRootSetsThePeriodOfLayersThatGiveNone) {
    // One Sample recorded at a3 (220 Hz at 22050 frames per second: 100.2
    // frames a cycle); three Layers playing it.
    const std::string text =
        "[[sample]]\nname = \"tone\"\nbytes = \"7f 7f 7f 7f\"\ncoding = \"pcm\"\nrate = 22050\nroot = \"a3\"\n"
        "[[channel]]\n  [[channel.patch]]\n"
        "    [[channel.patch.layer]]\n    generator = \"sampler\"\n    sample = \"tone\"\n"
        "    [[channel.patch.layer]]\n    generator = \"sampler\"\n    sample = \"tone\"\n    sampleRoot = \"a4\"\n"
        "    [[channel.patch.layer]]\n    generator = \"sampler\"\n    sample = \"tone\"\n    samplePeriod = 64.0\n";
    // The Sample's bytes are written out in the song, so no file is needed.
    SongModel song;
    Diagnostics diagnostics;
    SongReport report;
    ASSERT_TRUE(readSongText(text, "song.toml", ".", SongOptions{}, song, diagnostics, report));
    ASSERT_EQ(song.synths.size(), 1u);
    // Points into the song, which must outlive it; the layers are not copied.
    const Layer* layers = song.synths[0]->channels[0].patches[0].layers;
    const int a3 = parseNoteName("a3"), a4 = parseNoteName("a4");
    // The period is the rate divided by the pitch of the root. The expected value goes through the
    // same table and the same division in double, so it can be compared exactly. The line after it
    // ties the table to real pitch: 22050 / 220 is about 100.23 frames.
    EXPECT_EQ(layers[0].samplePlayer.samplePeriod, float(22050.0 / pitchTable()[a3]));
    EXPECT_NEAR(layers[0].samplePlayer.samplePeriod, 22050.0 / 220.0, 0.01);
    // A layer's own sampleRoot goes before the Sample's root: a4 is an octave higher, so the
    // period is half as long, about 50.1 frames. A samplePeriod written out, as in the third
    // layer, is kept as it is.
    EXPECT_EQ(layers[1].samplePlayer.samplePeriod, float(22050.0 / pitchTable()[a4]));
    EXPECT_EQ(layers[2].samplePlayer.samplePeriod, 64.0f);

    for (const char* root : {"h9", ""}) {  // an empty name once read before the string
        const Outcome bad =
            compile(std::string("[[sample]]\nbytes = \"7f\"\ncoding = \"pcm\"\nroot = \"") + root + "\"\n");
        EXPECT_FALSE(bad.ok) << root;
        EXPECT_EQ(bad.errors.rfind("song.toml:4:8: sample 1: root is not a note name such as c4", 0), 0u) << bad.errors;
    }
    // A letter without an octave is no full note name, and neither is an accidental without a
    // letter. -1 cannot be mistaken for a note, since note numbers start at 0.
    for (const char* name : {"", "n", "c", "#4", "c#", "cb"}) EXPECT_EQ(parseNoteName(name), -1) << name;
}

}  // namespace
