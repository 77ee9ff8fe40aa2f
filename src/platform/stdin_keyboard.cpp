// Keys from standard input, or from any file descriptor: a non-blocking reader with a
// byte buffer in front of the key decoder, and the terminal's raw mode.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/scan_codes.h"

namespace platform {

namespace {

constexpr char esc = '\x1b';

using namespace scan;

// Longest run of parameter bytes read as the number of a key; a longer sequence is still
// one sequence, of no known key.
constexpr std::size_t max_parameter_bytes = 32;

// The scan code of a sequence that is no key at all (a terminal's string, such as an
// operating system command): it is dropped.
constexpr int no_key = -1;

std::string extended(int scan) { return std::string{'\0', static_cast<char>(scan)}; }

bool in_range(char c, int lo, int hi) {
  const auto u = static_cast<unsigned char>(c);
  return u >= lo && u <= hi;
}
bool is_parameter(char c) { return in_range(c, 0x30, 0x3F); }
bool is_intermediate(char c) { return in_range(c, 0x20, 0x2F); }
bool is_final(char c) { return in_range(c, 0x40, 0x7E); }

// What the bytes at an ESC amount to.
struct Escape {
  enum Kind { incomplete, lone, sequence } kind;
  std::size_t length = 0;  // bytes of a sequence, ESC included
  int scan = unknown_key;
};

// Scan code of the key named by "ESC [ <number> ~".
int tilde_scan(int number) {
  switch (number) {
    case 1: case 7: return home;
    case 2: return insert;
    case 3: return del;
    case 4: case 8: return end;
    case 5: return page_up;
    case 6: return page_down;
    case 11: case 12: case 13: case 14: case 15: return f1 + (number - 11);      // F1..F5
    case 17: case 18: case 19: case 20: case 21: return f1 + 5 + (number - 17);  // F6..F10
    case 23: return f11;
    case 24: return f12;
    default: return unknown_key;
  }
}

// Scan code for the final byte shared by both sequence forms, or unknown_key.
int letter_scan(char final_byte) {
  switch (final_byte) {
    case 'A': return up;
    case 'B': return down;
    case 'C': return right;
    case 'D': return left;
    case 'H': return home;
    case 'F': return end;
    case 'P': case 'Q': case 'R': case 'S': return f1 + (final_byte - 'P');  // F1..F4
    default: return unknown_key;
  }
}

// Scan code of "ESC [ params intermediates final".
int csi_scan(std::string_view params, bool has_intermediates, char final_byte) {
  if (has_intermediates) return unknown_key;
  // A leading '<', '=', '>' or '?' marks a private report (such as a mouse report).
  if (!params.empty() && !in_range(params[0], '0', ';')) return unknown_key;
  if (params.size() > max_parameter_bytes) return unknown_key;
  if (final_byte == 'Z') return shift_tab;
  if (final_byte != '~') return letter_scan(final_byte);
  int number = 0;
  std::size_t i = 0;
  for (; i < params.size() && in_range(params[i], '0', '9') && number < 1000; ++i)
    number = number * 10 + (params[i] - '0');
  if (i == 0) return unknown_key;
  return tilde_scan(number);
}

// Reads the escape sequence at the start of s, which begins with ESC.
Escape parse_escape(std::string_view s) {
  if (s.size() < 2) return {Escape::incomplete};
  if (s[1] == '[') {
    if (s.size() < 3) return {Escape::incomplete};
    if (s[2] == '[') {  // the text console's F1..F5: ESC [ [ A..E
      if (s.size() < 4) return {Escape::incomplete};
      if (in_range(s[3], 'A', 'E')) return {Escape::sequence, 4, f1 + (s[3] - 'A')};
      if (is_final(s[3])) return {Escape::sequence, 4, unknown_key};
      return {Escape::lone};
    }
    // Parameter and intermediate bytes of any number: however long, one sequence.
    std::size_t i = 2;
    while (i < s.size() && is_parameter(s[i])) ++i;
    const std::size_t params_end = i;
    while (i < s.size() && is_intermediate(s[i])) ++i;
    if (i == s.size()) return {Escape::incomplete};
    if (!is_final(s[i])) return {Escape::lone};
    const int scan = csi_scan(s.substr(2, params_end - 2), i > params_end, s[i]);
    return {Escape::sequence, i + 1, scan};
  }
  if (s[1] == 'O') {
    std::size_t i = 2;  // some terminals put a modifier number before the final byte
    while (i < s.size() && in_range(s[i], '0', ';')) ++i;
    if (i == s.size()) return {Escape::incomplete};
    if (!is_final(s[i])) return {Escape::lone};
    return {Escape::sequence, i + 1, i - 2 > max_parameter_bytes ? unknown_key : letter_scan(s[i])};
  }
  // A terminal's string (operating system command ESC ], device control ESC P, and
  // ESC X, ESC ^, ESC _), of any length, ended by ESC \ or, after ESC ], also BEL: what
  // a terminal reports (a title, a colour), never keys.
  if (s[1] == ']' || s[1] == 'P' || s[1] == 'X' || s[1] == '^' || s[1] == '_') {
    for (std::size_t i = 2; i < s.size(); ++i) {
      if (s[i] == '\a' && s[1] == ']') return {Escape::sequence, i + 1, no_key};
      if (s[i] == esc) {
        if (i + 1 == s.size()) return {Escape::incomplete};
        if (s[i + 1] == '\\') return {Escape::sequence, i + 2, no_key};
      }
    }
    return {Escape::incomplete};
  }
  return {Escape::lone};
}

// ---- Terminal mode ----

// The mode in force before raw mode, and whether it still has to be put back. Written
// before the flag is set, so a signal handler that sees the flag sees the whole mode.
struct termios g_saved_mode;
struct termios g_raw_mode;
int g_saved_fd = STDIN_FILENO;
std::atomic<bool> g_mode_saved{false};
static_assert(std::atomic<bool>::is_always_lock_free, "restore_terminal runs in signal handlers");
bool g_atexit_registered = false;

// Whether this process may read from and set the mode of the terminal fd: it is in the
// terminal's foreground process group. A background job that did either would be stopped
// (SIGTTIN, SIGTTOU). A descriptor that is no controlling terminal of ours counts as
// foreground. Async-signal-safe.
bool in_foreground(int fd) {
  const pid_t group = ::tcgetpgrp(fd);
  return group < 0 || group == ::getpgrp();
}

// tcsetattr that never stops the process: SIGTTOU is held while it runs, for the way
// out of a run that was moved to the background. Async-signal-safe.
void set_mode_unstopped(int fd, const struct termios& mode) {
  sigset_t hold, before;
  sigemptyset(&hold);
  sigaddset(&hold, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &hold, &before);
  ::tcsetattr(fd, TCSANOW, &mode);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Puts fd in raw mode. True when this call did so (and so owes a restore). A background
// job leaves the mode alone.
bool enter_raw_mode(int fd) {
  if (g_mode_saved.load()) return false;  // already raw; the first keyboard restores it
  if (!in_foreground(fd)) return false;
  struct termios old_mode;
  if (::tcgetattr(fd, &old_mode) != 0) return false;
  struct termios raw = old_mode;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  raw.c_lflag |= ISIG;  // Ctrl+C still raises SIGINT
  // Bytes arrive as typed: CR stays CR, Ctrl+S and Ctrl+Q are keys, all 8 bits kept.
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  g_saved_mode = old_mode;
  g_raw_mode = raw;
  g_saved_fd = fd;
  if (!g_atexit_registered) {
    g_atexit_registered = std::atexit(restore_terminal) == 0;
  }
  g_mode_saved.store(true);
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    g_mode_saved.store(false);
    return false;
  }
  return true;
}

// ---- Reading ----

class FdKeyboard final : public Keyboard {
 public:
  // `wants_raw_mode`: the keys of this terminal are read in raw mode; when the mode could
  // not be set yet (a background job), it is set once the job is in the foreground.
  FdKeyboard(int fd, bool terminal, bool owns_raw_mode, bool wants_raw_mode = false)
      : fd_(fd),
        terminal_(terminal),
        decoder_(terminal),
        owns_raw_mode_(owns_raw_mode),
        wants_raw_mode_(wants_raw_mode) {}

