#include "tools/songplay/playback.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "audio/output.h"
#include "songlib/channel_mute.h"
#include "tools/songplay/console.h"

namespace {

constexpr uint32_t kBlock = Performance::kBlockFrames;
// How far the render runs ahead of the output: longer than the silence that
// tells the end of a song, so that the end is known before it is played.
constexpr uint64_t kAheadFrames = 10 * kFrameRate;
// An output playing in time with less than this left is about to run dry.
constexpr uint64_t kLowFrames = kFrameRate / 10;
// Blocks rendered between two looks at the output and the keys.
constexpr uint32_t kBlocksPerStep = 16;
constexpr uint32_t kCatchUpBlocksPerStep = 64;
// How far the length is looked for: half an hour of song takes about half a
// minute of one core.
constexpr uint64_t kScoutFrames = 30 * 60 * kFrameRate;
constexpr int64_t kPollUs = 100000;
constexpr int64_t kStatusUs = 100000;

int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string formatTime(uint64_t frames) {
    const uint64_t seconds = frames / kFrameRate;
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60),
                      static_cast<unsigned long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    }
    return text;
}

bool parseTime(const std::string& text, uint64_t& frames) {
    const auto number = [](const std::string& part, bool whole, double& value) {
        if (part.empty() || part.size() > 12) return false;
        int dots = 0;
        for (const char c : part) {
            if (c == '.') {
                ++dots;
            } else if (c < '0' || c > '9') {
                return false;
            }
        }
        if (dots > (whole ? 0 : 1) || part.front() == '.' || part.back() == '.') return false;
        value = std::strtod(part.c_str(), nullptr);
        return true;
    };
    double seconds = 0;
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        if (!number(text, false, seconds)) return false;
    } else {
        double minutes = 0;
        if (!number(text.substr(0, colon), true, minutes) || !number(text.substr(colon + 1), false, seconds)) {
            return false;
        }
        if (colon + 3 > text.size() || text[colon + 3 - 1] == '.' || seconds >= 60) return false;  // m:ss
        seconds += minutes * 60;
    }
    frames = uint64_t(std::llround(seconds * double(kFrameRate)));
    return true;
}

Playback::Playback(const PlayOptions& options, StreamOutput& output, CompiledSong song)
    : options_(options), output_(output), song_(std::move(song)), capacity_(kAheadFrames), muted_(options.muted) {
    ring_.resize(2 * capacity_);
    if (options_.watch) watched_ = stamps();
}

