// A progress bar on one line of a terminal, for the commands that make the user wait
// (an analysis, the explorer's integration). Draws nothing when the stream is not a
// terminal, so a script's standard error stays clean.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace app {

// One line of a terminal that is redrawn in place: each draw overwrites the last (padded
// with blanks where the new text is shorter), and finish removes it. Draws nothing when
// the stream is not a terminal.
class TerminalLine {
 public:
  explicit TerminalLine(std::FILE* stream) : stream_(stream && ::isatty(::fileno(stream)) ? stream : nullptr) {}
  ~TerminalLine() { finish(); }
  TerminalLine(const TerminalLine&) = delete;
  TerminalLine& operator=(const TerminalLine&) = delete;

  bool active() const { return stream_ != nullptr; }
  bool drawn() const { return drawn_ != 0; }

  void draw(const std::string& text) {
    if (!stream_) return;
    std::string line = "\r" + text;
    if (line.size() < drawn_) line += std::string(drawn_ - line.size(), ' ');
    std::fputs(line.c_str(), stream_);
    std::fflush(stream_);
    drawn_ = std::max(drawn_, 1 + text.size());
  }

  // Removes the line, leaving the cursor at the start of an empty line.
  void finish() {
    if (!stream_ || drawn_ == 0) return;
    std::fputs(("\r" + std::string(drawn_, ' ') + "\r").c_str(), stream_);
    std::fflush(stream_);
    drawn_ = 0;
  }

 private:
  std::FILE* stream_;
  std::size_t drawn_ = 0;
};

// "[####......]": `filled` of `width` places filled.
inline std::string bar_text(int filled, int width) {
  filled = std::clamp(filled, 0, width);
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(width - filled), '.') + "]";
}

// "1:02:03": a number of seconds as hours, minutes and seconds.
inline std::string clock_text(double seconds) {
  const long s = static_cast<long>(std::max(0.0, seconds) + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  return text;
}

class ProgressBar {
 public:
  // With `time_left`, the bar ends with the time left at the rate so far (redrawn at
  // least once a second).
  ProgressBar(std::FILE* stream, std::string label, bool time_left = false)
      : line_(stream), label_(std::move(label)), time_left_(time_left), started_(std::chrono::steady_clock::now()) {}
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Draws the bar at `fraction` (0..1), when the whole percentage shown changes.
  void update(double fraction) {
    if (!line_.active()) return;
    fraction = std::clamp(fraction, 0.0, 1.0);
    const int percent = static_cast<int>(fraction * 100);
    const auto now = std::chrono::steady_clock::now();
    if (percent == shown_ && (!time_left_ || now - drawn_at_ < std::chrono::seconds(1))) return;
    shown_ = percent;
    drawn_at_ = now;
    std::string text = label_ + " " + bar_text(percent * 40 / 100, 40) + " " + std::to_string(percent) + "%";
    if (time_left_) {
      const double elapsed = std::chrono::duration<double>(now - started_).count();
      text += fraction > 0 ? ", " + clock_text(elapsed * (1 - fraction) / fraction) + " left" : ", --:--:-- left";
    }
    line_.draw(text);
  }

  // Removes the bar, leaving the cursor at the start of an empty line.
  void finish() { line_.finish(); }

 private:
  TerminalLine line_;
  std::string label_;
  bool time_left_;
  std::chrono::steady_clock::time_point started_, drawn_at_{};
  int shown_ = -1;
};

}  // namespace app
