// Events reaching the Synth: notes and controller changes.
#include "synth/synth.h"

namespace {

constexpr float kControllerScale = 0.007874016f;  // 1 / 127
// Dividing by 128 keeps velocity just below 1: the highest, 127, gives 0.9921875.
constexpr float kVelocityScale = 0.0078125f;      // 1 / 128

enum : uint8_t { kNoteOff = 0x80, kNoteOn = 0x90, kController = 0xB0 };

}  // namespace

// The high four bits of status choose the action and the low four the Channel, so 0x93 is a
// note-on for Channel 3.
void handleEvent(Synth& synth, uint8_t status, uint8_t data1, uint8_t data2, uint32_t) {
    // Every Event takes effect from the start of its block; the frame offset
    // inside the block is not used.
    Channel& channel = synth.channels[status & 0x0F];
    switch (status & 0xF0) {
    case kNoteOff: noteOff(channel, data1 & 0x7F); break;
    case kNoteOn: {
        const uint32_t velocity = data2 & 0x7F;
        // A note-on with velocity 0 means release, as in MIDI; passed to noteOn, it would leave
        // the held note without its noteOff.
        if (velocity == 0) {
            noteOff(channel, data1 & 0x7F);
        } else {
            noteOn(channel, data1 & 0x7F, float(velocity) * kVelocityScale, synth.noise);
        }
        break;
    }
    case kController: controlChange(channel, data1 & 0x7F, data2 & 0x7F); break;
    default:  // pitch bend and every other kind: no effect
        break;
    }
}

void controlChange(Channel& channel, uint32_t controller, uint32_t value) {
    controller &= 0x7F;
    value &= 0x7F;
    const float x = float(value) * kControllerScale;
    // Stored before the switch, because applyController takes its value from this array, not from
    // an argument.
    channel.controllers[controller] = x;
    switch (Controller(controller)) {
    // A switch, not a range: 63 gives 0, 64 gives 1.
    case Controller::Mono: channel.mono = value >= 64 ? 1 : 0; break;
    case Controller::ChannelCutoff: channel.filter.cutoff = x; break;
    case Controller::ChannelResonance: channel.filter.resonance = x; break;
    default:
        // The most recent Voice plays from a Patch of its own, so it is changed along with
        // patches[0]; other Voices keep their settings. Without the test, kNoVoice would serve as
        // an index.
        if (channel.mostRecent != kNoVoice) {
            applyController(channel, channel.voices[channel.mostRecent].patch, controller);
        }
        applyController(channel, channel.patches[0], controller);
        break;
    }
}

// Copies the Channel's stored value into one Patch, so the controller must be stored first. Layers
// 0 and 1 alone respond.
void applyController(Channel& channel, Patch& patch, uint32_t controller) {
    const float x = channel.controllers[controller & 0x7F];
    Layer& layer0 = patch.layers[0];
    Layer& layer1 = patch.layers[1];
    switch (Controller(controller)) {
    case Controller::Layer0Cutoff: layer0.filterCutoff = x; break;
    case Controller::Layer0Resonance: layer0.filterResonance = x; break;
    case Controller::Layer0Shape: layer0.shape = x; break;
    case Controller::Layer0Volume: layer0.volume = x; break;
    case Controller::Layer1Cutoff: layer1.filterCutoff = x; break;
    case Controller::Layer1Resonance: layer1.filterResonance = x; break;
    case Controller::Layer1Shape: layer1.shape = x; break;
    case Controller::Layer1Volume: layer1.volume = x; break;
    case Controller::Glide:
        layer0.glide = x;
        layer1.glide = x;
        break;
    default:  // 0, 1, 10, 11 (the Channel's own), 13..127: the value is only stored
        break;
    }
}
