/*
 * Follows input from raw bytes to keys: first the decoder alone, then keyboards reading a
 * descriptor or standard input, then keyboards fed by a script, by a queue filled from another
 * thread, or by several merged sources. A key is a string: one byte for a plain key, NUL and a
 * scan code for an extended one, and empty for no key. Pipes and a pseudo-terminal take the place
 * of devices, and scoped helpers put standard input back. Timing checks pair long timeouts with
 * generous upper bounds, so an early return is told apart from a timeout even on a slow machine.
 */
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/key_decoder.h"
#include "platform/key_queue.h"
#include "platform/keyboard.h"

namespace platform {
namespace {

// The braces build a string of exactly two characters; a string made from a literal would stop at
// the leading NUL.
std::string ext(int scan) { return std::string{'\0', static_cast<char>(scan)}; }
const std::string esc_key = "\x1b";

// Every key the decoder gives for the bytes, taking a trailing incomplete sequence as a
// keyboard does when nothing more arrives.
std::vector<std::string> decode_all(const std::string& bytes, bool terminal) {
  KeyDecoder d(terminal);
  d.feed(bytes);
  std::vector<std::string> keys;
  while (!d.empty()) {
    // take() returns an empty string and leaves an incomplete sequence in place, so without the
    // other call this loop would never end. For ESC and "[" the lone escape is taken first, and
    // "[" then follows as a key of its own.
    std::string key = d.incomplete() ? d.take_lone_escape() : d.take();
    if (!key.empty()) keys.push_back(std::move(key));  // a dropped string gives no key
  }
  return keys;
}

// The bytes are a std::string so that a row can hold NUL.
struct Row {
  const char* name;
  std::string bytes;
  std::vector<std::string> keys;
};

std::ostream& operator<<(std::ostream& os, const Row& r) { return os << "row " << r.name; }

TEST(KeyDecoder, TerminalBytesGiveTheseKeys) {
  // Modifiers are ignored, so ESC [1;5A is plain up. A complete but unknown sequence gives the
  // single key ext(0) instead of loose letters, whereas one broken by an invalid byte falls apart
  // into its bytes. Control strings give no key at all, even when cut off.
  const std::vector<Row> rows = {
      {"up", "\x1b[A", {ext(72)}},
      {"down", "\x1b[B", {ext(80)}},
      {"right", "\x1b[C", {ext(77)}},
      {"left", "\x1b[D", {ext(75)}},
      {"ss3 up", "\x1bOA", {ext(72)}},
      {"ss3 down", "\x1bOB", {ext(80)}},
      {"ss3 right", "\x1bOC", {ext(77)}},
      {"ss3 left", "\x1bOD", {ext(75)}},
      {"ctrl up", "\x1b[1;5A", {ext(72)}},
      {"home H", "\x1b[H", {ext(71)}},
      {"end F", "\x1b[F", {ext(79)}},
      {"ss3 home", "\x1bOH", {ext(71)}},
      {"ss3 end", "\x1bOF", {ext(79)}},
      {"home 1~", "\x1b[1~", {ext(71)}},
      {"end 4~", "\x1b[4~", {ext(79)}},
      {"home 7~", "\x1b[7~", {ext(71)}},
      {"end 8~", "\x1b[8~", {ext(79)}},
      {"insert", "\x1b[2~", {ext(82)}},
      {"delete", "\x1b[3~", {ext(83)}},
      {"page up", "\x1b[5~", {ext(73)}},
      {"page down", "\x1b[6~", {ext(81)}},
      {"shift delete", "\x1b[3;2~", {ext(83)}},
      {"f1 ss3", "\x1bOP", {ext(59)}},
      {"f2 ss3", "\x1bOQ", {ext(60)}},
      {"f3 ss3", "\x1bOR", {ext(61)}},
      {"f4 ss3", "\x1bOS", {ext(62)}},
      {"f1 csi", "\x1b[11~", {ext(59)}},
      {"f4 csi", "\x1b[14~", {ext(62)}},
      {"f5", "\x1b[15~", {ext(63)}},
      {"f6", "\x1b[17~", {ext(64)}},
      {"f7", "\x1b[18~", {ext(65)}},
      {"f8", "\x1b[19~", {ext(66)}},
      {"f9", "\x1b[20~", {ext(67)}},
      {"f10", "\x1b[21~", {ext(68)}},
      {"f11", "\x1b[23~", {ext(133)}},
      {"f12", "\x1b[24~", {ext(134)}},
      {"shift f5", "\x1b[15;2~", {ext(63)}},
      {"shift f1", "\x1b[1;2P", {ext(59)}},
      {"console f1", "\x1b[[A", {ext(59)}},
      {"console f5", "\x1b[[E", {ext(63)}},
      {"shift tab", "\x1b[Z", {ext(15)}},
      {"unknown tilde", "\x1b[99~", {ext(0)}},
      {"unknown final", "\x1b[1;5X", {ext(0)}},
      {"mouse report", "\x1b[<0;3;4M", {ext(0)}},
      {"unknown ss3", "\x1bOz", {ext(0)}},
      {"lone esc", "\x1b", {esc_key}},
      {"esc esc", "\x1b\x1b", {esc_key, esc_key}},
      {"alt x", "\x1bx", {esc_key, "x"}},
      {"esc then up", "\x1b\x1b[A", {esc_key, ext(72)}},
      {"esc bracket cut off", "\x1b[", {esc_key, "["}},
      {"broken sequence", "\x1b[1\x01", {esc_key, "[", "1", "\x01"}},
      {"letters keep case", "aB", {"a", "B"}},
      {"cr is enter", "\r", {"\r"}},
      {"lf is enter", "\n", {"\r"}},
      {"cr lf is one enter", "\r\n", {"\r"}},
      {"two enters", "\r\r", {"\r", "\r"}},
      {"backspace and del", "\b\x7f", {"\b", "\x7f"}},
      {"nul byte", std::string(1, '\0'), {std::string(1, '\0')}},
      {"high byte", "\xe9", {"\xe9"}},
      {"keys around a sequence", "a\x1b[Bb", {"a", ext(80), "b"}},
      // A terminal's reports and strings, of any length, are never read as keys.
      {"long csi", "\x1b[" + std::string(200, '1') + ";" + std::string(100, '2') + "Aq",
       {ext(0), "q"}},
      {"long ss3", "\x1bO" + std::string(100, '1') + "A", {ext(0)}},
      {"osc ended by bel", "\x1b]0;ABCDEFGHIJKLMNOPQRS\aS", {"S"}},
      {"osc ended by st", "\x1b]11;rgb:0000/0000/0000\x1b\\x", {"x"}},
      {"long osc", "\x1b]2;" + std::string(5000, 'A') + "\a", {}},
      {"dcs", "\x1bP1$r0m\x1b\\", {}},
      {"apc with esc inside", "\x1b_G\x1bQ\x1b\\B", {"B"}},
      {"osc cut off", "\x1b]0;ABC", {}},
      {"alt bracket", "\x1b]", {esc_key, "]"}},
  };
  for (const Row& row : rows) EXPECT_EQ(decode_all(row.bytes, true), row.keys) << row;
}

// The decoder has to remember between feeds that it is inside a string. Otherwise some of the
// 10,000 letters would come out as keys.
TEST(KeyDecoder, AStringSplitAcrossReadsIsOneSequenceAndNoKey) {
  KeyDecoder d(true);
  d.feed("\x1b]0;");
  for (int i = 0; i < 100; ++i) {
    d.feed(std::string(100, 'A'));
    ASSERT_TRUE(d.incomplete()) << i;
    ASSERT_EQ(d.take(), "") << i;
  }
  // BEL ends the string, so the C behind it is the first real key.
  d.feed("\aC");
  EXPECT_EQ(d.take(), "C");
  EXPECT_TRUE(d.empty());
}

// Without a terminal nothing is combined or translated: ESC [ A stays three keys, and LF is not
// turned into CR.
TEST(KeyDecoder, NotFromATerminalEveryByteIsOneKey) {
  EXPECT_EQ(decode_all("\x1b[A\n\r", false),
            (std::vector<std::string>{esc_key, "[", "A", "\n", "\r"}));
}

TEST(KeyDecoder, SequenceSplitAcrossReadsWaitsForTheRest) {
  KeyDecoder d(true);
  // A single ESC may be the key or the start of a sequence; the decoder cannot tell, so it reports
  // incomplete and leaves the waiting to its caller.
  d.feed("\x1b");
  EXPECT_TRUE(d.incomplete());
  EXPECT_EQ(d.take(), "");
  d.feed("[1");
  EXPECT_TRUE(d.incomplete());
  EXPECT_EQ(d.take(), "");
  // The three pieces join to ESC [15~, which is F5 with scan code 63.
  d.feed("5~x");
  EXPECT_FALSE(d.incomplete());
  EXPECT_EQ(d.take(), ext(63));
  EXPECT_EQ(d.take(), "x");
  EXPECT_TRUE(d.empty());
}

// ---- Keyboards on descriptors ----

struct Pipe {
  // -1 marks an end that is not open, so closing can be skipped for it.
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    r = fds[0];
    w = fds[1];
  }
  // The tests declare the keyboard after its pipe, so it is destroyed before the descriptor it
  // reads is closed here.
  ~Pipe() {
    close_write();
    if (r >= 0) ::close(r);
  }
  void write(const std::string& s) const {
    // A short write counts as failure too. The texts are small enough for the pipe's buffer, so
    // writing does not block without a reader.
    if (::write(w, s.data(), s.size()) != static_cast<ssize_t>(s.size())) std::abort();
  }
  // Closing the write end is what lets the reader see the end of input. Resetting w makes a second
  // call, such as the destructor's, do nothing.
  void close_write() {
    if (w >= 0) ::close(w);
    w = -1;
  }
};

// Puts fd onto standard input for the life of the object.
struct StdinReplaced {
  // Holds a duplicate of the former standard input, or -1 if that was already closed.
  int saved;
  explicit StdinReplaced(int fd) : saved(::dup(STDIN_FILENO)) {
    // A negative fd asks for a closed standard input rather than a replaced one.
    if (fd >= 0)
      ::dup2(fd, STDIN_FILENO);
    else
      ::close(STDIN_FILENO);
  }
  ~StdinReplaced() {
    // Restores the state found at construction, including a standard input that was closed.
    if (saved >= 0) {
      ::dup2(saved, STDIN_FILENO);
      ::close(saved);
    } else {
      ::close(STDIN_FILENO);
    }
  }
};

// Whole milliseconds, cut off rather than rounded, which is one reason why the lower bounds in the
// tests sit a little under the requested wait.
long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - since)
                               .count());
}

