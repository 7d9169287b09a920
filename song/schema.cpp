/*
 * Describes each record as data: parallel arrays of type codes, stream numbers and names, where
 * entry i of all three speaks of the same field. makeList joins three such arrays into one of the
 * FieldLists that schema.h declares. A list holds no offsets, so a field's place is the summed
 * width of the entries before it, and the order of entries matters as much as their content.
 * walkBytes repeats that sum at compile time, and the static_asserts compare it with the real
 * structs, so a mismatch they cover stops the build.
 */
#include "song/schema.h"

#include <cstddef>
#include <type_traits>

#include "song/events.h"
#include "synth/synth.h"

// Every record kind's fields, in the order the container stores them and the
// record holds them. The loader reads with these lists and the writer writes
// with them; the static_asserts below tie each list to its record's layout.

namespace {

// The SongHeader: 15 persisted fields.
constexpr uint8_t headerTypes[] = {1, 1, 1, 1, 1, 1, 1, 1, 4, 1, 1, 1, 1, 1, 1};
// Entries follow the record, not the stream numbers: 384 comes after 386 because it belongs to
// synthCount, the ninth entry here. Sorting this row would pair streams with the wrong fields.
constexpr uint16_t headerStreams[] = {378, 379, 380, 381, 382, 383, 385, 386, 384, 95, 96, 217, 218, 321, 387};
const char* const headerNames[] = {"headerField0",  "headerField1",  "headerField2",  "headerField3", "synthCount",
                                   "headerField5",  "headerField6",  "headerField7",  "headerField8", "headerField9",
                                   "headerField10", "headerField11", "headerField12", "sampleCount",  "headerField14"};

// Sample's data pointer has no entry, since the frames are decoded from stream 322 and not read as
// a field.
constexpr uint8_t sampleTypes[] = {1, 3, 3, 4};
constexpr uint16_t sampleStreams[] = {323, 325, 324, 326};
const char* const sampleNames[] = {"length", "waveletCoded", "bitsPerSample", "gain"};

// Channel: the 12 octavePatch entries all read stream 371, one byte each.
constexpr uint8_t channelTypes[] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 3};
constexpr uint16_t channelStreams[] = {371, 371, 371, 371, 371, 371, 371, 371, 371, 371, 371, 371, 368, 370, 369, 367};
const char* const channelNames[] = {"octavePatch[0]",  "octavePatch[1]",
                                    "octavePatch[2]",  "octavePatch[3]",
                                    "octavePatch[4]",  "octavePatch[5]",
                                    "octavePatch[6]",  "octavePatch[7]",
                                    "octavePatch[8]",  "octavePatch[9]",
                                    "octavePatch[10]", "octavePatch[11]",
                                    "voiceCount",      "pan",
                                    "volume",          "enabled"};

constexpr uint8_t channelFilterTypes[] = {3, 4, 4, 3};
constexpr uint16_t channelFilterStreams[] = {352, 354, 355, 353};
const char* const channelFilterNames[] = {"enabled", "cutoff", "resonance", "filterType"};

constexpr uint8_t chorusTypes[] = {4, 4, 4, 3};
constexpr uint16_t chorusStreams[] = {357, 358, 359, 356};
const char* const chorusNames[] = {"delayLow", "delayHigh", "mix", "enabled"};

constexpr uint8_t delayTypes[] = {4, 4, 4, 3};
constexpr uint16_t delayStreams[] = {361, 362, 363, 360};
const char* const delayNames[] = {"delayTime", "feedback", "mix", "enabled"};

constexpr uint8_t distortionTypes[] = {3, 4, 3};
constexpr uint16_t distortionStreams[] = {365, 366, 364};
const char* const distortionNames[] = {"mode", "amount", "enabled"};

// Layer: 31 entries filling 32 record fields (the sample reference stores a
// pointer and a length). oscEnabled[0] is written 0 by the reader; the loader
// then sets it to 1.
constexpr uint8_t layerTypes[] = {3, 3, 4, 4, 4, 4, 4,  4, 4, 4, 3, 3, 1, 3, 3, 1,
                                  4, 4, 4, 3, 3, 0, 15, 3, 3, 3, 4, 0, 0, 3, 32};
