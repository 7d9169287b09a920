#pragma once
// Recognising the files most often handed to a tool that wants a song
// container: a song file (TOML) or a Standard MIDI File, both of which songc
// compiles first.
#include <cstdint>
#include <string>
#include <vector>

enum class InputKind { other, songFile, midiFile };

// A Standard MIDI File by its header ("MThd"), bare or in a RIFF 'RMID'
// file; a song file by its name
// (.toml) or by its text (the first line that is neither blank nor a comment
// is a [table] or a key = value).
InputKind recogniseInput(const std::string& path, const std::vector<uint8_t>& bytes);

// A Standard MIDI File, bare or in a RIFF 'RMID' file, by its first bytes.
bool isMidiFile(const std::vector<uint8_t>& bytes);
// A RIFF 'RMID' file: a Standard MIDI File in its 'data' chunk.
bool isRmidFile(const std::vector<uint8_t>& bytes);

// The songc command that compiles `path` of that kind into a container named
// after it: "songc hello.toml -o hello.bin",
// "songc --instruments default tune.mid -o tune.bin".
std::string songcCommand(InputKind kind, const std::string& path);

// For a tool that reads containers, given one that did not load: what the
// file is and how to compile it, or "" when it is not recognised.
std::string notAContainerAdvice(const std::string& path, const std::vector<uint8_t>& bytes);
