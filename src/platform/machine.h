// The machine the program runs on: screen, keyboard, speaker, files and the record of
// numeric faults, with the operations the run driver and the case selection call.
// It decides nothing itself; errors come back as values.
#pragma once
#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/numeric_faults.h"
#include "platform/screen.h"
#include "platform/speaker.h"

namespace platform {

class Machine {
 public:
  // `console` receives every printed text as well, as lines (nullptr: none).
  Machine(std::unique_ptr<Keyboard> keyboard, std::unique_ptr<Speaker> speaker,
          std::unique_ptr<FileSystem> files, std::FILE* console, int width = Screen::default_width,
          int height = Screen::default_height);
  ~Machine();

  Screen& screen() { return screen_; }
  Keyboard& keyboard() { return *keyboard_; }
  Speaker& speaker() { return *speaker_; }
  FileSystem& files() { return *files_; }
  NumericFaults& faults() { return faults_; }

  // The screen a run starts on: every pixel 0, the text cursor at row 1, column 1. Unlike
  // clear_screen, leaves the console line as it is.
  void reset_screen() { screen_.clear(); }
  void set_palette(const std::array<int, 16>& values) { screen_.set_palette(values); }
  void clear_screen();

  void print_text(const std::string& text);
  void new_line();
  // number_to_text of the value and one blank. A recorded numeric fault is reported
  // instead, as its error.
  Status print_number(long double value);

  std::string poll_key() { return keyboard_->poll_key(); }
  // A break (Ctrl+C or a termination signal) has been requested: the run is to end.
  bool break_requested() const;

  void beep() { platform::beep(*speaker_); }
  Status sound_tone(int frequency, long double duration) {
    return platform::sound_tone(*speaker_, frequency, duration);
  }

  // Ends the console's open line, so what follows starts on a line of its own.
  void end_console_line();
  // The reason (an errno value) the first write to the console failed with; 0 when none did.
  int console_error() const { return console_error_; }

 private:
  Screen screen_;
  std::unique_ptr<Keyboard> keyboard_;
  std::unique_ptr<Speaker> speaker_;
  std::unique_ptr<FileSystem> files_;
  std::FILE* console_;
  bool console_line_open_ = false;
  int console_error_ = 0;
  void flush_console();
  NumericFaults faults_;
};

}  // namespace platform
