/*
 * Runs the tested binary as a child process with its streams on files, and reads those files back
 * after it ends. The Program constructor prepares the words, environment and paths, forks, and
 * returns in the parent while the child redirects itself and executes. wait() polls for the end,
 * kills at the limit, and gathers status and output. pid_ carries the state between them: positive
 * while a child is still to be reaped, otherwise not.
 */
#include "support/program.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>

extern "C" char** environ;

namespace test_support {

ChildWords::ChildWords(const std::vector<std::string>& args, const std::vector<std::string>& env)
    : env_words(env) {
  words = {QUADFLOW_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  // Pointers are taken only once `words` is complete, since a growing vector could move the
  // strings. The null pointer after them ends the list for execve.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    // The compared name includes the "=", so setting PATH=/x replaces PATH=/usr/bin but leaves
    // PATHEXT=y alone.
    const auto set_here = [&](const std::string& word) {
      const auto name = word.substr(0, word.find('=') + 1);
      return entry.substr(0, name.size()) == name;
    };
    if (std::none_of(env_words.begin(), env_words.end(), set_here)) envp.push_back(*e);
  }
  for (auto& e : env_words) envp.push_back(e.data());
  envp.push_back(nullptr);
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string file_text(const std::filesystem::path& path) { return read_file(path).value_or(""); }

Program::Program(const ProgramStart& start, const std::filesystem::path& capture_dir) {
  // ctest runs tests side by side, and a test may start several runs at once.
  static std::atomic<int> counter{0};
  // The process id separates test processes, the counter separates runs within one.
  const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(counter++);
  out_path_ = start.out_path.empty() ? capture_dir / ("stdout-" + tag) : start.out_path;
  err_path_ = start.err_path.empty() ? capture_dir / ("stderr-" + tag) : start.err_path;
  keep_files_ = !start.out_path.empty();
  const ChildWords child(start.args, start.env);
  const std::string in = start.stdin_path.string(), out = out_path_.string(), err = err_path_.string();
  const std::string cwd = start.cwd.string();
  const bool as_nobody = start.as_nobody;
  pid_ = ::fork();
  // The parent leaves here, and so does a failed fork, whose -1 makes wait() return an unfilled
  // ProgramEnd.
  if (pid_ != 0) return;
  // Child: only calls that are safe after fork.
  const int in_fd = ::open(in.c_str(), O_RDONLY);
  const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 ||
      ::dup2(err_fd, 2) < 0 || (!cwd.empty() && ::chdir(cwd.c_str()) != 0)) {
    // 250 stands for failed redirection or directory change, 251 for failed change of user, 252
    // for failed execve. _exit skips the exit handlers and stream buffers copied from the test
    // process.
    _exit(250);
  }
  // The user id goes last: once root is given up, the groups could no longer be changed.
  if (as_nobody && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
    _exit(251);
  }
  ::execve(child.argv[0], child.argv.data(), child.envp.data());
  _exit(252);
}

Program::~Program() {
  if (pid_ > 0) {  // never waited for: end it
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

ProgramEnd Program::wait(std::chrono::milliseconds limit) {
  ProgramEnd end;
  if (pid_ <= 0) return end;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    // Does not block, so the deadline is checked between polls, about every 5 ms.
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      end.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The child is reaped and its id may be reused, so the destructor must not signal it; a second
  // wait() returns at once.
  pid_ = -1;
  end.exited = WIFEXITED(status);
  if (end.exited) end.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  // Only regular files are read back: a device such as /dev/full or /dev/zero never ends.
  auto collected = [](const std::filesystem::path& path) {
    return std::filesystem::is_regular_file(path) ? file_text(path) : std::string();
  };
  end.out = collected(out_path_);
  end.err = collected(err_path_);
  if (!keep_files_) {
    std::filesystem::remove(out_path_);
    std::filesystem::remove(err_path_);
  }
  return end;
}

ProgramEnd run_program(const ProgramStart& start, const std::filesystem::path& capture_dir,
                       std::chrono::milliseconds limit) {
  Program program(start, capture_dir);
  return program.wait(limit);
}

}  // namespace test_support
