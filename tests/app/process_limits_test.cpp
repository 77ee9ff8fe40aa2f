// The program as a process in a hostile environment: a file size limit, signals ignored
// by whoever started it, outputs that are devices, FIFOs and links, standard output on a
// full device, too little memory or no threads, an endless stream of wrong keys, and a
// terminal it does not own (a background job) or that a stop and continue reset.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/program.h"
#include "support/terminal.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test_support::TempDir;

using test_support::file_text;

struct Ended {
  int exit_code = -1;  // -1: did not exit normally
  int signal = 0;
  std::string out, err;
};

// How the child is set up between fork and exec: only async-signal-safe calls.
using ChildSetup = std::function<void()>;

struct Launch {
  std::vector<std::string> args;  // after quadflow --headless --silent
  std::string stdin_path = "/dev/null";
  std::string stdout_path = {};  // empty: a file of the test's, read back into Ended::out
  ChildSetup setup = {};
  bool plain = false;  // no --headless --silent before `args` (a subcommand comes first)
};

// Runs the program to its end (or kills it after `limit`), calling `meanwhile` with its
// pid now and then while it runs.
Ended run(const TempDir& dir, const Launch& launch,
          const std::function<void(pid_t)>& meanwhile = {},
          std::chrono::seconds limit = std::chrono::seconds(300)) {
  std::vector<std::string> words = {QUADFLOW_BINARY};
  if (!launch.plain) words.insert(words.end(), {"--headless", "--silent"});
  words.insert(words.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string out = launch.stdout_path.empty() ? dir / "stdout.txt" : launch.stdout_path;
  const std::string err = dir / "stderr.txt";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in_fd = ::open(launch.stdin_path.c_str(), O_RDONLY);
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 ||
        ::dup2(err_fd, 2) < 0) {
      ::_exit(250);
    }
    if (launch.setup) launch.setup();
    ::execv(argv[0], argv.data());
    ::_exit(252);
  }
  const auto deadline = Clock::now() + limit;
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    if (meanwhile) meanwhile(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Ended ended;
  if (WIFEXITED(status)) ended.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
  if (launch.stdout_path.empty()) ended.out = file_text(out);
  ended.err = file_text(err);
  return ended;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t count_with_extension(const fs::path& dir, const std::string& extension) {
  std::size_t n = 0;
  for (const auto& name : names_in(dir)) n += fs::path(name).extension() == extension;
  return n;
}

bool any_temporary(const fs::path& dir) {
  for (const auto& name : names_in(dir)) {
    if (!name.empty() && name[0] == '.') return true;
  }
  return false;
}

// A character device node of the test's own (1, 3 is null, 1, 7 is full), so that a fault
// can replace no device the machine uses. Empty when none can be made here.
std::string device_node(const TempDir& dir, const char* name, unsigned minor) {
  const std::string path = dir / name;
  if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) return {};
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) return {};  // a file system mounted without devices
  ::close(fd);
  return path;
}

// ---- Files ----

TEST(HostileFiles, AFileSizeLimitIsDiskFullAndLeavesNoTemporary) {
  TempDir dir;
  const fs::path out = dir / "out";
  // No bitmap (32118 bytes) fits.
  const Ended e = run(dir, {{"--out", out.string(), "S"}, "/dev/null", "", [] {
                        struct rlimit limit{20000, 20000};
                        ::setrlimit(RLIMIT_FSIZE, &limit);
                      }});
  EXPECT_EQ(e.signal, 0) << "ended by " << strsignal(e.signal);
  EXPECT_EQ(e.exit_code, 1) << e.err;
  EXPECT_NE(e.err.find("Error 61 at pgm-ctr: save_bitmap " + (out / "CaseS00.bmp").string()),
            std::string::npos)
      << e.err;
  EXPECT_EQ(names_in(out), std::vector<std::string>{});
}

