// quadflow search, catalogue and catalogue merge under hostile bytes, outputs and files,
// as processes: codes holding zero and control bytes listed whole, escaped and with
// commands that bash runs as they are pasted; standard output that cannot be written;
// flows stored with other figures in two merged files; catalogues on read-only storage;
// spaces too large to plan in memory; two searches into one file sharing the blocks.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "catalogue/sqlite.h"
#include "flow/equation_parser.h"
#include "platform/text_escape.h"
#include "support/catalogue_digest.h"
#include "support/program.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

struct Ran {
  int status = -1;
  std::string out, err;
};

Ran run(std::vector<std::string> args, const std::string& cwd = "", bool as_nobody = false,
        const std::string& out_path = "") {
  test_support::ProgramStart start;
  start.args = std::move(args);
  start.cwd = cwd;
  start.as_nobody = as_nobody;
  start.out_path = out_path;
  const auto end = test_support::run_program(start, ::testing::TempDir(), std::chrono::minutes(3));
  EXPECT_FALSE(end.timed_out);
  return Ran{end.exited ? end.exit_code : 128 + end.signal, end.out, end.err};
}

// A catalogue at `db` holding one search with one block of these flows (the search's
// flow, reason), each chaotic with the figures `exponent`
// (Block `block` of a search of two blocks.)
void make_catalogue_of(const std::string& db, const std::vector<std::pair<search::Flow, std::string>>& flows,
                       double exponent = 0.2, const std::string& search = "hostile bytes",
                       std::int64_t block_number = 0) {
  auto opened = catalogue::Catalogue::open(db, catalogue::Catalogue::Access::read_write);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<catalogue::Catalogue>>(opened));
  auto& cat = std::get<std::unique_ptr<catalogue::Catalogue>>(opened);
  search::BlockStore::Resumed resumed;
  ASSERT_FALSE(cat->open(search, 2, resumed));
  search::BlockResult block;
  block.block = block_number;
  block.classes = static_cast<std::int64_t>(flows.size());
  for (const auto& [flow, reason] : flows) {
    search::FoundFlow f;
    f.flow = flow;
    f.confirmation.verdict = search::Verdict::chaotic;
    f.confirmation.reason = reason;
    f.confirmation.exponents = {exponent, 0, -1 - exponent};
    f.confirmation.kaplan_yorke = 2 + exponent / (1 + exponent);
    ++block.counts[static_cast<int>(search::Verdict::chaotic)];
    block.candidates.push_back(f);
  }
  ASSERT_FALSE(cat->record(block));
}

// The same with flows given by their case codes.
void make_catalogue(const std::string& db, const std::vector<std::pair<std::string, std::string>>& flows,
                    double exponent = 0.2, const std::string& search = "hostile bytes", std::int64_t block_number = 0) {
  std::vector<std::pair<search::Flow, std::string>> of;
  for (const auto& [code, reason] : flows) {
    search::Flow f;
    ASSERT_TRUE(search::flow_from_code(code, f)) << code;
    of.emplace_back(f, reason);
  }
  make_catalogue_of(db, of, exponent, search, block_number);
}

// A 31-byte code: "Q", then `bytes`, then 'M' (a zero coefficient) to the end.
std::string code_of(const std::string& bytes) { return "Q" + bytes + std::string(30 - bytes.size(), 'M'); }

// The value of "code" in a JSON object of the program, its \u00XX, \" and \\ decoded.
std::string json_code(const std::string& json) {
  const std::string key = "\"code\":\"";
  auto at = json.find(key);
  if (at == std::string::npos) return "";
  std::string out;
  for (std::size_t i = at + key.size(); i < json.size() && json[i] != '"'; ++i) {
    if (json[i] == '\\' && json[i + 1] == 'u') {
      out += static_cast<char>(std::stoi(json.substr(i + 2, 4), nullptr, 16));
      i += 5;
    } else if (json[i] == '\\') {
      out += json[++i];
    } else {
      out += json[i];
    }
  }
  return out;
}

