// The program as a user runs it, as a real process: any 31-byte case code gives its 24
// pictures under safe names; failing output gives the error report with the right number
// and keeps what was written before; a signal (also at the prompt, on a terminal) ends
// the run with 128 + its number and the terminal put back; a bad command line is one
// line and status 2, with nothing written.
#include <gtest/gtest.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/case_selection.h"
#include "flow/case_catalogue.h"
#include "flow/coefficients.h"
#include "parallel/task_group.h"
#include "render/trajectory.h"
#include "support/test_support.h"
#include "support/program.h"
#include "support/terminal.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Longest a run may take before the test gives up on it (the sanitizer build is slow).
constexpr auto run_limit = std::chrono::minutes(10);


// A directory of its own for a test, removed afterwards (anything mounted in it first).
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quadflow_program_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  void mounted(const fs::path& p) { mounts_.push_back(p); }

 private:
  fs::path path_;
  std::vector<fs::path> mounts_;
};

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

// ---- Running the program ----

struct Launch {
  std::vector<std::string> args;  // after the program name (and --headless, --silent)
  fs::path cwd;
  bool as_nobody = false;  // drop root's privileges, so that permission bits count
  bool silent = true;      // no audio device
  std::vector<std::string> env = {};  // NAME=value, added to the environment
};

extern "C" char** environ;

struct Ended {
  int exit_code = -1;  // -1: did not exit normally
  int signal = 0;      // the signal that killed it, 0: none
  std::string out, err;
};

// Starts the program with standard input /dev/null and its output into two files.
std::unique_ptr<test_support::Program> start(const Launch& launch, const fs::path& out_file,
                                             const fs::path& err_file) {
  test_support::ProgramStart program;
  program.args = {"--headless"};
  if (launch.silent) program.args.push_back("--silent");
  program.args.insert(program.args.end(), launch.args.begin(), launch.args.end());
  program.cwd = launch.cwd;
  program.env = launch.env;
  program.as_nobody = launch.as_nobody;
  program.out_path = out_file;
  program.err_path = err_file;
  return std::make_unique<test_support::Program>(program, out_file.parent_path());
}

Ended wait_for(test_support::Program& program) {
  const test_support::ProgramEnd end = program.wait(run_limit);
  Ended ended;
  if (end.exited) ended.exit_code = end.exit_code;
  ended.signal = end.signal;
  ended.out = end.out;
  ended.err = end.err;
  return ended;
}

// Runs the program to its end; its output goes through files in `scratch`.
Ended run_program(const Launch& launch, const fs::path& scratch) {
  const fs::path out = scratch / "stdout.txt", err = scratch / "stderr.txt";
  return wait_for(*start(launch, out, err));
}

// Waits until `predicate` holds, or `limit` passes; says which.
template <typename Predicate>
bool wait_until(Predicate predicate, std::chrono::milliseconds limit = std::chrono::minutes(5)) {
  const auto deadline = Clock::now() + limit;
  while (!predicate()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// ---- What a run leaves ----

// The name part of a selection: bytes 32..126 stand for themselves, except the nine that
// file systems refuse, which like every other byte become %XX.
std::string expected_name_part(const std::string& selection) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : selection) {
    if (c >= 32 && c <= 126 && std::string("/\\<>:\"|?*").find(static_cast<char>(c)) == std::string::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', digits[c >> 4], digits[c & 15]};
    }
  }
  return out;
}

std::string picture_name(const std::string& selection, int k) {
  return "Case" + expected_name_part(selection) + (k < 10 ? "0" : "") + std::to_string(k) + ".bmp";
}

const std::map<std::string, std::string>& recorded_digests() {
  static const std::map<std::string, std::string> digests = [] {
    std::map<std::string, std::string> m;
    std::ifstream in(std::string(QUADFLOW_DATA_DIR) + "/picture_digests.txt");
    std::string digest, name;
    while (in >> digest >> name) m[name] = digest;
    return m;
  }();
  return digests;
}

