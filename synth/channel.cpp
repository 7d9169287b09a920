#include "synth/channel.h"

#include <cstddef>
#include <cstring>

void initChannel(Channel& channel) {
    std::memset(&channel, 0, sizeof channel);
    std::memset(channel.noteVoice, kNoVoice, sizeof channel.noteVoice);
    resetChannel(channel);
    setupVoiceList(channel);
}

void resetChannel(Channel& channel) {
    std::memset(&channel, 0, offsetof(Channel, voices));
    for (Patch& patch : channel.patches) resetPatch(patch);
    channel.pan = 0.5f;
    channel.volume = 0.5f;
    channel.enabled = 1;
    channel.voiceCount = 1;
    resetChannelFilter(channel.filter);
    resetChorus(channel.chorus);
    resetDelay(channel.delay);
    resetDistortion(channel.distortion);
    buildNotePatchMap(channel);
}
