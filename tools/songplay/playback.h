#pragma once
// songplay's one loop: renders the song in blocks of the render grid ahead of
// the output, hands the output the frames that belong to the song, starts
// again at the end with --loop (with --watch too, playing silence while the
// song plays nothing), and with --watch switches to a new version of
// the song at a block boundary once it has rendered silently up to where the
// stream has got to.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "songlib/song_source.h"
#include "tools/songplay/output.h"
#include "tools/songplay/performance.h"

struct PlayOptions {
    SongInput input;
    uint64_t from = 0;         // the frame every pass starts at
    bool loop = false;         // start again at the end
    bool watch = false;        // follow changes of the song's files
    bool interactive = false;  // keys and the status line
    bool quiet = false;        // no warnings of a new version
    uint16_t muted = 0;        // Channels left out of the mix at the start (bit c for Channel c)
};

class Playback {
public:
    Playback(const PlayOptions& options, StreamOutput& output, CompiledSong song);
    // Plays to the end (or until a quit key or signal); the exit status.
    int run();

private:
    struct Segment {
        uint64_t stream;  // the stream frame where a pass starts
        uint64_t song;    // its song frame
    };

    bool startPass();
    void endPass();
    bool renderAhead(uint32_t maxBlocks);
    bool handFrames();
    bool catchUp();
    void startScout();
    bool scout();
    void append(const int16_t* frames, uint32_t count);
    void noteCertain();
    void pollFiles();
    void reload();
    uint64_t songFrameOf(uint64_t stream) const;
    bool handleKeys();
    void restartAt(uint64_t songFrame);
    void remix();
    std::unique_ptr<Performance> loadPerformance(const std::vector<uint8_t>& container, std::string& error) const;
    void drawStatus();
    void say(const std::string& line);
    std::vector<std::pair<int64_t, int64_t>> stamps() const;

    const PlayOptions& options_;
    StreamOutput& output_;
    CompiledSong song_;
    std::unique_ptr<Performance> current_;
    std::unique_ptr<Performance> pending_;  // a new version catching up
    // Renders the song to its end in spare time, to tell its length.
    std::unique_ptr<Performance> scout_;
    uint64_t length_ = 0;
    bool lengthKnown_ = false;

    // The frames rendered ahead, by stream frame: handed_ <= certain_ <= appended_.
    std::vector<int16_t> ring_;
    uint64_t capacity_;
    uint64_t appended_ = 0;
    uint64_t certain_ = 0;  // frames before it belong to the song
    uint64_t handed_ = 0;
    uint64_t passBase_ = 0;  // the stream frame where the current pass starts
    uint64_t passFrom_ = 0;  // the song frame it starts at: --from's, or where a seek or a pause went
    std::vector<Segment> segments_;
    bool finished_ = false;  // no pass follows the current one
    bool failed_ = false;    // there was nothing to play
    bool silent_ = false;    // watched and looped, the song plays nothing: silence until it changes
    bool paused_ = false;    // silence is handed over; playing goes on from pausedAt_
    uint64_t pausedAt_ = 0;
    uint16_t muted_ = 0;
    bool pendingIsVersion_ = false;  // pending_ is a new version of the song, not a new mix

    std::vector<std::pair<int64_t, int64_t>> watched_;
    std::vector<std::pair<int64_t, int64_t>> seen_;  // at the previous poll, while a change settles
    int64_t nextPollUs_ = 0;
    int64_t nextStatusUs_ = 0;
};

// "1:05", "1:02:03".
std::string formatTime(uint64_t frames);
// Seconds ("75", "2.5") or minutes and seconds ("1:15", "1:15.5") as frames;
// false when the text is neither.
bool parseTime(const std::string& text, uint64_t& frames);
