// quadflow search and quadflow catalogue as processes: help, usage and catalogue errors,
// a search whose flows run as codes, the progress bar on a terminal, a stop by SIGTERM
// that the same command completes, shards merged into the single process's catalogue,
// catalogue paths that are not regular files, and one file named twice to a merge.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "platform/text_escape.h"
#include "support/catalogue_digest.h"
#include "support/program.h"
#include "support/terminal.h"
#include "support/test_support.h"

namespace {

using std::chrono::milliseconds;

// A process ended by a signal gets 128 plus the signal number as its status, so death by SIGTERM
// and a plain exit with 143 look the same here. A test that must tell them apart has to look at
// the exited flag of the program's own result instead.
struct Ran {
  int status = -1;
  std::string out, err;
};

// Runs the program to its end and hands back both output streams. A run past three minutes fails
// the test through a non-fatal check, so the caller still goes on with whatever status and text
// were collected.
Ran run(std::vector<std::string> args, const std::string& cwd = "") {
  test_support::ProgramStart start;
  start.args = std::move(args);
  start.cwd = cwd;
  const auto end = test_support::run_program(start, ::testing::TempDir(), std::chrono::minutes(3));
  EXPECT_FALSE(end.timed_out);
  return Ran{end.exited ? end.exit_code : 128 + end.signal, end.out, end.err};
}

// The small search of these tests: five terms of -1 and 1, two of them quadratic
// (48 blocks, 4347 classes; cases B and C lie in it).
// A small search into `db` on 2 threads, with the options `more` (a --threads among them
// takes the place of the 2: an option is given once).
std::vector<std::string> small_search(const std::string& db, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"search", "--nonlinear", "2", "--db", db};
  if (std::find(more.begin(), more.end(), "--threads") == more.end()) args.insert(args.end(), {"--threads", "2"});
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Reads the count from the database file itself, so it can be polled while another process is
// still searching. A file that cannot be opened, a list that cannot be read and a catalogue
// without searches all give 0, which a polling caller takes as "not yet". Only the first search of
// the catalogue is looked at.
std::int64_t blocks_done(const std::string& db) {
  auto opened = catalogue::Catalogue::open(db, catalogue::Catalogue::Access::read_only);
  if (!std::holds_alternative<std::unique_ptr<catalogue::Catalogue>>(opened)) return 0;
  const auto s = std::get<std::unique_ptr<catalogue::Catalogue>>(opened)->searches();
  if (!std::holds_alternative<std::vector<catalogue::SearchRecord>>(s)) return 0;
  const auto& list = std::get<std::vector<catalogue::SearchRecord>>(s);
  return list.empty() ? 0 : list[0].blocks_done;
}

std::vector<std::string> codes_in_json(const std::string& json) {
  std::vector<std::string> codes;
  const std::string key = "\"code\":\"";
  for (auto at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
    const std::string code = json.substr(at + key.size(), 31);
    if (json.compare(at + key.size() + 31, 1, "\"") == 0 && code[0] == 'Q') codes.push_back(code);
  }
  return codes;
}

// The shape of the progress bar's line: "] D of [~]D classes, D/s, D found, D:DD:DD left".
bool shows_progress_line(const std::string& text) {
  // Terminal output can hold many redraws and other brackets, so each "] " is tried as a possible
  // start and one complete match is enough.
  for (auto at = text.find("] "); at != std::string::npos; at = text.find("] ", at + 1)) {
    std::size_t i = at + 2;
    // Steps i over a run of digits and fails if there is none. The cast is needed because isdigit
    // is undefined for negative char values, which bytes outside ASCII may have.
    auto digits = [&] {
      const std::size_t from = i;
      while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
      return i > from;
    };
    // Moves i only on a match. At the end of the text compare sees a shorter piece and reports a
    // difference, so running out of text is simply a failed match.
    auto word = [&](const std::string& w) {
      if (text.compare(i, w.size(), w) != 0) return false;
      i += w.size();
      return true;
    };
    if (!digits() || !word(" of ")) continue;
    if (i < text.size() && text[i] == '~') ++i;
    // The order of the && terms is the parse, as each one consumes its part before the next is
    // tried. In "] 12 of ~4347 classes, 90/s, 2 found, 0:01:30 left" the line above takes "12 of
    // ", the tilde is stepped over, and this chain takes the rest from 4347 to " left".
    if (digits() && word(" classes, ") && digits() && word("/s, ") && digits() && word(" found, ") && digits() &&
        word(":") && digits() && word(":") && digits() && word(" left")) {
      return true;
    }
  }
  return false;
}

TEST(SearchCommand, HelpSaysHowTheCanonicalMemberIsChosenAndListsEveryOption) {
  const Ran help = run({"search", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("canonical member"), std::string::npos);
  EXPECT_NE(help.out.find("comes first in byte order"), std::string::npos);
  for (const char* option : {"--terms", "--coefficients", "--nonlinear", "--normalise", "--random", "--starts",
                             "--seed", "--db", "--json", "--threads", "--shard"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  const Ran catalogue_help = run({"catalogue", "--help"});
  EXPECT_EQ(catalogue_help.status, 0);
  EXPECT_NE(catalogue_help.out.find("merge OUT.db IN.db"), std::string::npos);
  EXPECT_NE(catalogue_help.out.find("--verdict V"), std::string::npos);
  const Ran main_help = run({"--help"});
  EXPECT_NE(main_help.out.find("search"), std::string::npos);
  EXPECT_NE(main_help.out.find("catalogue"), std::string::npos);
}

TEST(SearchCommand, UsageErrorsAreOneLineWithStatusTwoAndTouchNothing) {
  test_support::TempDir dir;
  static const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"search", "--terms", "0"}, "--terms"},
      {{"search", "--terms", "7-5"}, "--terms"},
      {{"search", "--coefficients", "0.12345"}, "--coefficients"},
      {{"search", "--coefficients", "-1,200000"}, "--coefficients"},
      {{"search", "--coefficients", "-8:1:0"}, "--coefficients"},
      {{"search", "--nonlinear", "x"}, "--nonlinear"},
      {{"search", "--seed", "3"}, "--seed goes with --random"},
      {{"search", "--random", "0", "--seed", "1"}, "--random"},
      {{"search", "--starts", "x"}, "--starts: 'x' is not a count from 0 to 256"},
      {{"search", "--starts", "257"}, "--starts"},
      {{"catalogue", "--verdict", "chaos"}, "--verdict: 'chaos' is not one of"},
      {{"search", "--threads", "0"}, "--threads"},
      {{"search", "--shard", "4/3"}, "--shard"},
      {{"search", "--shard", "1"}, "--shard"},
      {{"search", "--db"}, "option '--db' needs a value FILE"},
      {{"search", "--bogus"}, "unknown option"},
      {{"search", "A"}, "search takes options only"},
      {{"search", "--terms", "7", "--coefficients", "-7.7:17.8"}, "too large"},
      {{"search", "--terms", "15"}, "too many term patterns"},
      {{"search", "--json=1"}, "option '--json' takes no value"},
      {{"catalogue", "--limit", "many"}, "--limit"},
      {{"catalogue", "extra"}, "unexpected word 'extra'"},
      {{"catalogue", "merge", "out.db"}, "merge needs OUT.db"},
      {{"catalogue", "merge", "a.db", "a.db"}, "both the output and an input"},
      // 10^18 itself is a count --random takes (the fault reported is the next option's).
      {{"search", "--random", "1000000000000000000", "--shard", "4/3"}, "--shard"},
      {{"search", "--random", "1000000000000000001"}, "--random: '1000000000000000001' is not a count from 1 to 10^18"},
  };
  for (const auto& c : cases) {
    const Ran r = run(c.args, dir.path());
    const std::string label = c.args[0] + " " + c.args[1];
    EXPECT_EQ(r.status, 2) << label;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << label << ": " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << label << ": " << r.err;
    EXPECT_EQ(r.err.rfind("quadflow " + c.args[0] + ": ", 0), 0u) << label << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << label;
  }
  EXPECT_TRUE(test_support::TempDir::list(dir.path()).empty());
}

TEST(SearchCommand, CatalogueErrorsAreOneLineWithStatusOneAndLeaveTheFileAsItWas) {
  test_support::TempDir dir;
  const std::string junk = dir / "junk.db";
  const std::string bytes = "this is not a database, it is text that must stay as it is\n";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before any program reads it.
  std::ofstream(junk, std::ios::binary) << bytes;
  static const struct {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {"search into text", {"search", "--terms", "3", "--db", "junk.db"}, "not a catalogue"},
      {"list text", {"catalogue", "--db", "junk.db"}, "not a catalogue"},
      {"list a missing file", {"catalogue", "--db", "missing.db"}, "no such catalogue"},
      {"search into a missing folder", {"search", "--terms", "3", "--db", "no/such/dir.db"}, "no/such/dir.db"},
      {"merge text", {"catalogue", "merge", "out.db", "junk.db"}, "not a catalogue"},
  };
  for (const auto& c : cases) {
    const Ran r = run(c.args, dir.path());
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": " << r.err;
    EXPECT_EQ(test_support::file_text(junk), bytes) << c.name;
  }
  // Listing missing.db must not create it, and the failed merge must not leave out.db.
  EXPECT_EQ(test_support::TempDir::list(dir.path()), std::vector<std::string>{"junk.db"});
}

// Only a regular file is a catalogue. A FIFO is refused at once by every command that
// opens one (it was waited on forever), and a directory, a device, a loop of links and a
// missing file are each named for what they are. Nothing is made beside them.
TEST(SearchCommand, CataloguePathsThatAreNotRegularFilesAreRefusedAtOnceForWhatTheyAre) {
  test_support::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink("loop.db", dir / "loop.db");
  static const struct {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {"list a FIFO", {"catalogue", "--db", "pipe"}, "pipe: is a FIFO, not a catalogue file"},
      {"gallery of a FIFO", {"gallery", "--db", "pipe", "--out", "site"}, "pipe: is a FIFO, not a catalogue file"},
      {"merge a FIFO", {"catalogue", "merge", "out.db", "pipe"}, "pipe: is a FIFO, not a catalogue file"},
      {"merge into a FIFO", {"catalogue", "merge", "pipe", "missing.db"}, "missing.db: no such catalogue (the file is missing)"},
      {"search into a FIFO", {"search", "--terms", "3", "--db", "pipe"}, "pipe: is a FIFO, not a catalogue file"},
      {"list a directory", {"catalogue", "--db", "folder"}, "folder: is a directory, not a catalogue file"},
      {"search into a directory", {"search", "--terms", "3", "--db", "folder"}, "folder: is a directory"},
      {"list a device", {"catalogue", "--db", "/dev/null"}, "/dev/null: is a device, not a catalogue file"},
      {"list a loop of links", {"catalogue", "--db", "loop.db"}, "loop.db: Too many levels of symbolic links"},
      {"list a missing file", {"catalogue", "--db", "missing.db"}, "missing.db: no such catalogue (the file is missing)"},
  };
  for (const auto& c : cases) {
    const Ran r = run(c.args, dir.path());
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.rfind("quadflow " + c.args[0] + ": ", 0), 0u) << c.name << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << c.name;
  }
  // The merge into the FIFO is refused on its input before the output is looked at.
  EXPECT_EQ(test_support::TempDir::list(dir.path()), (std::vector<std::string>{"folder", "loop.db", "pipe"}));
  EXPECT_TRUE(test_support::TempDir::list(dir / "folder").empty());
}

