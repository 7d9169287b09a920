#pragma once
// The container writer: the inverse of the loader. Records in, 388 streams and
// a container out, written with the same FieldLists the loader reads with.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "song/events.h"
#include "song/schema.h"

struct Synth;

// One Synth's score as stored: ticks of one framesPerTick, and Events whose
// status kind is 0x8, 0x9, 0xB (controllers 0..12) or 0xE.
struct ScoreSource {
    double framesPerTick = 1.0;
    std::vector<TickEvent> events;
};

struct SongSource {
    // Header fields as stored; synthCount and sampleCount are taken from the
    // sizes below.
    SongHeader header{};
    // The Samples' persisted fields (length, waveletCoded, bitsPerSample,
    // gain) and their stored bytes; `data` of each is the decoded frames
    // that Layers refer to (may be null when no Layer refers to it).
    std::vector<Sample> samples;
    std::vector<std::vector<uint8_t>> sampleBytes;
    // The Synths whose persisted Channel, effect and Layer fields are written.
    // A Layer's sample reference is written as the number of the Sample whose
    // `data` it points at.
    std::vector<const Synth*> synths;
    std::vector<ScoreSource> scores;  // one per Synth
    // Bytes carried in streams nothing reads (kept by tools for exact round
    // trips); empty for most songs.
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> unreadStreams;
};

// The most Synths and the most Samples a song holds: as many as every stream
// their records fill has room for (63 Synths, whose Layers take 1024 bytes of
// a stream each, and 16383 Samples), and as the player's largest allocation
// holds (27 Synths of about 9.9 MB).
size_t mostSynths();
size_t mostSamples();

// Builds the container; false with a message naming the problem when the song
// cannot be stored (a stream over 65535 bytes, an unknown Sample reference, a
// value that does not fit its field, a controller number above 12 ...).
bool writeContainer(const SongSource& song, std::vector<uint8_t>& container, std::string& error);

// Encodes one Synth's score into event data (the inverse of decodeTracks).
bool encodeTracks(const ScoreSource& score, std::vector<uint8_t>& data, std::string& error);

// Appends a delta time as the event tracks store it: 7 bits a byte, most
// significant group first, the high bit set on every byte but the last (the
// variable-length quantity of Standard MIDI Files too).
void putVarint(std::vector<uint8_t>& out, uint32_t value);