TEST(FdKeyboard, SeveralKeysInOneChunkAreTakenOneAtATime) {
  Pipe p;
  auto kb = make_fd_keyboard(p.r, true);
  // All the bytes are likely to arrive in one read, so the keyboard must keep what follows the
  // first key for later polls.
  p.write("ab\x1b[Bc\x1bOP");
  EXPECT_EQ(kb->poll_key(), "a");
  EXPECT_EQ(kb->poll_key(), "b");
  EXPECT_EQ(kb->poll_key(), ext(80));
  EXPECT_EQ(kb->poll_key(), "c");
  EXPECT_EQ(kb->poll_key(), ext(59));
  // The write end is still open here, so an empty result means no key yet, not the end of input.
  EXPECT_EQ(kb->poll_key(), "");
}

TEST(FdKeyboard, LoneEscapeComesAfterAShortWait) {
  Pipe p;
  auto kb = make_fd_keyboard(p.r, true);
  p.write("\x1b");
  const auto start = std::chrono::steady_clock::now();
  // poll_key itself does the waiting: only when nothing follows the ESC in time is it given as a
  // key.
  EXPECT_EQ(kb->poll_key(), esc_key);
  const long waited = elapsed_ms(start);
  EXPECT_GE(waited, escape_wait_ms - 5);
  EXPECT_LT(waited, 1000);
  EXPECT_EQ(kb->poll_key(), "");
}

