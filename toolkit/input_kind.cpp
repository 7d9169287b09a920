/*
 * Tells MIDI files and song files from everything else, and words the advice to compile them.
 * recogniseInput tries the MIDI signatures first, then the file name, then the text;
 * notAContainerAdvice turns its answer into a sentence ending in the command from songcCommand.
 * The text test goes no further than the first meaningful line, so a match does not prove that the
 * file is valid.
 */
#include "toolkit/input_kind.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

// Case is ignored, so "Tune.TOML" matches. A file named just ".toml" does not: std::filesystem
// sees no extension there.
bool isTomlName(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".toml";
}

bool isKeyChar(uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == '"' || c == '\'' || c == ' ';
}

// One line of a song file as it may start one: "[table]" or "[[array]]"
// (then nothing but a comment), or "key = value".
bool opensSongFile(const uint8_t* p, const uint8_t* end) {
    // Reads *p unchecked: the caller passes a non-empty line with its leading blanks skipped.
    if (*p == '[') {
        const uint8_t* q = p + 1;
        if (q < end && *q == '[') ++q;
        const uint8_t* name = q;
        while (q < end && isKeyChar(*q)) ++q;
        if (q == name || q == end || *q != ']') return false;
        ++q;
        // A second ']' is consumed only after a second '[', so "[a]]" leaves one over and fails
        // the test below.
        if (q < end && *q == ']' && p[1] == '[') ++q;
        while (q < end && (*q == ' ' || *q == '\t' || *q == '\r')) ++q;
        return q == end || *q == '#';
    }
    // A space counts as a key character, so in "tempo = 120" the scan runs through the space and
    // stops at '='.
    const uint8_t* q = p;
    while (q < end && isKeyChar(*q)) ++q;
    return q > p && q < end && *q == '=';
}

// Text without control characters but tab, CR and LF, whose first line that
// is neither blank nor a comment opens a table or sets a key.
bool looksLikeSongText(const std::vector<uint8_t>& bytes) {
    for (const uint8_t b : bytes) {
        // Bytes from 0x80 up pass, so UTF-8 text is accepted, while a single NUL anywhere rules
        // the input out.
        if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F) return false;
    }
    const uint8_t* p = bytes.data();
    const uint8_t* const last = p + bytes.size();
    while (p < last) {
        const uint8_t* end = p;
        while (end < last && *end != '\n') ++end;
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
        if (p < end && *p != '#') return opensSongFile(p, end);
        p = end + 1;
    }
    return false;
}

}  // namespace

bool isRmidFile(const std::vector<uint8_t>& bytes) {
    // Bytes 4 to 7 hold the RIFF size and are not compared. The length test comes first to keep
    // both comparisons inside the buffer.
    return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
           std::memcmp(bytes.data() + 8, "RMID", 4) == 0;
}

bool isMidiFile(const std::vector<uint8_t>& bytes) {
    return (bytes.size() >= 4 && std::memcmp(bytes.data(), "MThd", 4) == 0) || isRmidFile(bytes);
}

InputKind recogniseInput(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Content goes before the name: MIDI data in a file called "x.toml" is still a MIDI file.
    if (isMidiFile(bytes)) return InputKind::midiFile;
    if (isTomlName(path) || looksLikeSongText(bytes)) return InputKind::songFile;
    return InputKind::other;
}

std::string songcCommand(InputKind kind, const std::string& path) {
    // stem() drops the folder and the last extension, so "songs/a.b.toml" gives "a.b.bin" in the
    // current folder.
    const std::string bin = path == "-" ? "song.bin" : std::filesystem::path(path).stem().string() + ".bin";
    return std::string("songc ") + (kind == InputKind::midiFile ? "--instruments default " : "") + path + " -o " + bin;
}

std::string notAContainerAdvice(const std::string& path, const std::vector<uint8_t>& bytes) {
    const InputKind kind = recogniseInput(path, bytes);
    if (kind == InputKind::other) return "";
    return std::string("this is ") + (kind == InputKind::midiFile ? "a Standard MIDI File" : "a song file") +
           ", not a song container; compile it with songc first: " + songcCommand(kind, path);
}
