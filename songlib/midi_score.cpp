/*
 * Parses a Standard MIDI File into channel messages with frame positions and turns them into the
 * timed events of a score. readMidiFile merges the tracks by tick and applies the tempo map,
 * giving a MidiFile whose messages and frames are parallel arrays. Two routes lead on:
 * readMidiScore reads the file itself and maps message by message, while translateMidiScore takes
 * a MidiFile already read and runs it through a planned translator. Both append to score.timed and
 * pass on the tick candidates.
 */
#include "songlib/midi_score.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "midi/midi_warnings.h"
#include "toolkit/input_kind.h"
#include "toolkit/time_text.h"

// Channels and notes start out mapped to themselves, controllers 0..12 likewise, and the other
// controllers to nothing. controllerMapped decides whether readMidiScore mentions a dropped
// controller: with the flag clear it is counted in a warning, with it set it goes silently.
MidiMapping::MidiMapping() {
    resetMidiSet(set);
    for (int c = 0; c < 16; ++c) {
        channel[c] = c;
        for (int n = 0; n < 128; ++n) note[c][n] = n;
    }
    for (int c = 0; c < 128; ++c) {
        controller[c] = c <= 12 ? c : kMidiDrop;
        controllerMapped[c] = c <= 12;
    }
}

namespace {

struct RawMidiEvent {
    uint64_t tick;
    uint32_t order;  // track and position, for a stable order at equal ticks
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    uint32_t tempo;  // microseconds per quarter note, for meta 0x51
    bool isTempo;
};

// Reads within [pos, end); the first read past the end, or a variable-length
// number of more than four bytes, stops it with the reason.
struct Cursor {
    const std::vector<uint8_t>& bytes;
    size_t pos;
    size_t end;
    const char* fault = nullptr;

    bool ok() const { return fault == nullptr; }
    uint8_t byte() {
        // Reads past the end give 0 and keep the first fault, so a caller may make several reads
        // and test ok() once after them.
        if (pos >= end) {
            if (ok()) fault = "the track ends inside an event";
            return 0;
        }
        return bytes[pos++];
    }
    uint32_t be(int n) {
        uint32_t v = 0;
        // Most significant byte first: 00 00 01 E0 gives 480.
        for (int i = 0; i < n; ++i) v = v << 8 | byte();
        return v;
    }
    uint32_t varint() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            // Each byte holds seven bits, and its top bit says that another follows: 81 48 gives 1
            // * 128 + 72 = 200. A read past the end gives 0, which also ends the loop.
            const uint8_t b = byte();
            v = v << 7 | (b & 0x7F);
            if (!(b & 0x80)) return v;
        }
        if (ok()) fault = "a variable-length number longer than 4 bytes";
        return v;
    }
    void skip(uint32_t length) {
        // Compared with the bytes left instead of adding length to pos, so a huge length cannot
        // overflow the sum.
        if (length > end - pos) {
            if (ok()) fault = "the track ends inside an event";
            pos = end;
            return;
        }
        pos += length;
    }
};

// 1234567 as "1,234,567".
std::string grouped(uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits from there on are a multiple of three: in
        // 1234567 before the 2 (six left) and the 5 (three left).
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

// The place of a problem: the byte of the file, within a track or not
// (track 0).
std::string at(uint32_t track, size_t offset) {
    const std::string byte = "byte " + grouped(offset) + ": ";
    return track == 0 ? byte : formatText("track %u, ", track) + byte;
}

// The Standard MIDI File inside a RIFF 'RMID' file: its 'data' chunk (cut
// at the file's end), and where it starts; the bytes as they are otherwise.
const std::vector<uint8_t>& unwrapRmid(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& inner, size_t& base) {
    base = 0;
    if (!isRmidFile(bytes)) return bytes;
    // The chunks follow the 12 bytes of RIFF id, size and form type. Their lengths are stored low
    // byte first, unlike the numbers in the MIDI data inside.
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const uint32_t length = uint32_t(bytes[pos + 4]) | uint32_t(bytes[pos + 5]) << 8 |
                                uint32_t(bytes[pos + 6]) << 16 | uint32_t(bytes[pos + 7]) << 24;
        const size_t body = pos + 8;
        const size_t end = body + std::min<size_t>(length, bytes.size() - body);
        if (std::memcmp(&bytes[pos], "data", 4) == 0) {
            inner.assign(bytes.begin() + ptrdiff_t(body), bytes.begin() + ptrdiff_t(end));
            base = body;
            return inner;
        }
        // A chunk at 12 with 5 bytes of data has its body at 20 and ends at 25; the pad byte puts
        // the next one at 26.
        pos = end + (length & 1);  // chunks are padded to an even length
    }
    // Empty data with a non-zero base is what readMidiFile reports as a file without a 'data'
    // chunk.
    inner.clear();
    base = bytes.size();
    return inner;
}

}  // namespace