// The 0 belongs to oscEnabled[0], whose type code is 15. The entry has to stay even so, because it
// moves the walk on by 4 bytes: without it oscEnabled[1] would land at 88 instead of 92.
constexpr uint16_t layerStreams[] = {327, 332, 339, 351, 340, 342, 343, 344, 345, 341, 334, 335, 349, 336, 337, 350,
                                     348, 347, 346, 333, 331, 338, 0,   328, 329, 330, 319, 317, 318, 316, 320};
const char* const layerNames[] = {
    "enabled",       "generator",       "shape",           "glide",        "fineTune",      "attack",
    "decay",         "sustain",         "release",         "volume",       "ampLfoEnabled", "ampLfoShape",
    "ampLfoRate",    "pitchLfoEnabled", "pitchLfoShape",   "pitchLfoRate", "pitchLfoDepth", "filterResonance",
    "filterCutoff",  "filterMode",      "filterTracksAmp", "transpose",    "oscEnabled[0]", "oscEnabled[1]",
    "oscEnabled[2]", "oscEnabled[3]",   "samplePeriod",    "loopStart",    "loopEnd",       "loopMode",
    "sample"};

// The three lengths are deduced separately so that arrays of unequal length still match the
// template and fail on the message below. The arrays passed in live at namespace scope, so they
// outlast any use of the list.
template <size_t N, size_t M, size_t K>
constexpr FieldList makeList(const uint8_t (&types)[N], const uint16_t (&streams)[M], const char* const (&names)[K],
                             const char* kind) {
    static_assert(N == M && N == K, "a FieldList's lists have one entry per field");
    return FieldList{types, streams, uint32_t(N), kind, names};
}

// Bytes readFields moves through a record for the first `n` entries of a list:
// 32-bit fields take 4, pointers (codes 13, 30) sizeof(void*), a sample
// reference (code 32) a pointer and a 32-bit length.
constexpr size_t walkBytes(const uint8_t* types, size_t n) {
    // Widths are added without any alignment padding, so a gap inside the walked part of a struct
    // makes the sum fall short of the real offset.
    size_t bytes = 0;
    for (size_t i = 0; i < n; ++i) {
        bytes += types[i] == 13 || types[i] == 30 ? sizeof(void*) : types[i] == 32 ? sizeof(void*) + 4 : 4;
    }
    return bytes;
}

// The song's records are plain values, filled field by field and copied
// with memcpy.
static_assert(std::is_trivially_copyable_v<SongHeader> && std::is_standard_layout_v<SongHeader>);
// offsetof is only fully defined for standard-layout types, which is why the check asks for more
// than memcpy needs.
static_assert(std::is_trivially_copyable_v<Sample> && std::is_standard_layout_v<Sample>);
static_assert(std::is_trivially_copyable_v<Event> && std::is_trivially_copyable_v<EventQueue>);

// Record layouts: the FieldList walk lands every field where the record holds
// it.
static_assert(walkBytes(headerTypes, 15) <= offsetof(SongHeader, synthArray));
// The comparison is <= because padding may precede a pointer. In SongHeader 15 fields take 60
// bytes, yet with 8-byte pointers synthArray starts at 64. The walk has ended by then, so the gap
// does no harm.
static_assert(walkBytes(sampleTypes, 4) <= offsetof(Sample, data));
// 16 entries of 4 bytes give 64, where the effects begin. Their fields are left to their own
// lists.
static_assert(walkBytes(channelTypes, 16) == offsetof(Channel, filter));
// The persisted part ends where the running state begins, so the walk stops short of the filter
// histories. Chorus and Delay are checked the same way against lfo and line.
static_assert(walkBytes(channelFilterTypes, 4) == offsetof(ChannelFilter, stage1));
static_assert(walkBytes(chorusTypes, 4) == offsetof(Chorus, lfo));
static_assert(walkBytes(delayTypes, 4) == offsetof(Delay, line));
// Distortion has no running state: its three fields, 12 bytes, are the whole record.
static_assert(walkBytes(distortionTypes, 3) == sizeof(Distortion));
// The Layer walk is checked at three points. With 8-byte pointers, 26 entries reach 104, the four
// SamplePlayer fields reach 120, and the sample reference adds 8 + 4 to end at 132.
static_assert(walkBytes(layerTypes, 26) == offsetof(Layer, samplePlayer));
static_assert(walkBytes(layerTypes, 30) == offsetof(Layer, samplePlayer) + offsetof(SamplePlayer, sampleData));
static_assert(walkBytes(layerTypes, 31) == offsetof(Layer, samplePlayer) + offsetof(SamplePlayer, sampleLength) + 4);
// 104 is a multiple of 8, so the SamplePlayer, which holds a pointer, needs no padding before it.
// One more 4-byte field ahead of it would make the walk reach 108 while the struct moved on to
// 112.
static_assert(sizeof(void*) != 8 || offsetof(Layer, samplePlayer) == 104);
static_assert(sizeof(void*) != 8 || offsetof(SamplePlayer, sampleData) == 16);