// A merge that names one file twice, by another spelling, a symbolic link or a hard link,
// as two inputs or as the output and an input, is refused at once (it waited out the
// 30 s busy timeout on its own lock), and leaves the catalogue as it was.
TEST(SearchCommand, MergeRefusesOneFileNamedTwiceByDeviceAndInode) {
  test_support::TempDir dir;
  ASSERT_EQ(run({"search", "--terms", "3", "--db", "m1.db"}, dir.path()).status, 0);
  const std::string digest = test_support::catalogue_digest(dir / "m1.db");
  ASSERT_EQ(digest.rfind("search ", 0), 0u) << digest;
  std::filesystem::create_symlink("m1.db", dir / "link.db");
  std::filesystem::create_hard_link(dir / "m1.db", dir / "hard.db");
  static const struct {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {"into itself by another spelling", {"m1.db", "./m1.db"}, "m1.db: the output is the same file as the input ./m1.db"},
      {"into a link to its input", {"link.db", "m1.db"}, "link.db: the output is the same file as the input m1.db"},
      {"into a hard link to its input", {"hard.db", "m1.db"}, "hard.db: the output is the same file as the input m1.db"},
      {"one input twice", {"out.db", "m1.db", "./m1.db"}, "./m1.db: the same file as the input m1.db"},
      {"an input and its link", {"out.db", "link.db", "m1.db"}, "m1.db: the same file as the input link.db"},
      {"an input and its hard link", {"out.db", "m1.db", "hard.db"}, "hard.db: the same file as the input m1.db"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"catalogue", "merge"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Ran r = run(args, dir.path());
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": " << r.err;
    EXPECT_EQ(test_support::catalogue_digest(dir / "m1.db"), digest) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "out.db"));
  // Two different files of the same search still merge.
  ASSERT_EQ(run({"search", "--terms", "3", "--db", "m2.db"}, dir.path()).status, 0);
  EXPECT_EQ(run({"catalogue", "merge", "out.db", "m1.db", "m2.db"}, dir.path()).status, 0);
  EXPECT_EQ(test_support::catalogue_digest(dir / "out.db"), digest);
}