TEST(HostileFiles, DevicesFifosAndLinksAreWrittenWhereTheyAreNeverReplaced) {
  TempDir dir;
  const fs::path out = dir / "out";
  const std::string full = device_node(dir, "full", 7), null = device_node(dir, "null", 3);
  if (!full.empty()) {
    const Ended e = run(dir, {{"--wav", full, "--out", out.string(), "S"}});
    EXPECT_EQ(e.exit_code, 1) << e.err;
    EXPECT_NE(e.err.find("Error 61 at pgm-ctr: write_wav " + full), std::string::npos) << e.err;
    struct stat st;
    ASSERT_EQ(::lstat(full.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  if (!null.empty()) {
    const Ended e = run(dir, {{"--wav", null, "--gif=" + null, "--out", out.string(), "S"}});
    EXPECT_EQ(e.exit_code, 0) << e.err;
    struct stat st;
    ASSERT_EQ(::lstat(null.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  // A FIFO streams the animation to its reader.
  const std::string fifo = dir / "animation.pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader is there before the program (so its open of the FIFO never waits) and
  // reads until the program has ended, so that a program that replaced the FIFO leaves
  // the test waiting for nothing.
  const int fifo_fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo_fd, 0);
  std::string streamed;
  std::atomic<bool> ended{false};
  std::thread reader([&] {
    char buf[65536];
    for (;;) {
      struct pollfd p{fifo_fd, POLLIN, 0};
      ::poll(&p, 1, 20);
      const ssize_t n = ::read(fifo_fd, buf, sizeof buf);
      if (n > 0) {
        streamed.append(buf, static_cast<std::size_t>(n));
      } else if (ended.load()) {
        return;
      }
    }
  });
  const Ended piped = run(dir, {{"--gif=" + fifo, "--out", out.string(), "S"}});
  ended.store(true);
  reader.join();
  ::close(fifo_fd);
  ASSERT_FALSE(streamed.empty());
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(streamed.substr(0, 6), "GIF89a");
  EXPECT_EQ(streamed.back(), ';');  // the trailer: the whole animation came through
  // A link to a file stays a link; the file it names is replaced.
  ASSERT_EQ(::symlink("animation.gif", (dir / "link.gif").c_str()), 0);
  const Ended linked = run(dir, {{"--gif=" + (dir / "link.gif"), "--out", out.string(), "S"}});
  EXPECT_EQ(linked.exit_code, 0) << linked.err;
  EXPECT_TRUE(fs::is_symlink(dir / "link.gif"));
  EXPECT_EQ(file_text(dir / "animation.gif"), streamed);
  EXPECT_FALSE(any_temporary(dir.path()));
  EXPECT_FALSE(any_temporary(out));
}

TEST(HostileFiles, AnOutputDirectoryThatIsALinkToNowhereIsPathNotFound) {
  TempDir dir;
  ASSERT_EQ(::symlink("missing/place", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(::symlink("looping", (dir / "looping").c_str()), 0);
  for (const char* name : {"dangling", "looping"}) {
    const std::string out = dir / name;
    const Ended e = run(dir, {{"--out", out, "S"}});
    EXPECT_EQ(e.exit_code, 1) << name;
    EXPECT_EQ(e.err.rfind("Error 76 at pgm-ctr: open_for_output " + out + ": ", 0), 0u) << e.err;
  }
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// Every printing path, the help of every command (longer than a stream's buffer for the
// program and analyze) and the path lists of the analysis's files included: status 1 and
// one line naming the device's own reason.
TEST(HostileFiles, APrintingModeThatCannotWriteItsOutputIsStatusOne) {
  TempDir dir;
  const std::string full = device_node(dir, "full", 7);
  if (full.empty()) GTEST_SKIP() << "no device node can be made here";
  const std::string plots = dir / "plots";
  const std::vector<std::vector<std::string>> rows = {
      {"--print-code", "S"},
      {"--print-equations", "S"},
      {"--analyze", "--time", "10", "--transient", "1", "S"},
      {"--analyze", "--json", "--time", "10", "--transient", "1", "S"},
      {"--help"},
      {"--version"},
      {"analyze", "--help"},
      {"analyze", "--version"},
      {"analyze", "--time", "10", "--transient", "1", "S"},
      {"analyze", "--json", "--time", "10", "--transient", "1", "S"},
      {"analyze", "--equilibria", "B"},
      {"analyze", "--equilibria", "--json", "B"},
      {"analyze", "--equilibria", "all"},
      {"--analyze", "--equilibria", "B"},
      {"analyze", "--sweep", "dx:yz=0.9:1.1:2", "--time", "10", "--transient", "1", "--out", plots, "B"},
      {"analyze", "--section", "z=0", "--time", "50", "--transient", "1", "--out", plots, "B"},
      {"explore", "--help"},
      {"search", "--help"},
      {"catalogue", "--help"},
      {"catalogue", "merge", "--help"},
      {"gallery", "--help"},
      // The path of --view's picture, and the plain run's mirror of its screen's text.
      {"--view", "0", "--out", plots, "S"},
      {"--out", plots, "S"},
  };
  for (const auto& args : rows) {
    const Ended e = run(dir, {args, "/dev/null", full, {}, args[0][0] != '-'});
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(e.exit_code, 1) << shown;
    EXPECT_EQ(e.err, "quadflow: cannot write the output: No space left on device\n") << shown;
  }
  // The files are written all the same; only their names could not be said.
  for (const char* name : {"CaseB_sweep_dx_yz.png", "CaseB_sweep_dx_yz.csv", "CaseB_section_z0.csv",
                           "CaseS_y0.00_p0.00_z1.00.bmp", "CaseS23.bmp"}) {
    EXPECT_TRUE(fs::exists(fs::path(plots) / name)) << name;
  }
  // quadflow-pages: the manual page is longer than a stream's buffer.
  for (const char* what : {"man", "bash"}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int out_fd = ::open(full.c_str(), O_WRONLY);
      const int err_fd = ::open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(250);
      ::execl(QUADFLOW_PAGES_BINARY, QUADFLOW_PAGES_BINARY, what, static_cast<char*>(nullptr));
      ::_exit(252);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << what << " " << status;
    EXPECT_EQ(file_text(dir / "stderr.txt"), "quadflow: cannot write the output: No space left on device\n") << what;
  }
}

// ---- Signals ----

TEST(HostileSignals, SignalsIgnoredAtTheStartStayIgnored) {
  struct Row {
    const char* name;
    int signal;
  };
  const Row rows[] = {{"SIGHUP, as under nohup", SIGHUP}, {"SIGQUIT, as for a background job", SIGQUIT},
                      {"SIGINT, as for a background job", SIGINT}};
  for (const Row& r : rows) {
    TempDir dir;
    const fs::path out = dir / "out";
    const int sig = r.signal;
    // Ignored here too, so the child is born with it ignored and a signal sent before the
    // child's own setup has run cannot end it (a fork is not scheduled at once under load).
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(sig, &ignore, &before);
    const Ended e = run(
        dir, {{"--gif", "--format", "both", "--out", out.string(), "S"}, "/dev/null", "",
              [sig] { ::signal(sig, SIG_IGN); }},
        [sig, started = Clock::now()](pid_t pid) {
          // Once the program has most likely started, so that its handlers are what is tested.
          if (Clock::now() - started > std::chrono::milliseconds(30)) ::kill(pid, sig);
        });
    ::sigaction(sig, &before, nullptr);
    EXPECT_EQ(e.signal, 0) << r.name;
    EXPECT_EQ(e.exit_code, 0) << r.name << ": " << e.err;
    EXPECT_EQ(count_with_extension(out, ".bmp"), 24u) << r.name;
    EXPECT_EQ(count_with_extension(out, ".png"), 24u) << r.name;
    EXPECT_EQ(count_with_extension(out, ".gif"), 1u) << r.name;
    EXPECT_FALSE(any_temporary(out)) << r.name;
  }
}

// ---- Resource limits ----

TEST(HostileLimits, TooLittleMemoryIsARunTimeError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
  TempDir dir;
  const fs::path out = dir / "out";
  // The pictures at scale 4 need more than the whole limit.
  const Ended e = run(dir, {{"--scale", "4", "--out", out.string(), "S"}, "/dev/null", "", [] {
                        struct rlimit limit{30 << 20, 30 << 20};
                        ::setrlimit(RLIMIT_AS, &limit);
                      }});
  EXPECT_EQ(e.signal, 0) << strsignal(e.signal);
  EXPECT_EQ(e.exit_code, 1) << e.err;
  EXPECT_EQ(e.err, "Error 7 at pgm-ctr: run S: Cannot allocate memory\n");
#endif
}

// The analysis's pieces run on worker threads: memory that cannot be had there is the
// same run-time error as on the main thread, never an abort by std::terminate. A sweep of
// 10^5 values holds some 10^5 orbit diagrams at once, far beyond the limit (about a second).
TEST(HostileLimits, TooLittleMemoryForAnAnalysisIsARunTimeError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
  TempDir dir;
  const fs::path out = dir / "out";
  const Ended e = run(dir, {{"analyze", "--sweep", "dx:yz=0:1:100000", "--time", "2", "--transient", "0", "--out",
                             out.string(), "B"},
                            "/dev/null", "",
                            [] {
                              struct rlimit limit{60 << 20, 60 << 20};
                              ::setrlimit(RLIMIT_AS, &limit);
                            },
                            true});
  EXPECT_EQ(e.signal, 0) << strsignal(e.signal);
  EXPECT_EQ(e.exit_code, 1) << e.err;
  EXPECT_EQ(e.err, "Error 7 at pgm-ctr: quadflow: Cannot allocate memory\n");
  EXPECT_EQ(e.out, "");
  EXPECT_FALSE(fs::exists(out));
#endif
}

TEST(HostileLimits, WithoutThreadsTheSamePicturesComeOut) {
  TempDir dir;
  const fs::path free_run = dir / "free", limited = dir / "limited";
  const std::vector<std::string> args = {"--format", "both", "--gif", "--out"};
  auto with_out = [&](const fs::path& out) {
    std::vector<std::string> a = args;
    a.push_back(out.string());
    a.push_back("S");
    return a;
  };
  const Ended normal = run(dir, {with_out(free_run)});
  ASSERT_EQ(normal.exit_code, 0) << normal.err;
  fs::create_directories(limited);
  fs::permissions(limited, fs::perms::all);
  fs::permissions(dir.path(), fs::perms::all);
#if defined(__SANITIZE_ADDRESS__)
  // The leak check at exit runs on a thread of its own, which the limit does not allow.
  ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
#endif
  // As an unprivileged user whose process limit leaves no room for a thread.
  const Ended alone = run(dir, {with_out(limited), "/dev/null", dir / "limited_out.txt", [] {
                                  if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
                                      ::setuid(65534) != 0) {
                                    ::_exit(251);
                                  }
                                  struct rlimit limit{1, 1};
                                  ::setrlimit(RLIMIT_NPROC, &limit);
#if defined(__SANITIZE_ADDRESS__)
                                  // The leak check at exit needs a thread of its own, which
                                  // this limit denies; it is not what is tested here. (The
                                  // test has no other thread now, so setenv is safe.)
                                  const char* asan = std::getenv("ASAN_OPTIONS");
                                  const std::string options =
                                      std::string(asan ? asan : "") + ":detect_leaks=0";
                                  ::setenv("ASAN_OPTIONS", options.c_str(), 1);
#endif
                                }});
  if (alone.exit_code == 251) GTEST_SKIP() << "cannot drop privileges here";
  if (alone.exit_code == 252) GTEST_SKIP() << "the program is out of an unprivileged user's reach";
  EXPECT_EQ(alone.signal, 0) << strsignal(alone.signal);
  ASSERT_EQ(alone.exit_code, 0) << alone.err;
  const auto names = names_in(free_run);
  ASSERT_EQ(names.size(), 49u);
  EXPECT_EQ(names_in(limited), names);
  for (const auto& name : names) {
    EXPECT_TRUE(file_text(limited / name) == file_text(free_run / name)) << name;
  }
}

// ---- Keys ----

TEST(HostileKeys, AnEndlessStreamOfWrongKeysEndsWithTheInputError) {
  TempDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--out", dir / "out"}, std::vector<std::string>{"--print-code"}}) {
    const Ended e = run(dir, {args, "/dev/zero"}, {}, std::chrono::seconds(60));
    EXPECT_EQ(e.exit_code, 1) << args[0];
    EXPECT_NE(e.err.find("Error 62 at pgm-ctr: select_case"), std::string::npos) << e.err;
    EXPECT_LT(e.out.size(), 100000u) << args[0];
  }
}

// ---- A terminal of its own ----

// A pseudo-terminal whose session the test's child leads: the child is the foreground
// job, and a job it starts in a process group of its own is a background job there.
class JobTerminal : public ::testing::Test {};

TEST_F(JobTerminal, ABackgroundJobLeavesTheTerminalModeAloneAndRuns) {
  TempDir dir;
  const std::string out = dir / "out";
  std::vector<std::string> words = {QUADFLOW_BINARY, "--headless", "--silent", "--out", out, "S"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  test_support::TerminalProgram terminal([&argv] {
    // The session leader: the shell of this terminal. It starts the program as a
    // background job (a process group of its own), standard output to /dev/null.
    const pid_t job = ::fork();
    if (job == 0) {
      ::setpgid(0, 0);
      const int null_fd = ::open("/dev/null", O_WRONLY);
      ::dup2(null_fd, 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::setpgid(job, job);
    int status = 0;
    ::waitpid(job, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {  // "Stopped (tty output)"
      ::kill(job, SIGKILL);
      ::waitpid(job, &status, 0);
      ::_exit(100 + WSTOPSIG(status) % 100);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 99);
  });
  ASSERT_TRUE(terminal.started());
  const test_support::TerminalEnd end = terminal.wait(std::chrono::seconds(120));
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.exit_code, 0) << "100 + n: stopped by signal n";
  EXPECT_EQ(count_with_extension(out, ".bmp"), 24u);
  EXPECT_EQ(terminal.mode().c_lflag, terminal.initial_mode().c_lflag);
}

TEST_F(JobTerminal, AfterAStopAndAContinueTheKeysAreReadRawAgain) {
  test_support::TerminalStart start;
  start.args = {"--headless", "--silent", "--print-code"};
  test_support::TerminalProgram terminal(start);
  ASSERT_TRUE(terminal.started());
  auto wait_for = [&](const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  };
  ASSERT_TRUE(wait_for([&] { return terminal.raw(); })) << "the prompt never took the keyboard";
  ::kill(terminal.pid(), SIGSTOP);
  int status = 0;
  ASSERT_EQ(::waitpid(terminal.pid(), &status, WUNTRACED), terminal.pid());
  ASSERT_TRUE(WIFSTOPPED(status));
  // What a shell does while the job is stopped: its own, normal mode.
  ASSERT_TRUE(terminal.set_mode(terminal.initial_mode()));
  ASSERT_FALSE(terminal.raw());
  ::kill(terminal.pid(), SIGCONT);
  EXPECT_TRUE(wait_for([&] { return terminal.raw(); })) << "the raw mode was not put back";
  // And a key still chooses the case, without Enter.
  ASSERT_TRUE(terminal.send("s"));
  ASSERT_TRUE(wait_for([&] { return terminal.ended(); }));
  const test_support::TerminalEnd end = terminal.wait(std::chrono::seconds(0));
  EXPECT_TRUE(end.exited && end.exit_code == 0);
}

}  // namespace