// `command` pasted into /bin/bash with `quadflow` the program under test, asked for JSON;
// what it printed.
std::string through_bash(const std::string& command) {
  const std::string script = "quadflow() { \"$0\" --json \"$@\"; }; " + command;
  std::FILE* pipe = ::popen(("/bin/bash -c " + platform::shell_quote(script) + " " +
                             platform::shell_quote(QUADFLOW_BINARY) + " 2>&1").c_str(),
                            "r");
  if (!pipe) return "";
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The lines of `text` that start with `prefix`.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (text.compare(at, prefix.size(), prefix) == 0) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// ---- Bytes ----

// Codes with zero bytes (coefficient -7.7), with ESC ] 0 ; ... BEL ESC [ 2 J (a retitle and
// a clear of the terminal) and a reason holding the same: every flow is listed (the text
// stopped at the first zero byte), no raw control byte reaches the terminal, and every
// reproducing command, pasted into bash, analyses the very code (bash ends a $'...' word
// at \x00, so such a code is given as --flow and its equations).
TEST(HostileBytes, EveryFlowIsListedEscapedWithACommandBashRunsAsPasted) {
  test_support::TempDir dir;
  const std::string db = dir / "bytes.db";
  const std::string zero = std::string(1, '\0');
  const std::vector<std::pair<std::string, std::string>> flows = {
      {code_of("M" + zero + "MMM" + zero + "MMMMMMMM" + zero + "MMMMMWMMMMMC"), ""},
      {code_of("\x1b]0;owned\x07\x1b[2J"), "strange \x1b]0;title\x07\x1b[2J reason"},
      {code_of(zero + "MMMMMMMMWMMMMM" + zero + "MMWMMMM" + zero), "a zero " + zero + " byte"},
      {"-MMMMMWMMMMMCMMMMMWMMWMMMMMCMMM", ""},
  };
  make_catalogue(db, {flows[0], flows[1], flows[2]});
  // A code that starts with '-' cannot be a 'Q' code of the catalogue; the three above are.
  const Ran listed = run({"catalogue", "--db", db});
  ASSERT_EQ(listed.status, 0) << listed.err;
  for (char c : listed.out) {
    const auto b = static_cast<unsigned char>(c);
    ASSERT_TRUE(b == '\n' || (b >= 0x20 && b != 0x7f)) << "raw byte " << int(b) << " in\n"
                                                       << platform::escape_bytes(listed.out, platform::EscapeRule::printable_ascii);
  }
  const auto commands = lines_starting(listed.out, "  quadflow --analyze");
  ASSERT_EQ(commands.size(), 3u) << listed.out;
  EXPECT_NE(listed.out.find("reason: strange \\x1b]0;title\\x07\\x1b[2J reason"), std::string::npos) << listed.out;
  std::vector<std::string> analysed;
  for (const auto& command : commands) analysed.push_back(json_code(through_bash(command)));
  std::sort(analysed.begin(), analysed.end());
  std::vector<std::string> stored = {flows[0].first, flows[1].first, flows[2].first};
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(analysed, stored);
  // A zero byte is given as the equations, which read back into the same code.
  int by_equations = 0;
  for (const auto& command : commands) by_equations += command.find(" --flow '") != std::string::npos;
  EXPECT_EQ(by_equations, 2);
  // The selection words alone, for every kind of code (the gallery's commands use them).
  for (const auto& [code, reason] : flows) {
    const std::string words = platform::code_selection_words(code, "dx = 1");
    if (code.find('\0') != std::string::npos) {
      EXPECT_EQ(words, "--flow 'dx = 1'");
    } else {
      const std::string echoed = through_bash("printf '%s|' " + words);
      EXPECT_EQ(echoed, (code[0] == '-' ? "--|" : "") + code + "|") << words;
    }
  }
}

// ---- Standard output that cannot be written ----

bool can_write_dev_full() { return ::access("/dev/full", W_OK) == 0; }

// Every listing of search and catalogue into a full device ends with status 1 and one
// line naming the reason (status 0 and no word before).
TEST(HostileOutput, ListingsIntoAFullDeviceEndWithStatusOneAndTheReason) {
  if (!can_write_dev_full()) GTEST_SKIP() << "no /dev/full here";
  test_support::TempDir dir;
  const std::string db = dir / "small.db";
  ASSERT_EQ(run({"search", "--terms", "3", "--db", db}).status, 0);
  static const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"search", {"search", "--terms", "3", "--db"}},
      {"search --json", {"search", "--terms", "3", "--json", "--db"}},
      {"catalogue", {"catalogue", "--db"}},
      {"catalogue --json", {"catalogue", "--json", "--db"}},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    args.push_back(db);
    const Ran r = run(args, "", false, "/dev/full");
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err.substr(r.err.find("quadflow: cannot write")), "quadflow: cannot write the output: No space left on device\n")
        << c.name << ": " << r.err;
  }
}

