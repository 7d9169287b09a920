#include "synth/voice.h"

#include <cstring>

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
    for (int n = 0; n < 128; ++n) {
        // An entry above 3 names no template; it plays the last one.
        const uint32_t patch = channel.octavePatch[n / 12];
        channel.notePatch[n] = uint8_t(patch > 3 ? 3 : patch);
    }
}

void startVoice(Voice& voice, uint32_t note, float velocity, const Patch& source, const NoiseTable& noise) {
    voice.played.released = 0;
    voice.played.note = int32_t(note);
    voice.played.velocity = velocity;
    voice.played.retrigger = 1;
    voice.active = 1;
    if (&source != &voice.patch) std::memcpy(&voice.patch, &source, sizeof voice.patch);
    restartPatch(voice.patch, noise);
}

void retargetVoice(Voice& voice, uint32_t note) {
    voice.played.released = 0;
    voice.played.note = int32_t(note);
    voice.active = 1;
    voice.played.retrigger = 1;
}

void releaseVoice(Voice& voice) { voice.played.released = 1; }

namespace {

// Moves Voice v to the head of the voice list.
void moveToFront(Channel& channel, int8_t v) {
    if (channel.mostRecent == v) return;
    Voice& voice = channel.voices[v];
    if (voice.next != kNoVoice) channel.voices[voice.next].prev = voice.prev;
    if (voice.prev != kNoVoice) channel.voices[voice.prev].next = voice.next;
    if (channel.oldest == v) channel.oldest = voice.prev;
    channel.voices[channel.mostRecent].prev = v;
    voice.prev = kNoVoice;
    voice.next = channel.mostRecent;
    channel.mostRecent = v;
}

}  // namespace

void noteOn(Channel& channel, uint32_t note, float velocity, const NoiseTable& noise) {
    if (channel.mostRecent == kNoVoice) return;  // no Voice in use
    note &= 0x7F;

    if (channel.mono != 0) {
        // Legato: the head Voice moves to the new note without a restart.
        const int8_t m = channel.mostRecent;
        Voice& voice = channel.voices[m];
        channel.noteVoice[voice.played.note & 0x7F] = kNoVoice;
        retargetVoice(voice, note);
        channel.noteVoice[note] = m;
        return;
    }

    int8_t v = channel.noteVoice[note];
    if (v == kNoVoice) {
        // Steal the Voice whose note started longest ago, sounding or not.
        v = channel.oldest;
        channel.noteVoice[channel.voices[v].played.note & 0x7F] = kNoVoice;
    }
    Voice& voice = channel.voices[v];
    const Patch* source = &channel.patches[channel.notePatch[note]];
    // A Voice still sounding and struck again with the same template keeps
    // its own copy, controller changes and running state included.
    if (voice.active != 0 && channel.notePatch[voice.played.note & 0x7F] == channel.notePatch[note]) {
        source = &voice.patch;
    }
    startVoice(voice, note, velocity, *source, noise);
    channel.noteVoice[note] = v;
    moveToFront(channel, v);
}

void noteOff(Channel& channel, uint32_t note) {
    const int8_t v = channel.noteVoice[note & 0x7F];
    if (v != kNoVoice) releaseVoice(channel.voices[v]);
}
