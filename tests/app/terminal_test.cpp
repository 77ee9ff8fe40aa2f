// The program on a real pseudo-terminal: the prompt, single keys without Enter or echo,
// ESC, Ctrl+C, and the terminal mode put back on every way out.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using test_support::TempDir;

const std::string prompt = "Choose case to analyze (A-S): ";

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

// The program running on the slave side of a new pseudo-terminal, as its controlling
// terminal. The test keeps the slave open too, to look at the terminal mode.
class PtySession {
 public:
  // `disk_sound`: the sound goes to SDL's disk audio driver (which plays in real time) at
  // `disk_sound`, instead of --silent.
  explicit PtySession(const std::vector<std::string>& args, const std::string& disk_sound = "") {
    struct winsize size{25, 80, 0, 0};
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
    ::tcgetattr(slave_, &initial_);
    // Never a real speaker, nor a window even where a display is named.
    std::vector<std::string> argv_text = {QUADFLOW_BINARY, "--headless"};
    if (disk_sound.empty()) argv_text.push_back("--silent");
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(master_);
      if (::login_tty(slave_) != 0) ::_exit(126);
      if (!disk_sound.empty()) {
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", disk_sound.c_str(), 1);
      }
      std::vector<char*> argv;
      for (auto& a : argv_text) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(QUADFLOW_BINARY, argv.data());
      ::_exit(127);
    }
  }
  ~PtySession() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }

  bool started() const { return pid_ > 0 && master_ >= 0; }
  const std::string& output() const { return output_; }
  const struct termios& initial_mode() const { return initial_; }

  struct termios mode() const {
    struct termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }
  bool raw() const {
    const struct termios t = mode();
    return !(t.c_lflag & ICANON) && !(t.c_lflag & ECHO);
  }

  void send(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads what the program has written, waiting up to ms for something.
  void read_some(int ms) {
    struct pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return;
    char buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) output_.append(buf, static_cast<std::size_t>(n));
  }

  // Waits until `part` has been written `times` times.
  bool wait_for_output(const std::string& part, std::size_t times, int timeout_s) {
    const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
    while (count_of(output_, part) < times) {
      if (Clock::now() > deadline || ended()) return count_of(output_, part) >= times;
      read_some(50);
    }
    return true;
  }

  // Waits until the terminal is in raw mode (the program has taken the keyboard).
  bool wait_for_raw_mode(int timeout_s) {
    const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
    while (!raw()) {
      if (Clock::now() > deadline || ended()) return false;
      read_some(10);
    }
    return true;
  }

  // Waits for the program to end, reading its output meanwhile. Returns the exit status,
  // 128 + the signal, or -1 when it did not end in time.
  int wait_for_exit(int timeout_s) {
    const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
    while (!ended()) {
      if (Clock::now() > deadline) return -1;
      read_some(50);
    }
    for (int i = 0; i < 20; ++i) read_some(10);  // what is left in the terminal
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

 private:
  bool ended() {
    if (!ended_ && pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return ended_;
  }

  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
  struct termios initial_{};
  std::string output_;
};

void expect_mode_restored(const PtySession& s) {
  const struct termios now = s.mode();
  EXPECT_EQ(now.c_lflag, s.initial_mode().c_lflag);
  EXPECT_EQ(now.c_iflag, s.initial_mode().c_iflag);
  EXPECT_TRUE(now.c_lflag & ECHO);
  EXPECT_TRUE(now.c_lflag & ICANON);
}

TEST(Terminal, PromptWrongKeyThenSRunsCaseS) {
  TempDir dir;
  PtySession s({"--out", dir / "out"});
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.wait_for_output(prompt, 1, 60)) << s.output();
  ASSERT_TRUE(s.wait_for_raw_mode(60));  // single keys, no echo

  s.send("t");  // no case: the prompt comes again
  ASSERT_TRUE(s.wait_for_output(prompt, 2, 60)) << s.output();
  EXPECT_EQ(s.output().find(prompt + "t"), std::string::npos) << "the key was echoed";

  s.send("s");
  ASSERT_EQ(s.wait_for_exit(600), 0) << s.output();
  for (int k = 1; k <= 24; ++k)
    EXPECT_NE(s.output().find(" " + std::to_string(k) + " \r\n"), std::string::npos) << k;
  EXPECT_NE(s.output().find(" 24 \r\nDone"), std::string::npos) << s.output();
  EXPECT_EQ(count_of(s.output(), prompt), 2u);
  const auto files = TempDir::list(dir / "out");
  ASSERT_EQ(files.size(), 24u);
  EXPECT_EQ(files.front(), "CaseS00.bmp");
  EXPECT_EQ(files.back(), "CaseS23.bmp");
  for (const auto& f : files) EXPECT_EQ(std::filesystem::file_size(dir / ("out/" + f)), 32118u) << f;
  expect_mode_restored(s);
}