TEST(SearchCommand, FindsChaoticFlowsThatRunAsCodesAndListsThemFromTheCatalogue) {
  test_support::TempDir dir;
  const std::string db = dir / "found.db";
  const Ran json = run(small_search(db, {"--json"}));
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.err.find("4347 classes"), std::string::npos) << json.err;  // the summary, beside the JSON
  const auto codes = codes_in_json(json.out);
  ASSERT_FALSE(codes.empty()) << json.out;
  EXPECT_EQ(json.out.front(), '[');
  EXPECT_NE(json.out.find("\"kaplan_yorke\""), std::string::npos);

  const Ran text = run(small_search(db));  // done: nothing left to screen, the same list
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out.rfind("2 chaotic", 0), 0u) << text.out;
  const Ran listed = run({"catalogue", "--db", db, "--json"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, json.out);
  const Ran limited = run({"catalogue", "--db", db, "--json", "--limit", "1"});
  EXPECT_EQ(codes_in_json(limited.out), std::vector<std::string>{codes[0]});
  const Ran table = run({"catalogue", "--db", db});
  EXPECT_NE(table.out.find("48 of 48 blocks, 4347 classes: 2 chaotic"), std::string::npos) << table.out;
  // --limit 0: the searches and their counts, the table's first lines, and no list (not
  // "No chaotic flow found." under "2 chaotic").
  const Ran counts = run({"catalogue", "--db", db, "--limit", "0"});
  EXPECT_EQ(counts.status, 0) << counts.err;
  EXPECT_EQ(counts.out.find("No chaotic flow found."), std::string::npos) << counts.out;
  EXPECT_NE(counts.out.find("48 of 48 blocks, 4347 classes: 2 chaotic"), std::string::npos) << counts.out;
  EXPECT_EQ(table.out.rfind(counts.out, 0), 0u) << counts.out;
  EXPECT_LT(counts.out.size(), table.out.size());

  for (const auto& code : codes) {
    const Ran equations = run({"--print-equations", code});
    EXPECT_EQ(equations.status, 0) << code;
    EXPECT_NE(text.out.find(equations.out), std::string::npos) << code << ": " << equations.out;
  }
  // The first drawn as a run draws any code: 24 pictures.
  const Ran drawn = run({"--headless", "--silent", "--out", dir / "pictures", codes[0]});
  EXPECT_EQ(drawn.status, 0) << drawn.err;
  EXPECT_EQ(test_support::TempDir::list(dir / "pictures").size(), 24u);
}