TEST(FdKeyboard, WaitForKeyWaitsForInputButNotPastIt) {
  Pipe p;
  auto kb = make_fd_keyboard(p.r, false);
  auto start = std::chrono::steady_clock::now();
  // Nothing is written yet, so the wait has to last for nearly its full time.
  kb->wait_for_key(60);
  EXPECT_GE(elapsed_ms(start), 50);
  EXPECT_EQ(kb->poll_key(), "");

  p.write("k");
  start = std::chrono::steady_clock::now();
  // Waiting must not consume the key, which the poll below still has to return.
  kb->wait_for_key(10000);
  EXPECT_LT(elapsed_ms(start), 5000);
  EXPECT_EQ(kb->poll_key(), "k");

  p.close_write();
  start = std::chrono::steady_clock::now();
  // The end of input also wakes the wait, although no key will come.
  kb->wait_for_key(10000);
  EXPECT_LT(elapsed_ms(start), 5000);
  EXPECT_TRUE(kb->at_end());
}

TEST(StdinKeyboard, PipedBytesAreKeysAsTheyAreUntilEnd) {
  Pipe p;
  StdinReplaced in(p.r);
  auto kb = make_stdin_keyboard();
  EXPECT_EQ(kb->poll_key(), "");  // an open, empty pipe: no key, no wait
  EXPECT_FALSE(kb->at_end());

  p.write("x\x1b[A\n");
  // Bytes already in the pipe stay readable after this, so at_end() may turn true only once they
  // have been taken. The limit of ten keys stops the loop below if it never does.
  p.close_write();
  std::vector<std::string> keys;
  while (!kb->at_end() && keys.size() < 10) keys.push_back(kb->poll_key());
  EXPECT_EQ(keys, (std::vector<std::string>{"x", esc_key, "[", "A", "\n"}));
  EXPECT_EQ(kb->poll_key(), "");
}