void Playback::say(const std::string& line) {
    if (options_.interactive) {
        printAboveStatus(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
}

uint64_t Playback::songFrameOf(uint64_t stream) const {
    const Segment* segment = nullptr;
    for (const Segment& s : segments_) {
        if (s.stream <= stream) segment = &s;
    }
    return segment == nullptr ? options_.from : segment->song + (stream - segment->stream);
}

// A new pass from passFrom_, with the latest version of the song.
bool Playback::startPass() {
    std::string error;
    passFrom_ = options_.from;
    current_ = loadPerformance(song_.container, error);
    pending_.reset();
    if (current_ == nullptr) {
        say("songplay: " + displayName(options_.input.path) + ": " + error);
        return false;
    }
    passBase_ = appended_;
    segments_.push_back({passBase_, passFrom_});
    while (segments_.size() > 1 && segments_[1].stream <= output_.played()) segments_.erase(segments_.begin());
    return true;
}

void Playback::startScout() {
    std::string error;
    scout_ = loadPerformance(song_.container, error);
    lengthKnown_ = false;
}

// Renders some of the scout's way to the end; true when anything was done.
bool Playback::scout() {
    if (scout_ == nullptr) return false;
    scout_->skipTo(UINT64_MAX, kCatchUpBlocksPerStep);
    if (scout_->ended()) {
        length_ = scout_->length();
        lengthKnown_ = true;
        scout_.reset();
    } else if (scout_->rendered() >= kScoutFrames) {
        scout_.reset();  // a song that may never fall silent keeps its estimate
    }
    return true;
}

// The pass has ended: the silence held back after its last sound is not part
// of the song.
void Playback::endPass() {
    const uint64_t length = current_->length();
    const uint64_t end = passBase_ + (length > passFrom_ ? length - passFrom_ : 0);
    if (end < appended_) appended_ = end > handed_ ? end : handed_;
    certain_ = appended_;
    const bool playsNothing = length <= passFrom_;
    if (playsNothing && passFrom_ > 0 && handed_ == 0 && appended_ == 0) {
        say("songplay: " + displayName(options_.input.path) + ": --from " + formatTime(passFrom_) +
            " lies beyond the song's end at " + formatTime(length));
        failed_ = true;
        finished_ = true;
        return;
    }
    // A pass that plays nothing is not repeated; while the file is watched
    // and looped, silence plays until a version that sounds is saved.
    if (playsNothing && options_.loop && options_.watch) {
        if (!silent_) {
            say("songplay: " + displayName(options_.input.path) +
                ": this version plays nothing; silence until the file changes");
        }
        silent_ = true;
        return;
    }
    if (!options_.loop || playsNothing) finished_ = true;
}

void Playback::append(const int16_t* frames, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = (appended_ + i) % capacity_;
        ring_[2 * at] = frames[2 * i];
        ring_[2 * at + 1] = frames[2 * i + 1];
    }
    appended_ += count;
}

void Playback::noteCertain() {
    const uint64_t known = current_->certain();
    if (known <= passFrom_) return;
    uint64_t stream = passBase_ + (known - passFrom_);
    if (stream > appended_) stream = appended_;
    if (stream > certain_) certain_ = stream;
}

std::unique_ptr<Performance> Playback::loadPerformance(const std::vector<uint8_t>& container,
                                                       std::string& error) const {
    std::unique_ptr<Performance> performance = Performance::load(container, error);
    if (performance != nullptr) performance->setMuted(muted_);
    return performance;
}

// Drops what is rendered ahead and plays on from songFrame, rendered from the
// song's start so that it sounds as render renders it there.
void Playback::restartAt(uint64_t songFrame) {
    std::string error;
    std::unique_ptr<Performance> next = loadPerformance(song_.container, error);
    if (next == nullptr) return;  // the song loaded before; it loads again
    appended_ = handed_;
    certain_ = handed_;
    current_ = std::move(next);
    pending_.reset();
    passFrom_ = songFrame;
    passBase_ = handed_;
    segments_.push_back({passBase_, passFrom_});
    finished_ = false;
    silent_ = false;
}

// The Channels muted have changed: the same song with the new mix takes over
// at the next block boundary still to be handed over.
void Playback::remix() {
    if (paused_ || current_ == nullptr || finished_) return;  // what plays next is loaded with the new mix
    std::string error;
    std::unique_ptr<Performance> next = loadPerformance(song_.container, error);
    if (next == nullptr) return;
    if (appended_ == passBase_) {
        current_ = std::move(next);
        return;
    }
    pendingIsVersion_ = pending_ != nullptr && pendingIsVersion_;
    pending_ = std::move(next);
}

// The keys pressed since the last look; false when one of them quits.
bool Playback::handleKeys() {
    constexpr uint64_t kSeekFrames = 5 * kFrameRate;
    for (const Key key : readKeys()) {
        switch (key.kind) {
        case Key::quit: return false;
        case Key::pause:
            if (!paused_) {
                pausedAt_ = songFrameOf(handed_);
                paused_ = true;
                appended_ = handed_;
                certain_ = handed_;
                current_.reset();
                pending_.reset();
            } else {
                paused_ = false;
                restartAt(pausedAt_);
            }
            break;
        case Key::back:
        case Key::forward: {
            const uint64_t here = paused_ ? pausedAt_ : songFrameOf(handed_);
            uint64_t there = key.kind == Key::back ? (here > kSeekFrames ? here - kSeekFrames : 0) : here + kSeekFrames;
            there -= there % kBlock;
            if (key.kind == Key::forward && lengthKnown_ && there >= length_) break;  // nothing left to go to
            if (paused_) {
                pausedAt_ = there;
            } else {
                restartAt(there);
            }
            break;
        }
        case Key::toggle:
            muted_ = uint16_t(muted_ ^ 1u << key.channel);
            remix();
            break;
        case Key::help:
            say("songplay: keys: space pause or play on; left and right 5 s back or on; 0-9 mute or unmute Channel "
                "0-9; ? these keys; q or Escape quit");
            break;
        }
    }
    return true;
}

// Renders up to maxBlocks blocks of the current pass into the ring; true when
// anything was done.
bool Playback::renderAhead(uint32_t maxBlocks) {
    bool worked = false;
    for (uint32_t i = 0; i < maxBlocks && !finished_; ++i) {
        if (silent_) {
            if (capacity_ - (appended_ - handed_) < kBlock) break;
            const int16_t block[2 * kBlock] = {};
            append(block, kBlock);
            certain_ = appended_;
            worked = true;
            continue;
        }
        if (current_ == nullptr || current_->ended()) {
            if (!startPass()) {
                finished_ = true;
                return true;
            }
            worked = true;
        }
        if (!current_->skipTo(passFrom_, kCatchUpBlocksPerStep)) {
            // Still rendering its way to where the pass starts (a seek, a
            // pause ended, --from): an output that must not run dry is kept
            // going with silence, and the pass starts after it.
            const bool low =
                output_.mustNotRunDry() && output_.written() > 0 && output_.written() - output_.played() < kLowFrames;
            if (low && appended_ == passBase_ && handed_ == appended_) {
                const int16_t block[2 * kBlock] = {};
                append(block, kBlock);
                certain_ = appended_;
                passBase_ = appended_;
                segments_.back().stream = passBase_;
            }
            return true;
        }
        if (current_->ended()) {
            endPass();
            current_.reset();
            continue;
        }
        if (capacity_ - (appended_ - handed_) < kBlock) break;
        int16_t block[2 * kBlock];
        const uint64_t start = current_->rendered();
        current_->renderBlock(block);
        const uint64_t skip = passFrom_ > start ? passFrom_ - start : 0;
        append(block + 2 * skip, uint32_t(kBlock - skip));
        noteCertain();
        worked = true;
        if (current_->ended()) {
            endPass();
            current_.reset();
        }
    }
    return worked;
}

// Hands the output what belongs to the song; true when anything was handed.
bool Playback::handFrames() {
    if (certain_ == handed_ && appended_ > handed_) {
        // Silence held back that has not yet turned out to be the end: it is
        // silence either way, and is handed over rather than let the output
        // run dry or the render stop.
        const bool full = capacity_ - (appended_ - handed_) < kBlock;
        const bool dry =
            output_.mustNotRunDry() && output_.written() > 0 && output_.written() - output_.played() < kLowFrames;
        if (full || dry) certain_ = appended_;
    }
    bool worked = false;
    while (handed_ < certain_) {
        const uint64_t room = output_.room();
        if (room == 0) break;
        const uint64_t at = handed_ % capacity_;
        uint64_t n = certain_ - handed_;
        if (n > room) n = room;
        if (n > capacity_ - at) n = capacity_ - at;
        if (!output_.write(&ring_[2 * at], uint32_t(n))) return false;
        handed_ += n;
        worked = true;
    }
    return worked;
}

// Brings a new version up to where the stream has got to, then puts it in the
// current one's place at a block boundary; true when anything was done.
bool Playback::catchUp() {
    if (pending_ == nullptr) return false;
    if (current_ == nullptr || finished_) {
        // The pass has ended; the next one starts with the new version.
        pending_.reset();
        return false;
    }
    // The first block boundary at or after the next frame to hand over.
    const uint64_t next = handed_ >= passBase_ ? passFrom_ + (handed_ - passBase_) : passFrom_;
    if (!pending_->skipTo(next + kBlock - 1, kCatchUpBlocksPerStep)) return true;
    const uint64_t at = pending_->ended() ? current_->rendered() : pending_->rendered();
    if (at > current_->rendered()) return false;  // the current one has to get there first
    const uint64_t cut = passBase_ + (at > passFrom_ ? at - passFrom_ : 0);
    if (cut < appended_) appended_ = cut > handed_ ? cut : handed_;
    if (certain_ > appended_) certain_ = appended_;
    current_ = std::move(pending_);
    noteCertain();
    if (pendingIsVersion_) {
        say("songplay: " + displayName(options_.input.path) + ": playing the new version from " + formatTime(at));
    }
    pendingIsVersion_ = false;
    if (current_->ended()) {
        endPass();
        current_.reset();
    }
    return true;
}

std::vector<std::pair<int64_t, int64_t>> Playback::stamps() const {
    std::vector<std::pair<int64_t, int64_t>> result;
    for (const std::string& file : song_.files) {
        std::error_code error;
        const auto time = std::filesystem::last_write_time(file, error);
        const int64_t when = error ? -1 : int64_t(time.time_since_epoch().count());
        const auto size = std::filesystem::file_size(file, error);
        result.emplace_back(when, error ? -1 : int64_t(size));
    }
    return result;
}

void Playback::pollFiles() {
    const int64_t now = nowUs();
    if (now < nextPollUs_) return;
    nextPollUs_ = now + kPollUs;
    const auto current = stamps();
    if (current == watched_) {
        seen_.clear();
        return;
    }
    // Compiled once the files have stayed the same for one poll, so that a
    // file being written is not read half-way.
    if (current != seen_) {
        seen_ = current;
        return;
    }
    seen_.clear();
    watched_ = current;
    reload();
}

void Playback::reload() {
    CompiledSong song;
    std::vector<std::string> problems;
    const std::string name = displayName(options_.input.path);
    if (!compileSong(options_.input, song, problems)) {
        std::string line = "songplay: " + problems.front();
        if (problems.size() > 1) line += " (and " + std::to_string(problems.size() - 1) + " more)";
        say(line + "; the previous version plays on");
        // The files it names now are watched from here on.
        if (!song.files.empty()) {
            song_.files = song.files;
            watched_ = stamps();
        }
        return;
    }
    std::string error;
    std::unique_ptr<Performance> next = loadPerformance(song.container, error);
    if (next == nullptr) {
        say("songplay: " + name + ": " + error + "; the previous version plays on");
        return;
    }
    if (!options_.quiet) {
        for (const std::string& line : song.notes) say(line);
    }
    song_ = std::move(song);
    watched_ = stamps();
    if (options_.interactive) startScout();
    if (silent_) {
        // The silence rendered ahead is dropped: a pass of the new version
        // starts with the next frame handed over.
        silent_ = false;
        appended_ = handed_;
        certain_ = handed_;
        say("songplay: " + name + ": playing the new version from " + formatTime(options_.from));
        return;
    }
    if (current_ != nullptr && appended_ == passBase_) {
        // Nothing of this pass is rendered yet: the new version simply takes it.
        current_ = std::move(next);
        return;
    }
    pending_ = std::move(next);
    pendingIsVersion_ = true;
}

void Playback::drawStatus() {
    if (!options_.interactive) return;
    const int64_t now = nowUs();
    if (now < nextStatusUs_) return;
    nextStatusUs_ = now + kStatusUs;
    const uint64_t position = paused_ ? pausedAt_ : songFrameOf(output_.played());
    std::string line = song_.title + "  " + formatTime(position);
    if (lengthKnown_) {
        line += " / " + formatTime(length_);
    } else if (current_ != nullptr) {
        line += " / ~" + formatTime(current_->length());  // until the scout has got to the end
    }
    if (paused_) line += "  paused";
    if (muted_ != 0) line += "  muted: " + channelListText(muted_, song_.channelNames);
    if (options_.loop) line += "  loop";
    if (options_.watch) line += "  watching";
    line += "  (?: keys)";
    showStatus(line);
}

int Playback::run() {
    if (!startPass()) return 1;
    if (options_.interactive) startScout();
    for (;;) {
        if (quitRequested() || (options_.interactive && !handleKeys())) {
            clearStatus();
            output_.finish(false);
            return 0;
        }
        if (paused_) {
            // Silence, a block at a time as the output takes it.
            if (appended_ == handed_) {
                const int16_t block[2 * kBlock] = {};
                append(block, kBlock);
                certain_ = appended_;
            }
            const bool handed = handFrames();
            if (!output_.error().empty()) break;
            drawStatus();
            if (!handed && !scout()) output_.pause();
            continue;
        }
        if (options_.watch && !finished_) pollFiles();
        bool handed = handFrames();
        if (!output_.error().empty()) break;
        bool rendered = catchUp();
        // The ring is topped up a step at a time; while a new version catches
        // up, only with what the output needs.
        const bool room = capacity_ - (appended_ - handed_) >= kBlocksPerStep * kBlock;
        if (room && (pending_ == nullptr || certain_ - handed_ < kFrameRate)) {
            rendered = renderAhead(kBlocksPerStep) || rendered;
        }
        handed = handFrames() || handed;
        if (!output_.error().empty()) break;
        drawStatus();
        if (finished_ && handed_ == appended_) break;
        // Spare time goes to finding the song's length.
        if (!rendered) rendered = scout();
        if (!handed && !rendered) output_.pause();
    }
    clearStatus();
    if (output_.error().empty()) output_.finish(true);
    output_.finish(false);
    return output_.error().empty() && !failed_ ? 0 : 1;
}
