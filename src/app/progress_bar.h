// A progress bar on one line of a terminal, for the long computations of the analysis.
// Draws nothing when its stream is not a terminal, so output captured by a script stays
// clean.
#pragma once
#include <cstdio>
#include <string>

namespace app {

class ProgressBar {
 public:
  // `stream` is used only when it is a terminal (and not null).
  ProgressBar(std::FILE* stream, std::string label);
  ~ProgressBar() { finish(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Shows `fraction` (0 to 1) done; redraws only when the shown percentage changes.
  void update(double fraction);
  // Removes the bar, leaving the cursor at the start of an empty line.
  void finish();

 private:
  std::FILE* stream_;
  std::string label_;
  int shown_ = -1;
  std::size_t drawn_ = 0;
};

}  // namespace app
