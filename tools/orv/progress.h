// A one-line progress bar on standard error, redrawn in place.
#pragma once

#include <chrono>
#include <cstddef>

namespace orvcli {

class ProgressBar {
 public:
  // Draws only when `enabled`; callers decide (terminal, batch size).
  ProgressBar(std::size_t total, bool enabled);
  ~ProgressBar();

  bool enabled() const { return enabled_; }
  // Records one more finished item and redraws, at most every 100 ms and
  // always for the last item.
  void advance();
  // Removes the bar so that a message line can be written; the next
  // advance() draws it again.
  void clear();
  // Whether standard error is a terminal.
  static bool stderrIsTerminal();

 private:
  void draw();

  std::size_t total_;
  std::size_t done_ = 0;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace orvcli
