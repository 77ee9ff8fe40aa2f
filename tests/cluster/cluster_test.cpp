// The cluster search: the bytes a result travels in, and, where quadflow-mpi is built,
// searches under mpirun whose catalogue must equal the single process's, also after a
// rank was killed and the same command run again.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "cluster/wire.h"
#include "support/catalogue_digest.h"
#include "support/components.h"
#include "support/program.h"
#include "support/test_support.h"

namespace {

search::FoundFlow found(int seed, const std::string& reason) {
  search::FoundFlow f;
  for (int p = 0; p < search::places; ++p) f.flow.units[p] = static_cast<search::Unit>((p * 37 + seed) % 256 - 77);
  f.start = {-0.05000000074505806, 0.1 * seed, -7.9375};
  f.screen = {search::ScreenVerdict::chaotic, 0.125 + seed, 1000, 3.5e7};
  f.confirmation.verdict = search::Verdict::doubtful;
  f.confirmation.exponents = {0.1 * seed, -1e-300, -2.5};
  f.confirmation.standard_errors = {1e-4, 2e-4, 3e-4};
  f.confirmation.kaplan_yorke = 2.0400000000000001;
  f.confirmation.mean_divergence = -2.4;
  f.confirmation.reason = reason;
  // The checks of the verdict, one failed, with a name a byte of which is 0.
  f.confirmation.checks = {{"sum", 3e-7, 0.002, true},
                           {"step", 0.0125 * seed, 0.01, false},
                           {std::string("persists\0\xff", 10), -0.0, 5e-324, seed % 2 == 0}};
  return f;
}

bool same_checks(const std::vector<flow::Check>& a, const std::vector<flow::Check>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].passed != b[i].passed ||
        std::memcmp(&a[i].value, &b[i].value, sizeof(double)) != 0 ||
        std::memcmp(&a[i].limit, &b[i].limit, sizeof(double)) != 0) {
      return false;
    }
  }
  return true;
}

bool same(const search::BlockResult& a, const search::BlockResult& b) {
  if (a.block != b.block || a.classes != b.classes || a.counts != b.counts || a.candidates.size() != b.candidates.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.candidates.size(); ++i) {
    const auto &x = a.candidates[i], &y = b.candidates[i];
    if (!(x.flow == y.flow) || x.start != y.start || x.screen.verdict != y.screen.verdict || x.screen.exponent != y.screen.exponent ||
        x.screen.end_time != y.screen.end_time || x.screen.extent != y.screen.extent ||
        x.confirmation.verdict != y.confirmation.verdict || x.confirmation.exponents != y.confirmation.exponents ||
        x.confirmation.standard_errors != y.confirmation.standard_errors ||
        x.confirmation.kaplan_yorke != y.confirmation.kaplan_yorke ||
        x.confirmation.mean_divergence != y.confirmation.mean_divergence ||
        x.confirmation.reason != y.confirmation.reason || !same_checks(x.confirmation.checks, y.confirmation.checks)) {
      return false;
    }
  }
  return true;
}

// A rank that holds a block's screen and three of its confirmations was reported holding
// "7, 7, 7, 7": each block is named once, with the pieces held.
TEST(ClusterWire, TheBlocksARankHoldsAreNamedOnceEach) {
  static const struct {
    std::vector<std::int64_t> held;
    const char* text;
  } cases[] = {
      {{7, 7, 7, 7}, "7 (4 pieces)"},
      {{9, 3, 7, 3}, "3 (2 pieces), 7, 9"},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 10}, "1, 2, 3, 4, 5, 6, 7, 8 and 2 more"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cluster::held_blocks_text(c.held), c.text);
}