TEST(StdinKeyboard, EmptyFileIsAtEnd) {
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  // Standard input now has its own duplicate, so the descriptor opened above can be closed at
  // once.
  StdinReplaced in(fd);
  ::close(fd);
  auto kb = make_stdin_keyboard();
  // The end must be known before any poll, since a caller may ask this first.
  EXPECT_TRUE(kb->at_end());
  EXPECT_EQ(kb->poll_key(), "");
}

TEST(StdinKeyboard, ClosedInputIsAtEnd) {
  StdinReplaced in(-1);
  auto kb = make_stdin_keyboard();
  EXPECT_TRUE(kb->at_end());
  EXPECT_EQ(kb->poll_key(), "");
}

TEST(StdinKeyboard, TerminalIsRawUntilRestored) {
  // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test process.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  {
    StdinReplaced in(slave);
    struct termios before;
    ASSERT_EQ(::tcgetattr(STDIN_FILENO, &before), 0);
    // The terminal has to start in line mode, or the check that the keyboard turns it off would
    // prove nothing.
    ASSERT_TRUE(before.c_lflag & ICANON);

    auto kb = make_stdin_keyboard();
    struct termios raw;
    ASSERT_EQ(::tcgetattr(STDIN_FILENO, &raw), 0);
    EXPECT_FALSE(raw.c_lflag & ICANON);
    EXPECT_FALSE(raw.c_lflag & ECHO);
    // Signal keys stay active in raw mode, so Ctrl+C still interrupts the program.
    EXPECT_TRUE(raw.c_lflag & ISIG);

    // Without line mode a key arrives before any Enter.
    ASSERT_EQ(::write(master, "\x1b[Aq", 4), 4);
    kb->wait_for_key(5000);
    EXPECT_EQ(kb->poll_key(), ext(72));
    EXPECT_EQ(kb->poll_key(), "q");

    // Called twice because a second restore must leave the settings as the first one put them. The
    // keyboard still exists at this point, so the restore does not depend on its destruction.
    restore_terminal();
    restore_terminal();
    struct termios after;
    ASSERT_EQ(::tcgetattr(STDIN_FILENO, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
  }
  ::close(slave);
  ::close(master);
}

TEST(ScriptedKeyboard, GivesItsKeysInOrderThenEnds) {
  auto kb = make_scripted_keyboard({"a", ext(72), esc_key});
  EXPECT_FALSE(kb->at_end());
  EXPECT_EQ(kb->poll_key(), "a");
  EXPECT_EQ(kb->poll_key(), ext(72));
  EXPECT_FALSE(kb->at_end());
  EXPECT_EQ(kb->poll_key(), esc_key);
  // The end comes as soon as the last key is taken, without a further empty poll.
  EXPECT_TRUE(kb->at_end());
  EXPECT_EQ(kb->poll_key(), "");
}

// ---- Keys from a window's thread ----

TEST(QueueKeyboard, KeysTypedAheadAreTakenOnePerPollInOrder) {
  // The queue is shared: the test pushes into it while the keyboard takes from it.
  auto queue = std::make_shared<KeyQueue>();
  auto kb = make_queue_keyboard(queue);
  EXPECT_EQ(kb->poll_key(), "");
  queue->push("t");
  queue->push(ext(72));
  queue->push("");  // not a key
  queue->push("B");
  EXPECT_EQ(kb->poll_key(), "t");
  EXPECT_EQ(kb->poll_key(), ext(72));
  EXPECT_EQ(kb->poll_key(), "B");
  EXPECT_EQ(kb->poll_key(), "");
  // An empty queue is not an ended one, since another key may come at any time.
  EXPECT_FALSE(kb->at_end());
  EXPECT_EQ(kb->end_request(), EndRequest::none);
}

TEST(QueueKeyboard, KeysBeyondTheCapacityAreDropped) {
  auto queue = std::make_shared<KeyQueue>(2);
  auto kb = make_queue_keyboard(queue);
  // With room for two, the newest key "c" is lost and the older ones keep their order.
  for (const char* k : {"a", "b", "c"}) queue->push(k);
  EXPECT_EQ(kb->poll_key(), "a");
  EXPECT_EQ(kb->poll_key(), "b");
  EXPECT_EQ(kb->poll_key(), "");
  queue->push("d");  // room again
  EXPECT_EQ(kb->poll_key(), "d");
}

TEST(QueueKeyboard, AnEndRequestStopsTheKeysAndTheFirstOneStands) {
  auto queue = std::make_shared<KeyQueue>();
  auto kb = make_queue_keyboard(queue);
  queue->push("a");
  // The "a" still waiting is given up: after an end request poll_key returns nothing. The later
  // "closed" does not replace "interrupted".
  queue->request_end(EndRequest::interrupted);
  queue->request_end(EndRequest::closed);
  EXPECT_EQ(kb->end_request(), EndRequest::interrupted);
  EXPECT_EQ(kb->poll_key(), "");
  EXPECT_TRUE(kb->at_end());
}

TEST(QueueKeyboard, WaitEndsWhenAKeyOrAnEndRequestArrivesFromAnotherThread) {
  const std::vector<std::pair<const char*, std::function<void(KeyQueue&)>>> rows = {
      {"key", [](KeyQueue& q) { q.push("s"); }},
      {"end request", [](KeyQueue& q) { q.request_end(EndRequest::closed); }},
  };
  for (const auto& [name, deliver] : rows) {
    auto queue = std::make_shared<KeyQueue>();
    auto kb = make_queue_keyboard(queue);
    const auto start = std::chrono::steady_clock::now();
    // The explicit copy of deliver is there because a lambda could not capture a structured
    // binding before C++20. The queue is captured by reference, so the thread must be joined
    // before this loop pass ends.
    std::thread window([&, deliver = deliver] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      deliver(*queue);
    });
    // The delivery comes after about 20 ms against a timeout of 20 s, so a wait that misses the
    // wake-up fails the 10 s bound below.
    kb->wait_for_key(20000);
    window.join();
    EXPECT_LT(elapsed_ms(start), 10000) << name;
    // One check serves both rows: either a key is there or the keyboard has ended.
    EXPECT_TRUE(!kb->poll_key().empty() || kb->at_end()) << name;
  }
}

