#include "plugin/live_midi.h"

#include <cstring>

#include "base/frame_rate.h"
#include "plugin/event_order.h"
#include "plugin/voice_panic.h"
#include "synth/layer/random.h"
#include "synth/synth.h"

namespace {

// The translator counts in 32-bit frames from `epoch`, a song frame that
// moves on before they could run out: the frames it still holds (the
// note-offs it has scheduled) move with it, and those already due stay due.
uint32_t translatorFrame(LiveMidi& live, uint64_t frame) {
    constexpr uint64_t kRebase = uint64_t(1) << 30;
    if (frame < live.epoch) return 0;
    if (frame - live.epoch >= kRebase) {
        const uint64_t shift = frame - live.epoch;
        MidiTranslator& t = live.translator;
        for (uint32_t i = 0; i < t.pendingCount; ++i) {
            t.pending[i].frame = t.pending[i].frame > shift ? uint32_t(t.pending[i].frame - shift) : 0;
        }
        live.epoch = frame;
    }
    return uint32_t(frame - live.epoch);
}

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
    channel.volume = instrument.volume * float(double(live.panLevel[pan]) * double(choice.level));
    // The levels the translation's velocities are relative to, as songc's
    // Channels carry them.
    const float* patchLevel = live.set.instruments[choice.instrument].patchLevel;
    for (int p = 0; p < 4; ++p) {
        for (Layer& layer : channel.patches[p].layers) layer.volume *= patchLevel[p];
    }
    if (channel.chorus.enabled != 0) channel.chorus.lfo = live.chorusSweep;
}

void deliver(LiveMidi& live, Synth& synth, SongEventOrder& order) {
    const MidiStepOutput& out = live.out;
    for (uint32_t k = 0; k < out.choiceCount; ++k) takeChannel(live, synth, out.choices[k]);
    for (uint32_t k = 0; k < out.eventCount; ++k) {
        const SongEvent& e = out.events[k];
        addSongEvent(order, synth, live.epoch + e.frame, e.status, e.data1, e.data2);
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
    live.epoch = 0;
}

void stepLiveMidi(LiveMidi& live, Synth& synth, SongEventOrder& order, uint8_t status, uint8_t data1, uint8_t data2,
                  uint64_t frame) {
    // All Sound Off: the translation ends the MIDI channel's notes; the song
    // Channels they sounded on fall silent after their note-offs.
    uint32_t sounding = 0;
    if ((status >> 4) == 0xB && data1 == kAllSoundOff) {
        for (const MidiTranslator::Note& note : live.translator.notes[status & 0x0F]) {
            if (note.channel < kChannels) sounding |= 1u << note.channel;
        }
    }
    stepMidiTranslator(live.translator, {translatorFrame(live, frame), status, data1, data2}, live.out);
    deliver(live, synth, order);
    for (uint32_t c = 0; c < uint32_t(kChannels); ++c) {
        if (sounding & (1u << c)) addSongEvent(order, synth, frame, uint8_t(0xB0 | c), kAllSoundOff, 0);
    }
}

void stepLiveClock(LiveMidi& live, Synth& synth, SongEventOrder& order, uint64_t frame) {
    if (live.translator.pendingCount == 0) return;
    stepMidiClock(live.translator, translatorFrame(live, frame), live.out);
    deliver(live, synth, order);
}

void advanceLiveMidi(LiveMidi& live, uint32_t frames, RandomGenerator random) {
    for (uint32_t i = 0; i < frames; ++i) stepOscillator(live.chorusSweep, random);
}

bool liveWarningsDue(const LiveMidi& live, uint64_t frame) {
    return frame >= live.reportedAt + kFrameRate &&
           std::memcmp(&live.reported, &live.translator.warnings, sizeof live.reported) != 0;
}

void markLiveWarningsReported(LiveMidi& live, uint64_t frame) {
    std::memcpy(&live.reported, &live.translator.warnings, sizeof live.reported);
    live.reportedAt = frame;
}
