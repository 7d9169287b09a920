#pragma once
// A progress bar on stderr, drawn only when stderr is a terminal, so that
// logs and pipes stay clean.
//
//   ProgressBar bar("rendering", totalFrames);
//   ... bar.update(done); ...
//   bar.finish();  // or let it go out of scope
#include <chrono>
#include <cstdint>
#include <string>

class ProgressBar {
public:
    ProgressBar(std::string label, uint64_t total);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Redraws at most ten times a second; `done` beyond the total shows 100 %.
    void update(uint64_t done);
    // Erases the bar.
    void finish();
    bool visible() const { return enabled_; }

private:
    void draw(uint64_t done);

    std::string label_;
    uint64_t total_;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};