TEST(Terminal, LetterAfterSPromptsEnterAndArrowKeysPromptAgainCtrlCEnds) {
  TempDir dir;
  PtySession s({"--out", dir / "out", "t"});
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.wait_for_output(prompt, 1, 60)) << s.output();
  ASSERT_TRUE(s.wait_for_raw_mode(60));

  s.send("\r");  // Enter is one wrong key
  ASSERT_TRUE(s.wait_for_output(prompt, 2, 60)) << s.output();
  // An arrow key is one extended key, one wrong answer; split into ESC, '[' and 'A' it
  // would give two more prompts and then choose case A.
  s.send("\x1b[A");
  ASSERT_TRUE(s.wait_for_output(prompt, 3, 60)) << s.output();
  for (int i = 0; i < 10; ++i) s.read_some(30);
  EXPECT_EQ(count_of(s.output(), prompt), 3u) << s.output();
  EXPECT_TRUE(s.raw());

  s.send("\x03");  // Ctrl+C
  EXPECT_EQ(s.wait_for_exit(60), 128 + SIGINT) << s.output();
  expect_mode_restored(s);
  EXPECT_TRUE(TempDir::list(dir.path()).empty());  // the output directory comes after the choice
}

TEST(Terminal, EscDuringTheRunEndsItAndPutsTheTerminalBack) {
  TempDir dir;
  PtySession s({"--out", dir / "out", "s"});
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.wait_for_raw_mode(60)) << s.output();
  s.send("\x1b");
  EXPECT_EQ(s.wait_for_exit(120), 0) << s.output();
  EXPECT_EQ(s.output().find("Done"), std::string::npos) << s.output();
  EXPECT_LT(TempDir::list(dir / "out").size(), 24u);
  expect_mode_restored(s);
}

// Keys typed while the pictures are saved (each waits for its beep) are all read at the
// next poll: ESC behind eight letters ends the run at the next picture, not eight later.
TEST(Terminal, EscBehindOtherKeysEndsTheRunAtTheNextPicture) {
  TempDir dir;
  PtySession s({"--out", dir / "out", "s"}, dir / "live.raw");
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.wait_for_output(" 1 ", 1, 600)) << s.output();
  s.send("abcdefgh\x1b");
  EXPECT_EQ(s.wait_for_exit(120), 0) << s.output();
  EXPECT_EQ(s.output().find("Done"), std::string::npos) << s.output();
  // The keys came during picture 1 or 2; one more picture may be under way.
  EXPECT_LE(TempDir::list(dir / "out").size(), 4u) << s.output();
  expect_mode_restored(s);
}

// A lone ESC at the prompt ends the program as ESC during a run does: status 0, the
// terminal put back, nothing written.
TEST(Terminal, EscAtThePromptEndsWithStatusZero) {
  TempDir dir;
  PtySession s({"--out", dir / "out"});
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.wait_for_output(prompt, 1, 60)) << s.output();
  ASSERT_TRUE(s.wait_for_raw_mode(60));
  s.send("\x1b");
  EXPECT_EQ(s.wait_for_exit(60), 0) << s.output();
  EXPECT_EQ(count_of(s.output(), prompt), 1u) << s.output();
  expect_mode_restored(s);
  EXPECT_TRUE(TempDir::list(dir.path()).empty());
}

}  // namespace
