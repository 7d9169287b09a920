// What messages say of hostile input: a long token is quoted by its ends and
// its length, unprintable bytes are escaped, numbers out of range are called
// so without being printed whole, and no message ends in a full stop that a
// joined list of them would double.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "songlib/song_file.h"

namespace {

// Song texts are compiled in memory, and the diagnostics that come back are checked as finished
// strings. The first test feeds each text through compile and holds every resulting message to a
// length limit and a punctuation check, besides looking for the one expected wording. The other
// two tests go beneath that path: one calls Diagnostics directly to see how the end of a message
// is trimmed, the other calls quoteText to pin where a long text is cut. Nothing is shared between
// cases except constant strings, so their order does not matter.
struct Outcome {
    bool ok = false;
    std::vector<std::string> messages;  // formatted, errors and warnings
};

// The text never touches the disk: "song.toml" is only the name that messages start with, and "."
// is the folder passed along for files the song names. The model and the report are dropped, since
// the tests judge only the result and the messages.
Outcome compile(const std::string& text) {
    SongModel song;
    Diagnostics diagnostics;
    SongReport report;
    Outcome out;
    out.ok = readSongText(text, "song.toml", ".", SongOptions{}, song, diagnostics, report);
    // Collected whether or not the read succeeded, because a song that compiles may still carry
    // warnings.
    for (const Diagnostic& d : diagnostics.all()) out.messages.push_back(Diagnostics::format(d));
    return out;
}

std::string songWithScore(const std::string& score) {
    return "[[channel]]\nname = \"lead\"\n[score]\ntext = '''\n" + score + "'''\n";
}

// Far longer than the 200 bytes a message may have, so one unshortened copy anywhere fails the
// test.
const std::string kMegabyte(1000000, 'q');
// How kMegabyte is quoted: its first 25 and last 12 characters.
const std::string kMegabyteQuoted = "'" + std::string(25, 'q') + "..." + std::string(12, 'q') + "' (1000000 bytes)";

// Punctuation that ends a clause, twice, or at the very end.
bool doublyPunctuated(const std::string& message) {
    for (const char* pair : {".;", ";;", ",,", ",;", ";.", ". ;"}) {
        if (message.find(pair) != std::string::npos) return true;
    }
    // A space stands in for an empty message, as back() on an empty string is undefined.
    const char last = message.empty() ? ' ' : message.back();
    return last == '.' || last == ';' || last == ',' || last == ':';
}

TEST(MessageText, HostileInputsAreDescribedInBoundedWellFormedMessages) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;  // a part of one message; empty: there is none
        // Set only where the song must still be accepted: a warning that is tolerated, or no
        // message at all.
        bool compiles = false;
    };
    // Some limits are worth working out. Frame 2147483648 is 2^31, which at 44100 frames a second
    // is 48695.774 seconds, or 13:31:35.774; bar 25000 is within the 100000 bars allowed and still
    // passes it. 3.4028235e38 lies nearer the largest float than the next step and rounds down to
    // it, while 3.4028236e38 does not; at six digits that value and the limit both print as
    // 3.40282e+38, so the message shows the same number twice.
    const Case cases[] = {
        {"long token in a score", songWithScore("part 0\n  c4 " + kMegabyte + "\nend\n"),
         "song.toml:6:6: " + kMegabyteQuoted + " is not a note, a rest or a statement"},
        {"long statement", songWithScore(kMegabyte + "\n"), kMegabyteQuoted + " is not one of tempo, meter"},
        {"long pattern name", songWithScore("part 0\n  play " + kMegabyte + "\nend\n"),
         "song.toml:6:3: pattern " + kMegabyteQuoted + " is not defined"},
        {"long length", songWithScore("part 0\n  c4/" + kMegabyte + "\nend\n"),
         "length '/" + std::string(24, 'q') + "..." + std::string(12, 'q') + "' (1000001 bytes) is not like"},
        {"long key", kMegabyte + " = 1\n", "song.toml:1:1: song file: unknown key " + kMegabyteQuoted},
        {"long channel names listed",
         "[[channel]]\nname = \"" + kMegabyte + "\"\n[score]\ntext = '''\npart x\n  c4\nend\n'''\n",
         "song.toml:5:6: channel 'x' is neither a channel of the song nor 0..15; the song's channels: " +
             kMegabyteQuoted},
        {"long channel name", "[[channel]]\nname = \"" + kMegabyte + "\"\n[[channel]]\nname = \"" + kMegabyte + "\"\n",
         "song.toml:4:8: channel name " + kMegabyteQuoted + " is used twice"},
        {"long value name",
         "[[channel]]\n[[channel.patch]]\n[[channel.patch.layer]]\ngenerator = \"" + kMegabyte + "\"\n",
         "generator " + kMegabyteQuoted + " is not one of triangle"},
        {"long score file name", "[[channel]]\n[score]\nfile = \"" + kMegabyte + "\"\n",
         "song.toml:3:8: score " + kMegabyteQuoted + " "},
        {"unprintable bytes", "[[channel]]\n[score]\ntext = \"part 0\\n  c4\\u0001\\u007f\\nend\\n\"\n",
         "length '\\x01\\x7F' is not like /4"},
        {"an unprintable byte in hex bytes", "[[sample]]\nbytes = \"0\\u0001\"\n",
         "song.toml:2:9: bytes: '\\x01' is not a hex digit"},
        {"a beat far past the end", songWithScore("part 0\n  at 1:1e300\n  c4\nend\n"),
         "song.toml:6:6: position '1:1e300' is out of range (past bar 100000)"},
        {"an endless beat", songWithScore("part 0\n  at 1:inf\n  c4\nend\n"),
         "song.toml:6:6: position '1:inf' is out of range (past bar 100000)"},
        {"a tempo at a far beat", songWithScore("tempo 90 at 1:1e300\npart 0\n  c4\nend\n"),
         "song.toml:5:13: position '1:1e300' is out of range (past bar 100000)"},
        {"a note past the last frame", songWithScore("part 0\n  at 100000\n  c4\nend\n"),
         "song.toml:7:3: the score reaches frame 2147483648 (13:31:35.774), past the last a song plays"},
        {"a note the player's clock never reaches", songWithScore("part 0\n  at 25000\n  c4\nend\n"),
         "song.toml:7:3: the score reaches frame 2147483648 (13:31:35.774), past the last a song plays"},
        {"a float too large", "[[channel]]\n[[channel.patch]]\n[[channel.patch.layer]]\nattack = 3.5e38\n",
         "song.toml:4:10: layer 0 of patch 0 of channel 0: attack 3.5e+38 is too large for a float (largest "
         "3.40282e+38)"},
        {"a float too large, tolerated",
         "[song]\nranges = \"warn\"\n[[channel]]\n[[channel.patch]]\n[[channel.patch.layer]]\nattack = -1e39\n",
         "song.toml:6:10: warning: layer 0 of patch 0 of channel 0: attack -1e+39 is too large for a float", true},
        // Rounded to the largest float: no message at all.
        {"the largest float", "[header]\nheaderField8 = 3.4028235e38\n", "", true},
        {"past the largest float", "[[channel]]\n[[channel.patch]]\n[[channel.patch.layer]]\nattack = 3.4028236e38\n",
         "attack 3.40282e+38 is too large for a float (largest 3.40282e+38)"},
        {"infinity", "[[channel]]\n[[channel.patch]]\n[[channel.patch.layer]]\nattack = inf\n",
         "song.toml:4:10: layer 0 of patch 0 of channel 0: attack is not a finite number"},
    };
    for (const Case& c : cases) {
        const Outcome out = compile(c.text);
        EXPECT_EQ(out.ok, c.compiles) << c.name;
        bool found = false;
        // The expected text may be in any one message, but the length and punctuation rules bind
        // each of them, follow-on errors included.
        for (const std::string& m : out.messages) {
            found = found || m.find(c.message) != std::string::npos;
            EXPECT_LT(m.size(), 200u) << c.name << ": " << m.substr(0, 200);
            EXPECT_FALSE(doublyPunctuated(m)) << c.name << ": " << m.substr(0, 200);
        }
        // Cut so that a failure does not itself print a megabyte.
        const std::string first = out.messages.empty() ? "" : out.messages[0].substr(0, 300);
        // Searching for an empty string succeeds in any message, so "no message" needs its own
        // check instead of `found`.
        if (c.message.empty()) {
            EXPECT_TRUE(out.messages.empty()) << c.name << ": " << first;
        } else {
            EXPECT_TRUE(found) << c.name << ": " << first;
        }
    }
}

