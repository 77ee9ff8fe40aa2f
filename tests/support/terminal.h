// The program (or a function of the test) on a pseudo-terminal of its own, as its
// controlling terminal, for the tests of what it does on a terminal: the prompt's single
// keys, the progress bars, Ctrl+C and Ctrl+\ typed on it, the terminal mode put back, a
// hang-up. The test keeps both sides: it types on the master side, and reads the mode on
// the slave side. What the program writes there is read all the time, by a thread of its
// own, so that the program never blocks writing to the terminal.
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {

struct TerminalStart {
  std::vector<std::string> args{};          // the words after the program's name
  std::filesystem::path out_path{};         // standard output: empty, the terminal; else this file
  std::filesystem::path cwd{};              // where it runs; empty: here
  std::vector<std::string> env{};           // NAME=VALUE set in its environment
  std::optional<struct termios> mode{};     // the terminal's first mode; empty: the kernel's
  unsigned short rows = 25, columns = 80;   // the terminal's size
};

struct TerminalEnd {
  bool exited = false;     // ended by exit (not by a signal)
  int exit_code = -1;      // when exited
  int signal = 0;          // the signal that ended it, when not exited
  bool timed_out = false;  // not ended in time, then ended by SIGKILL
  // The exit status, or 128 + the signal (as a shell reports it); -1 when timed out.
  int status() const { return timed_out ? -1 : exited ? exit_code : 128 + signal; }
};

class TerminalProgram {
 public:
  // The program (QUADFLOW_BINARY) with `start.args`.
  explicit TerminalProgram(const TerminalStart& start);
  // `child` in a child process of this one, which ends with status 0 when `child` returns.
  explicit TerminalProgram(const std::function<void()>& child, const TerminalStart& start = {});
  ~TerminalProgram();  // ends the process with SIGKILL unless it was waited for
  TerminalProgram(const TerminalProgram&) = delete;
  TerminalProgram& operator=(const TerminalProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The terminal's mode when the process started, and now.
  const struct termios& initial_mode() const { return initial_; }
  struct termios mode() const;
  // Neither canonical nor echoing: the process reads single keys.
  bool raw() const;
  // Sets the mode from the test's side, as a shell does while its job is stopped.
  bool set_mode(const struct termios& mode);

  // Types `bytes` on the terminal; false when they could not all be written.
  bool send(std::string_view bytes);
  // Everything the process has written on the terminal so far.
  std::string shown() const;
  // How often `part` has been shown so far.
  std::size_t count(const std::string& part) const;

  // Waits until `part` has been shown `times` times; false when the process ended or
  // `limit` passed before.
  bool wait_for(const std::string& part, std::size_t times, std::chrono::milliseconds limit);
  // Waits until the terminal is raw; false when the process ended or `limit` passed before.
  bool wait_for_raw_mode(std::chrono::milliseconds limit);
  // Waits until something more is shown, at most `limit`.
  void wait_for_more(std::chrono::milliseconds limit);
  // True once the process has ended (it is then waited for).
  bool ended();

  // Waits for the end, at most `limit` (then ends it with SIGKILL and says so), reading
  // the terminal meanwhile and what is left on it after.
  TerminalEnd wait(std::chrono::milliseconds limit);

  // Closes the test's sides of the terminal: the process's terminal hangs up.
  void hang_up();

 private:
  void start(const std::function<void()>& child, const TerminalStart& start);
  void read_terminal();
  void stop_reading();

  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  bool waited_ = false;
  int status_ = 0;
  struct termios initial_ {};
  mutable std::mutex mutex_;
  std::condition_variable more_;
  std::string shown_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace test_support
