#pragma once
// What a host's panic asks of a song Channel: every Voice released, as a
// note-off of each held note releases it (All Notes Off, controller 123), or
// silenced at once (All Sound Off, controller 120): the Voice made idle, its
// Layers' running state put back to a fresh Layer's, so that its next note
// starts clean. The Channel's effects ring on. Plain field writes; real-time
// safe.
#include <cstdint>

struct Channel;

constexpr uint8_t kAllSoundOff = 120;
constexpr uint8_t kResetControllers = 121;
constexpr uint8_t kAllNotesOff = 123;

void releaseChannelVoices(Channel& channel);
void silenceChannelVoices(Channel& channel);