TEST(ClusterWire, ResultsDecodeToExactlyTheValuesSentAndDamagedBytesAreRefused) {
  search::BlockResult empty;
  empty.block = 287;
  empty.classes = 95;
  empty.counts = {60, 20, 15, 0, 0, 3, 2};
  search::BlockResult full = empty;
  full.block = (std::int64_t{1} << 40) + 3;
  full.candidates = {found(1, ""), found(2, std::string("the sum\0differs \"\xff", 18))};
  for (const auto* r : {&empty, &full}) {
    const std::string bytes = cluster::encode_block(*r);
    const auto back = cluster::decode_block(bytes);
    ASSERT_TRUE(back) << r->block;
    EXPECT_TRUE(same(*back, *r)) << r->block;
    EXPECT_FALSE(cluster::decode_block(bytes.substr(0, bytes.size() - 1))) << r->block;
    EXPECT_FALSE(cluster::decode_block(bytes + '\0')) << r->block;
  }
  std::string bad_verdict = cluster::encode_block(full);
  // The first candidate's screen verdict follows the header (block, classes, the counts
  // and the number of candidates: int64), its 30 int32 units and its start (3 doubles).
  bad_verdict[8 * (3 + search::verdict_count) + 120 + 24] = 9;
  EXPECT_FALSE(cluster::decode_block(bad_verdict));
  // A block ends with its last candidate's last check's passed flag (0 or 1, nothing
  // else) and then that flow's scale (int32).
  std::string bad_flag = cluster::encode_block(full);
  char& flag = bad_flag[bad_flag.size() - 1 - sizeof(std::int32_t)];
  ASSERT_EQ(flag, '\x01');
  flag = 2;
  EXPECT_FALSE(cluster::decode_block(bad_flag));
  // A count of checks beyond what a confirmation makes is damage, not a length to read.
  search::BlockResult many = empty;
  many.candidates = {found(3, "")};
  many.candidates[0].confirmation.checks.clear();
  std::string bad_count = cluster::encode_block(many);
  bad_count.replace(bad_count.size() - 8, 8, std::string("\xff\xff\xff\x7f\0\0\0\0", 8));
  EXPECT_FALSE(cluster::decode_block(bad_count));
}

// The pieces of work rank 0 hands out, a confirmation task among them, and a confirmed
// task coming back: each decodes to what was sent, and a cut, a longer or a mislabelled
// message is refused.
TEST(ClusterWire, WorkAndConfirmationsDecodeToWhatWasSent) {
  using Kind = search::Work::Kind;
  search::ConfirmTask task{(std::int64_t{1} << 35) + 11, 3, found(4, "the middle exponent is not zero")};
  for (const Kind kind : {Kind::block, Kind::confirmation, Kind::later, Kind::none}) {
    search::Work w;
    w.kind = kind;
    w.block = kind == Kind::block ? 9876543210 : 0;
    if (kind == Kind::confirmation) w.task = task;
    const std::string bytes = cluster::encode_work(w);
    const auto back = cluster::decode_work(bytes);
    ASSERT_TRUE(back) << static_cast<int>(kind);
    EXPECT_EQ(back->kind, kind);
    EXPECT_EQ(back->block, w.block);
    if (kind == Kind::confirmation) {
      EXPECT_EQ(back->task.block, task.block);
      EXPECT_EQ(back->task.index, task.index);
      search::BlockResult a, b;
      a.candidates = {back->task.candidate};
      b.candidates = {task.candidate};
      EXPECT_TRUE(same(a, b));
    }
    EXPECT_FALSE(cluster::decode_work(bytes + 'x')) << static_cast<int>(kind);
    if (bytes.size() > 1) {
      EXPECT_FALSE(cluster::decode_work(bytes.substr(0, bytes.size() - 1)));
    }
  }
  EXPECT_FALSE(cluster::decode_work(""));
  EXPECT_FALSE(cluster::decode_work(std::string(1, '\x07')));
  const std::string confirmed = cluster::encode_task(task);
  const auto back = cluster::decode_task(confirmed);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->candidate.confirmation.reason, task.candidate.confirmation.reason);
  EXPECT_TRUE(same_checks(back->candidate.confirmation.checks, task.candidate.confirmation.checks));
  EXPECT_FALSE(cluster::decode_task(confirmed.substr(0, confirmed.size() - 1)));
  std::string negative = confirmed;
  negative[8 + 3] = '\x80';  // the index's highest byte: a negative place
  EXPECT_FALSE(cluster::decode_task(negative));
}

#ifdef QUADFLOW_MPI_BINARY

struct Ran {
  int status = -1;
  std::string out, err;
};

// mpirun -np RANKS quadflow-mpi WORDS, output into files; `during` is called with the
// process id of mpirun while it runs (may be empty).
Ran run_mpi_words(int ranks, const std::vector<std::string>& program_words, const std::string& dir,
                  const std::function<void(pid_t)>& during = {}) {
  std::vector<std::string> words = {QUADFLOW_MPIEXEC, "--oversubscribe", "-np", std::to_string(ranks)};
  if (::geteuid() == 0) words.insert(words.begin() + 1, "--allow-run-as-root");
  words.push_back(QUADFLOW_MPI_BINARY);
  words.insert(words.end(), program_words.begin(), program_words.end());
  const std::string out = dir + "/mpi.out", err = dir + "/mpi.err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    // The MPI library and the components it loads (and unloads before the end, so that a
    // leak report cannot even name them) keep allocations to the end of the process: in
    // the sanitizer build the ranks check everything but leaks.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", ((asan ? std::string(asan) + ":" : std::string()) + "detect_leaks=0").c_str(), 1);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (during) during(pid);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Ran r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = test_support::file_text(out);
  r.err = test_support::file_text(err);
  return r;
}

