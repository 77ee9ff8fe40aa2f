// The spine of a run: start-up, the choice and decoding of the case, the pictures with
// their files, counts and signals, ESC, and the end of the program. All run state lives
// in one Run object; it talks to the user only through the machine it is given.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bitmap/bitmap_export.h"
#include "flow/coefficients.h"
#include "platform/machine.h"
#include "app/command.h"
#include "app/options.h"

namespace app {

// Character code of ESC.
constexpr char escape_key = 27;

constexpr std::int16_t frame_count = 24;

class Run {
 public:
  Run(platform::Machine& machine, Options options);

  // Runs the whole program and returns its exit status: 0 after the last picture, ESC or
  // a closed window, 1 after a run-time error (reported on standard error and on the
  // screen), exit_interrupted after Ctrl+C or Ctrl+Break in a window, 128 + the signal
  // number after a break by a signal (platform::break_signal; acted on at the next step
  // poll, picture or prompt key read, and told by the status even when it came at the end).
  // Memory that cannot be had is a run-time error too (error 7): the pictures saved until
  // then stay.
  int execute();

  // Called once the case is chosen, with the selection text, before any picture.
  void on_case_chosen(std::function<void(const std::string&)> callback) {
    case_chosen_ = std::move(callback);
  }

  // Called once the program ends, before the queued tones play out (a window hides then).
  void on_ending(std::function<void()> callback) { ending_ = std::move(callback); }

  // True once all the pictures are done, "Done" included. (An ESC after the last
  // picture, before its animation is in place, ends the run short of that.)
  bool completed() const { return completed_; }

  // State a caller may look at afterwards.
  const std::string& selection() const { return selection_; }
  const std::string& case_code() const { return case_code_; }  // empty for a flow without one
  std::int16_t frame_index() const { return frame_index_; }

 private:
  enum class Outcome { finished, escaped, broken, failed };

  class Showing;  // the sink of the turntable
  // The colours of the GIF (and with --palette screen of every file).
  const bitmap::ColourTable& file_colours() const;
  // One line on standard error, "quadflow: " and `line`.
  void say(const std::string& line);
  int execute_run();
  Outcome run_pictures();
  bool escape_or_end_requested();
  int end_on_request();
  bool stop_requested();  // a break, or ESC
  // Writes the picture of frame_index_ in each format asked for, the PNG from its encoded
  // file, then beeps.
  platform::Status save_picture(const bitmap::Image& picture, const std::string& png_file);
  // Where picture k goes as a file with this extension.
  std::string picture_path(std::int16_t k, const char* extension) const;
  // Opens `path`, lets `fill` write it, and commits it.
  platform::Status write_file(const std::string& path, const std::string& where,
                              const std::function<platform::Status(platform::OutputFile&)>& fill);
  platform::Status report_count();
  void signal_end();
  int fail(const platform::Error& error);
  // Reports a run-time error on standard error and on the screen.
  void report(const platform::Error& error);
  // Lets the queued tones play out (after a break: drops them) and switches the speaker
  // off (writing a recording), then puts the terminal back. Returns `status`, or
  // exit_error when draining the speaker failed, after reporting that error; a status of
  // exit_ok becomes 128 + the signal when a break has come.
  int end_program(int status);
  int end_on_break();

  platform::Machine& machine_;
  Options options_;
  std::array<int, 16> palette_table_{};
  std::string selection_;
  std::string case_code_;
  flow::CoefficientTable coefficients_{};
  std::int16_t frame_index_ = 0;
  bool completed_ = false;
  bool escape_seen_ = false;
  platform::Status failure_;
  std::function<void(const std::string&)> case_chosen_;
  std::function<void()> ending_;
  bitmap::ColourTable screen_colours_{};  // the palette as the window shows it
};

}  // namespace app