TEST(QueueKeyboard, WaitWithNothingArrivingTimesOut) {
  auto queue = std::make_shared<KeyQueue>();
  auto kb = make_queue_keyboard(queue);
  const auto start = std::chrono::steady_clock::now();
  kb->wait_for_key(40);
  EXPECT_GE(elapsed_ms(start), 35);
  EXPECT_EQ(kb->poll_key(), "");
}

TEST(MergedKeyboard, TakesKeysFromEverySourceUntilAllHaveEnded) {
  std::vector<std::unique_ptr<Keyboard>> sources;
  // The empty entry is a script step without a key, which the merged keyboard must not take for
  // the end of that source.
  sources.push_back(make_scripted_keyboard({"a", "", "b"}));
  sources.push_back(make_scripted_keyboard({"x", "y"}));
  auto kb = make_merged_keyboard(std::move(sources));
  std::vector<std::string> keys;
  // Eight polls leave room for some that give no key, and keep the loop finite if the end is never
  // reported.
  for (int i = 0; i < 8 && !kb->at_end(); ++i) {
    if (std::string k = kb->poll_key(); !k.empty()) keys.push_back(k);
  }
  // "x" comes before "b", so the first source is not drained before the second gets its turn. "y"
  // shows that the merge goes on after the first script has ended.
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "x", "b", "y"}));
  EXPECT_TRUE(kb->at_end());
  EXPECT_EQ(kb->end_request(), EndRequest::none);
}