// mpirun -np RANKS quadflow-mpi search ARGS.
Ran run_mpi(int ranks, std::vector<std::string> args, const std::string& dir,
            const std::function<void(pid_t)>& during = {}) {
  args.insert(args.begin(), "search");
  return run_mpi_words(ranks, args, dir, during);
}

std::vector<std::string> small_search(const std::string& db) {
  return {"--nonlinear", "2", "--threads", "1", "--db", db};
}

std::string single_process_digest(const std::string& dir) {
  test_support::ProgramStart start;
  start.args = {"search", "--nonlinear", "2", "--threads", "2", "--db", dir + "/single.db"};
  const auto end = test_support::run_program(start, ::testing::TempDir(), std::chrono::minutes(3));
  EXPECT_EQ(end.exit_code, 0) << end.err;
  return test_support::catalogue_digest(dir + "/single.db");
}

// The reason of every flow of a catalogue by code, for flows whose verdict a check decided.
std::map<std::string, std::string> reasons(const std::string& db) {
  std::map<std::string, std::string> out;
  auto opened = catalogue::Catalogue::open(db, catalogue::Catalogue::Access::read_only);
  if (!std::holds_alternative<std::unique_ptr<catalogue::Catalogue>>(opened)) return out;
  const auto flows = std::get<std::unique_ptr<catalogue::Catalogue>>(opened)->flows(true);
  if (!std::holds_alternative<std::vector<search::FoundFlow>>(flows)) return out;
  for (const auto& f : std::get<std::vector<search::FoundFlow>>(flows)) {
    if (!f.confirmation.reason.empty()) out[search::case_code(f.flow)] = f.confirmation.reason;
  }
  return out;
}

std::int64_t blocks_done(const std::string& db) {
  auto opened = catalogue::Catalogue::open(db, catalogue::Catalogue::Access::read_only);
  if (!std::holds_alternative<std::unique_ptr<catalogue::Catalogue>>(opened)) return 0;
  const auto s = std::get<std::unique_ptr<catalogue::Catalogue>>(opened)->searches();
  if (!std::holds_alternative<std::vector<catalogue::SearchRecord>>(s)) return 0;
  const auto& list = std::get<std::vector<catalogue::SearchRecord>>(s);
  return list.empty() ? 0 : list[0].blocks_done;
}

// The process of rank `rank` of the job writing into `db`: its command line names the
// file and its environment the rank.
pid_t rank_process(const std::string& db, int rank) {
  const std::string wanted = "OMPI_COMM_WORLD_RANK=" + std::to_string(rank);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = test_support::file_text(entry.path() / "cmdline");
    if (cmdline.find(db) == std::string::npos || cmdline.find("quadflow-mpi") == std::string::npos) continue;
    const std::string environ = test_support::file_text(entry.path() / "environ");
    if (environ.find(std::string(1, '\0') + wanted + '\0') != std::string::npos) return std::stoi(name);
  }
  return -1;
}

