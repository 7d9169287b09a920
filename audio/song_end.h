#pragma once
// Where a song ends when no length is given: once its output has been silent
// for two seconds after the last Event. The silence at the end is not part of
// the song, so a render written to a file stops at the last sound.
//
//   SongEnd end(lastEventTime(queue));
//   while (!end.finished()) {
//       renderRegion(synth, queue, buffer, 256);
//       const uint64_t before = end.length();
//       end.add(buffer, 256);
//       ... frames before..end.length() now belong to the song: the ones
//       ... before the region's start are held-back silence, the rest come
//       ... from the region's start
//   }
#include <cstdint>

#include "audio/output.h"
#include "song/events.h"

// The time of the last Event that will be dispatched, or -1 for none.
inline int64_t lastEventTime(const EventQueue& queue) {
    int64_t last = -1;
    for (uint32_t i = queue.readIndex; i != queue.writeIndex; i = (i + 1) % kQueueSlots) {
        if (queue.events[i].time > last) last = queue.events[i].time;
    }
    return last;
}

class SongEnd {
public:
    // Longer than the longest echo (one second).
    static constexpr uint64_t kSilenceFrames = 2 * uint64_t(kFrameRate);
    // A song that never falls silent is cut this long after its last Event.
    static constexpr double kTailLimitSeconds = 3600.0;

    explicit SongEnd(int64_t lastEvent) : lastEvent_(lastEvent) {}

    // Takes the next `count` rendered frames (interleaved stereo, 16 bits).
    void add(const int16_t* frames, uint64_t count) {
        int64_t lastLoud = -1;
        for (int64_t i = int64_t(count) - 1; i >= 0; --i) {
            if (frames[2 * i] != 0 || frames[2 * i + 1] != 0) {
                lastLoud = i;
                break;
            }
        }
        if (lastLoud >= 0) length_ = rendered_ + uint64_t(lastLoud + 1);
        rendered_ += count;
    }

    // No more of the song follows: rendering stops here.
    bool finished() const { return int64_t(rendered_) > lastEvent_ && rendered_ - length_ >= kSilenceFrames; }
    // Frames rendered so far.
    uint64_t rendered() const { return rendered_; }
    // Frames certain to belong to the song: everything up to the last sound
    // rendered so far. Once finished, the song's length.
    uint64_t length() const { return length_; }
    // What a progress bar can show before the end is known: the last Event
    // and the silence after it.
    uint64_t expectedLength() const { return uint64_t(lastEvent_ + 1) + kSilenceFrames; }

private:
    int64_t lastEvent_;
    uint64_t rendered_ = 0;
    uint64_t length_ = 0;
};
