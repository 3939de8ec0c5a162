/*
 * Draws a progress bar by rewriting one line of standard error. advance counts and limits the
 * redraws, draw paints, and clear wipes the line, also on destruction; shown_ tells them whether a
 * bar is on screen.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace orvcli {

namespace {
constexpr int kBarWidth = 40;
}

ProgressBar::ProgressBar(std::size_t total, bool enabled)
    : total_(total), enabled_(enabled && total > 0) {}

ProgressBar::~ProgressBar() { clear(); }

bool ProgressBar::stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void ProgressBar::advance() {
  if (!enabled_) {
    return;
  }
  ++done_;
  const auto now = std::chrono::steady_clock::now();
  // A bar that was cleared comes back at the next item without waiting.
  if (done_ < total_ && shown_ && now - lastDraw_ < std::chrono::milliseconds(100)) {
    return;
  }
  lastDraw_ = now;
  draw();
}

void ProgressBar::clear() {
  if (!shown_) {
    return;
  }
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

void ProgressBar::draw() {
  // With 3 of 8 done, 3 * 40 / 8 fills 15 cells. The constructor rules out a zero total, and done_
  // must not exceed total_.
  const auto filled = static_cast<int>(done_ * kBarWidth / total_);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  std::fprintf(stderr, "\r[%s] %zu/%zu", bar.c_str(), done_, total_);
  std::fflush(stderr);
  shown_ = true;
}

}  // namespace orvcli