// A usage error names the program as it was typed, and the help it points to is its own.
TEST(ClusterSearch, UsageErrorsNameQuadflowMpi) {
  test_support::TempDir dir;
  static const struct {
    std::vector<std::string> words;
    const char* line;
  } cases[] = {
      {{}, "quadflow-mpi: the commands are search and analyze --map; try 'quadflow-mpi --help'\n"},
      {{"explore", "S"}, "quadflow-mpi: the commands are search and analyze --map; try 'quadflow-mpi --help'\n"},
      {{"search", "--bogus"}, "quadflow-mpi search: unknown option '--bogus'; try 'quadflow-mpi search --help'\n"},
      {{"search", "--threads", "0"},
       "quadflow-mpi search: --threads: '0' is not a count from 1 to 1024; try 'quadflow-mpi search --help'\n"},
      // The rules of quadflow search: a value option never takes another option as its
      // value (no catalogue named --json), and an option is given once.
      {{"search", "--db", "--json"},
       "quadflow-mpi search: option '--db' needs a value FILE; try 'quadflow-mpi search --help'\n"},
      {{"search", "--json", "--json"},
       "quadflow-mpi search: option '--json' is given twice; try 'quadflow-mpi search --help'\n"},
  };
  for (const auto& c : cases) {
    const Ran r = run_mpi_words(2, c.words, dir.path());
    EXPECT_EQ(r.status, 2) << c.line;
    // The program's one line (from rank 0 only) comes first; mpirun's notice of the
    // failed ranks may follow.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.line) << r.err;
    EXPECT_EQ(r.err.find("quadflow "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(c.line, 1), std::string::npos) << "from rank 0 only: " << r.err;
  }
}

// A parameter map spread over 3 ranks (23 rows: six groups of four, the last short, dealt
// unevenly) gives the single process's values, its rows kept in a map file by rank 0.
TEST(ClusterMap, ThreeRanksGiveTheValuesOfOne) {
  test_support::TempDir dir;
  const std::vector<std::string> map = {"analyze", "--map", "dx:yz=0.2:1.6:16,dy:y=-1.6:-0.2:23",
                                        "--time", "200", "--transient", "50"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> words = map;
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  test_support::ProgramStart one;
  one.args = with({"--out", dir.path() + "/one", "B"});
  const auto single = test_support::run_program(one, ::testing::TempDir(), std::chrono::minutes(3));
  ASSERT_EQ(single.exit_code, 0) << single.err;
  const Ran three = run_mpi_words(3, with({"--out", dir.path() + "/three", "--db", dir.path() + "/three.db", "B"}),
                                  dir.path());
  ASSERT_EQ(three.status, 0) << three.err;
  const std::string expected = test_support::file_text(dir.path() + "/one/CaseB_map_dx_yz_dy_y.csv");
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 1 + 16 * 23);
  EXPECT_EQ(test_support::file_text(dir.path() + "/three/CaseB_map_dx_yz_dy_y.csv"), expected);
  // Only rank 0 prints: the two paths.
  EXPECT_EQ(three.out, dir.path() + "/three/CaseB_map_dx_yz_dy_y.png\n" + dir.path() + "/three/CaseB_map_dx_yz_dy_y.csv\n");
}

TEST(ClusterSearch, ThreeRanksWriteTheSingleProcessCatalogue) {
  test_support::TempDir dir;
  const std::string db = dir / "mpi.db";
  const Ran r = run_mpi(3, small_search(db), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("4347 classes"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("blocks per rank"), std::string::npos) << r.err;
  EXPECT_EQ(test_support::catalogue_digest(db), single_process_digest(dir.path()));
  // The verdicts the checks decided came through the wire with their reasons: some flows
  // of this space have one, and each is the single process's.
  const auto through_mpi = reasons(db);
  EXPECT_FALSE(through_mpi.empty());
  EXPECT_EQ(through_mpi, reasons(dir / "single.db"));
}

TEST(ClusterSearch, ALostRankIsReportedAndTheSameCommandCompletesTheCatalogue) {
  test_support::TempDir dir;
  const std::string db = dir / "lost.db";
  bool killed = false;
  const Ran lost = run_mpi(3, small_search(db), dir.path(), [&](pid_t) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (blocks_done(db) < 3 && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const pid_t victim = rank_process(db, 2);
    killed = victim > 0 && ::kill(victim, SIGKILL) == 0;
  });
  ASSERT_TRUE(killed);
  const std::int64_t kept = blocks_done(db);
  if (kept < 48) {
    EXPECT_NE(lost.status, 0);
    // Rank 0 names the blocks rank 2 held when the job's end reaches it, and once it has
    // finished its own blocks (unless it is killed first), that rank 2 was lost.
    EXPECT_TRUE(lost.err.find("rank 2 has ") != std::string::npos ||
                lost.err.find("rank 2 was lost") != std::string::npos)
        << lost.err;
    EXPECT_GE(kept, 3);
  }
  const Ran again = run_mpi(3, small_search(db), dir.path());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(test_support::catalogue_digest(db), single_process_digest(dir.path()));
}

#else

// Built where MPI was not found: build/quadflow-mpi and its searches are not there.
TEST(ClusterSearch, RunsUnderMpirun) {
  QUADFLOW_SKIP_IF_MISSING("needs Open MPI when building (Debian packages libopenmpi-dev, openmpi-bin)");
}

#endif

}  // namespace