// Texts from libraries and the system come with their own full stop; what
// joins them ("a; b") adds its own punctuation.
TEST(MessageText, AFullStopAtTheEndIsDropped) {
    struct Case {
        const char* given;
        const char* kept;
    };
    // Trailing white space goes along with the full stop, but an ellipsis at the end stays, since
    // it marks text that was cut and does not close a sentence.
    const Case cases[] = {
        {"Format not recognised.", "Format not recognised"},
        {"Format not recognised. \n", "Format not recognised"},
        {"bars count from 1 to 100000", "bars count from 1 to 100000"},
        {"'ab...' (40 bytes) is not a note", "'ab...' (40 bytes) is not a note"},
        {"is not like /8...", "is not like /8..."},
    };
    for (const Case& c : cases) {
        // New for each case, so that entries 0 and 1 are this case's error and warning.
        Diagnostics d;
        // A line and column of 0 are left out of the prefix, giving "x.wav: "; the empty location
        // below leaves only "warning: ". Errors carry no such word.
        d.error({"x.wav", 0, 0}, c.given);
        d.warning({}, c.given);
        EXPECT_EQ(Diagnostics::format(d.all()[0]), std::string("x.wav: ") + c.kept);
        EXPECT_EQ(Diagnostics::format(d.all()[1]), std::string("warning: ") + c.kept);
    }
}

TEST(MessageText, QuotedTextIsWholeWhenShortAndItsEndsWhenLong) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const std::string forty(40, 'x');
    // Up to 40 bytes are shown whole; at 41 the text becomes 25 bytes, "..." and 12 bytes. When a
    // cut would split a character, the head gives it up and the tail takes it in: 24 a's then é
    // keeps just the 24, while é before 11 b's makes a tail of 13 bytes. The length told is that
    // of the whole text in bytes, so é counts as two.
    const Case cases[] = {
        {"", "''"},
        {"c4", "'c4'"},
        {forty, "'" + forty + "'"},
        {forty + "y", "'" + std::string(25, 'x') + "..." + std::string(11, 'x') + "y' (41 bytes)"},
        {"tab\there\n", "'tab\\x09here\\x0A'"},
        // Cut between characters, never inside one: é is two bytes.
        {std::string(24, 'a') + "\xc3\xa9" + std::string(30, 'b'),
         "'" + std::string(24, 'a') + "..." + std::string(12, 'b') + "' (56 bytes)"},
        {std::string(30, 'a') + "\xc3\xa9" + std::string(11, 'b'),
         "'" + std::string(25, 'a') + "...\xc3\xa9" + std::string(11, 'b') + "' (43 bytes)"},
    };
    for (const Case& c : cases) EXPECT_EQ(quoteText(c.text), c.shown) << c.text;
}

}  // namespace