// The value of `key` in one JSON object of the program (a string with its \u00XX, \" and
// \\ escapes decoded, or the text of a number or array), with or without a blank after the
// colon.
std::string json_field(const std::string& object, const std::string& key) {
  auto at = object.find("\"" + key + "\":");
  if (at == std::string::npos) return "";
  at += key.size() + 3;
  while (at < object.size() && object[at] == ' ') ++at;
  if (object[at] == '[') return object.substr(at + 1, object.find(']', at) - at - 1);
  if (object[at] != '"') return object.substr(at, object.find_first_of(",}", at) - at);
  std::string out;
  for (std::size_t i = at + 1; i < object.size() && object[i] != '"'; ++i) {
    if (object[i] == '\\' && object[i + 1] == 'u') {
      out += static_cast<char>(std::stoi(object.substr(i + 2, 4), nullptr, 16));
      i += 5;
    } else if (object[i] == '\\') {
      out += object[++i];
    } else {
      out += object[i];
    }
  }
  return out;
}

std::vector<double> json_numbers(const std::string& object, const std::string& key) {
  std::vector<double> out;
  const std::string list = json_field(object, key);
  for (std::size_t at = 0; at < list.size();) {
    std::size_t used = 0;
    out.push_back(std::stod(list.substr(at), &used));
    at += used;
    while (at < list.size() && (list[at] == ',' || list[at] == ' ')) ++at;
  }
  return out;
}

