#pragma once
// Plays a decoded Sample at the note's pitch, without interpolation, with no
// loop, a forward loop or a ping-pong loop.
#include <cstdint>

struct SamplePlayer {
    // Persisted with the Layer (the head of its sample parameters).
    float samplePeriod;       // frames per cycle at the sample's own pitch
    uint32_t loopStart;
    uint32_t loopEnd;
    int32_t loopMode;         // 0 none, 1 forward, 2 ping-pong
    const float* sampleData;  // the Sample's decoded frames, not owned
    uint32_t sampleLength;
    // Running state.
    float output;
    float rate;       // sample frames per output frame
    float position;
    float loopJump;
    float loopLow;
    float loopHigh;
    float direction;  // +1 forward, -1 backward
};

void resetSamplePlayer(SamplePlayer& player);
void restartSamplePlayer(SamplePlayer& player);
void setupSampleLoop(SamplePlayer& player);
float wrapSamplePosition(SamplePlayer& player, float position);
void stepSamplePlayer(SamplePlayer& player);
