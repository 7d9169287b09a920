/*
 * Turns the counts a MidiTranslator has gathered into English lines, in a fixed order, leaving out
 * each kind whose count is zero, so a translation that dropped nothing gives an empty list. Counts
 * kept per controller, kit or key are walked in number order: the parameter controllers, kits and
 * keys are each summed into one line, the other controllers get a line apiece. The translator is
 * only read, so its counts go on unchanged, and its set must still exist because instrument names
 * are taken from there.
 */
#include "midi/midi_warnings.h"

#include "base/format_text.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Null for a number without a name here; the caller then prints the number alone. Volume, pan,
// expression, sustain and sostenuto (7, 10, 11, 64, 66) are absent because the translator acts on
// them.
const char* controllerName(int c) {
    switch (c) {
    case 1: return "modulation";
    case 2: return "breath";
    case 4: return "foot";
    case 5: return "portamento time";
    case 8: return "balance";
    case 32: return "bank select LSB";
    case 65: return "portamento";
    case 67: return "soft pedal";
    case 68: return "legato";
    case 71: return "resonance";
    case 72: return "release time";
    case 73: return "attack time";
    case 74: return "brightness";
    case 84: return "portamento control";
    case 91: return "reverb send";
    case 92: return "tremolo";
    case 93: return "chorus send";
    case 94: return "detune";
    case 95: return "phaser";
    case 124: return "omni off";
    case 125: return "omni on";
    case 126: return "mono mode";
    case 127: return "poly mode";
    default: return nullptr;
    }
}

// Setting a single RPN or NRPN takes several of these controllers (98..101 select the parameter,
// 6, 38, 96 and 97 change its value), so their sum counts messages, not parameters set.
bool isParameterMessage(int c) { return c == 6 || c == 38 || (c >= 96 && c <= 101); }

// The drum kits that General MIDI 2 and GS number, by program.
const char* kitName(int program) {
    switch (program) {
    case 8: return "Room";
    case 16: return "Power";
    case 24: return "Electronic";
    case 25: return "Analog";
    case 32: return "Jazz";
    case 40: return "Brush";
    case 48: return "Orchestra";
    case 56: return "SFX";
    case 127: return "CM-64";
    default: return nullptr;
    }
}

}  // namespace

// The channel comes in as 0..15 and is shown as 1..16. The instrument is used as an index
// unchecked, so it must be one the set has.
std::string describeMidiPair(const MidiSet& set, int midiChannel, int instrument) {
    return formatText("MIDI channel %d '%s'", midiChannel + 1, set.instruments[instrument].name);
}

std::vector<std::string> describeMidiWarnings(const MidiTranslator& t) {
    const MidiWarnings& w = t.warnings;
    const MidiSet& set = *t.set;
    std::vector<std::string> lines;
    if (w.pitchBends) lines.push_back(formatText("dropped %u pitch bends (the synthesizer plays none)", w.pitchBends));
    if (w.channelPressure) lines.push_back(formatText("dropped %u channel pressure messages", w.channelPressure));
    if (w.polyPressure) lines.push_back(formatText("dropped %u polyphonic pressure messages", w.polyPressure));
    uint32_t parameters = 0;
    for (int c = 0; c < 128; ++c) {
        if (isParameterMessage(c)) parameters += w.controllers[c];
    }
    if (parameters) {
        lines.push_back(formatText("dropped %u RPN and NRPN messages (controllers 6, 38, 96..101)", parameters));
    }
    for (int c = 0; c < 128; ++c) {
        // The parameter controllers are already in the sum above and would otherwise be reported
        // twice.
        if (w.controllers[c] == 0 || isParameterMessage(c)) continue;
        const char* name = controllerName(c);
        lines.push_back(formatText("dropped %u changes of controller %d%s%s%s", w.controllers[c], c, name ? " (" : "",
                                   name ? name : "", name ? ")" : ""));
    }
    // The first bank and program mean something only once a miss has been counted.
    if (w.bankMisses) {
        lines.push_back(
            formatText("bank select not honoured: %u program changes in banks the set does not have (the "
                       "first: bank %d, program %d); bank 0's programs play",
                       w.bankMisses, w.firstMissBank, w.firstMissProgram));
    }
    uint32_t kitChanges = 0;
    std::string kitList;
    // Starts at 1 since program 0 asks for the standard kit, which plays anyway. One change to kit
    // 5 and two to kit 8 give a total of 3 and the list "kit 5, Room (8) x2".
    for (int p = 1; p < 128; ++p) {
        if (w.kitChanges[p] == 0) continue;
        kitChanges += w.kitChanges[p];
        if (!kitList.empty()) kitList += ", ";
        const char* name = kitName(p);
        kitList += name ? formatText("%s (%d)", name, p) : formatText("kit %d", p);
        if (w.kitChanges[p] > 1) kitList += formatText(" x%u", w.kitChanges[p]);
    }
    if (kitChanges) {
        lines.push_back(formatText("%u drum kit program change%s on a drum channel play the standard kit: %s",
                                   kitChanges, kitChanges == 1 ? "" : "s", kitList.c_str()));
    }
    if (w.unmappedPrograms) {
        lines.push_back(formatText("left out %u notes of programs the set gives no instrument", w.unmappedPrograms));
    }
    uint32_t keys = 0;
    std::string keyList;
    // Each key is listed once, whatever its count: three notes of key 20 and one of key 90 read "4
    // drum notes ... (20, 90)".
    for (int k = 0; k < 128; ++k) {
        if (w.unmappedKeys[k] == 0) continue;
        keys += w.unmappedKeys[k];
        if (!keyList.empty()) keyList += ", ";
        keyList += std::to_string(k);
    }
    if (keys)
        lines.push_back(formatText("left out %u drum notes of keys outside the drum map (%s)", keys, keyList.c_str()));
    if (w.silentNotes) {
        lines.push_back(formatText("left out %u notes played at volume or expression 0", w.silentNotes));
    }
    if (w.otherMessages)
        lines.push_back(formatText("ignored %u messages that are not channel messages", w.otherMessages));
    if (w.lostEvents) lines.push_back(formatText("%u note-offs came early: too many notes at once", w.lostEvents));
    for (int m = 0; m < kMidiChannels; ++m) {
        if (w.otherPan[m] == 0) continue;
        lines.push_back(
            formatText("MIDI channel %d pans during the piece: %u notes were played at another position than "
                       "its Channel's",
                       m + 1, w.otherPan[m]));
    }
    if (w.shareCount > 0) {
        std::string list;
        for (int i = 0; i < w.shareCount; ++i) {
            const MidiShare& s = w.shares[i];
            if (i > 0) list += ", ";
            // The song Channel is printed from 0, unlike the MIDI channel before it. The name in
            // brackets is the instrument the Channel holds at the time of this call, not part of
            // the recorded share.
            list +=
                describeMidiPair(set, s.midiChannel, s.instrument) +
                formatText(" on Channel %d ('%s')", s.channel, set.instruments[t.channels[s.channel].instrument].name);
        }
        // Shares beyond kMaxMidiShares were only counted, so they can be given as a number but not
        // named.
        if (w.moreShares) list += formatText(" and %u more", w.moreShares);
        lines.push_back("more (MIDI channel, instrument) pairs than the song's 16 Channels; these share: " + list);
    }
    return lines;
}
