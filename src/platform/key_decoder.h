// Turning the bytes read from standard input into keys, and a keyboard on any open file
// descriptor. Internal to the platform layer; the tests use it directly.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/keyboard.h"

namespace platform {

// How long a lone ESC from a terminal waits for the rest of an escape sequence.
inline constexpr int escape_wait_ms = 30;

// Splits a byte stream into key texts as Keyboard::poll_key returns them.
//
// Not from a terminal: every byte is one key, as it is.
// From a terminal:
//   - an escape sequence of an arrow, editing or function key is one extended key,
//     "\0" + scan code; modifier parameters (ESC [ 1 ; 5 A) are ignored, so a modified
//     key gives the scan code of the plain key;
//   - a well-formed sequence that names no known key is one extended key with scan
//     code 0, so it still counts as a key press; a control sequence (ESC [) is one
//     sequence however many parameter bytes it has;
//   - a terminal's string (ESC ] ... BEL or ESC \, and ESC P, X, ^, _ ... ESC \), of any
//     length, gives no key at all; cut short (no end in time), what came of it is dropped;
//   - an ESC that does not begin a well-formed sequence (ESC followed by any other byte,
//     as Alt+letter sends, or a broken sequence) is the lone key 27, and the bytes after
//     it are decoded afresh;
//   - Enter is 13, whether it came as CR, LF or CR LF;
//   - every other byte is one key, as it is.
class KeyDecoder {
 public:
  explicit KeyDecoder(bool terminal) : terminal_(terminal) {}

  void feed(std::string_view bytes);

  // Takes the next complete key, or "" when none is complete yet.
  std::string take();

  // True when the waiting bytes begin with an escape sequence that more bytes could
  // still complete; take() gives "" until they come or take_lone_escape() is called.
  bool incomplete() const;

  // For when no more bytes came in time: an incomplete sequence gives up its ESC as the
  // lone key 27 and the rest is decoded later as ordinary keys. Otherwise as take().
  std::string take_lone_escape();

  // True when no byte is waiting.
  bool empty() const { return pos_ == buffer_.size(); }

 private:
  void advance(std::size_t n);

  bool terminal_;
  std::string buffer_;
  std::size_t pos_ = 0;
};

// Keys from an open file descriptor, decoded as from a terminal or not. It neither
// changes the terminal mode nor closes the descriptor.
std::unique_ptr<Keyboard> make_fd_keyboard(int fd, bool terminal);

}  // namespace platform
