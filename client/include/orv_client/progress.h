// A one-line progress bar on standard error, redrawn in place.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

namespace orvcli {

class ProgressBar {
 public:
  // Draws only when `enabled`; callers decide (terminal, batch size, quiet).
  // While it lives, printLine() writes above it.
  ProgressBar(std::size_t total, bool enabled);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  bool enabled() const { return enabled_; }
  // Records one more finished item and redraws, at most every 100 ms and
  // always for the last item.
  void advance();
  // Draws the bar again if a printed line removed it.
  void restore();
  // Whether standard error is a terminal.
  static bool stderrIsTerminal();

 private:
  friend void printLine(std::FILE* stream, const std::string& line);
  void draw();
  void clear();

  std::size_t total_;
  std::size_t done_ = 0;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point lastDraw_{};
};

// Writes `line` and a newline to `stream` (stdout or stderr), first removing
// the progress bar of a running batch when both share the terminal. Calls
// must not overlap with each other or with the batch's finish calls.
void printLine(std::FILE* stream, const std::string& line);

}  // namespace orvcli
