#include "synth/voice.h"

#include "synth/channel.h"

void setupVoiceList(Channel& channel) {
    const int n = int(channel.voiceCount);
    if (n <= 0 || n > kMaxVoices) {
        // An empty list: the Channel renders and starts nothing.
        channel.mostRecent = kNoVoice;
        channel.oldest = kNoVoice;
        return;
    }
    channel.mostRecent = 0;
    channel.oldest = int8_t(n - 1);
    for (int i = 0; i < n; ++i) {
        channel.voices[i].next = i == n - 1 ? kNoVoice : int8_t(i + 1);
        channel.voices[i].prev = i == 0 ? kNoVoice : int8_t(i - 1);
    }
}

void buildNotePatchMap(Channel& channel) {
    for (int n = 0; n < 128; ++n) channel.notePatch[n] = uint8_t(channel.octavePatch[n / 12]);
}
