// The program on a real pseudo-terminal: the prompt, single keys without Enter or echo,
// ESC, Ctrl+C, and the terminal mode put back on every way out.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/terminal.h"
#include "support/test_support.h"

namespace {

using test_support::TempDir;

const std::string prompt = "Choose case to analyze (A-S): ";

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

// The program on a new pseudo-terminal, as its controlling terminal, never with a real
// speaker nor a window even where a display is named. The test looks at the terminal
// mode too.
class PtySession {
 public:
  // `disk_sound`: the sound goes to SDL's disk audio driver (which plays in real time) at
  // `disk_sound`, instead of --silent.
  explicit PtySession(const std::vector<std::string>& args, const std::string& disk_sound = "")
      : terminal_(start_of(args, disk_sound)) {}

  bool started() const { return terminal_.started(); }
  std::string output() const { return terminal_.shown(); }
  const struct termios& initial_mode() const { return terminal_.initial_mode(); }
  struct termios mode() const { return terminal_.mode(); }
  bool raw() const { return terminal_.raw(); }

  void send(const std::string& bytes) { ASSERT_TRUE(terminal_.send(bytes)); }

  // Waits up to ms for the program to write something more.
  void read_some(int ms) { terminal_.wait_for_more(std::chrono::milliseconds(ms)); }

  // Waits until `part` has been written `times` times.
  bool wait_for_output(const std::string& part, std::size_t times, int timeout_s) {
    return terminal_.wait_for(part, times, std::chrono::seconds(timeout_s));
  }

  // Waits until the terminal is in raw mode (the program has taken the keyboard).
  bool wait_for_raw_mode(int timeout_s) { return terminal_.wait_for_raw_mode(std::chrono::seconds(timeout_s)); }

  // Waits for the program to end, reading its output meanwhile. Returns the exit status,
  // 128 + the signal, or -1 when it did not end in time.
  int wait_for_exit(int timeout_s) { return terminal_.wait(std::chrono::seconds(timeout_s)).status(); }

 private:
  static test_support::TerminalStart start_of(const std::vector<std::string>& args, const std::string& disk_sound) {
    test_support::TerminalStart start;
    start.args = {"--headless"};
    if (disk_sound.empty()) start.args.push_back("--silent");
    start.args.insert(start.args.end(), args.begin(), args.end());
    if (!disk_sound.empty()) start.env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + disk_sound};
    return start;
  }

  test_support::TerminalProgram terminal_;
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
