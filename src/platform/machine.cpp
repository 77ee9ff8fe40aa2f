/*
 * Passes printed text to both the pixel screen and an optional console stream, keeping one flag
 * for whether the console stands in the middle of a line. The flag lets clearing the screen or
 * destroying the machine finish an open line without adding a blank one. Console failures don't
 * stop printing; they're kept for a later query.
 */
#include "platform/machine.h"

#include <cerrno>

#include "platform/number_text.h"
#include "platform/program_break.h"

namespace platform {

Machine::Machine(std::unique_ptr<Keyboard> keyboard, std::unique_ptr<Speaker> speaker,
                 std::unique_ptr<FileSystem> files, std::FILE* console, int width, int height)
    : screen_(width, height),
      keyboard_(std::move(keyboard)),
      speaker_(std::move(speaker)),
      files_(std::move(files)),
      console_(console) {}

// May still write to the console, so that stream must outlive the machine.
Machine::~Machine() { end_console_line(); }

bool Machine::break_requested() const { return break_signal() != 0; }

void Machine::clear_screen() {
  screen_.clear();
  end_console_line();
}

void Machine::end_console_line() {
  if (console_ && console_line_open_) {
    std::fputc('\n', console_);
    flush_console();
  }
  console_line_open_ = false;
}

void Machine::flush_console() {
  // Cleared first so a stale errno isn't recorded; EIO stands in when a failed flush sets none,
  // since 0 means no failure.
  errno = 0;
  if (std::fflush(console_) != 0 && console_error_ == 0) console_error_ = errno != 0 ? errno : EIO;
}

void Machine::print_text(const std::string& text) {
  screen_.print_text(text);
  if (console_ && !text.empty()) {
    std::fwrite(text.data(), 1, text.size(), console_);
    flush_console();
    console_line_open_ = true;
  }
}

void Machine::new_line() {
  screen_.new_line();
  if (console_) {
    std::fputc('\n', console_);
    flush_console();
  }
  console_line_open_ = false;
}

Status Machine::print_number(long double value) {
  // Checked before printing, so a fault leaves screen and console untouched.
  if (const int fault = faults_.consume()) {
    return Error{fault, "print_number", fault == overflow           ? "overflow"
                                        : fault == division_by_zero ? "division by zero"
                                                                    : "invalid operation"};
  }
  print_text(number_to_text(value) + " ");
  return std::nullopt;
}

}  // namespace platform