// Mounts need a mount namespace of the test's own (and the right to make one).
bool private_mounts() {
  static const bool ok = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return ok;
}

// A listing longer than a small file system holds: status 1 and the reason, where the
// listing was cut at 8 KB without a word.
TEST(HostileOutput, AListingIntoASmallFileSystemEndsWithStatusOneAndTheReason) {
  test_support::TempDir dir;
  fs::create_directories(dir / "small");
  if (!private_mounts() || ::mount("quadflow-test", (dir / "small").c_str(), "tmpfs", 0, "size=8k") != 0) {
    GTEST_SKIP() << "mount not allowed";
  }
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 200; ++i) many.push_back({code_of(std::string(1, static_cast<char>('A' + i % 26)) + std::string(1, static_cast<char>('A' + i / 26))), ""});
  make_catalogue(dir / "many.db", many);
  const Ran r = run({"catalogue", "--json", "--db", dir / "many.db"}, "", false, dir / "small/x.json");
  ::umount((dir / "small").c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quadflow: cannot write the output: No space left on device\n");
}

// ---- Read-only storage ----

std::string journal_mode(const std::string& db) {
  catalogue::sql::DbError e;
  auto c = catalogue::sql::Connection::open(db, catalogue::sql::Connection::Mode::read_write, 1000, e);
  if (!c) return "cannot open: " + e.message;
  return c->query_text("PRAGMA journal_mode", e).value_or("failed: " + e.message);
}

