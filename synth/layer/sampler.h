#pragma once
// Plays a decoded Sample at the note's pitch, without interpolation, with no
// loop, a forward loop or a ping-pong loop.
#include <cstdint>

// How a SamplePlayer loops; any other code plays as no loop.
enum class LoopMode : int32_t { None = 0, Forward = 1, PingPong = 2 };

struct SamplePlayer {
    // Persisted with the Layer (the head of its sample parameters).
    float samplePeriod;  // frames per cycle at the sample's own pitch
    uint32_t loopStart;
    uint32_t loopEnd;
    int32_t loopMode;         // a LoopMode code; read through loopModeOf
    const float* sampleData;  // the Sample's decoded frames, not owned
    uint32_t sampleLength;
    // Running state.
    float output;
    float rate;  // sample frames per output frame
    float position;
    float loopJump;
    float loopLow;
    float loopHigh;
    float direction;  // +1 forward, -1 backward
};

// The stored loop code, as the player reads it. The record keeps the code
// the song stores, whatever its value.
inline LoopMode loopModeOf(const SamplePlayer& player) { return LoopMode(player.loopMode); }

void resetSamplePlayer(SamplePlayer& player);
void restartSamplePlayer(SamplePlayer& player);
// Loop bounds from the loop parameters; once per block, after `rate` is set.
void setupSampleLoop(SamplePlayer& player);

// The loop rule, applied to the position left by the previous step: returns
// the position to read, turning a ping-pong loop where it must.
inline float wrapSamplePosition(SamplePlayer& player, float position) {
    if (loopModeOf(player) == LoopMode::Forward) {
        if (position >= player.loopHigh) {
            player.direction = 1.0f;
            return position - player.loopJump;
        }
    } else if (loopModeOf(player) == LoopMode::PingPong) {
        if (position > player.loopHigh) {
            player.direction = -1.0f;
            return player.loopHigh;
        }
        if (player.direction < -0.5f && position < player.loopLow) {
            player.direction = 1.0f;
            return player.loopLow;
        }
    }
    return position;
}

// One frame into `output`; nothing happens without sample data.
inline void stepSamplePlayer(SamplePlayer& player) {
    if (player.sampleData == nullptr) return;
    player.position = wrapSamplePosition(player, player.position);
    // Truncated toward zero; a position beyond the int32 range (or NaN)
    // reads nothing rather than converting out of range.
    const float p = player.position;
    float out = 0.0f;
    if (p > -2147483648.0f && p < 2147483648.0f) {
        const int32_t i = int32_t(p);
        if (i >= 0 && uint32_t(i) < player.sampleLength) out = player.sampleData[i];
    }
    player.output = out;
    player.position = player.position + player.direction * player.rate;
}