// Damage that still leaves whole events to use, such as a file cut short, gives a warning and
// reading goes on; other faults give an error and false. out is assigned only after the last point
// of failure, so a false return leaves it unchanged.
bool readMidiFile(const std::vector<uint8_t>& file_bytes, const std::string& file, MidiFile& out, Diagnostics& d) {
    const SourcePlace where{file, 0, 0};
    std::vector<uint8_t> inner;
    size_t base = 0;  // where the MIDI data starts in the file
    // Refers to file_bytes or to inner, so inner has to live as long as bytes is used.
    const std::vector<uint8_t>& bytes = unwrapRmid(file_bytes, inner, base);
    // Offsets here count within the MIDI data; adding base makes the message name the byte of the
    // file itself.
    const auto place = [&](uint32_t track, size_t offset) { return at(track, base + offset); };
    const auto fail = [&](uint32_t track, size_t offset, const std::string& problem) {
        d.error(where, place(track, offset) + problem);
        return false;
    };
    if (base > 0 && bytes.empty()) return fail(0, 0, "a RIFF MIDI file (RMID) without a 'data' chunk");
    Cursor c{bytes, 0, bytes.size()};
    if (bytes.size() < 4 || c.be(4) != 0x4D546864) return fail(0, 0, "not a Standard MIDI File (no MThd header)");
    if (bytes.size() < 14) return fail(0, bytes.size(), "the file ends inside the MIDI header");
    const uint32_t headerLength = c.be(4);
    const uint32_t format = c.be(2);
    const uint32_t trackCount = c.be(2);
    const uint32_t division = c.be(2);
    if (headerLength < 6)
        return fail(0, 4, formatText("the MIDI header's length is %u bytes (6 at least)", headerLength));
    if (8 + size_t(headerLength) > bytes.size()) {
        return fail(0, 4, formatText("the MIDI header announces %u bytes but the file ends first", headerLength));
    }
    // Goes by the announced length, not a fixed 14, to step over extra fields in a longer header.
    c.pos = 8 + headerLength;
    if (format > 2) return fail(0, 8, formatText("MIDI format %u is not supported (formats 0, 1 and 2 are)", format));
    // Seconds per tick: from the tempo map, or fixed with SMPTE division.
    bool smpte = (division & 0x8000) != 0;
    double secondsPerSmpteTick = 0;
    if (smpte) {
        // The high byte is the frame rate as a negative number: 0xE7 (231) means 25 a second,
        // which with 40 ticks a frame makes a tick of 1/1000 second. A rate of 29 stands for
        // 29.97.
        const int fps = 256 - int(division >> 8);
        const int perFrame = int(division & 0xFF);
        if (fps <= 0 || perFrame == 0) return fail(0, 12, "the MIDI file's SMPTE time division is invalid");
        secondsPerSmpteTick = 1.0 / ((fps == 29 ? 29.97 : double(fps)) * perFrame);
    } else if (division == 0) {
        return fail(0, 12, "the MIDI file's time division is 0 ticks per quarter note");
    }

    std::vector<RawMidiEvent> events;
    uint32_t order = 0;
    // Format 2: each track a sequence of its own, played after the one
    // before it (from its last event or end of track on).
    uint64_t trackStart = 0;
    // What the file left out, said once: the track it ends in, the tracks
    // it does not hold.
    std::string cutShort;
    uint32_t tracksRead = 0;
    for (uint32_t t = 0; t < trackCount; ++t) {
        // Fewer than 8 bytes cannot hold a chunk's id and length, so reading ends here with the
        // tracks already found.
        if (c.pos + 8 > bytes.size()) {
            const uint32_t missing = trackCount - t;
            const std::string what =
                missing == 1 ? formatText("track %u is", t + 1) : formatText("tracks %u..%u are", t + 1, trackCount);
            if (cutShort.empty()) {
                cutShort = place(0, c.pos) + formatText(
                                                 "the MIDI header announces %u track%s but the file ends after "
                                                 "%u: %s left out",
                                                 trackCount, trackCount == 1 ? "" : "s", t, what.c_str());
            } else {
                cutShort += formatText("; %s missing", what.c_str());
            }
            break;
        }
        const size_t chunkStart = c.pos;
        const uint32_t id = c.be(4);
        const uint32_t length = c.be(4);
        const bool track = id == 0x4D54726B;
        size_t trackEnd = c.pos + size_t(length);
        if (trackEnd > bytes.size()) {
            cutShort =
                place(track ? t + 1 : 0, chunkStart + 4) +
                formatText("the %s announces %s bytes but the file ends after %s: the rest of the %s is left out",
                           track ? "track" : "chunk", grouped(length).c_str(), grouped(bytes.size() - c.pos).c_str(),
                           track ? "track" : "file");
            trackEnd = bytes.size();
        }
        if (!track) {  // not MTrk: skip an unknown chunk
            c.pos = trackEnd;
            // An unknown chunk does not count as one of the announced tracks. At t = 0 the
            // unsigned value wraps, and the loop's ++t brings it back to 0. The loop still ends,
            // since every chunk moves c.pos on by at least 8 bytes.
            --t;
            if (c.pos >= bytes.size()) {
                if (cutShort.empty()) {
                    cutShort =
                        place(0, c.pos) + formatText(
                                              "the MIDI header announces %u tracks but the file ends after %u: the "
                                              "rest are left out",
                                              trackCount, tracksRead);
                }
                break;
            }
            continue;
        }
        ++tracksRead;
        // Tells an event broken off by the file's end, which is tolerated, from one broken off
        // inside a complete track, which is an error.
        const bool truncated = trackEnd < c.pos + size_t(length);
        // The track gets a cursor that stops at its own end, so a damaged event cannot read on
        // into the next chunk.
        Cursor tc{bytes, c.pos, trackEnd};
        // Tracks of formats 0 and 1 share one time line and start at tick 0; those of format 2
        // start where the one before ended.
        uint64_t tick = format == 2 ? trackStart : 0;
        uint8_t running = 0;
        bool ended = false;
        size_t eventStart = tc.pos;
        while (tc.ok() && tc.pos < tc.end && !ended) {
            eventStart = tc.pos;
            tick += tc.varint();
            if (!tc.ok()) break;
            const size_t statusAt = tc.pos;
            uint8_t status = tc.byte();
            if (!tc.ok()) break;
            // Running status: a byte below 0x80 is already data, so it is put back and the last
            // channel status applies. After 90 3C 64 and a delta time, the bytes 3C 00 are read as
            // 90 3C 00.
            if (status < 0x80) {
                if (running == 0) {
                    return fail(t + 1, statusAt, "a data byte before the track's first status byte");
                }
                --tc.pos;
                status = running;
            }
            if (status == 0xFF) {
                const uint8_t type = tc.byte();
                const uint32_t len = tc.varint();
                // Checked before the payload is used, because the tempo is read from bytes
                // directly and not through the cursor.
                if (!tc.ok() || len > tc.end - tc.pos) {
                    if (tc.ok()) tc.fault = "the track ends inside an event";
                    break;
                }
                if (type == 0x51 && len == 3) {
                    // Three bytes, highest first: 07 A1 20 is 500000 microseconds, or 120 quarter
                    // notes a minute.
                    const uint32_t tempo = uint32_t(bytes[tc.pos]) << 16 | bytes[tc.pos + 1] << 8 | bytes[tc.pos + 2];
                    events.push_back({tick, order++, 0, 0, 0, tempo, true});
                } else if (type == 0x2F) {
                    // Ends the loop after this event. Bytes left in the track are passed over,
                    // since c.pos then moves to trackEnd.
                    ended = true;
                }
                tc.pos += len;
                // Meta and SysEx events end running status; a data byte
                // after one breaks the rule, but can mean nothing but the
                // last channel status, which is kept for such files.
                continue;
            }
            if (status == 0xF0 || status == 0xF7) {
                tc.skip(tc.varint());
                continue;
            }
            if (status >= 0xF0) {
                return fail(t + 1, statusAt, formatText("status 0x%02X is not allowed in a MIDI file", status));
            }
            running = status;
            const uint8_t kind = status >> 4;
            // Masked to 0..127, because data bytes later index tables of 128 entries.
            const uint8_t data1 = tc.byte() & 0x7F;
            // Program changes and channel aftertouch carry one data byte; reading a second would
            // swallow the start of the next event.
            const uint8_t data2 = (kind == 0xC || kind == 0xD) ? 0 : tc.byte() & 0x7F;
            if (!tc.ok()) break;
            events.push_back({tick, order++, status, data1, data2, 0, false});
        }
        // A track the file cuts short keeps its whole events.
        if (!tc.ok() && !truncated) return fail(t + 1, eventStart, tc.fault);
        trackStart = tick;
        c.pos = trackEnd;
    }
    if (format == 2 && tracksRead > 1) {
        d.warning(where, formatText("MIDI format 2: its %u tracks play one after another", tracksRead));
    }
    if (!cutShort.empty()) d.warning(where, cutShort);

    // Stability matters: events at the same tick stay in track order, so a tempo change in the
    // first track comes before the notes of later tracks at that tick.
    std::stable_sort(events.begin(), events.end(),
                     [](const RawMidiEvent& a, const RawMidiEvent& b) { return a.tick < b.tick; });
    // The tempo map, applied exactly: frames at the last tempo change plus
    // the ticks since, at that tempo.
    double framesPerTick =
        smpte ? secondsPerSmpteTick * double(kFrameRate) : 500000.0 / 1e6 * double(kFrameRate) / division;
    out = MidiFile{};
    // Until the file sets a tempo, 120 quarter notes a minute apply. At 44100 frames a second and
    // 480 ticks a quarter that is 22050 / 480 = 45.9375 frames a tick. This entry also guarantees
    // that out.tempo.back() exists.
    out.tempo.push_back({0, 0.0, framesPerTick});
    std::vector<double> rates{framesPerTick};
    double lastFrame = 0;  // of the last channel message, kept or not
    uint32_t left = 0;     // channel messages from kMidiEndFrame on
    for (const RawMidiEvent& e : events) {
        // Valid only until the push_back to out.tempo below, so frame is computed before it.
        const MidiFile::Segment& segment = out.tempo.back();
        const double frame = segment.frame + double(e.tick - segment.tick) * segment.framesPerTick;
        if (e.isTempo) {
            // With SMPTE division a tick has a fixed length, so tempo changes have no effect.
            if (smpte) continue;
            if (frame >= kMidiEndFrame) continue;
            framesPerTick = double(e.tempo) / 1e6 * double(kFrameRate) / division;
            out.tempo.push_back({e.tick, frame, framesPerTick});
            // A tempo of 0 puts the ticks that follow on one frame. Its segment is kept, but a
            // tick of no length is not offered as a candidate.
            if (e.tempo > 0) rates.push_back(framesPerTick);
            continue;
        }
        lastFrame = frame;
        if (frame >= kMidiEndFrame) {
            ++left;
            continue;
        }
        // The message carries the rounded frame, and out.frames the exact one at the same index;
        // the two must grow together.
        out.messages.push_back({uint32_t(std::max(std::round(frame), 0.0)), e.status, e.data1, e.data2});
        out.frames.push_back(frame);
    }
    // Messages from this index on are the releases added below, which readMidiScore leaves out of
    // its counts of dropped events.
    out.fromFile = out.messages.size();
    if (std::none_of(out.messages.begin(), out.messages.end(),
                     [](const MidiMessage& m) { return m.status >> 4 == 0x9 && m.data2 > 0; })) {
        d.warning(where, "the MIDI file plays no notes: the song is silent");
    }
    // The last tick before the limit, but never earlier than the last message kept, so releases
    // appended at this point keep the messages in time order.
    out.end = out.tickAtOrBefore(kMidiEndFrame - 1);
    if (!out.frames.empty()) out.end = std::max(out.end, out.frames.back());
    if (left > 0) {
        // What the song cannot play is left out; the notes sounding at the
        // cut end at the file's last tick before it, pedals first.
        bool sounding[16][128] = {};
        bool pedal[16][2] = {};  // sustain (64), sostenuto (66)
        uint32_t held = 0;
        for (const MidiMessage& m : out.messages) {
            // Replays the kept messages to find which notes and pedals are still down at the cut.
            // A note-on of velocity 0 counts as a release, and a pedal is down from value 64.
            const int kind = m.status >> 4;
            if (kind == 0x9 && m.data2 > 0) sounding[m.status & 0x0F][m.data1] = true;
            if (kind == 0x8 || (kind == 0x9 && m.data2 == 0)) sounding[m.status & 0x0F][m.data1] = false;
            if (kind == 0xB && (m.data1 == 64 || m.data1 == 66)) pedal[m.status & 0x0F][m.data1 == 66] = m.data2 >= 64;
        }
        const double end = out.end;
        // Pedals come up before the note-offs, since a note released under a held pedal would go
        // on sounding.
        for (int channel = 0; channel < 16; ++channel) {
            for (int p = 0; p < 2; ++p) {
                if (!pedal[channel][p]) continue;
                out.messages.push_back({uint32_t(std::round(end)), uint8_t(0xB0 | channel), uint8_t(p ? 66 : 64), 0});
                out.frames.push_back(end);
            }
        }
        for (int channel = 0; channel < 16; ++channel) {
            for (int note = 0; note < 128; ++note) {
                if (!sounding[channel][note]) continue;
                ++held;
                out.messages.push_back({uint32_t(std::round(end)), uint8_t(0x80 | channel), uint8_t(note), 0});
                out.frames.push_back(end);
            }
        }
        std::string text = formatText(
            "the file runs to %s, past %s, the longest a song plays: the song keeps what "
            "comes before and leaves out the %u event%s from there on",
            timeText(lastFrame / double(kFrameRate)).c_str(), timeText(kMidiEndFrame / double(kFrameRate)).c_str(),
            left, left == 1 ? "" : "s");
        if (held > 0) {
            text += formatText("; the %u note%s still sounding there end%s at %s", held, held == 1 ? "" : "s",
                               held == 1 ? "s" : "", timeText(end / double(kFrameRate)).c_str());
        }
        d.warning(where, text);
    }
    // Frames per tick that suit the file: its own ticks at every tempo, then
    // finer ones.
    for (int k : {1, 2, 3, 4, 5, 6, 8, 10, 12, 16, 20, 24, 32, 48, 64}) {
        // A rate of 45 gives 45, 22.5, 15 and so on. With the divisor in the outer loop, every
        // undivided rate comes before the first halved one.
        for (double r : rates) out.tickCandidates.push_back(r / k);
    }
    return true;
}

