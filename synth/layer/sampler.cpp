#include "synth/layer/sampler.h"
#include "base/frame_rate.h"

#include <cstring>

#include "synth/layer/tables.h"

void resetSamplePlayer(SamplePlayer& player) {
    std::memset(&player, 0, sizeof player);
    preparePitchTable();
    constexpr float kSamplePeriod = float(kFrameRate) / notePitch(60);
    player.samplePeriod = kSamplePeriod;
    player.direction = 1.0f;
}

void restartSamplePlayer(SamplePlayer& player) {
    player.position = 0.0f;
    player.direction = 1.0f;
}

void setupSampleLoop(SamplePlayer& player) {
    player.loopHigh = float(player.sampleLength);
    player.loopJump = float(player.sampleLength);
    if (loopModeOf(player) == LoopMode::Forward) {
        if (player.loopEnd >= player.loopStart) {
            player.loopHigh = float(player.loopEnd);
            player.loopJump = float(uint32_t(player.loopEnd - player.loopStart));
        } else {
            // An inverted loop would jump about 4.29e9 frames back. It plays
            // as no loop instead: no jump at the sample's end, silence after.
            player.loopJump = 0.0f;
        }
    } else if (loopModeOf(player) == LoopMode::PingPong) {
        player.loopHigh = float(player.loopEnd);
        player.loopLow = float(player.loopStart);
    }
}
