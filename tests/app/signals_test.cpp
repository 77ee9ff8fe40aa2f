// The signal handlers, in child processes of their own: the first signal is only
// recorded for the run to act on; when the run does not end in time, or a second signal
// comes, the handler ends the program itself, with the terminal mode put back, no
// temporary file left and the status 128 + the first signal. A quit, an abort or a fault
// puts the terminal back and leaves no temporary file either, then ends the process as it
// would have without the handler.
#include "app/signals.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/program_break.h"
#include "support/terminal.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class SignalHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quadflow_signals_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }

  // In a child: installs the handlers, opens an output file (so a temporary exists) and
  // runs `body`, which never returns unless the test fails (status 90 + a reason).
  template <typename Body>
  int in_child(Body body, double* seconds = nullptr,
               BreakHandling handling = BreakHandling::recorded) {
    const auto started = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      const struct rlimit no_core {0, 0};  // a signal that dumps core leaves none here
      ::setrlimit(RLIMIT_CORE, &no_core);
      install_signal_handlers(handling);
      auto disk = platform::make_disk_file_system();
      auto opened = disk->open_for_output((dir_ / "CaseA00.bmp").string(), "save_bitmap");
      if (!std::holds_alternative<std::unique_ptr<platform::OutputFile>>(opened)) _exit(91);
      auto file = std::move(std::get<std::unique_ptr<platform::OutputFile>>(opened));
      if (file->write("BM")) _exit(92);
      body();
      _exit(93);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (seconds) *seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  fs::path dir_;
};

// Waits without ever polling for a break, as a run stuck in a wait would.
[[noreturn]] void stuck() {
  for (;;) ::pause();
}

TEST_F(SignalHandlers, TheFirstSignalIsOnlyRecorded) {
  const int status = in_child([] {
    ::raise(SIGTERM);
    const bool recorded = platform::break_signal() == SIGTERM;
    ::alarm(0);  // the run would now end by itself
    _exit(recorded ? 0 : 94);
  });
  EXPECT_EQ(status, 0);
}

TEST_F(SignalHandlers, ARunThatDoesNotEndInTimeIsEndedWithTheSignalsStatus) {
  double seconds = 0;
  const int status = in_child([] {
    ::raise(SIGTERM);
    stuck();
  }, &seconds);
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_GE(seconds, break_grace_seconds - 1.0);
  EXPECT_LT(seconds, break_grace_seconds + 5.0);
  EXPECT_TRUE(names().empty()) << "the temporary file is removed";
}

TEST_F(SignalHandlers, ASecondSignalEndsAtOnceWithTheFirstSignalsStatus) {
  const struct {
    int first, second;
  } rows[] = {{SIGHUP, SIGINT}, {SIGINT, SIGINT}, {SIGTERM, SIGPIPE}};
  for (const auto& r : rows) {
    double seconds = 0;
    const int status = in_child([&] {
      ::raise(r.first);
      ::raise(r.second);
      stuck();
    }, &seconds);
    EXPECT_EQ(status, 128 + r.first) << r.first << " then " << r.second;
    EXPECT_LT(seconds, break_grace_seconds - 0.5) << r.first << " then " << r.second;
    EXPECT_TRUE(names().empty()) << r.first << " then " << r.second;
  }
}

TEST_F(SignalHandlers, ForTheModesThatOnlyPrintTheFirstSignalEndsAtOnce) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    double seconds = 0;
    const int status = in_child([&] {
      ::raise(sig);
      stuck();
    }, &seconds, BreakHandling::at_once);
    EXPECT_EQ(status, 128 + sig) << sig;
    EXPECT_LT(seconds, break_grace_seconds - 0.5) << sig;
    EXPECT_TRUE(names().empty()) << sig;
  }
}

