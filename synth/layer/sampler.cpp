#include "synth/layer/sampler.h"

#include <cstring>

#include "synth/layer/tables.h"

void resetSamplePlayer(SamplePlayer& player) {
    std::memset(&player, 0, sizeof player);
    buildPitchTable();
    player.samplePeriod = 44100.0f / pitchTable[60];
    player.direction = 1.0f;
}

void restartSamplePlayer(SamplePlayer& player) {
    player.position = 0.0f;
    player.direction = 1.0f;
}

void setupSampleLoop(SamplePlayer& player) {
    player.loopHigh = float(player.sampleLength);
    player.loopJump = float(player.sampleLength);
    if (player.loopMode == 1) {
        if (player.loopEnd >= player.loopStart) {
            player.loopHigh = float(player.loopEnd);
            player.loopJump = float(uint32_t(player.loopEnd - player.loopStart));
        } else {
            // An inverted loop would jump about 4.29e9 frames back. It plays
            // as no loop instead: no jump at the sample's end, silence after.
            player.loopJump = 0.0f;
        }
    } else if (player.loopMode == 2) {
        player.loopHigh = float(player.loopEnd);
        player.loopLow = float(player.loopStart);
    }
}

float wrapSamplePosition(SamplePlayer& player, float position) {
    if (player.loopMode == 1) {
        if (position >= player.loopHigh) {
            player.direction = 1.0f;
            return position - player.loopJump;
        }
    } else if (player.loopMode == 2) {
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

void stepSamplePlayer(SamplePlayer& player) {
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
