/*
 * Draws a progress bar on standard error and keeps printed lines from running into it. The running
 * bar registers itself in a file-wide pointer, through which printLine erases it before writing to
 * the same terminal. The bar comes back with the next advance or restore.
 */
#include "orv_client/progress.h"

#include <unistd.h>

#include "orv_client/file_io.h"

namespace orvcli {

namespace {
constexpr int kBarWidth = 40;
ProgressBar* active = nullptr;  // the bar of the running batch
}  // namespace

ProgressBar::ProgressBar(std::size_t total, bool enabled)
    : total_(total), enabled_(enabled && total > 0) {
  if (enabled_) {
    active = this;
  }
}

ProgressBar::~ProgressBar() {
  // A later bar may have taken over the pointer, which must then stay.
  if (active == this) {
    active = nullptr;
  }
  // The finished bar gives way to what follows the batch.
  clear();
}

bool ProgressBar::stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void ProgressBar::advance() {
  if (!enabled_) {
    return;
  }
  ++done_;
  const auto now = std::chrono::steady_clock::now();
  // Redraws at most every 100 ms, except for the last step or when the bar is off the screen.
  if (done_ < total_ && shown_ && now - lastDraw_ < std::chrono::milliseconds(100)) {
    return;
  }
  draw();
}

void ProgressBar::restore() {
  if (enabled_ && !shown_ && done_ > 0) {
    draw();
  }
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
  lastDraw_ = std::chrono::steady_clock::now();
  // Needs done_ to be at most total_, or the count of dots turns negative. Three of eight fill 3 *
  // 40 / 8 = 15 places.
  const auto filled = static_cast<int>(done_ * kBarWidth / total_);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  std::fprintf(stderr, "\r[%s] %zu/%zu", bar.c_str(), done_, total_);
  std::fflush(stderr);
  shown_ = true;
}

void printLine(std::FILE* stream, const std::string& line) {
  // Output sent to a file or pipe cannot disturb the bar, so it stays.
  if (active != nullptr && active->shown_ && (stream == stderr || isatty(STDOUT_FILENO) == 1)) {
    active->clear();
  }
  if (stream == stdout) {
    writeStdout(line + "\n");
    // Lines interleave with standard error's in the order they were made.
    std::fflush(stdout);
  } else {
    std::fprintf(stream, "%s\n", line.c_str());
  }
}

}  // namespace orvcli
