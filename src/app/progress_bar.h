// A progress bar on one line of a terminal, for the commands that make the user wait
// (an analysis, the explorer's integration). Draws nothing when the stream is not a
// terminal, so a script's standard error stays clean.
#pragma once
#include <unistd.h>

#include <algorithm>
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

class ProgressBar {
 public:
  ProgressBar(std::FILE* stream, std::string label) : line_(stream), label_(std::move(label)) {}
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Draws the bar at `fraction` (0..1), when the whole percentage shown changes.
  void update(double fraction) {
    if (!line_.active()) return;
    const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100);
    if (percent == shown_) return;
    shown_ = percent;
    line_.draw(label_ + " " + bar_text(percent * 40 / 100, 40) + " " + std::to_string(percent) + "%");
  }

  // Removes the bar, leaving the cursor at the start of an empty line.
  void finish() { line_.finish(); }

 private:
  TerminalLine line_;
  std::string label_;
  int shown_ = -1;
};

}  // namespace app
