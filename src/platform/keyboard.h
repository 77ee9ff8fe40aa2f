// Where keys come from: the terminal, a window, or a script in tests.
// A keyboard only delivers keys; what a key means is decided by the run driver.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Why the user asked, outside the stream of keys, for the program to end: the window was
// closed, or Ctrl+C or Ctrl+Break was pressed in it.
enum class EndRequest { none, closed, interrupted };

// Text of one key as poll_key returns it: one byte for an ordinary key (ESC is 27,
// Enter is 13), or two bytes, 0 and the PC scan code, for an extended key.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Never waits: "" when no key is waiting, otherwise takes exactly one key.
  virtual std::string poll_key() = 0;
  // Blocks up to timeout_ms for a key to become available; takes nothing. Lets a
  // prompt wait without spinning. Returns at once when a key is waiting or at_end().
  virtual void wait_for_key(int timeout_ms) = 0;
  // True once no key can ever arrive again (input closed) and none is waiting.
  virtual bool at_end() = 0;
  // Set once the program has been asked to end. From then on poll_key() gives "" and
  // at_end() is true; the request is acted on at the next key read. Safe to call from
  // any thread.
  virtual EndRequest end_request() { return EndRequest::none; }
  // True when a person types these keys (a terminal, a window); false for a file, a pipe
  // or a script, whose keys may be an endless stream that names no case.
  virtual bool interactive() { return false; }
};

// Keys from standard input. On a terminal: raw mode (no echo, no line buffering; the
// mode is restored by restore_terminal(), at exit and on fatal signals), and escape
// sequences of arrow and function keys become extended keys. Otherwise every byte read
// is one key. A background job (not in the terminal's foreground process group) neither
// sets the mode nor reads keys: no key arrives until it is brought to the foreground.
std::unique_ptr<Keyboard> make_stdin_keyboard();

// Puts the terminal back as it was before make_stdin_keyboard(). Safe to call from a
// signal handler and more than once.
void restore_terminal();

// Puts the raw mode back after the process was stopped and continued (the shell sets its
// own mode meanwhile), when the raw mode is in force and the process is in the
// foreground. Async-signal-safe, for a SIGCONT handler.
void resume_terminal();

// Keys from several sources at once, such as a window and the terminal it was started
// from: poll_key() takes from the first source that has a key, at_end() is true when
// every source is at end or any has an end request, and end_request() is the first
// request any source has.
std::unique_ptr<Keyboard> make_merged_keyboard(std::vector<std::unique_ptr<Keyboard>> sources);

// Keys from a fixed script, for tests: each element is one key's text, taken in order.
// at_end() once the script is used up.
std::unique_ptr<Keyboard> make_scripted_keyboard(std::vector<std::string> keys);

}  // namespace platform
