/*
 * Walks a Channel's Voices, never past kMaxVoices whatever voiceCount holds, to release them or
 * cut them off.
 */
#include "plugin/voice_panic.h"

#include "synth/channel.h"
#include "synth/voice.h"

void releaseChannelVoices(Channel& channel) {
    for (uint32_t v = 0; v < channel.voiceCount && v < uint32_t(kMaxVoices); ++v) releaseVoice(channel.voices[v]);
}

void silenceChannelVoices(Channel& channel) {
    for (uint32_t v = 0; v < channel.voiceCount && v < uint32_t(kMaxVoices); ++v) {
        Voice& voice = channel.voices[v];
        releaseVoice(voice);
        // Set after the release, so the Voice ends idle whatever releaseVoice did.
        voice.active = 0;
        for (Layer& layer : voice.patch.layers) resetLayerState(layer);
    }
}
