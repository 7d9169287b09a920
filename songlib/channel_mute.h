#pragma once
// --solo and --mute of render and songplay: which Channels of the played
// Synth are heard. A muted Channel is still rendered, so that every random
// draw and every state of the others stays as it is, and its block, with its
// delay and chorus tails, is left out of the mix: what the Channels heard
// give is bit for bit what they give in the whole song.
#include <array>
#include <cstdint>
#include <string>

struct Synth;
struct EventQueue;

using ChannelNames = std::array<std::string, 16>;

// Reads a list "CH[,CH...]", each CH a Channel's number (0..15) or the name
// the song file gives it, into bits (bit c for Channel c). False with the
// problem, naming the song's Channels, when one is neither.
bool readChannelList(const std::string& text, const ChannelNames& names, uint16_t& bits, std::string& problem);

// The muted Channels of --solo (every Channel outside it) and --mute.
inline uint16_t mutedChannels(uint16_t solo, uint16_t mute) {
    return uint16_t((solo != 0 ? uint16_t(~solo) : 0) | mute);
}

// "2 bass, 5" for the status line and messages; "none" for no bits.
std::string channelListText(uint16_t bits, const ChannelNames& names);

// renderRegion with the `muted` Channels left out of the mix; with none
// muted it is renderRegion itself.
void renderRegionMuted(Synth& synth, EventQueue& queue, int16_t* out, uint32_t frames, uint16_t muted);