// A finished search leaves its catalogue in rollback mode (it stayed in WAL mode, which
// SQLite cannot read where it may not make the shared-memory file beside it), and a file
// still in WAL mode is read on read-only storage as a file that nothing changes: both can
// be listed and merged from a folder that cannot be written ("unable to open database
// file" before). Run as user nobody when this is root (root writes anyway).
TEST(HostileStorage, AFinishedCatalogueIsReadAndMergedFromReadOnlyStorage) {
  test_support::TempDir dir;
  const bool root = ::geteuid() == 0;
  fs::permissions(dir.path(), fs::perms::all, fs::perm_options::add);
  fs::create_directories(dir / "share");
  fs::create_directories(dir / "out");
  fs::permissions(dir / "out", fs::perms::all, fs::perm_options::add);
  ASSERT_EQ(run({"search", "--terms", "3", "--db", dir / "share/done.db"}).status, 0);
  EXPECT_EQ(journal_mode(dir / "share/done.db"), "delete");
  fs::copy_file(dir / "share/done.db", dir / "share/wal.db");
  {
    catalogue::sql::DbError e;
    auto c = catalogue::sql::Connection::open(dir / "share/wal.db", catalogue::sql::Connection::Mode::read_write, 1000, e);
    ASSERT_TRUE(c) << e.message;
    ASSERT_EQ(c->query_text("PRAGMA journal_mode = WAL", e).value_or(""), "wal");
  }
  const std::string digest = test_support::catalogue_digest(dir / "share/done.db");
  for (const char* name : {"done.db", "wal.db"}) fs::permissions(dir / (std::string("share/") + name), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(dir / "share", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  if (!root && ::access((dir / "share").c_str(), W_OK) == 0) GTEST_SKIP() << "this user writes a folder of mode 0555";
  for (const char* name : {"done.db", "wal.db"}) {
    const Ran listed = run({"catalogue", "--db", dir / (std::string("share/") + name), "--limit", "0"}, "", root);
    if (listed.status == 251) GTEST_SKIP() << "cannot drop privileges";
    if (listed.status == 252) GTEST_SKIP() << "the program is out of an unprivileged user's reach";
    EXPECT_EQ(listed.status, 0) << name << ": " << listed.err;
    EXPECT_NE(listed.out.find("1 of 1 blocks, 42 classes"), std::string::npos) << name << ": " << listed.out;
  }
  const Ran merged = run({"catalogue", "merge", dir / "out/m.db", dir / "share/done.db", dir / "share/wal.db"}, "", root);
  EXPECT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(test_support::catalogue_digest(dir / "out/m.db"), digest);
  EXPECT_EQ(test_support::TempDir::list(dir / "share"), (std::vector<std::string>{"done.db", "wal.db"}));
  fs::permissions(dir / "share", fs::perms::owner_all, fs::perm_options::add);
}

// ---- Planning and sharing ----

std::int64_t blocks_done(const std::string& db) {
  auto opened = catalogue::Catalogue::open(db, catalogue::Catalogue::Access::read_only);
  if (!std::holds_alternative<std::unique_ptr<catalogue::Catalogue>>(opened)) return 0;
  const auto s = std::get<std::unique_ptr<catalogue::Catalogue>>(opened)->searches();
  if (!std::holds_alternative<std::vector<catalogue::SearchRecord>>(s)) return 0;
  const auto& list = std::get<std::vector<catalogue::SearchRecord>>(s);
  return list.empty() ? 0 : list[0].blocks_done;
}

// Every coefficient from -7.7 to 17.8: 9,672,247,179,218 blocks, planned as a list of
// every block (the search failed after recording its row). It starts at once with a few
// megabytes, says first how large it is (on a file, not only a terminal), and a Ctrl+C
// keeps what it did.
TEST(HostilePlanning, AHugeSpaceStartsAtOnceAndSaysHowLargeItIs) {
  test_support::TempDir dir;
  const std::string db = dir / "huge.db";
  test_support::ProgramStart start;
  start.args = {"search", "--coefficients", "-7.7:17.8", "--threads", "2", "--db", db};
  test_support::Program program(start, dir.path());
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (blocks_done(db) < 2 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(program.pid(), SIGINT);
  const auto end = program.wait(std::chrono::seconds(60));
  EXPECT_EQ(end.exit_code, 130) << end.err;
  EXPECT_EQ(end.err.rfind("quadflow search: a large space: 39,617,524,446,075,000 flows, 9,672,247,179,218 blocks "
                          "of 4096; at about 125,000 flows a second on each of 2 threads it takes about ",
                          0),
            0u)
      << end.err;
  const Ran listed = run({"catalogue", "--db", db, "--limit", "0"});
  EXPECT_NE(listed.out.find(" of 9672247179218 blocks"), std::string::npos) << listed.out;
  EXPECT_GE(blocks_done(db), 2);
  // A short search says nothing of the kind.
  const Ran small = run({"search", "--terms", "3", "--db", dir / "small.db"});
  EXPECT_EQ(small.err, "");
}

// Two identical searches into one file each did every block; now the second takes the
// blocks the first has not claimed (and, at the end, the ones still unrecorded under the
// other's claim), and the catalogue is the single search's.
TEST(HostilePlanning, TwoSearchesIntoOneFileShareTheBlocks) {
  test_support::TempDir dir;
  const std::vector<std::string> args = {"search", "--nonlinear", "2", "--threads", "2", "--db", dir / "two.db"};
  ASSERT_EQ(run({"search", "--nonlinear", "2", "--threads", "2", "--db", dir / "one.db"}).status, 0);
  test_support::ProgramStart start;
  start.args = args;
  test_support::Program first(start, dir.path());
  test_support::Program second(start, dir.path());
  const auto a = first.wait(std::chrono::minutes(3)), b = second.wait(std::chrono::minutes(3));
  EXPECT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(test_support::catalogue_digest(dir / "two.db"), test_support::catalogue_digest(dir / "one.db"));
  // "; N of the 48 blocks by another search into the same catalogue"
  auto elsewhere = [](const std::string& out) {
    const auto at = out.find(" of the 48 blocks by another search into the same catalogue");
    if (at == std::string::npos) return 0;
    return std::stoi(out.substr(out.rfind("; ", at) + 2));
  };
  EXPECT_GT(elsewhere(a.out) + elsewhere(b.out), 0) << a.out << b.out;
  EXPECT_NE(a.out.find("4347 classes"), std::string::npos) << a.out;
  EXPECT_NE(b.out.find("4347 classes"), std::string::npos) << b.out;
  // No claim is left once both are done.
  catalogue::sql::DbError e;
  auto c = catalogue::sql::Connection::open(dir / "two.db", catalogue::sql::Connection::Mode::read_only, 1000, e);
  ASSERT_TRUE(c) << e.message;
  EXPECT_EQ(c->query_integer("SELECT count(*) FROM claims", e).value_or(-1), 0) << e.message;
}

// ---- Messages ----

// A catalogue that cannot be made says why, in the system's or its own words, never
// SQLite's "unable to open database file".
TEST(HostileMessages, ACatalogueThatCannotBeMadeSaysWhy) {
  test_support::TempDir dir;
  { std::ofstream(dir / "file") << "a file"; }
  fs::create_symlink("nowhere.db", dir / "dangling.db");
  ASSERT_EQ(run({"search", "--terms", "3", "--db", "in.db"}, dir.path()).status, 0);
  static const struct {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"search", "--terms", "3", "--db", "no/such/dir.db"}, "quadflow search: no/such/dir.db: no such folder no/such\n"},
      {{"search", "--terms", "3", "--db", "file/x.db"}, "quadflow search: file/x.db: Not a directory\n"},
      {{"search", "--terms", "3", "--db", "dangling.db"},
       "quadflow search: dangling.db: a symbolic link to a missing file (a new catalogue is not made through a link)\n"},
      {{"catalogue", "merge", "no/out.db", "in.db"}, "quadflow catalogue: no/out.db: no such folder no\n"},
  };
  for (const auto& c : cases) {
    const Ran r = run(c.args, dir.path());
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_EQ(r.err, c.line);
  }
  EXPECT_EQ(test_support::TempDir::list(dir.path()), (std::vector<std::string>{"dangling.db", "file", "in.db"}));
}

// ---- Merges ----

// One flow stored with other figures in two files (in other blocks, so no block differs)
// was settled by the order of the inputs; it is refused naming the flow and both files,
// the output left as it was. Two searches that differ are refused naming what differs
// only (the parameters are a line of 900 characters).
TEST(HostileMerge, AFlowWithOtherFiguresAndAnotherSearchAreRefusedShortly) {
  test_support::TempDir dir;
  const std::string code = code_of("ABC");
  make_catalogue(dir / "a.db", {{code, ""}}, 0.2, "terms=5 values=-1,1 block=4096", 0);
  make_catalogue(dir / "b.db", {{code, ""}}, 0.3, "terms=5 values=-1,1 block=4096", 1);
  make_catalogue(dir / "c.db", {{code_of("XYZ"), ""}}, 0.2, "terms=5 values=-2,2 block=4096", 0);
  const Ran refused = run({"catalogue", "merge", "out.db", "a.db", "b.db"}, dir.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "quadflow catalogue: b.db: the flow QABCMMMMMMMMMMMMMMMMMMMMMMMMMMM has other figures than in "
                         "a.db (made by another version of the search?); nothing merged\n");
  EXPECT_FALSE(fs::exists(dir / "out.db"));
  // The same into an output that holds a.db already: the output is left as it was.
  ASSERT_EQ(run({"catalogue", "merge", "out.db", "a.db"}, dir.path()).status, 0);
  const std::string before = test_support::catalogue_digest(dir / "out.db");
  const Ran again = run({"catalogue", "merge", "out.db", "b.db"}, dir.path());
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("b.db: the flow QABC"), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("than in out.db"), std::string::npos) << again.err;
  EXPECT_EQ(test_support::catalogue_digest(dir / "out.db"), before);

  const Ran other = run({"catalogue", "merge", "other.db", "a.db", "c.db"}, dir.path());
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err, "quadflow catalogue: c.db: holds another search than a.db (values=-2,2 against values=-1,1); "
                       "only catalogues of the same search merge\n");
}

}  // namespace

