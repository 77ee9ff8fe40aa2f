// A search stopped by kill -9 and by SIGTERM, and started again with the same parameters,
// ends with exactly the catalogue of an uninterrupted search. The search runs in a child
// process (search_resume_child), into a real SQLite file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "catalogue/catalogue.h"
#include "resume_search.h"

namespace {

using catalogue::Catalogue;

std::unique_ptr<Catalogue> open_db(const std::string& path, Catalogue::Access access) {
  auto opened = Catalogue::open(path, access);
  if (auto* e = std::get_if<catalogue::CatalogueError>(&opened)) {
    ADD_FAILURE() << e->message;
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<Catalogue>>(opened));
}

pid_t start_child(const std::string& db, int threads) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string t = std::to_string(threads);
    ::execl(SEARCH_RESUME_CHILD, SEARCH_RESUME_CHILD, db.c_str(), t.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

int wait_child(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Blocks recorded so far, read by a second connection while the child writes (WAL).
std::int64_t blocks_done(const std::string& db) {
  if (!std::filesystem::exists(db)) return 0;
  auto opened = Catalogue::open(db, Catalogue::Access::read_only);
  if (!std::holds_alternative<std::unique_ptr<Catalogue>>(opened)) return 0;
  const auto s = std::get<std::unique_ptr<Catalogue>>(opened)->searches();
  if (!std::holds_alternative<std::vector<catalogue::SearchRecord>>(s)) return 0;
  const auto& list = std::get<std::vector<catalogue::SearchRecord>>(s);
  return list.empty() ? 0 : list[0].blocks_done;
}

// Waits until the child has recorded at least `n` blocks; false if it ended first.
bool wait_for_blocks(pid_t pid, const std::string& db, std::int64_t n) {
  for (int i = 0; i < 3000; ++i) {
    if (blocks_done(db) >= n) return true;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

struct Snapshot {
  std::vector<std::string> flows;  // every figure of every flow, as text
  std::vector<catalogue::BlockRow> blocks;
  std::vector<catalogue::SearchRecord> searches;
};

Snapshot snapshot(const std::string& path) {
  Snapshot s;
  auto db = open_db(path, Catalogue::Access::read_only);
  if (!db) return s;
  const auto flows = db->flows(true);
  for (const auto& f : std::get<std::vector<search::FoundFlow>>(flows)) {
    const auto& c = f.confirmation;
    char line[400];
    std::snprintf(line, sizeof line, "%s %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g",
                  search::verdict_name(c.verdict), c.exponents[0], c.exponents[1], c.exponents[2],
                  c.standard_errors[0], c.standard_errors[1], c.standard_errors[2], c.kaplan_yorke,
                  c.mean_divergence, f.screen.exponent, f.screen.extent);
    s.flows.push_back(search::case_code(f.flow) + " " + line + " " + c.reason);
  }
  s.searches = std::get<std::vector<catalogue::SearchRecord>>(db->searches());
  if (!s.searches.empty()) s.blocks = std::get<std::vector<catalogue::BlockRow>>(db->blocks(s.searches[0].parameters));
  return s;
}

// One uninterrupted search, shared by the tests.
class ResumeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(::testing::TempDir() + "resume_test_" + std::to_string(::getpid()));
    std::filesystem::remove_all(*dir_);
    std::filesystem::create_directories(*dir_);
    const int status = wait_child(start_child(*dir_ + "/whole.db", threads));
    whole_ok_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    whole_ = new Snapshot(snapshot(*dir_ + "/whole.db"));
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete dir_;
    delete whole_;
  }
  void SetUp() override { ASSERT_TRUE(whole_ok_) << "the uninterrupted search failed"; }

  static void expect_same_as_whole(const std::string& db) {
    const Snapshot b = snapshot(db);
    const Snapshot& a = *whole_;
    ASSERT_FALSE(a.flows.empty());
    EXPECT_EQ(a.flows, b.flows);
    EXPECT_EQ(a.blocks, b.blocks);
    ASSERT_EQ(a.searches.size(), 1u);
    ASSERT_EQ(b.searches.size(), 1u);
    EXPECT_EQ(a.searches[0].parameters, b.searches[0].parameters);
    EXPECT_EQ(b.searches[0].blocks_done, b.searches[0].blocks);
    EXPECT_EQ(static_cast<std::int64_t>(b.blocks.size()), b.searches[0].blocks);
  }

  static constexpr int threads = 2;
  static std::string* dir_;
  static Snapshot* whole_;
  static bool whole_ok_;
};
std::string* ResumeTest::dir_ = nullptr;
Snapshot* ResumeTest::whole_ = nullptr;
bool ResumeTest::whole_ok_ = false;

TEST_F(ResumeTest, KilledAndStoppedSearchEndsWithTheUninterruptedCatalogue) {
  const std::string broken = *dir_ + "/broken.db";

  // kill -9 while blocks are being written.
  pid_t pid = start_child(broken, threads);
  ASSERT_TRUE(wait_for_blocks(pid, broken, 5)) << "the search ended before it could be killed";
  ::kill(pid, SIGKILL);
  int status = wait_child(pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  const std::int64_t after_kill = blocks_done(broken);

  // SIGTERM: the search stops itself after the blocks under way.
  pid = start_child(broken, threads);
  ASSERT_TRUE(wait_for_blocks(pid, broken, after_kill + 5)) << "the search ended before it could be stopped";
  ::kill(pid, SIGTERM);
  status = wait_child(pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 3) << "stopped before the end";
  const Snapshot part = snapshot(broken);
  ASSERT_EQ(part.searches.size(), 1u);
  EXPECT_LT(part.searches[0].blocks_done, part.searches[0].blocks);

  status = wait_child(start_child(broken, threads));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  expect_same_as_whole(broken);
}

// Two processes running the same search into one new file at once: both finish, and the
// file holds the uninterrupted catalogue, every block once.
TEST_F(ResumeTest, TwoProcessesIntoOneFile) {
  const std::string shared = *dir_ + "/shared.db";
  const pid_t a = start_child(shared, 1);
  const pid_t b = start_child(shared, 1);
  const int sa = wait_child(a), sb = wait_child(b);
  ASSERT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0) << sa;
  ASSERT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0) << sb;
  expect_same_as_whole(shared);
}

}  // namespace
