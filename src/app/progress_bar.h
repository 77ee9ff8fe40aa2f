// A progress bar on one line of a terminal, for the commands that make the user wait
// (an analysis, the explorer's integration). Draws nothing when the stream is not a
// terminal, so a script's standard error stays clean.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace app {

class ProgressBar {
 public:
  ProgressBar(std::FILE* stream, std::string label)
      : stream_(stream && ::isatty(::fileno(stream)) ? stream : nullptr), label_(std::move(label)) {}
  ~ProgressBar() { finish(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Draws the bar at `fraction` (0..1), when the whole percentage shown changes.
  void update(double fraction) {
    if (!stream_) return;
    const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100);
    if (percent == shown_) return;
    shown_ = percent;
    constexpr int width = 40;
    const int filled = percent * width / 100;
    std::string line = "\r" + label_ + " [" + std::string(filled, '#') +
                       std::string(width - filled, '.') + "] " + std::to_string(percent) + "%";
    std::fputs(line.c_str(), stream_);
    std::fflush(stream_);
    drawn_ = line.size();
  }

  // Removes the bar, leaving the cursor at the start of an empty line.
  void finish() {
    if (!stream_ || drawn_ == 0) return;
    std::fputs(("\r" + std::string(drawn_, ' ') + "\r").c_str(), stream_);
    std::fflush(stream_);
    drawn_ = 0;
  }

 private:
  std::FILE* stream_;
  std::string label_;
  int shown_ = -1;
  std::size_t drawn_ = 0;
};

}  // namespace app