namespace {

// The value of "equations" in a JSON object of the program (printable ASCII, no escapes).
std::string json_equations(const std::string& json) {
  const std::string key = "\"equations\":\"";
  const auto at = json.find(key);
  if (at == std::string::npos) return "";
  return json.substr(at + key.size(), json.find('"', at + key.size()) - at - key.size());
}

// A flow no case code can hold is stored with a NULL code and told apart by its
// equations. Merged, such a flow held by two inputs with the same figures is kept once,
// listed with a --flow command that bash runs as pasted; held with other figures it is
// refused naming it by its equations (the conflict check keyed on the code, and NULL
// matches nothing: the figures of the first input were kept silently).
TEST(HostileMerge, AFlowWithoutACodeIsTheSameFlowByItsEquations) {
  test_support::TempDir dir;
  // dx = -2.5*x*y + 0.25*y^2; dy = 0.25*x*z; dz = 1 - x*y, in hundredths.
  search::Flow f;
  f.scale = 100;
  f.units[3] = -250;
  f.units[6] = 25;
  f.units[14] = 25;
  f.units[20] = 100;
  f.units[23] = -100;
  ASSERT_TRUE(search::case_code(f).empty());
  const std::string equations = "dx = -2.5*x*y + 0.25*y^2; dy = 0.25*x*z; dz = 1 - x*y";
  const std::string search = "terms=5 values=-2.5,-1,0.25,1 block=4096";
  make_catalogue_of(dir / "a.db", {{f, ""}}, 0.2, search, 0);
  make_catalogue_of(dir / "same.db", {{f, ""}}, 0.2, search, 1);
  make_catalogue_of(dir / "other.db", {{f, ""}}, 0.3, search, 1);

  const Ran merged = run({"catalogue", "merge", "out.db", "a.db", "same.db"}, dir.path());
  ASSERT_EQ(merged.status, 0) << merged.err;
  const Ran listed = run({"catalogue", "--db", "out.db"}, dir.path());
  ASSERT_EQ(listed.status, 0) << listed.err;
  const auto commands = lines_starting(listed.out, "  quadflow --analyze");
  ASSERT_EQ(commands.size(), 1u) << listed.out;
  EXPECT_NE(commands[0].find(" --flow '" + equations + "'"), std::string::npos) << commands[0];
  EXPECT_EQ(json_equations(through_bash(commands[0])), equations);
  const Ran json = run({"catalogue", "--db", "out.db", "--json"}, dir.path());
  EXPECT_NE(json.out.find("\"code\":null,\"equations\":\"" + equations + "\""), std::string::npos) << json.out;

  const Ran refused = run({"catalogue", "merge", "refused.db", "a.db", "other.db"}, dir.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "quadflow catalogue: other.db: the flow '" + equations +
                             "' has other figures than in a.db (made by another version of the search?); "
                             "nothing merged\n");
  EXPECT_FALSE(fs::exists(dir / "refused.db"));
  // Into an output that holds a.db already: refused, naming the output, which is left as it was.
  const std::string before = test_support::catalogue_digest(dir / "out.db");
  const Ran again = run({"catalogue", "merge", "out.db", "other.db"}, dir.path());
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("than in out.db"), std::string::npos) << again.err;
  EXPECT_EQ(test_support::catalogue_digest(dir / "out.db"), before);
}

}  // namespace