double MidiFile::tickAtOrBefore(double frame) const {
    // Finds the last segment that starts at or before frame; where several start at the same
    // frame, the latest applies.
    size_t i = 0;
    while (i + 1 < tempo.size() && tempo[i + 1].frame <= frame) ++i;
    const Segment& s = tempo[i];
    // A segment whose ticks have no length offers nothing to round to, so the frame is returned as
    // it is.
    if (!(s.framesPerTick > 0)) return frame;
    // The small addition makes up for rounding in the division: a frame that lies on tick 7 but
    // comes out as 6.9999999999 still counts as 7.
    const double ticks = std::floor((frame - s.frame) / s.framesPerTick + 1e-9);
    return s.frame + std::max(ticks, 0.0) * s.framesPerTick;
}

bool readMidiScore(const std::vector<uint8_t>& bytes, const std::string& file, const MidiMapping& mapping,
                   ScoreInput& score, Diagnostics& d) {
    MidiFile midi;
    if (!readMidiFile(bytes, file, midi, d)) return false;
    const SourcePlace where{file, 0, 0};
    // Counts by message text, so each kind of loss gives one warning with its total.
    std::map<std::string, uint32_t> dropped;
    // -1 is no data value, so the first change of each controller is always stored. The table goes
    // by target Channel and controller, so sources mapped onto the same target share one last
    // value.
    int lastController[16][128];
    for (auto& row : lastController) std::fill(row, row + 128, -1);
    for (size_t i = 0; i < midi.messages.size(); ++i) {
        const MidiMessage& e = midi.messages[i];
        const double frame = midi.frames[i];
        const int midiChannel = e.status & 0x0F;
        const int target = mapping.channel[midiChannel];
        const uint8_t kind = e.status >> 4;
        auto drop = [&](const std::string& what) {
            if (i < midi.fromFile) ++dropped[what];
        };
        if (target == kMidiDrop) {
            continue;
        }
        if (score.timed.size() > kMostScoreEvents) {
            d.error(where,
                    formatText("the MIDI file makes more than %zu events, more than a song holds", kMostScoreEvents));
            return false;
        }
        switch (kind) {
        case 0x8:
        case 0x9: {
            const int note = mapping.note[midiChannel][e.data1];
            if (note < 0) {
                drop(formatText("notes %d of MIDI channel %d (mapped to nothing)", e.data1, midiChannel + 1));
                break;
            }
            // A note-on of velocity 0 is stored as a plain note-off, so the score has one form of
            // release.
            if (kind == 0x9 && e.data2 > 0) {
                score.timed.push_back({frame, uint8_t(0x90 | target), uint8_t(note), e.data2, where});
            } else {
                score.timed.push_back({frame, uint8_t(0x80 | target), uint8_t(note), 0, where});
            }
            break;
        }
        case 0xB: {
            const int controller = mapping.controller[e.data1];
            if (controller == kMidiDrop) {
                if (!mapping.controllerMapped[e.data1]) {
                    drop(formatText("controller %d changes (not one of 0..12 and not mapped in [midi] controllers)",
                                    e.data1));
                }
                break;
            }
            if (lastController[target][controller] == e.data2) break;  // repeats its value
            lastController[target][controller] = e.data2;
            score.timed.push_back({frame, uint8_t(0xB0 | target), uint8_t(controller), e.data2, where});
            break;
        }
        case 0xE:
            if (mapping.keepBends) {
                score.timed.push_back({frame, uint8_t(0xE0 | target), e.data1, e.data2, where});
            }
            break;
        case 0xC: drop("program changes"); break;
        case 0xA: drop("polyphonic aftertouch events"); break;
        case 0xD: drop("channel aftertouch events"); break;
        default: break;
        }
    }
    for (const auto& [what, count] : dropped) {
        d.warning(where, formatText("dropped %u %s", count, what.c_str()));
    }
    score.tickCandidates = midi.tickCandidates;
    return true;
}

