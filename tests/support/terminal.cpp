/*
 * Runs a program, or a function of the test, on a pseudo-terminal, so that a test can type to it
 * and watch what it shows. start() opens the terminal and forks; a reader thread then collects
 * everything from the master side into shown_, which mutex_ guards and more_ announces. The
 * waiting methods poll that text, the terminal mode or the child's end. Whoever reaps the child
 * sets waited_ and joins the reader, so the text is complete from then on.
 */
#include "support/terminal.h"
#include "support/program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>


namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

// Overlapping matches count: "aa" occurs twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TerminalProgram::TerminalProgram(const TerminalStart& start) { this->start(nullptr, start); }

TerminalProgram::TerminalProgram(const std::function<void()>& child, const TerminalStart& start) {
  this->start(child, start);
}

void TerminalProgram::start(const std::function<void()>& child, const TerminalStart& start) {
  struct winsize size {};
  size.ws_row = start.rows;
  size.ws_col = start.columns;
  struct termios first = start.mode.value_or(termios{});
  if (::openpty(&master_, &slave_, nullptr, start.mode ? &first : nullptr, &size) != 0) {
    // -1 marks a missing terminal, which send, mode, set_mode and the destructor test for.
    master_ = slave_ = -1;
    return;
  }
  ::tcgetattr(slave_, &initial_);

  // Everything the child needs is made before the fork: after it, the child makes only
  // calls that are safe there (unless it runs the test's own function).
  const ChildWords exec(start.args, start.env);
  const std::string out = start.out_path.string(), cwd = start.cwd.string();

  pid_ = ::fork();
  if (pid_ < 0) return;
  if (pid_ == 0) {
    ::close(master_);
    // Makes the terminal the child's controlling one and puts it on descriptors 0, 1 and 2. The
    // redirection of standard output must therefore come after it.
    if (::login_tty(slave_) != 0) ::_exit(126);
    if (!out.empty()) {
      const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out_fd < 0 || ::dup2(out_fd, 1) < 0) ::_exit(250);
      ::close(out_fd);
    }
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(250);
    if (child) {
      // putenv keeps the pointer and makes no copy; `exec` stays alive because the child leaves by
      // _exit, not by returning.
      for (const auto& e : exec.env_words) ::putenv(const_cast<char*>(e.c_str()));
      child();
      ::_exit(0);
    }
    ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    ::_exit(127);
  }
  // Started after the fork, so the child is not forked with this thread running. The parent keeps
  // slave_ open: mode() reads through it, and the terminal does not hang up merely because the
  // child ended.
  reader_ = std::thread([this] { read_terminal(); });
}

TerminalProgram::~TerminalProgram() {
  if (pid_ > 0 && !waited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // The reader must be joined before master_ is closed, or it could poll a descriptor number
  // already reused.
  stop_reading();
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

void TerminalProgram::read_terminal() {
  char buffer[4096];
  for (;;) {
    // Once asked to stop, only what is already there is read.
    const bool stopping = stop_;
    struct pollfd p {master_, POLLIN, 0};
    // The 20 ms limit bounds how long a stop request goes unnoticed; with 0, the loop drains what
    // is ready and then returns.
    const int ready = ::poll(&p, 1, stopping ? 0 : 20);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      if (stopping) return;
      continue;
    }
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      shown_.append(buffer, static_cast<std::size_t>(n));
      more_.notify_all();
    } else if (!(n < 0 && errno == EINTR)) {
      return;  // EIO: the terminal hung up, nobody has it open any more
    }
  }
}

void TerminalProgram::stop_reading() {
  // Makes repeated calls harmless, as when the destructor follows ended() or hang_up().
  if (!reader_.joinable()) return;
  stop_ = true;
  reader_.join();
}

struct termios TerminalProgram::mode() const {
  struct termios now {};
  if (slave_ >= 0) ::tcgetattr(slave_, &now);
  return now;
}

bool TerminalProgram::raw() const {
  const struct termios now = mode();
  return !(now.c_lflag & ICANON) && !(now.c_lflag & ECHO);
}

bool TerminalProgram::set_mode(const struct termios& mode) {
  return slave_ >= 0 && ::tcsetattr(slave_, TCSANOW, &mode) == 0;
}

// A partial write counts as failure.
bool TerminalProgram::send(std::string_view bytes) {
  if (master_ < 0) return false;
  return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

std::string TerminalProgram::shown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shown_;
}

std::size_t TerminalProgram::count(const std::string& part) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return occurrences(shown_, part);
}

// Must be called without mutex_ held: it may join the reader, which needs that mutex to store its
// last bytes.
bool TerminalProgram::ended() {
  if (!waited_ && pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) {
    waited_ = true;
    stop_reading();  // the rest of what it wrote is read first
  }
  return waited_;
}

bool TerminalProgram::wait_for(const std::string& part, std::size_t times, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (count(part) >= times) return true;
    // Counted again because ended() may just have drained the last output, which the first count
    // did not see.
    if (ended() || Clock::now() > deadline) return count(part) >= times;
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits in short slices, since a program that ends silently notifies nobody. The lock is
    // released at the end of each pass, before count() takes it again.
    more_.wait_for(lock, std::chrono::milliseconds(20));
  }
}

// Polls, because a mode change produces no output that could wake a waiter.
bool TerminalProgram::wait_for_raw_mode(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!raw()) {
    if (ended() || Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void TerminalProgram::wait_for_more(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Only text arriving after this point counts; the size comparison also ignores spurious
  // wake-ups.
  const std::size_t before = shown_.size();
  more_.wait_for(lock, limit, [&] { return shown_.size() > before; });
}

TerminalEnd TerminalProgram::wait(std::chrono::milliseconds limit) {
  TerminalEnd end;
  if (pid_ <= 0) return end;
  const auto deadline = Clock::now() + limit;
  while (!ended()) {
    if (Clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
      // Reaped here rather than in ended(), so the flag is set by hand; otherwise the destructor
      // would signal an id no longer owned.
      waited_ = true;
      end.timed_out = true;
      stop_reading();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // status_ is kept, so a later call reports the same exit code or signal.
  end.exited = WIFEXITED(status_);
  if (end.exited) end.exit_code = WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) end.signal = WTERMSIG(status_);
  return end;
}

// Closes both sides while the child may still run, so it sees its terminal vanish. The child is
// not reaped here, so wait() can still collect its end.
void TerminalProgram::hang_up() {
  stop_reading();
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
  // Keeps the destructor from closing the same numbers again.
  slave_ = master_ = -1;
}

}  // namespace test_support
