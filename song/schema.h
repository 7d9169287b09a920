#pragma once
// The song's records and the FieldList of every record kind. These lists are
// the one description of the format: the loader reads with them and the
// container writer writes with them.
#include <cstdint>

#include "song/container.h"

struct Synth;

struct Sample {
    uint32_t length;         // frames, and bytes taken from stream 322
    uint32_t waveletCoded;   // non-zero: signed wavelet coefficients
    uint32_t bitsPerSample;  // stored, not consulted
    float gain;              // applied after wavelet decoding
    float* data;             // `length` decoded frames
};

struct SongHeader {
    uint32_t headerField0;
    uint32_t headerField1;
    uint32_t headerField2;
    uint32_t headerField3;
    uint32_t synthCount;
    uint32_t headerField5;
    uint32_t headerField6;
    uint32_t headerField7;
    float headerField8;
    uint32_t headerField9;
    uint32_t headerField10;
    uint32_t headerField11;
    uint32_t headerField12;
    uint32_t sampleCount;
    uint32_t headerField14;
    Synth* synthArray;
    Sample* sampleArray;
};

constexpr uint16_t kSampleBytesStream = 322;
constexpr uint16_t kEventDataStream = 372;
// Streams nothing reads after 372: the event data may run on through them.
constexpr uint16_t kEventOverflowLastStream = 377;

extern const FieldList songHeaderFields;
extern const FieldList sampleFields;
extern const FieldList channelFields;
extern const FieldList channelFilterFields;
extern const FieldList chorusFields;
extern const FieldList delayFields;
extern const FieldList distortionFields;
extern const FieldList layerFields;
