// The catalogue on real SQLite files: refusals that leave the file as it was, the record
// and resumption of blocks, listing, and two writers at once.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "catalogue/catalogue.h"
#include "flow/case_catalogue.h"
#include "search/flow_code.h"

namespace catalogue {
namespace {

// Gives each test its own directory, named after the process and the test, so that test processes
// running side by side do not share files.
class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "catalogue_test_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Clears what an earlier run with the same process number may have left, so each test starts
    // from an empty directory.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Opens a catalogue that the test expects to be usable. ADD_FAILURE is used because the ASSERT
  // macros cannot stand in a function that returns a value; after an error the caller gets null.
  static std::unique_ptr<Catalogue> open_ok(const std::string& p, Catalogue::Access a = Catalogue::Access::read_write) {
    auto opened = Catalogue::open(p, a);
    if (auto* e = std::get_if<CatalogueError>(&opened)) {
      ADD_FAILURE() << e->message;
      return nullptr;
    }
    // A unique_ptr cannot be copied, so ownership is moved out of the variant to the caller.
    return std::move(std::get<std::unique_ptr<Catalogue>>(opened));
  }

  std::string dir_;
};

std::string read_file(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& p, const std::string& bytes) {
  // The stream is a temporary and closes at the end of the statement, so the bytes are in the file
  // before the next step opens it.
  std::ofstream(p, std::ios::binary) << bytes;
}

// Runs SQL on a file with the plain library, as another program would.
void raw_sql(const std::string& p, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  // SQLite allocates the message, so SQLite has to free it; a null pointer is allowed here.
  sqlite3_free(message);
  sqlite3_close(db);
}

// Builds a result of 10 classes with a single candidate: nine periodic classes and one with
// verdict v.
search::BlockResult block_with(std::int64_t b, const std::string& code, search::Verdict v, double exponent) {
  search::BlockResult r;
  r.block = b;
  r.classes = 10;
  r.counts[static_cast<int>(search::Verdict::periodic)] = 9;
  // Adds instead of assigning, because v may itself be periodic; the count is then 10, and the sum
  // stays equal to classes.
  r.counts[static_cast<int>(v)] += 1;
  search::FoundFlow f;
  EXPECT_TRUE(search::flow_from_code(code, f.flow));
  f.confirmation.verdict = v;
  f.confirmation.exponents = {exponent, 0.0001, -1 - exponent};
  f.confirmation.standard_errors = {0.001, 0.0002, 0.001};
  // The dimension follows from the exponents above: for 0.21 it is 2 + 0.21 / 1.21, about 2.174.
  // The listing test expects exactly this value back.
  f.confirmation.kaplan_yorke = 2 + exponent / (1 + exponent);
  f.confirmation.mean_divergence = -1;
  f.screen.exponent = exponent * 1.1;
  f.screen.extent = 7;
  r.candidates.push_back(f);
  return r;
}

// A file that is not a catalogue is refused with the right kind of error, and not changed.
TEST_F(CatalogueTest, RefusesWhatItCannotUseAndLeavesItAsItWas) {
  // A catalogue, then bytes in the middle of its pages overwritten.
  const std::string damaged = path("damaged.db");
  {
    auto db = open_ok(damaged);
    search::BlockStore::Resumed resumed;
    ASSERT_FALSE(db->open("search", 100, resumed));
    for (int b = 0; b < 100; ++b) ASSERT_FALSE(db->record(block_with(b, flow::catalogue_code("B"), search::Verdict::periodic, 0.2)));
  }
  {
    std::string bytes = read_file(damaged);
    ASSERT_GT(bytes.size(), 3 * 4096u);
    for (std::size_t i = 4096 + 8; i < 3 * 4096; ++i) bytes[i] = static_cast<char>(i * 7);
    write_file(damaged, bytes);
  }
  const std::string text = path("notes.db");
  write_file(text, "These are my notes, not a database.\n");
  const std::string newer = path("newer.db");
  {
    auto db = open_ok(newer);
  }
  raw_sql(newer, ("PRAGMA user_version = " + std::to_string(catalogue::schema_version + 1)).c_str());
  // A catalogue of the first version: one start at 0.05 exactly, weaker checks.
  const std::string older = path("older.db");
  {
    auto db = open_ok(older);
  }
  raw_sql(older, "PRAGMA user_version = 1");
  const std::string foreign = path("foreign.db");
  raw_sql(foreign, "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO accounts VALUES (1, 'x');");
  const std::string foreign_id = path("foreign_id.db");
  raw_sql(foreign_id, "PRAGMA application_id = 7; CREATE TABLE t (x);");

  static const struct {
    const char* name;
    std::string file;
    CatalogueError::Kind kind;
  } cases[] = {
      {"not SQLite", text, CatalogueError::not_a_database},
      {"damaged", damaged, CatalogueError::damaged},
      {"newer schema", newer, CatalogueError::newer_schema},
      {"earlier schema", older, CatalogueError::older_schema},
      {"another program's tables", foreign, CatalogueError::foreign_schema},
      {"another program's id", foreign_id, CatalogueError::foreign_schema},
  };
  for (const auto& c : cases) {
    for (auto access : {Catalogue::Access::read_write, Catalogue::Access::read_only}) {
      const std::string before = read_file(c.file);
      auto opened = Catalogue::open(c.file, access);
      ASSERT_TRUE(std::holds_alternative<CatalogueError>(opened)) << c.name;
      const auto& e = std::get<CatalogueError>(opened);
      EXPECT_EQ(e.kind, c.kind) << c.name << ": " << e.message;
      EXPECT_NE(e.message.find(c.file), std::string::npos) << c.name << ": " << e.message;
      EXPECT_EQ(read_file(c.file), before) << c.name << " was changed";
      if (c.kind == CatalogueError::older_schema) {
        EXPECT_NE(e.message.find("was written by an earlier version whose verdicts came from weaker checks; search "
                                 "again into a new file"),
                  std::string::npos)
            << e.message;
      }
    }
  }
  auto missing = Catalogue::open(path("missing.db"), Catalogue::Access::read_only);
  ASSERT_TRUE(std::holds_alternative<CatalogueError>(missing));
  EXPECT_EQ(std::get<CatalogueError>(missing).kind, CatalogueError::cannot_open);
  EXPECT_FALSE(std::filesystem::exists(path("missing.db")));
}

TEST_F(CatalogueTest, RecordsResumesAndLists) {
  const std::string p = path("q.db");
  const char* b = flow::catalogue_code("B");
  const char* c = flow::catalogue_code("C");
  {
    auto db = open_ok(p);
    search::BlockStore::Resumed resumed;
    ASSERT_FALSE(db->open("search one", 4, resumed));
    EXPECT_EQ(resumed.done, std::vector<std::int64_t>{});
    ASSERT_FALSE(db->record(block_with(2, b, search::Verdict::chaotic, 0.21)));
    ASSERT_FALSE(db->record(block_with(0, c, search::Verdict::doubtful, 0.01)));
    // The same block again (another process got there first) changes nothing.
    ASSERT_FALSE(db->record(block_with(2, c, search::Verdict::chaotic, 0.5)));
  }
  auto db = open_ok(p);
  search::BlockStore::Resumed resumed;
  ASSERT_FALSE(db->open("search one", 4, resumed));
  EXPECT_EQ(resumed.done, (std::vector<std::int64_t>{0, 2}));
  EXPECT_EQ(resumed.classes, 20);
  EXPECT_EQ(resumed.counts[static_cast<int>(search::Verdict::chaotic)], 1);
  EXPECT_EQ(resumed.counts[static_cast<int>(search::Verdict::doubtful)], 1);
  EXPECT_EQ(resumed.counts[static_cast<int>(search::Verdict::periodic)], 18);

  const auto chaotic = std::get<std::vector<search::FoundFlow>>(db->flows(false));
  ASSERT_EQ(chaotic.size(), 1u);
  EXPECT_EQ(search::case_code(chaotic[0].flow), b);
  EXPECT_EQ(chaotic[0].confirmation.exponents[0], 0.21);
  EXPECT_EQ(chaotic[0].confirmation.kaplan_yorke, 2 + 0.21 / 1.21);
  EXPECT_EQ(std::get<std::vector<search::FoundFlow>>(db->flows(true)).size(), 2u);
  EXPECT_TRUE(std::get<std::vector<search::FoundFlow>>(db->flows(false, 0)).empty());

  // Another search into the same file keeps its own blocks.
  search::BlockStore::Resumed other;
  ASSERT_FALSE(db->open("search two", 2, other));
  EXPECT_EQ(other.done, std::vector<std::int64_t>{});
  const auto searches = std::get<std::vector<SearchRecord>>(db->searches());
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(searches[0].parameters, "search one");
  EXPECT_EQ(searches[0].blocks_done, 2);
  // The same parameters with another block count is not the same search.
  search::BlockStore::Resumed wrong;
  EXPECT_TRUE(db->open("search one", 5, wrong));
}

// Codes hold any byte; the catalogue keeps them exactly.
TEST_F(CatalogueTest, KeepsEveryByteOfACode) {
  std::string code = "Q";
  // Even places hold 255 and odd ones 0. A zero would end a C string early, and 255 never occurs
  // in UTF-8, so the code survives only if it is stored as plain bytes with a length. The last
  // byte is a zero too.
  for (int p = 0; p < 30; ++p) code += static_cast<char>(p % 2 ? 0 : 255);
  auto db = open_ok(path("bytes.db"));
  search::BlockStore::Resumed resumed;
  ASSERT_FALSE(db->open("s", 1, resumed));
  ASSERT_FALSE(db->record(block_with(0, code, search::Verdict::chaotic, 0.1)));
  const auto flows = std::get<std::vector<search::FoundFlow>>(db->flows(true));
  ASSERT_EQ(flows.size(), 1u);
  EXPECT_EQ(search::case_code(flows[0].flow), code);
}

// Two searches of the same parameters into one file at once (two connections, as two
// processes have): every block is counted once.
TEST_F(CatalogueTest, TwoWritersAtOnceCountEachBlockOnce) {
  const std::string p = path("shared.db");
  auto first = open_ok(p);
  auto second = open_ok(p);
  search::BlockStore::Resumed r1, r2;
  ASSERT_FALSE(first->open("s", 200, r1));
  ASSERT_FALSE(second->open("s", 200, r2));
  auto writer = [&](Catalogue& db, int offset) {
    for (int i = 0; i < 200; ++i) {
      // Both writers record all 200 blocks, but the second starts at 100 and wraps round to 0.
      // Each block is therefore sent twice, and neither a repeat nor a wait for the other writer
      // may return an error.
      const int b = (i + offset) % 200;
      EXPECT_FALSE(db.record(block_with(b, flow::catalogue_code("B"), search::Verdict::periodic, 0.0)));
    }
  };
  // std::ref is needed because std::thread copies its arguments and the writer takes a reference.
  // Each connection is used by one thread only.
  std::thread a(writer, std::ref(*first), 0), b(writer, std::ref(*second), 100);
  a.join();
  b.join();
  search::BlockStore::Resumed after;
  // Reads the totals through a third connection, after both threads have ended, so they come from
  // the file and not from a writer's memory.
  ASSERT_FALSE(open_ok(p)->open("s", 200, after));
  // 200 blocks of 10 classes; counting both writers would give 4000.
  EXPECT_EQ(after.classes, 2000);
  EXPECT_EQ(std::get<std::vector<SearchRecord>>(first->searches())[0].blocks_done, 200);
}

// One value of a query on a file with the plain library ("" for NULL or no row).
std::string raw_value(const std::string& p, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::string out;
  if (s && sqlite3_step(s) == SQLITE_ROW && sqlite3_column_type(s, 0) != SQLITE_NULL) {
    out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

// A flow of the scale 100 (no code: 0.25 is no tenth) in the support of case B.
search::FoundFlow quarter_flow() {
  search::FoundFlow f;
  EXPECT_TRUE(search::flow_from_code(flow::catalogue_code("B"), f.flow));
  f.flow.scale = 100;
  for (auto& u : f.flow.units) u = static_cast<search::Unit>(u * 10);
  f.flow.units[8 + 10] = 25;  // 0.25 z in dy/dt (place 10e + t, t = 8 for z)
  f.confirmation.verdict = search::Verdict::chaotic;
  f.confirmation.exponents = {0.3, 0, -1.3};
  return f;
}

// Every flow reads back as the flow recorded, at its own scale: a code found by a search in
// hundredths (a search's space knows its flows by their units at its scale), and a flow of
// tenths beyond a code letter's range, which has no code.
TEST_F(CatalogueTest, EveryFlowReadsBackAtTheScaleItWasFoundAt) {
  search::FoundFlow coded_in_hundredths;
  ASSERT_TRUE(search::flow_from_code(flow::catalogue_code("B"), coded_in_hundredths.flow));
  coded_in_hundredths.flow.scale = 100;
  for (auto& u : coded_in_hundredths.flow.units) u = static_cast<search::Unit>(u * 10);
  search::FoundFlow beyond_letters;
  ASSERT_TRUE(search::flow_from_code(flow::catalogue_code("C"), beyond_letters.flow));
  beyond_letters.flow.units[0] = -100;  // -10 in dx/dt: no code letter holds it
  ASSERT_EQ(search::case_code(beyond_letters.flow), "");
  ASSERT_NE(search::case_code(coded_in_hundredths.flow), "");
  const std::string p = path("scales.db");
  {
    auto db = open_ok(p);
    search::BlockStore::Resumed resumed;
    ASSERT_FALSE(db->open("s", 1, resumed));
    auto r = block_with(0, flow::catalogue_code("S"), search::Verdict::chaotic, 0.2);
    for (auto* f : {&coded_in_hundredths, &beyond_letters}) {
      f->confirmation.verdict = search::Verdict::chaotic;
      f->confirmation.exponents = {0.2, 0, -1.2};
      r.candidates.push_back(*f);
    }
    ASSERT_FALSE(db->record(r));
  }
  auto db = open_ok(p, Catalogue::Access::read_only);
  const auto listed = db->flows(true);
  ASSERT_TRUE(std::holds_alternative<std::vector<search::FoundFlow>>(listed))
      << std::get<CatalogueError>(listed).message;
  const auto& flows = std::get<std::vector<search::FoundFlow>>(listed);
  ASSERT_EQ(flows.size(), 3u);
  for (const auto* recorded : {&coded_in_hundredths, &beyond_letters}) {
    EXPECT_EQ(std::count_if(flows.begin(), flows.end(), [&](const auto& f) { return f.flow == recorded->flow; }), 1)
        << "scale " << recorded->flow.scale;
  }
}

// Version 3 holds the coefficients as numbers beside the code, and a flow whose
// coefficients fit no code with a NULL code, told apart by its equations.
TEST_F(CatalogueTest, StoresTheCoefficientsAsNumbersAndFlowsWithoutACode) {
  const std::string p = path("real.db");
  {
    auto db = open_ok(p);
    search::BlockStore::Resumed resumed;
    ASSERT_FALSE(db->open("s", 3, resumed));
    auto r = block_with(0, flow::catalogue_code("B"), search::Verdict::chaotic, 0.2);
    r.candidates.push_back(quarter_flow());
    ASSERT_FALSE(db->record(r));
    // The same flow found again in another block is kept once.
    auto again = block_with(1, flow::catalogue_code("C"), search::Verdict::chaotic, 0.1);
    again.candidates.push_back(quarter_flow());
    ASSERT_FALSE(db->record(again));
  }
  EXPECT_EQ(raw_value(p, "PRAGMA user_version"), "3");
  EXPECT_EQ(raw_value(p, "SELECT count(*) FROM flows"), "3");
  // Case B: dx = y*z (c8), dy = x - y (c12, c16), dz = 1 - x*y (c21, c24), scale 10.
  const std::string b = "SELECT scale || ' ' || c8 || ' ' || c12 || ' ' || c16 || ' ' || c21 || ' ' || c24 || ' ' || c1 "
                        "FROM flows WHERE code = CAST('" + std::string(flow::catalogue_code("B")) + "' AS BLOB)";
  EXPECT_EQ(raw_value(p, b), "10 1.0 1.0 -1.0 1.0 -1.0 0.0");
  EXPECT_EQ(raw_value(p, "SELECT scale || ' ' || c8 || ' ' || c19 || ' ' || equations FROM flows WHERE code IS NULL"),
            "100 1.0 0.25 dx = y*z; dy = x - y + 0.25*z; dz = 1 - x*y");
  auto db = open_ok(p, Catalogue::Access::read_only);
  const auto flows = std::get<std::vector<search::FoundFlow>>(db->flows(true));
  ASSERT_EQ(flows.size(), 3u);
  int without_code = 0;
  for (const auto& f : flows) {
    if (!search::case_code(f.flow).empty()) continue;
    ++without_code;
    EXPECT_TRUE(f.flow == quarter_flow().flow);
  }
  EXPECT_EQ(without_code, 1);
}

// A file of version 2 (made here from a version 3 file by dropping what 3 added).
void make_version_2(const std::string& p) {
  std::string sql = "DROP INDEX flows_by_equations; ALTER TABLE flows DROP COLUMN scale;";
  for (int k = 1; k <= 30; ++k) sql += " ALTER TABLE flows DROP COLUMN c" + std::to_string(k) + ";";
  sql += " PRAGMA user_version = 2;";
  raw_sql(p, sql.c_str());
}

// A catalogue of version 2 is read as it is, migrated in place when opened for writing
// (the coefficients from each code), and merged into a new file with them; a migration
// that cannot be made is refused and leaves the file as it was.
TEST_F(CatalogueTest, MigratesAFileOfVersion2InPlace) {
  const std::string p = path("old.db");
  {
    auto db = open_ok(p);
    search::BlockStore::Resumed resumed;
    ASSERT_FALSE(db->open("s", 2, resumed));
    ASSERT_FALSE(db->record(block_with(0, flow::catalogue_code("B"), search::Verdict::chaotic, 0.2)));
    ASSERT_FALSE(db->record(block_with(1, flow::catalogue_code("S"), search::Verdict::chaotic, 0.1)));
  }
  make_version_2(p);
  ASSERT_EQ(raw_value(p, "PRAGMA user_version"), "2");
  const std::string old_bytes = read_file(p);
  {
    auto db = open_ok(p, Catalogue::Access::read_only);
    const auto flows = std::get<std::vector<search::FoundFlow>>(db->flows(true));
    EXPECT_EQ(flows.size(), 2u);
  }
  EXPECT_EQ(read_file(p), old_bytes) << "reading changed a file of version 2";

  // Merged into a new file: the rows have their coefficients.
  const std::string merged = path("merged.db");
  ASSERT_FALSE(merge_catalogues(merged, {p}));
  EXPECT_EQ(raw_value(merged, "SELECT count(*) FROM flows WHERE c1 IS NOT NULL AND scale = 10"), "2");
  EXPECT_EQ(raw_value(merged, "SELECT c8 FROM flows WHERE code = CAST('" + std::string(flow::catalogue_code("B")) +
                                  "' AS BLOB)"),
            "1.0");

  // Opened for writing: version 3, every row's coefficients from its code.
  {
    auto db = open_ok(p);
    ASSERT_NE(db, nullptr);
  }
  EXPECT_EQ(raw_value(p, "PRAGMA user_version"), "3");
  EXPECT_EQ(raw_value(p, "SELECT count(*) FROM flows WHERE c1 IS NULL"), "0");
  // Case S: dx = -x - 4y, so c6 (the y of dx/dt) is -4.
  EXPECT_EQ(raw_value(p, "SELECT c6 FROM flows WHERE code = CAST('" + std::string(flow::catalogue_code("S")) +
                             "' AS BLOB)"),
            "-4.0");
  EXPECT_NE(raw_value(p, "SELECT name FROM sqlite_master WHERE name = 'flows_by_equations'"), "");
  // It goes on as a catalogue of version 3: a flow without a code goes in beside.
  {
    auto db = open_ok(p);
    search::BlockStore::Resumed resumed;
    ASSERT_FALSE(db->open("s", 2, resumed));
    EXPECT_EQ(resumed.done, (std::vector<std::int64_t>{0, 1}));
    search::BlockStore::Resumed other;
    ASSERT_FALSE(db->open("t", 1, other));
    search::BlockResult r;
    r.candidates.push_back(quarter_flow());
    ASSERT_FALSE(db->record(r));
  }
  EXPECT_EQ(raw_value(p, "SELECT count(*) FROM flows WHERE code IS NULL"), "1");

  // Two rows of version 2 with the same equations (codes that differ in the type letter
  // only) cannot be told apart in version 3: refused, the file untouched.
  const std::string clash = path("clash.db");
  {
    auto db = open_ok(clash);
    search::BlockStore::Resumed resumed;
    ASSERT_FALSE(db->open("s", 1, resumed));
    ASSERT_FALSE(db->record(block_with(0, flow::catalogue_code("B"), search::Verdict::chaotic, 0.2)));
  }
  make_version_2(clash);
  raw_sql(clash, "INSERT INTO flows SELECT CAST('R' || substr(CAST(code AS TEXT), 2) AS BLOB), equations, terms, "
                 "nonlinear, verdict, reason, exponent1, exponent2, exponent3, error1, error2, error3, kaplan_yorke, "
                 "mean_divergence, screen_exponent, screen_extent, screen_time, start_x, start_y, start_z, search, "
                 "block FROM flows");
  const std::string clash_bytes = read_file(clash);
  auto opened = Catalogue::open(clash, Catalogue::Access::read_write);
  ASSERT_TRUE(std::holds_alternative<CatalogueError>(opened));
  EXPECT_NE(std::get<CatalogueError>(opened).message.find("cannot be brought to catalogue schema 3"), std::string::npos)
      << std::get<CatalogueError>(opened).message;
  EXPECT_EQ(raw_value(clash, "PRAGMA user_version"), "2");
  EXPECT_EQ(raw_value(clash, "SELECT count(*) FROM pragma_table_info('flows') WHERE name = 'c1'"), "0");
}

}  // namespace
}  // namespace catalogue
