/*
 * Turns lists of Channels into bit sets and back, and renders a Synth with some of its Channels
 * kept out of the mix. A set is a uint16_t with bit c for Channel c, the form in which
 * readChannelList, channelListText and renderRegionMuted share it. Rendering goes block by block:
 * events are dispatched, the Channels with work are rendered in index order, and the sum is
 * scaled, limited and converted to 16-bit samples.
 */
#include "songlib/channel_mute.h"

#include <cstring>

#include "audio/render.h"
#include "synth/event_queue.h"
#include "synth/synth.h"

namespace {

// The song's Channels as a message lists them: "0 kick, 1 snare, ..." for
// the named ones.
std::string namedChannels(const ChannelNames& names) {
    // Stays empty when no Channel has a name, which readChannelList takes as the sign to word its
    // message differently.
    std::string text;
    for (size_t c = 0; c < names.size(); ++c) {
        if (names[c].empty()) continue;
        text += (text.empty() ? "" : ", ") + std::to_string(c) + " " + names[c];
    }
    return text;
}

bool readChannel(const std::string& item, const ChannelNames& names, int& channel) {
    // Names are tried before numbers, so if Channel 2 is named "5", the item "5" means Channel 2.
    // The match is exact, spaces and case included.
    for (size_t c = 0; c < names.size(); ++c) {
        if (!names[c].empty() && names[c] == item) {
            channel = int(c);
            return true;
        }
    }
    // Two digits are enough for 0..15 and keep value at 99 or less, so it cannot overflow; "07"
    // reads as 7.
    if (item.empty() || item.size() > 2) return false;
    int value = 0;
    for (const char d : item) {
        if (d < '0' || d > '9') return false;
        value = value * 10 + (d - '0');
    }
    if (value >= int(names.size())) return false;
    channel = value;
    return true;
}

// One block as renderSynth mixes it, each muted Channel rendered into a
// scratch block that is dropped. The Channels render one after another,
// which gives what the Synth's rounds give.
void renderSynthMuted(Synth& synth, float* left, float* right, uint32_t n, uint16_t muted) {
    std::memset(left, 0, n * sizeof(float));
    std::memset(right, 0, n * sizeof(float));
    // Room for one block, so n must not exceed kBlockFrames; renderRegionMuted cuts its blocks to
    // that.
    float dropLeft[kBlockFrames];
    float dropRight[kBlockFrames];
    for (int c = 0; c < kChannels; ++c) {
        Channel& channel = synth.channels[c];
        // Tested before the mute bit, so muting does not change which Channels are rendered.
        if (!channelHasWork(channel)) continue;
        if ((muted >> c & 1) != 0) {
            std::memset(dropLeft, 0, n * sizeof(float));
            std::memset(dropRight, 0, n * sizeof(float));
            renderChannel(channel, dropLeft, dropRight, n, synth.random);
        } else {
            renderChannel(channel, left, right, n, synth.random);
        }
    }
    const float gain = synth.masterGain;
    for (uint32_t i = 0; i < n; ++i) {
        // The gain comes before the limit: a sum of 0.7 at a gain of 1.8 becomes 1.26 and is held
        // at 1.
        float a = left[i] * gain;
        float b = right[i] * gain;
        if (a > 1.0f) a = 1.0f;
        if (a < -1.0f) a = -1.0f;
        if (b > 1.0f) b = 1.0f;
        if (b < -1.0f) b = -1.0f;
        left[i] = a;
        right[i] = b;
    }
}

}  // namespace

bool readChannelList(const std::string& text, const ChannelNames& names, uint16_t& bits, std::string& problem) {
    // When an item is refused, bits keeps the Channels read before it, so it counts only if the
    // call returns true.
    bits = 0;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // An empty text, or a comma at the end as in "3,", gives an empty item, which readChannel
        // refuses.
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int channel = 0;
        if (!readChannel(item, names, channel)) {
            const std::string named = namedChannels(names);
            problem = "'" + item + "' is no Channel of the song: a number 0..15" +
                      (named.empty() ? std::string(" (the song names none)") : ", or one of " + named);
            return false;
        }
        bits = uint16_t(bits | 1u << channel);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

std::string channelListText(uint16_t bits, const ChannelNames& names) {
    std::string text;
    for (size_t c = 0; c < names.size(); ++c) {
        if ((bits >> c & 1) == 0) continue;
        text += (text.empty() ? "" : ", ") + std::to_string(c) + (names[c].empty() ? "" : " " + names[c]);
    }
    return text.empty() ? "none" : text;
}

void renderRegionMuted(Synth& synth, EventQueue& queue, int16_t* out, uint32_t frames, uint16_t muted) {
    if (muted == 0) {
        renderRegion(synth, queue, out, frames);
        return;
    }
    float left[kBlockFrames];
    float right[kBlockFrames];
    for (uint32_t done = 0; done < frames;) {
        const uint32_t remaining = frames - done;
        const uint32_t n = remaining < uint32_t(kBlockFrames) ? remaining : uint32_t(kBlockFrames);
        // Events go first, so that the block is rendered with them applied; both calls must cover
        // the same n frames.
        dispatchEvents(queue, synth, n);
        renderSynthMuted(synth, left, right, n, muted);
        // Output is interleaved, left then right, so frame number done starts at out[2 * done].
        int16_t* frame = out + 2 * size_t(done);
        for (uint32_t i = 0; i < n; ++i) {
            frame[2 * i] = convertSample(left[i]);
            frame[2 * i + 1] = convertSample(right[i]);
        }
        done += n;
    }
}
