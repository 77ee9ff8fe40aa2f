// Starting the program itself as a process, for the tests that check it from outside: its
// standard input from a file, its standard output and error into files, then waiting for
// its end (with a limit) and collecting both. And the one way the tests read a file.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// The whole file, or nullopt when it cannot be opened.
std::optional<std::string> read_file(const std::filesystem::path& path);
// The whole file, or "" when it cannot be opened.
std::string file_text(const std::filesystem::path& path);

// The program's command line and environment, made before a fork so that the child only
// uses the pointers: QUADFLOW_BINARY and `args`, and this process's environment with the
// variables `env` sets (NAME=VALUE) in place of inherited ones of the same name. Not
// copied or moved: `argv` and `envp` point into its own strings.
struct ChildWords {
  ChildWords(const std::vector<std::string>& args, const std::vector<std::string>& env);
  ChildWords(const ChildWords&) = delete;
  ChildWords& operator=(const ChildWords&) = delete;
  std::vector<std::string> words, env_words;
  std::vector<char*> argv, envp;
};

struct ProgramStart {
  std::vector<std::string> args;  // the words after the program's name
  std::filesystem::path stdin_path = "/dev/null";
  std::filesystem::path cwd{};      // where it runs; empty: here
  std::vector<std::string> env{};   // NAME=VALUE set in this process's environment
  bool as_nobody = false;         // run as user and group 65534 (needs root)
  // Where standard output and error go; empty: files of the Program's own in its capture
  // directory, removed once read. Named files are kept; only regular files are read back
  // (standard output into /dev/full leaves ProgramEnd::out empty).
  std::filesystem::path out_path{}, err_path{};
};

struct ProgramEnd {
  bool exited = false;  // ended by exit (not by a signal)
  int exit_code = -1;   // when exited
  int signal = 0;       // the signal that ended it, when not exited
  bool timed_out = false;
  std::string out, err;
};

// The program (QUADFLOW_BINARY) started at construction, its standard output and error
// going to files in `capture_dir`. Ended by SIGKILL if never waited for.
class Program {
 public:
  Program(const ProgramStart& start, const std::filesystem::path& capture_dir);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the end, at most `limit` (then ends it with SIGKILL and says so), and
  // collects the output; the capture files are removed.
  ProgramEnd wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::filesystem::path out_path_, err_path_;
  bool keep_files_ = false;
};

// Starts the program and waits for its end.
ProgramEnd run_program(const ProgramStart& start, const std::filesystem::path& capture_dir,
                       std::chrono::milliseconds limit = std::chrono::minutes(10));

}  // namespace test_support