// The objects of a JSON array that the program writes one to a line.
std::vector<std::string> json_objects(const std::string& json) {
  std::vector<std::string> out;
  for (std::size_t at = json.find("\n {"); at != std::string::npos; at = json.find("\n {", at + 1)) {
    out.push_back(json.substr(at + 2, json.find('\n', at + 1) - at - 2));
  }
  return out;
}

// A command line the program printed, run by /bin/sh with `quadflow` the program under
// test (asked for JSON); what it printed.
std::string through_shell(const std::string& command) {
  const std::string script = "quadflow() { \"$0\" --json \"$@\"; }; " + command;
  std::FILE* pipe = ::popen(("/bin/sh -c " + platform::shell_quote(script) + " " +
                             platform::shell_quote(QUADFLOW_BINARY) + " 2>&1").c_str(),
                            "r");
  if (!pipe) return "";
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Every flow listed, of any verdict, comes with the command that reproduces its figures:
// pasted into /bin/sh it analyses the same code from the same start (the search's start
// is a code's own, or one of its sign images, given with --start) and, for a chaotic
// flow, gives the stored largest exponent within the analysis's limit (0.003). Doubtful
// flows are listed with their reasons.
TEST(SearchCommand, EveryFlowListedComesWithACommandThatReproducesItsFigures) {
  test_support::TempDir dir;
  const std::string db = dir / "found.db";
  const Ran text = run(small_search(db));
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("\n  quadflow --analyze --time 50000 "), std::string::npos) << text.out;
  int from_sign_image = 0;
  for (const char* verdict : {"chaotic", "doubtful"}) {
    const Ran listed = run({"catalogue", "--db", db, "--verdict", verdict, "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto objects = json_objects(listed.out);
    EXPECT_FALSE(objects.empty()) << verdict << ": " << listed.out;
    for (const auto& row : objects) {
      EXPECT_EQ(json_field(row, "verdict"), verdict);
      const std::string command = json_field(row, "command");
      const std::string analysed = through_shell(command);
      EXPECT_EQ(json_field(analysed, "code"), json_field(row, "code")) << command << "\n" << analysed;
      const auto start = json_numbers(analysed, "start");
      EXPECT_EQ(start, json_numbers(row, "start")) << command;
      if (start != std::vector<double>(3, static_cast<double>(0.05f))) {
        ++from_sign_image;
        EXPECT_NE(command.find(" --start "), std::string::npos) << command;
      }
      if (std::string(verdict) == "chaotic") {
        const auto stored = json_numbers(row, "exponents"), again = json_numbers(analysed, "exponents");
        ASSERT_EQ(again.size(), 3u) << command << "\n" << analysed;
        EXPECT_NEAR(again[0], stored[0], 0.003) << command;
      } else {
        EXPECT_FALSE(json_field(row, "reason").empty()) << row;
      }
    }
  }
  EXPECT_GT(from_sign_image, 0) << "a flow of this space is found from another octant";
  const Ran doubtful = run({"catalogue", "--db", db, "--verdict", "doubtful"});
  EXPECT_EQ(doubtful.status, 0);
  EXPECT_NE(doubtful.out.find("  reason: "), std::string::npos) << doubtful.out;
  EXPECT_NE(doubtful.out.find(" --start -0.050000000745058059692,"), std::string::npos) << doubtful.out;
  const Ran none = run({"catalogue", "--db", db, "--verdict", "planar"});
  EXPECT_EQ(none.out.substr(none.out.find("No planar")), "No planar flow found.\n");
  const Ran wrong = run({"catalogue", "--db", db, "--verdict", "strange"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.err.find("--verdict: 'strange' is not one of"), std::string::npos) << wrong.err;
}

// Runs the program with standard error on a pseudo-terminal; returns what it showed.
Ran run_on_terminal(std::vector<std::string> args) {
  test_support::TerminalStart start;
  start.args = std::move(args);
  start.out_path = "/dev/null";
  test_support::TerminalProgram program(start);
  const test_support::TerminalEnd end = program.wait(std::chrono::minutes(10));
  Ran ran;
  ran.status = end.status();
  ran.err = program.shown();
  return ran;
}

TEST(SearchCommand, ShowsItsProgressOnATerminalOnly) {
  test_support::TempDir dir;
  const Ran shown = run_on_terminal(small_search(dir / "bar.db", {"--threads", "1"}));
  EXPECT_EQ(shown.status, 0);
  EXPECT_TRUE(shows_progress_line(shown.err)) << shown.err;
  const Ran piped = run(small_search(dir / "piped.db"));
  // "classes," with its comma is part of the progress line's shape, so its absence shows that no
  // bar was drawn into the pipe.
  EXPECT_EQ(piped.err.find("classes,"), std::string::npos) << piped.err;
}

TEST(SearchCommand, SigtermStopsCleanlyAndTheSameCommandCompletesTheCatalogue) {
  test_support::TempDir dir;
  const std::string whole = dir / "whole.db", stopped = dir / "stopped.db";
  ASSERT_EQ(run(small_search(whole)).status, 0);

  test_support::ProgramStart start;
  start.args = small_search(stopped, {"--threads", "1"});
  test_support::Program program(start, ::testing::TempDir());
  // The deadline keeps a search that never records a block from hanging the test; the check for at
  // least 3 blocks then fails.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (blocks_done(stopped) < 3 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  ::kill(program.pid(), SIGTERM);
  const auto end = program.wait(std::chrono::minutes(1));
  // Checked on the raw result: the program has to catch the signal and exit by itself with 143,
  // not be killed by it.
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.exit_code, 128 + SIGTERM) << end.err;
  EXPECT_NE(end.err.find("the same command continues it"), std::string::npos) << end.err;
  EXPECT_NE(end.out.find("stopped after"), std::string::npos) << end.out;
  const std::int64_t done = blocks_done(stopped);
  EXPECT_GE(done, 3);
  // Fewer than all 48 blocks shows that the stop came in the middle, so the second run really has
  // work left.
  EXPECT_LT(done, 48);

  // This run uses two threads where the stopped one was given one more option for a single thread,
  // so the equal digests also show that the thread count does not affect the result.
  const Ran resumed = run(small_search(stopped));
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(test_support::catalogue_digest(stopped), test_support::catalogue_digest(whole));
}

TEST(SearchCommand, ShardsMergeIntoTheSingleProcessCatalogueAndOtherSearchesAreRefused) {
  test_support::TempDir dir;
  const std::string whole = dir / "whole.db";
  ASSERT_EQ(run(small_search(whole)).status, 0);
  std::vector<std::string> merge = {"catalogue", "merge", dir / "merged.db"};
  for (int k = 1; k <= 3; ++k) {
    const std::string part = dir / ("part" + std::to_string(k) + ".db");
    const Ran r = run(small_search(part, {"--shard", std::to_string(k) + "/3"}));
    EXPECT_EQ(r.status, 0) << r.err;
    // The 48 blocks split evenly, 48 / 3 = 16 for each shard.
    EXPECT_EQ(blocks_done(part), 16) << k;
    merge.push_back(part);
  }
  const Ran merged = run(merge);
  EXPECT_EQ(merged.status, 0) << merged.err;
  const std::string digest = test_support::catalogue_digest(whole);
  EXPECT_EQ(test_support::catalogue_digest(dir / "merged.db"), digest);
  // Merging a part again changes nothing.
  EXPECT_EQ(run({"catalogue", "merge", dir / "merged.db", dir / "part2.db"}).status, 0);
  EXPECT_EQ(test_support::catalogue_digest(dir / "merged.db"), digest);

  // Another search (other options) is refused, and the output left as it was (here: not made).
  ASSERT_EQ(run({"search", "--terms", "3", "--db", dir / "other.db"}).status, 0);
  // The first input is a valid part and only the second belongs to another search, so the output
  // must stay absent even though one input would have been acceptable.
  const Ran refused = run({"catalogue", "merge", dir / "refused.db", dir / "part1.db", dir / "other.db"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("only catalogues of the same search merge"), std::string::npos) << refused.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "refused.db"));
  // The same refusal with an output that already exists: its digest must not change.
  const Ran into_other = run({"catalogue", "merge", dir / "merged.db", dir / "other.db"});
  EXPECT_EQ(into_other.status, 1);
  EXPECT_EQ(test_support::catalogue_digest(dir / "merged.db"), digest);
}

}  // namespace