// The files of `dir` are exactly the first `count` pictures of case `letter`, each intact.
// With `only`, the other files of `dir` are not looked at.
void expect_first_pictures(const fs::path& dir, const std::string& letter, std::size_t count,
                           const std::string& row, const std::string& only = "") {
  std::set<std::string> expected;
  for (std::size_t k = 0; k < count; ++k) expected.insert(picture_name(letter, static_cast<int>(k)));
  std::set<std::string> present;
  for (const auto& name : names_in(dir)) {
    if (only.empty() || (name.size() > only.size() &&
                         name.compare(name.size() - only.size(), only.size(), only) == 0)) {
      present.insert(name);
    }
  }
  EXPECT_EQ(present, expected) << row;
  for (const auto& name : expected) {
    const std::string bytes = test_support::file_text(dir / name);
    EXPECT_EQ(bytes.size(), 32118u) << row << ": " << name;
    EXPECT_EQ(test_support::sha256(bytes), recorded_digests().at(name)) << row << ": " << name;
  }
}

// ---- Any case code ----

// In the normal build only: under the sanitizers its 200 whole runs of the program took
// about 240 processor-seconds, a sixth of that suite on two processors, and what they
// would find there is found by other tests in that build: the same drawing of arbitrary
// codes (blow-ups to infinity, flows that settle or never move, bytes a name must not hold)
// with the whole driver run, by the fuzz corpus's replay (CaseCodeFuzz.*, the inputs of a
// libFuzzer run under the same sanitizers); odd codes through the program itself, its
// options and the files' escaped names, by BinaryRun.CodesOnTheCommandLineAreUsedVerbatimAndNamedSafely,
// BinaryRun.AFlowThatOverflowsStillFinishesItsTwentyFourPictures and BinaryCaseRun.*.
#if !defined(__SANITIZE_ADDRESS__)

// What the program's integration does with a code: blow up, never move, settle, or move on.
enum class Kind { blows_up, zero_box, settles, moves };

class Recorder final : public render::TrajectoryListener {
 public:
  bool keep_going() override { return true; }
  void view_ready(const render::View& v) override { view = v; }
  void draw(std::span<const render::DrawPoint> points) override {
    movement = 0;
    for (std::size_t i = 1; i < points.size(); ++i) {
      const auto& a = points[i - 1].p;
      const auto& b = points[i].p;
      movement = std::max({movement, std::fabs(a.x - b.x), std::fabs(a.y - b.y), std::fabs(a.z - b.z)});
    }
    last = points.back().p;
  }
  render::View view{};
  flow::Point last{};
  long double movement = 0;  // largest step within the last chunk of points
};

Kind classify(const std::string& code) {
  flow::CoefficientTable table{};
  flow::decode_case_code(code, table);
  Recorder r;
  render::integrate(table, render::start_point(code), r);
  if (!std::isfinite(r.last.x) || !std::isfinite(r.last.y) || !std::isfinite(r.last.z)) {
    return Kind::blows_up;
  }
  if (r.view.y_range == 0) return Kind::zero_box;
  if (!(r.movement > 1e-12L)) return Kind::settles;
  return Kind::moves;
}

// Random 31-byte codes, bytes 1..255, biased towards the codes that matter: large
// coefficients that blow up, codes that never move or settle, near-copies of the built-in
// cases, sparse and small ones, and bytes a file name must not hold.
class CodeGenerator {
 public:
  explicit CodeGenerator(std::uint64_t seed) : rng_(seed) {}

