// Every command of the program read by the same rules, as processes: a value option
// followed by another option, a missing value, an unknown option and a repeated option
// are each one line in the same words with status 2, and nothing is written; --help that
// cannot be written is status 1.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "support/program.h"
#include "support/test_support.h"

namespace {

struct CommandRow {
  std::vector<std::string> words;  // the command's words: {} for the run, {"catalogue", "merge"}
  std::string shown;               // how its usage errors name it
  std::string value_option, value_name;  // an option that needs a value ("" when it has none)
  std::string other_option;              // another of its options
  // An option given twice, with its values; empty for the run, which keeps the last.
  std::vector<std::string> repeated;
  std::string repeated_name;
};

std::ostream& operator<<(std::ostream& os, const CommandRow& r) { return os << "command '" << r.shown << "'"; }

const std::vector<CommandRow>& command_rows() {
  static const std::vector<CommandRow> rows = {
      {{}, "quadflow", "--out", "DIR", "--silent", {}, ""},
      {{"analyze"}, "quadflow analyze", "--out", "DIR", "--json", {"--json", "--json"}, "--json"},
      {{"explore"}, "quadflow explore", "--out", "DIR", "--scale", {"--scale", "2", "--scale", "3"}, "--scale"},
      {{"search"}, "quadflow search", "--db", "FILE", "--json", {"--db", "a.db", "--db", "b.db"}, "--db"},
      {{"catalogue"}, "quadflow catalogue", "--db", "FILE", "--json", {"--limit", "1", "--limit=2"}, "--limit"},
      {{"catalogue", "merge"}, "quadflow catalogue", "", "", "--help", {"--help", "-h"}, "--help"},
      {{"gallery"}, "quadflow gallery", "--out", "DIR", "--db", {"--out", "a", "--out", "b"}, "--out"},
  };
  return rows;
}

struct Refusal {
  std::vector<std::string> args;
  std::string problem;
};

// The lines every command must refuse, and what it must say.
std::vector<Refusal> refusals(const CommandRow& c) {
  auto with = [&c](std::vector<std::string> more) {
    std::vector<std::string> args = c.words;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  std::vector<Refusal> out;
  if (!c.value_option.empty()) {
    const std::string needs = "option '" + c.value_option + "' needs a value " + c.value_name;
    out.push_back({with({c.value_option, c.other_option, "A"}), needs});
    out.push_back({with({c.value_option, "--", "A"}), needs});
    out.push_back({with({c.value_option}), needs});
  }
  out.push_back({with({"--bogus", "x"}), "unknown option '--bogus'"});
  out.push_back({with({"--bogus=--db"}), "unknown option '--bogus'"});
  if (!c.repeated.empty()) out.push_back({with(c.repeated), "option '" + c.repeated_name + "' is given twice"});
  return out;
}

TEST(CommandLine, EveryCommandRefusesTheSameFaultsInTheSameWords) {
  test_support::TempDir work, capture;
  for (const CommandRow& c : command_rows()) {
    for (const Refusal& r : refusals(c)) {
      std::string shown;
      for (const auto& a : r.args) shown += "'" + a + "' ";
      test_support::ProgramStart start;
      start.args = r.args;
      start.cwd = work.path();
      const auto end = test_support::run_program(start, capture.path());
      EXPECT_EQ(end.exit_code, 2) << c << ": " << shown << end.err;
      EXPECT_EQ(end.err, c.shown + ": " + r.problem + "; try '" + c.shown + " --help'\n") << c << ": " << shown;
      EXPECT_EQ(end.out, "") << c << ": " << shown;
    }
  }
  EXPECT_EQ(test_support::TempDir::list(work.path()), std::vector<std::string>{}) << "nothing written";
}

// A command that takes a part of the program's options never takes one of the others as
// a value either: `analyze --out --gif` is not a directory named "--gif".
TEST(CommandLine, AValueIsNeverAnOptionOfTheProgram) {
  test_support::TempDir work, capture;
  const struct {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"analyze", "--out", "--gif", "--sweep", "dx:yz=0:1:2", "B"},
       "quadflow analyze: option '--out' needs a value DIR; try 'quadflow analyze --help'\n"},
      {{"analyze", "--flow", "--scale", "2"},
       "quadflow analyze: option '--flow' needs a value EQUATIONS; try 'quadflow analyze --help'\n"},
      {{"explore", "--out", "--analyze", "B"},
       "quadflow explore: option '--out' needs a value DIR; try 'quadflow explore --help'\n"},
  };
  for (const auto& row : rows) {
    test_support::ProgramStart start;
    start.args = row.args;
    start.cwd = work.path();
    const auto end = test_support::run_program(start, capture.path());
    EXPECT_EQ(end.exit_code, 2) << row.err;
    EXPECT_EQ(end.err, row.err);
    EXPECT_EQ(end.out, "") << row.err;
  }
  EXPECT_EQ(test_support::TempDir::list(work.path()), std::vector<std::string>{}) << "nothing written";
}

// Runs the program with `args`, its standard output the full device and its standard
// error into `err_path`, in `cwd`; returns its exit status (-1 when it did not exit).
int run_into_full_device(const std::vector<std::string>& args, const std::string& cwd, const std::string& err_path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open("/dev/full", O_WRONLY);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(cwd.c_str()) != 0) _exit(253);
    std::vector<char*> argv = {const_cast<char*>(QUADFLOW_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(252);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CommandLine, HelpThatCannotBeWrittenIsARunTimeError) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  test_support::TempDir work, capture;
  const std::string err_path = capture / "stderr";
  for (const CommandRow& c : command_rows()) {
    std::vector<std::string> args = c.words;
    args.push_back("--help");
    EXPECT_EQ(run_into_full_device(args, work.path(), err_path), 1) << c;
    const std::string err = test_support::file_text(err_path);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c << ": " << err;
    EXPECT_EQ(err, "quadflow: cannot write the output: No space left on device\n") << c;
  }
  EXPECT_EQ(test_support::TempDir::list(work.path()), std::vector<std::string>{}) << "nothing written";
}

}  // namespace