  ~FdKeyboard() override {
    if (owns_raw_mode_) restore_terminal();
  }

  std::string poll_key() override {
    std::string key = decoder_.take();
    if (!key.empty()) return key;
    if (!may_read()) return {};
    if (!decoder_.incomplete()) {
      read_available();
      key = decoder_.take();
      if (!key.empty()) return key;
    }
    if (!decoder_.incomplete()) return {};
    wait_for_rest_of_escape();
    return decoder_.incomplete() ? decoder_.take_lone_escape() : decoder_.take();
  }

  void wait_for_key(int timeout_ms) override {
    if (!decoder_.empty() || ended_) return;
    if (!may_read()) {
      // In the background no key is read: the wait is only a wait.
      struct pollfd none{-1, 0, 0};
      ::poll(&none, 1, timeout_ms < 0 ? 0 : timeout_ms);
      return;
    }
    struct pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);  // an interruption just ends the wait
  }

  bool interactive() override { return terminal_; }

  bool at_end() override {
    if (!decoder_.empty()) return false;
    if (!may_read()) return false;
    read_available();
    return ended_ && decoder_.empty();
  }

 private:
  // Whether the terminal may be read now: not from the background, where reading would
  // stop the job. Back in the foreground, the raw mode is set if it could not be before.
  bool may_read() {
    if (!terminal_) return true;
    if (!in_foreground(fd_)) return false;
    if (wants_raw_mode_ && !owns_raw_mode_) owns_raw_mode_ = enter_raw_mode(fd_);
    return true;
  }