  std::string next(int index) {
    std::string code(31, 'M');
    switch (index % 8) {
      case 0:  // any bytes
        for (auto& c : code) c = byte(1, 255);
        break;
      case 1:  // only large coefficients, of either sign
        for (auto& c : code) c = pick(2) ? byte(1, 20) : byte(200, 255);
        break;
      case 2:  // every coefficient zero: the point never moves
        break;
      case 3:  // damping: each variable pulls itself to zero
        for (int pos : {2, 16, 29}) code[pos] = byte(1, 76);
        break;
      case 4: {  // a built-in case with a few coefficients moved by a tenth or two
        code = flow::case_catalogue[pick(19)].code;
        const int changes = 1 + pick(3);
        for (int i = 0; i < changes; ++i) {
          const int pos = 1 + pick(30);
          code[pos] = static_cast<char>(code[pos] + (pick(2) ? 1 : -1) * (1 + pick(2)));
        }
        break;
      }
      case 5: {  // a few terms only
        const int terms = 1 + pick(4);
        for (int i = 0; i < terms; ++i) code[1 + pick(30)] = byte(1, 255);
        break;
      }
      case 6:  // small coefficients, -0.3 to 0.3
        for (auto& c : code) c = byte(74, 80);
        break;
      case 7: {  // bytes a file name must not hold, and control and high bytes
        static const std::string bad = "/\\<>:\"|?*%";
        for (auto& c : code) {
          const int choice = pick(4);
          c = choice == 0 ? bad[pick(static_cast<int>(bad.size()))]
              : choice == 1 ? byte(1, 31)
              : choice == 2 ? byte(127, 255)
                            : 'M';
        }
        break;
      }
    }
    // Any type letter but a blank: the command tail loses leading blanks, so a code
    // starting with one is no longer 31 characters long.
    code[0] = byte(1, 254);
    if (code[0] == ' ') code[0] = '\xff';
    return code;
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  char byte(int lo, int hi) { return static_cast<char>(lo + pick(hi - lo + 1)); }
  std::mt19937_64 rng_;
};

TEST(AnyCaseCode, TwoHundredRandomCodesEachGive24PicturesUnderSafeNames) {
  constexpr int code_count = 200;
  CodeGenerator generator(0x51c0de5eedULL);
  std::vector<std::string> codes;
  for (int i = 0; i < code_count; ++i) codes.push_back(generator.next(i));

  TempDir temp;
  struct Outcome {
    Ended ended;
    std::set<std::string> written, beside_out, in_cwd;
    std::map<std::string, std::uintmax_t> sizes;
    Kind kind = Kind::moves;
  };
  std::vector<Outcome> outcomes(code_count);
  std::atomic<int> next{0};
  auto worker = [&] {
    for (int i; (i = next++) < code_count;) {
      const fs::path run_dir = temp / ("run" + std::to_string(i));
      fs::create_directories(run_dir / "cwd");
      const fs::path out = run_dir / "out";
      Launch launch{{"--out", out.string(), "--", codes[i]}, run_dir / "cwd"};
      const fs::path out_file = temp / ("stdout" + std::to_string(i));
      const fs::path err_file = temp / ("stderr" + std::to_string(i));
      const auto program = start(launch, out_file, err_file);
      outcomes[i].kind = classify(codes[i]);  // while the program runs
      outcomes[i].ended = wait_for(*program);
      outcomes[i].written = names_in(out);
      for (const auto& name : outcomes[i].written) {
        std::error_code ec;
        outcomes[i].sizes[name] = fs::is_regular_file(out / name) ? fs::file_size(out / name, ec) : 0;
      }
      outcomes[i].beside_out = names_in(run_dir);
      outcomes[i].in_cwd = names_in(run_dir / "cwd");
      fs::remove_all(run_dir);
    }
  };
  // As many runs at once as this process may use processors (its affinity mask, so that
  // under taskset the runs do not crowd two processors), and at least two.
  const int threads = std::max(2, parallel::usable_processors());
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (auto& t : pool) t.join();

  std::map<Kind, int> kinds;
  for (int i = 0; i < code_count; ++i) {
    const Outcome& o = outcomes[i];
    const std::string row = "code " + std::to_string(i) + " '" + expected_name_part(codes[i]) + "'";
    ++kinds[o.kind];
    EXPECT_EQ(o.ended.exit_code, 0) << row << ": " << o.ended.err;
    // No error report; a code that leaves every bound says so in one line.
    if (!o.ended.err.empty()) {
      EXPECT_EQ(o.ended.err.rfind("quadflow: the flow left every bound", 0), 0u) << row << ": " << o.ended.err;
      EXPECT_EQ(std::count(o.ended.err.begin(), o.ended.err.end(), '\n'), 1) << row << ": " << o.ended.err;
    }
    EXPECT_NE(o.ended.out.find(" 24 \nDone"), std::string::npos) << row;
    std::set<std::string> expected;
    for (int k = 0; k < 24; ++k) expected.insert(picture_name(codes[i], k));
    EXPECT_EQ(o.written, expected) << row;
    for (const auto& [name, size] : o.sizes) {
      EXPECT_EQ(size, 32118u) << row << ": " << name;
      for (unsigned char c : name) {
        EXPECT_TRUE(c >= 32 && c <= 126 && c != '/' && c != '\\') << row << ": " << name;
      }
    }
    EXPECT_EQ(o.beside_out, (std::set<std::string>{"cwd", "out"})) << row;
    EXPECT_TRUE(o.in_cwd.empty()) << row;
  }
  // The generator really produced the interesting codes.
  std::printf("codes that blow up %d, never move %d, settle %d, move on %d\n", kinds[Kind::blows_up],
              kinds[Kind::zero_box], kinds[Kind::settles], kinds[Kind::moves]);
  EXPECT_GE(kinds[Kind::blows_up], 40);
  EXPECT_GE(kinds[Kind::zero_box], 15);
  EXPECT_GE(kinds[Kind::settles], 15);
  EXPECT_GE(kinds[Kind::moves], 20);
}
#endif  // !defined(__SANITIZE_ADDRESS__)

// ---- Failing output ----

// Mounts need a mount namespace of the test's own (and the right to make one).
bool private_mounts() {
  static const bool ok = ::unshare(CLONE_NEWNS) == 0 &&
                         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return ok;
}

bool mount_tmpfs(TempDir& temp, const fs::path& at, unsigned long flags, const std::string& options) {
  fs::create_directories(at);
  if (!private_mounts()) return false;
  if (::mount("quadflow-test", at.c_str(), "tmpfs", flags, options.c_str()) != 0) return false;
  temp.mounted(at);
  return true;
}

class FailingOutput : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(temp_ / "cwd"); }

  Ended run_into(const std::string& out_dir, bool as_nobody = false) {
    return run_program(Launch{{"--out", out_dir, "A"}, temp_ / "cwd", as_nobody}, temp_.path());
  }

  // The report is the only line on standard error and the run failed.
  static void expect_report(const Ended& ended, const std::string& report) {
    EXPECT_EQ(ended.exit_code, 1) << report;
    EXPECT_EQ(ended.err, report + "\n");
  }

  TempDir temp_;
};