TEST(MergedKeyboard, AnEndRequestOfAnySourceEndsTheWhole) {
  auto queue = std::make_shared<KeyQueue>();
  std::vector<std::unique_ptr<Keyboard>> sources;
  sources.push_back(make_scripted_keyboard({"a", "b", "c"}));
  sources.push_back(make_queue_keyboard(queue));
  auto kb = make_merged_keyboard(std::move(sources));
  EXPECT_EQ(kb->poll_key(), "a");
  EXPECT_FALSE(kb->at_end());
  // The script still holds "b" and "c", but the end request of the other source outranks them.
  queue->request_end(EndRequest::closed);
  EXPECT_EQ(kb->end_request(), EndRequest::closed);
  EXPECT_EQ(kb->poll_key(), "");
  EXPECT_TRUE(kb->at_end());
  kb->wait_for_key(20000);  // returns at once
}

TEST(MergedKeyboard, WaitWakesForAKeyOfAnySource) {
  Pipe p;
  auto queue = std::make_shared<KeyQueue>();
  std::vector<std::unique_ptr<Keyboard>> sources;
  sources.push_back(make_queue_keyboard(queue));
  sources.push_back(make_fd_keyboard(p.r, false));
  auto kb = make_merged_keyboard(std::move(sources));

  auto start = std::chrono::steady_clock::now();
  // With both sources silent the wait must still time out, and not return early because one of
  // them cannot be watched together with the other.
  kb->wait_for_key(60);
  EXPECT_GE(elapsed_ms(start), 50);

  for (const char* source : {"pipe", "queue"}) {
    std::thread typist([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Each source sends its own first letter, which the check after the join relies on.
      if (std::string(source) == "pipe") p.write("p"); else queue->push("q");
    });
    start = std::chrono::steady_clock::now();
    std::string key;
    // A wake-up does not promise a key, so waiting and polling repeat until one arrives. The time
    // limit is tested only between waits.
    while (key.empty() && elapsed_ms(start) < 10000) {
      kb->wait_for_key(20000);
      key = kb->poll_key();
    }
    typist.join();
    EXPECT_EQ(key, std::string(1, source[0])) << source;
  }

  // The pipe's end leaves the queue, which never ends by itself.
  p.close_write();
  EXPECT_FALSE(kb->at_end());
}

}  // namespace
}  // namespace platform