// The sums above can't notice two fields of equal width changing places, so single offsets are
// pinned as well. The factor is the field's index in its list: synthCount is entry 4, at byte 16.
static_assert(offsetof(SongHeader, synthCount) == 4 * 4);
static_assert(offsetof(SongHeader, sampleCount) == 13 * 4);
static_assert(offsetof(SongHeader, headerField14) == 14 * 4);

static_assert(offsetof(Sample, gain) == 3 * 4);
static_assert(offsetof(Sample, data) >= 4 * 4);

// The twelve octavePatch entries come first, so voiceCount is entry 12, at byte 48.
static_assert(offsetof(Channel, voiceCount) == 12 * 4);
static_assert(offsetof(Channel, pan) == 13 * 4);
static_assert(offsetof(Channel, volume) == 14 * 4);
static_assert(offsetof(Channel, enabled) == 15 * 4);

static_assert(offsetof(ChannelFilter, enabled) == 0 && offsetof(ChannelFilter, cutoff) == 4 &&
              offsetof(ChannelFilter, resonance) == 8 && offsetof(ChannelFilter, filterType) == 12);
// enabled comes last here and in Delay and Distortion, but first in ChannelFilter, so the lists
// can't be copied from one effect to another.
static_assert(offsetof(Chorus, delayLow) == 0 && offsetof(Chorus, delayHigh) == 4 && offsetof(Chorus, mix) == 8 &&
              offsetof(Chorus, enabled) == 12);
static_assert(offsetof(Delay, delayTime) == 0 && offsetof(Delay, feedback) == 4 && offsetof(Delay, mix) == 8 &&
              offsetof(Delay, enabled) == 12);
static_assert(offsetof(Distortion, mode) == 0 && offsetof(Distortion, amount) == 4 &&
              offsetof(Distortion, enabled) == 8);

static_assert(offsetof(Layer, transpose) == 21 * 4);
static_assert(offsetof(Layer, oscEnabled) == 22 * 4);
static_assert(offsetof(Layer, samplePlayer) == 26 * 4);  // 104
// These offsets count from the start of the SamplePlayer; in the Layer's walk they are entries 26
// to 29.
static_assert(offsetof(SamplePlayer, samplePeriod) == 0 && offsetof(SamplePlayer, loopStart) == 4 &&
              offsetof(SamplePlayer, loopEnd) == 8 && offsetof(SamplePlayer, loopMode) == 12);
static_assert(offsetof(SamplePlayer, sampleData) == 16);
// The length must directly follow the pointer, because one code 32 entry fills both.
static_assert(offsetof(SamplePlayer, sampleLength) == 16 + sizeof(void*));

}  // namespace

// A const object at namespace scope is local to its source file unless declared extern first. The
// declarations in schema.h are what let other files link to these lists.
const FieldList songHeaderFields = makeList(headerTypes, headerStreams, headerNames, "SongHeader");
const FieldList sampleFields = makeList(sampleTypes, sampleStreams, sampleNames, "Sample");
const FieldList channelFields = makeList(channelTypes, channelStreams, channelNames, "Channel");
const FieldList channelFilterFields =
    makeList(channelFilterTypes, channelFilterStreams, channelFilterNames, "ChannelFilter");
const FieldList chorusFields = makeList(chorusTypes, chorusStreams, chorusNames, "Chorus");
const FieldList delayFields = makeList(delayTypes, delayStreams, delayNames, "Delay");
const FieldList distortionFields = makeList(distortionTypes, distortionStreams, distortionNames, "Distortion");
// This list runs on into the nested SamplePlayer, which therefore has no list of its own.
const FieldList layerFields = makeList(layerTypes, layerStreams, layerNames, "Layer");