TEST_F(FailingOutput, AnOutputDirectoryThatCannotBeCreated) {
  { std::ofstream(temp_ / "plain") << "kept"; }
  const struct {
    const char* row;
    std::string out;
    std::string report;
  } rows[] = {
      {"parent is a file", (temp_ / "plain/out").string(),
       "Error 76 at pgm-ctr: open_for_output " + (temp_ / "plain/out").string() + ": Not a directory"},
      {"under /proc", "/proc/quadflow_no_such/out",
       "Error 76 at pgm-ctr: open_for_output /proc/quadflow_no_such/out: No such file or directory"},
      {"is a file", (temp_ / "plain").string(),
       "Error 76 at pgm-ctr: open_for_output " + (temp_ / "plain").string() + ": Not a directory"},
  };
  for (const auto& r : rows) {
    const Ended ended = run_into(r.out);
    expect_report(ended, r.report);
    EXPECT_EQ(ended.out, "") << r.row;
    EXPECT_EQ(names_in(temp_.path()), (std::set<std::string>{"cwd", "plain", "stderr.txt", "stdout.txt"}))
        << r.row;
    EXPECT_EQ(test_support::file_text(temp_ / "plain"), "kept") << r.row;
    EXPECT_TRUE(names_in(temp_ / "cwd").empty()) << r.row;
  }
}

TEST_F(FailingOutput, ANameTooLong) {
  const std::string long_component = (temp_ / std::string(NAME_MAX + 1, 'n')).string();
  std::string long_path = temp_.path().string();
  while (long_path.size() <= PATH_MAX) long_path += "/" + std::string(200, 'p');
  expect_report(run_into(long_component),
                "Error 64 at pgm-ctr: open_for_output " + long_component + ": File name too long");
  expect_report(run_into(long_path),
                "Error 64 at pgm-ctr: open_for_output " + long_path + ": File name too long");
  EXPECT_EQ(names_in(temp_.path()), (std::set<std::string>{"cwd", "stderr.txt", "stdout.txt"}));

  // A directory that can be made, but too deep for a file name inside it.
  const std::size_t target = PATH_MAX - 6;  // the directory fits, "/CaseA00.bmp" in it does not
  std::string deep = temp_.path().string();
  while (deep.size() + 1 < target) {
    deep += "/" + std::string(std::min<std::size_t>(200, target - deep.size() - 1), 'd');
  }
  const std::string picture = deep + "/CaseA00.bmp";
  ASSERT_GE(picture.size(), static_cast<std::size_t>(PATH_MAX));
  // It is found before the drawing, and nothing is made.
  expect_report(run_into(deep), "Error 64 at pgm-ctr: save_bitmap " + picture + ": File name too long");
  EXPECT_FALSE(fs::exists(deep));
  EXPECT_EQ(names_in(temp_.path()), (std::set<std::string>{"cwd", "stderr.txt", "stdout.txt"}));
}

