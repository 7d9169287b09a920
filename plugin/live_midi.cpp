#include "plugin/live_midi.h"

#include <cstring>

#include "plugin/event_order.h"
#include "synth/layer/random.h"
#include "synth/synth.h"

namespace {

// The translator counts in 32-bit frames: after some 27 hours of playing the
// clock stands still, and notes that end by themselves wait for their keys.
uint32_t translatorFrame(uint64_t frame) { return frame < 0xFFFFFFFEu ? uint32_t(frame) : 0xFFFFFFFEu; }

// The instrument takes the song Channel: its Channel as the set's container
// gave it, at the chosen position, with the chorus sweep of a Channel that
// has played since the start.
void takeChannel(LiveMidi& live, Synth& synth, const ChannelChoice& choice) {
    if (choice.channel >= kChannels || choice.instrument >= kMaxMidiInstruments) return;
    if (live.channels[choice.instrument] == nullptr) return;
    const Channel& instrument = *live.channels[choice.instrument];
    Channel& channel = synth.channels[choice.channel];
    std::memcpy(static_cast<void*>(&channel), &instrument, sizeof(Channel));
    const uint32_t pan = choice.pan & 0x7F;
    channel.pan = live.panPosition[pan];
    channel.volume = instrument.volume * live.panLevel[pan];
    if (channel.chorus.enabled != 0) channel.chorus.lfo = live.chorusSweep;
}

void deliver(LiveMidi& live, Synth& synth, SongEventOrder& order) {
    const MidiStepOutput& out = live.out;
    for (uint32_t k = 0; k < out.choiceCount; ++k) takeChannel(live, synth, out.choices[k]);
    for (uint32_t k = 0; k < out.eventCount; ++k) {
        const SongEvent& e = out.events[k];
        addSongEvent(order, synth, e.frame, e.status, e.data1, e.data2);
    }
}

}  // namespace

void setupLiveMidi(LiveMidi& live, const Oscillator& sweep) {
    for (int p = 0; p < 128; ++p) {
        live.panPosition[p] = panPosition(p);
        live.panLevel[p] = panLevel(p);
    }
    live.chorusSweep = sweep;
    setupMidiTranslator(live.translator, live.set, nullptr);
    std::memset(&live.reported, 0, sizeof live.reported);
    live.reportedAt = 0;
}

void stepLiveMidi(LiveMidi& live, Synth& synth, SongEventOrder& order, uint8_t status, uint8_t data1, uint8_t data2,
                  uint64_t frame) {
    stepMidiTranslator(live.translator, {translatorFrame(frame), status, data1, data2}, live.out);
    deliver(live, synth, order);
}

void stepLiveClock(LiveMidi& live, Synth& synth, SongEventOrder& order, uint64_t frame) {
    if (live.translator.pendingCount == 0) return;
    stepMidiClock(live.translator, translatorFrame(frame), live.out);
    deliver(live, synth, order);
}

void advanceLiveMidi(LiveMidi& live, uint32_t frames, RandomGenerator random) {
    for (uint32_t i = 0; i < frames; ++i) stepOscillator(live.chorusSweep, random);
}

bool liveWarningsDue(const LiveMidi& live, uint64_t frame) {
    return frame >= live.reportedAt + 44100 &&
           std::memcmp(&live.reported, &live.translator.warnings, sizeof live.reported) != 0;
}

void markLiveWarningsReported(LiveMidi& live, uint64_t frame) {
    std::memcpy(&live.reported, &live.translator.warnings, sizeof live.reported);
    live.reportedAt = frame;
}