void translateMidiScore(const MidiFile& midi, const MidiSet& set, const std::string& file, ScoreInput& score,
                        MidiTranslation& result) {
    const SourcePlace where{file, 0, 0};
    // The plan is made from all the messages before the first one is translated, so both passes
    // must see the same list.
    const MidiPlan plan = planMidi(set, midi.messages.data(), midi.messages.size(), &result.uses);
    result.level = estimateMidiLevel(set, plan, midi.messages.data(), midi.messages.size());
    auto translator = std::make_unique<MidiTranslator>();
    auto out = std::make_unique<MidiStepOutput>();
    setupMidiTranslator(*translator, set, &plan);
    auto take = [&](double exactFrame, uint32_t frame) {
        // Once the score is full, further output is discarded, but the translator still steps
        // through the rest of the file, and its warnings cover all of it.
        if (score.timed.size() > kMostScoreEvents) {
            result.tooManyEvents = true;
            return;
        }
        // An event at the message's rounded frame takes the exact position instead: a message at
        // 45.9375 has frame 46, and what it yields at 46 is placed at 45.9375.
        for (int k = 0; k < out->eventCount; ++k) {
            const SongEvent& e = out->events[k];
            // A note-off due by itself (a drum hit's length) lands on a tick
            // of the file, as every other Event does.
            const double at = e.frame == frame ? exactFrame : std::min(midi.tickAtOrBefore(double(e.frame)), midi.end);
            score.timed.push_back({at, e.status, e.data1, e.data2, where});
        }
        for (int k = 0; k < out->choiceCount; ++k) result.choices.push_back(out->choices[k]);
    };
    for (size_t i = 0; i < midi.messages.size(); ++i) {
        stepMidiTranslator(*translator, midi.messages[i], *out);
        // Every step reuses *out, so its events must be taken before the next step.
        take(midi.frames[i], midi.messages[i].frame);
    }
    finishMidiTranslator(*translator, *out);
    // No message belongs to this last step. The frame given is one that no event is expected to
    // have, so the remaining events are placed on ticks of the file, at midi.end at the latest.
    take(-1, 0xFFFFFFFFu);
    result.warnings = describeMidiWarnings(*translator);
    score.tickCandidates = midi.tickCandidates;
}