  // Reads what is there without waiting; notes the end of input.
  void read_available() {
    if (ended_) return;
    struct pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, 0);
    if (ready < 0) {
      if (errno != EINTR && errno != EAGAIN && errno != ENOMEM) ended_ = true;
      return;
    }
    if (ready == 0) return;
    if (p.revents & POLLNVAL) {  // the descriptor is not open
      ended_ = true;
      return;
    }
    char bytes[256];
    const ssize_t n = ::read(fd_, bytes, sizeof bytes);
    if (n > 0) {
      decoder_.feed(std::string_view(bytes, static_cast<std::size_t>(n)));
    } else if (n == 0) {
      ended_ = true;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      ended_ = true;
    }
  }

  // An ESC was read: gives the rest of its sequence a short time to arrive.
  void wait_for_rest_of_escape() {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(escape_wait_ms);
    while (decoder_.incomplete() && !ended_) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      if (left <= 0) return;
      struct pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left));
      if (ready == 0) return;
      if (ready < 0 && errno != EINTR) return;
      read_available();
    }
  }

  int fd_;
  bool terminal_;
  KeyDecoder decoder_;
  bool owns_raw_mode_;
  bool wants_raw_mode_;
  bool ended_ = false;
};

}  // namespace

// ---- KeyDecoder ----

void KeyDecoder::feed(std::string_view bytes) {
  if (pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = 0;
  } else if (pos_ > 4096) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  buffer_.append(bytes);
}

void KeyDecoder::advance(std::size_t n) { pos_ += n; }

std::string KeyDecoder::take() {
  if (empty()) return {};
  const char b = buffer_[pos_];
  if (!terminal_) {
    advance(1);
    return std::string(1, b);
  }
  if (b == esc) {
    const Escape e = parse_escape(std::string_view(buffer_).substr(pos_));
    switch (e.kind) {
      case Escape::incomplete: return {};
      case Escape::lone: advance(1); return std::string(1, esc);
      case Escape::sequence:
        advance(e.length);
        if (e.scan == no_key) return take();
        return extended(e.scan);
    }
  }
  if (b == '\r' || b == '\n') {
    advance(b == '\r' && pos_ + 1 < buffer_.size() && buffer_[pos_ + 1] == '\n' ? 2 : 1);
    return std::string(1, '\r');
  }
  advance(1);
  return std::string(1, b);
}

bool KeyDecoder::incomplete() const {
  return terminal_ && !empty() && buffer_[pos_] == esc &&
         parse_escape(std::string_view(buffer_).substr(pos_)).kind == Escape::incomplete;
}

std::string KeyDecoder::take_lone_escape() {
  if (!incomplete()) return take();
  // A terminal's string cut short: what came of it is dropped, so that its text is never
  // read as keys. ESC ] alone (Alt+]) is still the key ESC.
  const std::string_view rest = std::string_view(buffer_).substr(pos_);
  const bool string_start = rest.size() > 2 && (rest[1] == ']' || rest[1] == 'P' ||
                                                rest[1] == 'X' || rest[1] == '^' || rest[1] == '_');
  if (string_start) {
    advance(rest.size());
    return {};
  }
  advance(1);
  return std::string(1, esc);
}

// ---- Factories ----

std::unique_ptr<Keyboard> make_fd_keyboard(int fd, bool terminal) {
  return std::make_unique<FdKeyboard>(fd, terminal, false);
}

std::unique_ptr<Keyboard> make_stdin_keyboard() {
  const int fd = STDIN_FILENO;
  const bool terminal = ::isatty(fd) == 1;
  const bool owns_raw_mode = terminal && enter_raw_mode(fd);
  return std::make_unique<FdKeyboard>(fd, terminal, owns_raw_mode, terminal);
}

void restore_terminal() {
  if (!g_mode_saved.exchange(false)) return;
  const int saved_errno = errno;
  set_mode_unstopped(g_saved_fd, g_saved_mode);
  errno = saved_errno;
}

void resume_terminal() {
  if (!g_mode_saved.load()) return;
  const int saved_errno = errno;
  // Continued in the background (bg), the mode is left to the foreground job.
  if (in_foreground(g_saved_fd)) ::tcsetattr(g_saved_fd, TCSANOW, &g_raw_mode);
  errno = saved_errno;
}

}  // namespace platform