// An exit() the program does not make itself (the X library's exit(1) when the display
// goes away) while another thread writes files one after another: the temporary of the
// file left open and of the one being written are removed, nothing opened after that
// stays, and only complete files remain.
TEST_F(SignalHandlers, AnExitByALibraryLeavesNoTemporary) {
  const fs::path written = dir_ / "CaseB.bmp";
  const int status = in_child([&] {
    std::thread writer([&] {
      auto disk = platform::make_disk_file_system();
      for (;;) {
        auto opened = disk->open_for_output(written.string(), "save_bitmap");
        if (auto* file = std::get_if<std::unique_ptr<platform::OutputFile>>(&opened)) {
          if (!(*file)->write(std::string(100000, 'x'))) (void)(*file)->commit();
        }
      }
    });
    writer.detach();
    while (!fs::exists(written)) ::usleep(100);
    std::exit(1);
  });
  EXPECT_EQ(status, 1);
  for (const std::string& name : names()) {
    EXPECT_EQ(name, "CaseB.bmp") << "left behind";
    EXPECT_EQ(fs::file_size(dir_ / name), 100000u);
  }
}

// Sent by a process (a quit, an abort) or raised by a faulting instruction (an illegal
// one), in the program's ordinary run or in the modes that only print.
TEST_F(SignalHandlers, AQuitAnAbortOrAFaultLeavesNoTemporaryAndEndsByItsSignal) {
  const struct {
    const char* row;
    int sig;
    void (*cause)();
  } rows[] = {
      {"SIGQUIT", SIGQUIT, [] { ::raise(SIGQUIT); }},
      {"abort", SIGABRT, [] { std::abort(); }},
      {"an illegal instruction", SIGILL, [] { __builtin_trap(); }},
  };
  for (const auto& r : rows) {
    for (BreakHandling handling : {BreakHandling::recorded, BreakHandling::at_once}) {
      const int status = in_child([&] {
        r.cause();
        stuck();
      }, nullptr, handling);
      EXPECT_EQ(status, -r.sig) << r.row;
      EXPECT_TRUE(names().empty()) << r.row << ": the temporary file is removed";
    }
  }
}

TEST_F(SignalHandlers, AQuitFromTheTerminalPutsItBack) {
  test_support::TerminalProgram terminal([] {
    const struct rlimit no_core {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    install_signal_handlers();
    auto keyboard = platform::make_stdin_keyboard();  // raw mode on the terminal
    struct termios mode;
    ::tcgetattr(0, &mode);
    if (mode.c_lflag & ICANON) _exit(95);
    stuck();
  });
  ASSERT_TRUE(terminal.started());
  // Once the child has put the terminal in raw mode, Ctrl+\ on it sends SIGQUIT.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while ((terminal.mode().c_lflag & ICANON) && Clock::now() < deadline) {
    ::usleep(1000);
  }
  ASSERT_FALSE(terminal.mode().c_lflag & ICANON);
  ASSERT_TRUE(terminal.send("\x1c"));
  const test_support::TerminalEnd end = terminal.wait(std::chrono::seconds(60));
  if (end.timed_out) ADD_FAILURE() << "Ctrl+\\ did not end the program";
  ASSERT_FALSE(end.exited) << end.exit_code;
  EXPECT_EQ(end.signal, SIGQUIT);
  const struct termios mode = terminal.mode();
  EXPECT_TRUE(mode.c_lflag & ICANON);
  EXPECT_TRUE(mode.c_lflag & ECHO);
}

TEST_F(SignalHandlers, EndingFromTheHandlerPutsTheTerminalBack) {
  test_support::TerminalProgram terminal([] {
    install_signal_handlers();
    auto keyboard = platform::make_stdin_keyboard();  // raw mode on the terminal
    struct termios mode;
    ::tcgetattr(0, &mode);
    if (mode.c_lflag & ICANON) _exit(95);
    char go;
    if (::read(0, &go, 1) != 1) _exit(96);  // the test holds the terminal open now
    ::raise(SIGHUP);
    ::raise(SIGHUP);
    stuck();
  });
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.send("g"));
  const test_support::TerminalEnd end = terminal.wait(std::chrono::minutes(5));
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.exit_code, 128 + SIGHUP);
  const struct termios mode = terminal.mode();
  EXPECT_TRUE(mode.c_lflag & ICANON);
  EXPECT_TRUE(mode.c_lflag & ECHO);
}

}  // namespace
}  // namespace app
