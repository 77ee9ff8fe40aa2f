/*
 * Redraws a labelled percentage bar in place on one terminal line and blanks it out at the end;
 * for other streams it does nothing.
 */
#include "app/progress_bar.h"

#include <unistd.h>

#include <algorithm>

namespace app {

ProgressBar::ProgressBar(std::FILE* stream, std::string label)
    : stream_(stream && ::isatty(::fileno(stream)) ? stream : nullptr), label_(std::move(label)) {}

void ProgressBar::update(double fraction) {
  if (!stream_) return;
  const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100);
  if (percent == shown_) return;
  shown_ = percent;
  constexpr int width = 40;
  // Rounds down: 99% fills 39 of 40 places, so only 100% fills the bar.
  const int filled = percent * width / 100;
  std::string line = "\r" + label_ + " [" + std::string(filled, '#') +
                     std::string(width - filled, '.') + "] " + std::to_string(percent) + "%";
  std::fputs(line.c_str(), stream_);
  std::fflush(stream_);
  drawn_ = line.size();
}

void ProgressBar::finish() {
  if (!stream_ || drawn_ == 0) return;
  std::fputs(("\r" + std::string(drawn_, ' ') + "\r").c_str(), stream_);
  std::fflush(stream_);
  // shown_ is kept, so a later update() draws only at a different percentage.
  drawn_ = 0;
}

}  // namespace app
