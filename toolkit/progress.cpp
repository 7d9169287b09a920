/*
 * Draws a progress bar on stderr, and only when that is a terminal. update redraws the line in
 * place, and finish, which the destructor also calls, wipes it.
 */
#include "toolkit/progress.h"

#include <unistd.h>

#include <cstdio>

ProgressBar::ProgressBar(std::string label, uint64_t total)
    : label_(std::move(label)), total_(total), enabled_(isatty(STDERR_FILENO) != 0) {}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::update(uint64_t done) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first call always draws; later ones within 100 ms of the last drawing are dropped.
    if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    draw(done);
}

void ProgressBar::draw(uint64_t done) {
    constexpr int kWidth = 40;
    // Capped at 1, so `done` beyond the total cannot overfill the bar. 30 of 80 gives 15 marks and
    // 37%.
    const double share = total_ == 0 ? 1.0 : (done >= total_ ? 1.0 : double(done) / double(total_));
    const int filled = int(share * kWidth);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar, int(share * 100.0));
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::finish() {
    if (!enabled_ || !drawn_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
}