TEST_F(FailingOutput, AnOutputDirectoryThatIsNotWritable) {
  // Root passes permission bits, so the program runs as nobody; a read-only file
  // system stops root too.
  const fs::path locked = temp_ / "locked";
  fs::create_directories(locked);
  fs::permissions(temp_.path(), fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
  fs::permissions(locked, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  const bool root = ::getuid() == 0;
  if (!root) fs::permissions(locked, fs::perms::owner_write, fs::perm_options::remove);
  Ended ended = run_into(locked.string(), root);
  if (ended.exit_code == 251) GTEST_SKIP() << "cannot drop privileges";
  if (ended.exit_code == 252) GTEST_SKIP() << "the program is out of an unprivileged user's reach";
  expect_report(ended, "Error 70 at pgm-ctr: open_for_output " + locked.string() + ": Permission denied");
  EXPECT_TRUE(names_in(locked).empty());

  const fs::path read_only = temp_ / "read_only";
  if (!mount_tmpfs(temp_, read_only, MS_RDONLY, "size=64k")) GTEST_SKIP() << "mount not allowed";
  ended = run_into(read_only.string());
  expect_report(ended, "Error 70 at pgm-ctr: open_for_output " + read_only.string() + ": Read-only file system");
  EXPECT_TRUE(names_in(read_only).empty());
}

TEST_F(FailingOutput, TheDiskFillsUpMidPicture) {
  // 100 KB holds three pictures of 32118 bytes (eight pages each) and a page of the fourth.
  const fs::path disk = temp_ / "disk";
  if (!mount_tmpfs(temp_, disk, 0, "size=100k,mode=0755")) GTEST_SKIP() << "mount not allowed";
  const Ended ended = run_into(disk.string());
  expect_report(ended, "Error 61 at pgm-ctr: save_bitmap " + (disk / "CaseA03.bmp").string() +
                           ": No space left on device");
  EXPECT_EQ(ended.out, " 1 \n 2 \n 3 \n");
  expect_first_pictures(disk, "A", 3, "disk full");
}

// ---- Signals ----

class Signals : public ::testing::TestWithParam<int> {
 protected:
  TempDir temp_;
};

std::string signal_row(int sig) { return std::string("signal ") + ::strsignal(sig); }

// Waits (up to 20 s) until process `pid` catches `sig`, as its SigCgt mask in /proc says:
// the program has then installed its handlers, however slowly it started (a sanitizer build
// on two busy processors takes more than the few hundred milliseconds a quiet machine does).
bool catches_signal(pid_t pid, int sig) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigCgt:", 0) == 0) {
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        if (mask & (1ULL << (sig - 1))) return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST_P(Signals, DuringTheIntegrationTheRunEndsWith128PlusTheSignal) {
  const int sig = GetParam();
  fs::create_directories(temp_ / "cwd");
  const fs::path out = temp_ / "out", out_file = temp_ / "stdout", err_file = temp_ / "stderr";
  const auto program = start(Launch{{"--out", out.string(), "A"}, temp_ / "cwd"}, out_file, err_file);
  // The directory is made after the handlers are in place, before the integration.
  ASSERT_TRUE(wait_until([&] { return fs::exists(out); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(program->pid(), sig);
  const Ended ended = wait_for(*program);
  EXPECT_EQ(ended.exit_code, 128 + sig) << signal_row(sig);
  EXPECT_EQ(ended.signal, 0) << signal_row(sig);
  EXPECT_EQ(ended.err, "") << signal_row(sig);
  EXPECT_TRUE(names_in(out).empty()) << signal_row(sig);
}

// The WAV file: its header's sizes agree with its length; returns the frames it holds.
std::uint64_t wav_frames(const std::string& bytes, const std::string& row) {
  EXPECT_GE(bytes.size(), 44u) << row;
  if (bytes.size() < 44) return 0;
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  EXPECT_EQ(bytes.compare(0, 4, "RIFF"), 0) << row;
  EXPECT_EQ(u32(4), bytes.size() - 8) << row;
  EXPECT_EQ(u32(40), bytes.size() - 44) << row;
  return (bytes.size() - 44) / 2;
}

TEST_P(Signals, WhileSavingOnlyWholePicturesStayAndTheRecordingIsKept) {
  const int sig = GetParam();
  fs::create_directories(temp_ / "cwd");
  const fs::path out = temp_ / "out", out_file = temp_ / "stdout", err_file = temp_ / "stderr";
  const fs::path wav = temp_ / "run.wav";
  const auto program = start(Launch{{"--wav", wav.string(), "--out", out.string(), "A"}, temp_ / "cwd"},
                          out_file, err_file);
  ASSERT_TRUE(wait_until([&] { return !names_in(out).empty(); }));
  ::kill(program->pid(), sig);
  const Ended ended = wait_for(*program);
  EXPECT_EQ(ended.exit_code, 128 + sig) << signal_row(sig);
  EXPECT_EQ(ended.err, "") << signal_row(sig);
  const std::size_t saved = names_in(out).size();
  EXPECT_GE(saved, 1u);
  expect_first_pictures(out, "A", saved, signal_row(sig));
  // The sound track so far: at least the beep of every picture saved (4.5 clock ticks,
  // 10899 frames at 44100 Hz, each).
  EXPECT_EQ(names_in(temp_.path()), (std::set<std::string>{"cwd", "out", "run.wav", "stderr", "stdout"}))
      << signal_row(sig);
  EXPECT_GE(wav_frames(test_support::file_text(wav), signal_row(sig)), saved * 10899) << signal_row(sig);
}

TEST_P(Signals, WithEveryFormatOnlyWholeFilesStayAndNoAnimation) {
  const int sig = GetParam();
  fs::create_directories(temp_ / "cwd");
  const fs::path out = temp_ / "out", out_file = temp_ / "stdout", err_file = temp_ / "stderr";
  const auto program = start(Launch{{"--format", "both", "--gif", "--out", out.string(), "A"},
                                 temp_ / "cwd"},
                          out_file, err_file);
  // The GIF's temporary is there from the start; wait for the first whole picture.
  ASSERT_TRUE(wait_until([&] { return fs::exists(out / "CaseA00.bmp"); }));
  ::kill(program->pid(), sig);
  const Ended ended = wait_for(*program);
  EXPECT_EQ(ended.exit_code, 128 + sig) << signal_row(sig);
  EXPECT_EQ(ended.err, "") << signal_row(sig);
  // Each saved picture as a bitmap and a PNG, nothing else: no GIF, no temporary.
  const auto names = names_in(out);
  std::set<std::string> bitmaps, pngs;
  for (const auto& name : names) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bmp") == 0) bitmaps.insert(name);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) {
      pngs.insert(name.substr(0, name.size() - 4) + ".bmp");
      const std::string bytes = test_support::file_text(out / name);
      EXPECT_EQ(bytes.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0) << name;
      EXPECT_EQ(bytes.compare(bytes.size() - 8, 4, "IEND"), 0) << name << ": the file is whole";
    }
  }
  EXPECT_EQ(bitmaps.size() + pngs.size(), names.size()) << signal_row(sig);
  EXPECT_EQ(pngs, bitmaps) << signal_row(sig);
  EXPECT_GE(bitmaps.size(), 1u) << signal_row(sig);
  expect_first_pictures(out, "A", bitmaps.size(), signal_row(sig), ".bmp");
}

TEST_P(Signals, AnAnalysisEndsAtOnce) {
  const int sig = GetParam();
  fs::create_directories(temp_ / "cwd");
  const fs::path out_file = temp_ / "stdout", err_file = temp_ / "stderr";
  // Ten times the default averaging time (some 3 s), so the analysis is still running
  // when the signal comes.
  const auto program = start(Launch{{"--analyze", "--time", "2000000", "A"}, temp_ / "cwd"}, out_file, err_file);
  ASSERT_TRUE(catches_signal(program->pid(), sig)) << signal_row(sig);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto signalled = Clock::now();
  ::kill(program->pid(), sig);
  const Ended ended = wait_for(*program);
  EXPECT_EQ(ended.exit_code, 128 + sig) << signal_row(sig);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - signalled).count(), 1.5) << signal_row(sig);
  EXPECT_EQ(ended.err, "") << signal_row(sig);
  EXPECT_TRUE(names_in(temp_ / "cwd").empty()) << signal_row(sig);
}

INSTANTIATE_TEST_SUITE_P(Each, Signals, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// With a live audio device (SDL's disk driver, which plays into a file at the pace of a
// real device): a signal during the beeps and the Morse of the saving ends the sound and
// the program at once, not after what was queued.
TEST(LiveSound, ASignalStopsTheSoundAtOnce) {
  TempDir temp;
  fs::create_directories(temp / "cwd");
  const fs::path out = temp / "out", device = temp / "device.raw", wav = temp / "run.wav";
  const fs::path out_file = temp / "stdout", err_file = temp / "stderr";
  Launch launch{{"--wav", wav.string(), "--out", out.string(), "A"}, temp / "cwd"};
  launch.silent = false;
  launch.env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + device.string()};
  const auto program = start(launch, out_file, err_file);
  // Each picture's beep takes 0.4 s of the device's clock, so the saving lasts seconds,
  // with a tone sounding most of the time.
  ASSERT_TRUE(wait_until([&] { return names_in(out).size() >= 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const auto played_before = fs::file_size(device);
  ::kill(program->pid(), SIGTERM);
  const Ended ended = wait_for(*program);
  if (ended.err.find("no audio device") != std::string::npos) GTEST_SKIP() << ended.err;
  EXPECT_EQ(ended.exit_code, 128 + SIGTERM);
  EXPECT_EQ(ended.err, "");
  EXPECT_LT(names_in(out).size(), 24u);
  // The program ended itself, as a run's end does: the recording was written (the
  // handler's last resort would have dropped it).
  EXPECT_TRUE(fs::exists(wav));
  // What the device played from a moment after the signal on, if it still played then,
  // is silence: a tone that went on, or the queued Morse, would show as samples that are
  // not 0.
  const std::string played = test_support::file_text(device);
  const std::size_t quiet_from = played_before + 2 * 13230;  // 0.3 s later
  std::size_t sounding = 0;
  for (std::size_t i = quiet_from; i + 1 < played.size(); i += 2) sounding += played[i] || played[i + 1];
  EXPECT_EQ(sounding, 0u) << "frames of sound after the signal, of " << (played.size() - quiet_from) / 2;
}

// On a terminal: the program at the prompt, or running, in raw mode; the terminal's own
// Ctrl+C, a signal from outside, or the terminal closing.
class OnATerminal : public ::testing::Test {
 protected:
  // Starts the program on a new terminal; returns once `text` has appeared on it.
  void start_on_terminal(const std::vector<std::string>& args, const std::string& text) {
    fs::create_directories(temp_ / "cwd");
    test_support::TerminalStart start;
    start.args = {"--silent", "--headless"};
    start.args.insert(start.args.end(), args.begin(), args.end());
    start.cwd = temp_ / "cwd";
    terminal_ = std::make_unique<test_support::TerminalProgram>(start);
    ASSERT_TRUE(terminal_->started());
    ASSERT_TRUE(read_until(text)) << "seen: " << terminal_->shown();
  }

  bool read_until(const std::string& text) { return terminal_->wait_for(text, 1, std::chrono::minutes(5)); }

  // The exit status, or -1 when the program was ended by a signal or did not end in time.
  int wait_exit() {
    const test_support::TerminalEnd end = terminal_->wait(std::chrono::minutes(5));
    return end.exited && !end.timed_out ? end.exit_code : -1;
  }

  struct termios mode_now() const { return terminal_->mode(); }

  static bool raw(const struct termios& m) { return (m.c_lflag & (ECHO | ICANON)) == 0; }

  void expect_mode_restored(const std::string& row) const {
    const struct termios now = mode_now();
    const struct termios& initial = terminal_->initial_mode();
    constexpr tcflag_t local = ECHO | ECHONL | ICANON | IEXTEN | ISIG;
    constexpr tcflag_t input = ICRNL | INLCR | IGNCR | IXON | ISTRIP;
    EXPECT_EQ(now.c_lflag & local, initial.c_lflag & local) << row;
    EXPECT_EQ(now.c_iflag & input, initial.c_iflag & input) << row;
    EXPECT_EQ(now.c_cc[VMIN], initial.c_cc[VMIN]) << row;
  }

  TempDir temp_;
  std::unique_ptr<test_support::TerminalProgram> terminal_;
};

TEST_F(OnATerminal, ASignalAtThePromptEndsTheProgramAndPutsTheTerminalBack) {
  const struct {
    const char* row;
    int sig;
    bool by_ctrl_c;  // typed on the terminal, else sent from outside
  } rows[] = {
      {"Ctrl+C", SIGINT, true},
      {"SIGINT from outside", SIGINT, false},
      {"SIGTERM", SIGTERM, false},
      {"SIGHUP", SIGHUP, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.row);
    ASSERT_NO_FATAL_FAILURE(
        start_on_terminal({"--out", (temp_ / "out").string()}, std::string(app::case_prompt)));
    EXPECT_TRUE(raw(mode_now())) << r.row << ": the prompt reads single keys";
    if (r.by_ctrl_c) {
      ASSERT_TRUE(terminal_->send("\x03"));
    } else {
      ::kill(terminal_->pid(), r.sig);
    }
    EXPECT_EQ(wait_exit(), 128 + r.sig) << r.row;
    expect_mode_restored(r.row);
    EXPECT_TRUE(names_in(temp_ / "out").empty()) << r.row;
    terminal_.reset();
  }
}

TEST_F(OnATerminal, CtrlCDuringARunEndsItAndPutsTheTerminalBack) {
  // The run waits, with the keys read raw, for a reader of its animation that never comes
  // (a FIFO): it lasts until interrupted, on a loaded machine as on an idle one.
  const fs::path fifo = temp_ / "animation.pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  start_on_terminal({"--out", (temp_ / "out").string(), "--gif=" + fifo.string(), "S"}, "");
  ASSERT_TRUE(wait_until([&] { return fs::exists(temp_ / "out"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(raw(mode_now())) << "a run reads ESC as a key";
  ASSERT_TRUE(terminal_->send("\x03"));
  EXPECT_EQ(wait_exit(), 128 + SIGINT);
  expect_mode_restored("Ctrl+C during the run");
  EXPECT_TRUE(names_in(temp_ / "out").empty());
}

TEST_F(OnATerminal, ClosingTheTerminalAtThePromptEndsTheProgramWithHangUp) {
  start_on_terminal({"--out", (temp_ / "out").string()}, std::string(app::case_prompt));
  terminal_->hang_up();
  EXPECT_EQ(wait_exit(), 128 + SIGHUP);
}

// ---- Bad command lines ----

TEST(BadCommandLine, OneLineNamingTheProblemStatusTwoAndNothingWritten) {
  TempDir temp;
  fs::create_directories(temp / "cwd");
  const std::string out = (temp / "out").string();
  const std::string dash_code = "-MMMMMWMMMMMCMMMMMWMMWMMMMMCMMM";
  const struct {
    std::vector<std::string> args;
    std::string problem;
  } rows[] = {
      {{"--bogus", "A"}, "unknown option '--bogus'"},
      {{"--out", out, "-q", "A"}, "unknown option '-q'"},
      {{"--out"}, "option '--out' needs a value DIR"},
      {{"A", "--out", "--help"}, "option '--out' needs a value DIR"},
      {{"--out", "", "A"}, "option '--out' needs a directory name, not an empty text"},
      {{"--out=", "A"}, "option '--out' needs a directory name, not an empty text"},
      {{"--help=please"}, "option '--help' takes no value"},
      {{"--out", out, dash_code},
       "'" + dash_code +
           "' is not an option; a 31-character case code that starts with '-' goes after '--': "
           "quadflow -- CODE"},
      {{"-\x1b]0;title\x07"}, "unknown option '-\\x1b]0;title\\x07'"},
      {{"--zoom", "0", "A"}, "--zoom needs a whole number from 1 to 8, not '0'"},
      {{"--zoom=", "A"}, "--zoom needs a whole number from 1 to 8, not ''"},
      {{"--zoom", "\x1b[2J", "A"}, "--zoom needs a whole number from 1 to 8, not '\\x1b[2J'"},
      {{"A", "--zoom"}, "option '--zoom' needs a value N"},
      {{"--window", "A"}, "--window and --headless cannot be used together"},
      {{"--wav=", "A"}, "option '--wav' needs a file name, not an empty text"},
  };
  for (const auto& r : rows) {
    std::string shown;
    for (const auto& a : r.args) shown += "[" + a + "]";
    const Ended ended = run_program(Launch{r.args, temp / "cwd"}, temp.path());
    EXPECT_EQ(ended.exit_code, 2) << shown;
    EXPECT_EQ(ended.err, "quadflow: " + r.problem + "; try 'quadflow --help'\n") << shown;
    EXPECT_EQ(ended.out, "") << shown;
    EXPECT_TRUE(names_in(temp / "cwd").empty()) << shown;
    EXPECT_FALSE(fs::exists(out)) << shown;
  }
}

}  // namespace
