/*
 * Gives window tests a private Xvfb process and the helpers to drive it. start() forks the server,
 * reads its display number from a pipe, then has a client connect, run by shell() and retried by
 * eventually(). The pid kept from the fork lets the destructor end and reap the server, so one
 * object serves one start().
 */
#include "support/virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace test_support {

bool in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Asked once more, so that what came true during the last sleep counts.
  return done();
}

std::string VirtualDisplay::start() {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(fds[0]);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // pipe() sets no close-on-exec flag, so this end stays open in Xvfb under the same number.
    const std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The number may come in pieces: "1", then "2\n", gives ":12". Only the line end shows it is
  // whole.
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    struct pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 500) <= 0) continue;
    char c[16];
    const ssize_t n = ::read(fds[0], c, sizeof c);
    // The parent closed its write end, so a server that exits early gives end of file here instead
    // of a 60 s wait.
    if (n <= 0) break;
    number.append(c, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos) return "Xvfb did not report a display";
  name_ = ":" + number.substr(0, number.find('\n'));
  // The number is reported once the server listens; a client must also get through
  // before a test starts its program (under a heavy load a program's first connection
  // was refused now and then: "x11 not available").
  const bool accepts = eventually(
      [this] { return shell("xdpyinfo -display " + name_ + " >/dev/null 2>&1 && echo ok") == "ok"; },
      std::chrono::seconds(60));
  if (!accepts) return "Xvfb on " + name_ + " accepts no client";
  return {};
}

VirtualDisplay::~VirtualDisplay() {
  // Still -1 when never started or when fork failed; kill(-1) would signal every process it may.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

}  // namespace test_support
