/*
 * Places events given in exact frame times onto the coarser tick grid of a stored score.
 * buildScore sorts the timed events, takes the score's fixed framesPerTick or the largest
 * candidate under which frameToTick accepts every time, and converts each event with that same
 * function. It then moves note-offs that would share their note's frame and appends the raw events
 * last. Choice and conversion share one test, so a candidate that was accepted cannot fail in the
 * conversion.
 */
#include "songlib/score_events.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "songlib/frame_events.h"
#include "writer/writer.h"

bool frameToTick(double frame, double framesPerTick, uint32_t& tick) {
    // The negated comparisons turn away NaN as well as negative values.
    if (!(frame >= 0) || !(framesPerTick > 0)) return false;
    const double t = std::round(frame / framesPerTick);
    if (t > 4294967295.0) return false;
    tick = uint32_t(t);
    const double stored = std::trunc(double(tick) * framesPerTick);
    if (std::fabs(stored - frame) <= 1.0) return true;
    // Truncation may want the tick above.
    if (tick < 4294967295u) {
        // Ticks are stored cut to whole frames, so the nearest tick can land too early: frame 4.2
        // with 2.9 frames per tick rounds to tick 1, stored at 2 and 2.2 off, while tick 2 is
        // stored at 5, only 0.8 off.
        const double up = std::trunc(double(tick + 1) * framesPerTick);
        if (std::fabs(up - frame) <= 1.0) {
            tick += 1;
            return true;
        }
    }
    return false;
}

double chooseFramesPerTick(const std::vector<double>& frames, const std::vector<double>& candidates) {
    std::vector<double> sorted;
    for (double c : candidates) {
        if (c >= 1.0 && std::isfinite(c)) sorted.push_back(c);
    }
    std::sort(sorted.begin(), sorted.end(), [](double a, double b) { return a > b; });
    for (double f : sorted) {
        bool fits = true;
        uint32_t tick;
        for (double t : frames) {
            if (!frameToTick(t, f, tick)) {
                fits = false;
                break;
            }
        }
        if (fits) return f;
    }
    // Also reached when a time is negative or too late for 32-bit ticks; buildScore then reports
    // that event.
    return 1.0;
}

namespace {

void lengthenZeroLengthNotes(ScoreSource& score, Diagnostics& diagnostics, const SourcePlace& where) {
    // Off the stack: a plugin host's worker thread compiles songs too.
    const auto starts = std::make_unique<NoteStarts>();
    resetNoteStarts(*starts);
    uint32_t moved = 0;
    int64_t firstFrame = 0;
    for (TickEvent& e : score.events) {
        const int64_t frame = uint32_t(frameTimeOfTick(e.tick, score.framesPerTick));
        const int64_t placed = placeNoteEvent(*starts, e.status, e.data1, e.data2, frame);
        if (placed == frame) continue;
        // The first tick whose stored frame is the one placed or later.
        const double guess = std::floor(double(placed) / score.framesPerTick);
        // Starting no lower than the event's own tick keeps a note-off from moving back. With 30
        // frames per tick and placed at 100 the guess is 3, and the loop steps on to tick 4 at
        // frame 120.
        uint32_t tick = std::max(e.tick, uint32_t(std::clamp(guess, 0.0, 4294967295.0)));
        while (tick < 0xFFFFFFFFu && int64_t(uint32_t(frameTimeOfTick(tick, score.framesPerTick))) < placed) ++tick;
        if (moved++ == 0) firstFrame = placed - 1;
        e.tick = tick;
    }
    if (moved > 0) {
        diagnostics.warning(where, formatText("%u note%s end where they start (the first at %.3f s); their "
                                              "note-offs move to the next tick so that they do not sound on",
                                              moved, moved == 1 ? "" : "s", double(firstFrame) / double(kFrameRate)));
    }
}

}  // namespace

bool buildScore(const ScoreInput& input, ScoreSource& score, Diagnostics& diagnostics, const SourcePlace& where) {
    std::vector<size_t> order(input.timed.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return input.timed[a].frame < input.timed[b].frame; });
    double framesPerTick = input.framesPerTick;
    if (!input.fixedFramesPerTick) {
        std::vector<double> frames;
        frames.reserve(input.timed.size());
        for (const TimedEvent& e : input.timed) frames.push_back(e.frame);
        framesPerTick = chooseFramesPerTick(frames, input.tickCandidates);
    }
    score.framesPerTick = framesPerTick;
    score.events.clear();
    score.events.reserve(input.timed.size() + input.raw.size());
    bool ok = true;
    for (size_t i : order) {
        const TimedEvent& e = input.timed[i];
        uint32_t tick = 0;
        if (!frameToTick(e.frame, framesPerTick, tick)) {
            diagnostics.error(e.place.file.empty() ? where : e.place,
                              formatText("an event at frame %.1f cannot be placed within one frame "
                                         "with frames-per-tick %.17g",
                                         e.frame, framesPerTick));
            ok = false;
            // The first failure ends the placing: the score then holds the earlier events and the
            // raw ones, and the result is false.
            break;
        }
        score.events.push_back({tick, e.status, e.data1, e.data2});
    }
    // This runs before the raw events join, so their given ticks stay exact.
    if (ok) lengthenZeroLengthNotes(score, diagnostics, where);
    score.events.insert(score.events.end(), input.raw.begin(), input.raw.end());
    return ok;
}
