// The one option parser: its rules over a small table of every kind of option, and the
// help, manual page and bash completion made from a table (the completion run by bash).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/parser.h"

namespace {

// Receives what the table's handlers read. The defaults matter: a field still holding its default
// after a parse shows that its option was not given.
struct Target {
  std::string db = "default.db";
  bool json = false;
  // Holds three cases: no value when --gif is absent, an empty string when it stands without a
  // file, and the file's name otherwise.
  std::optional<std::string> gif;
  int count = 0;
};

// Decides whether the word after --gif is its value: "t.gif" is taken, "t" stays a word of the
// command. A bare ".gif" (4 characters) does not count, as nothing comes before the ending.
bool ends_in_gif(const std::string& word) { return word.size() > 4 && word.ends_with(".gif"); }

// One option of each kind: a required value, a flag, an optional value and one with a short letter
// and a checked value. The order is relied on: the help lists the options in it, and pages() takes
// index 1 as json.
const std::vector<cli::Option<Target>>& table() {
  static const std::vector<cli::Option<Target>> options = {
      {"db", 0, "FILE", "the catalogue",
       [](Target& t, const std::string& v) -> std::optional<std::string> {
         t.db = v;
         return std::nullopt;
       }},
      {"json", 0, nullptr, "as JSON",
       [](Target& t, const std::string&) -> std::optional<std::string> {
         t.json = true;
         return std::nullopt;
       }},
      {"gif", 0, "[=FILE]", "also a GIF",
       [](Target& t, const std::string& v) -> std::optional<std::string> {
         // Without a file the handler gets an empty string, which still sets the field, so a bare
         // --gif differs from none.
         t.gif = v;
         return std::nullopt;
       },
       ends_in_gif},
      {"count", 'c', "N", "how many",
       [](Target& t, const std::string& v) -> std::optional<std::string> {
         // The text up to the first newline becomes the error's message and the rest its detail:
         // for "3", "--count must be 1 or 2, not '3'" and "  here\n". It also ensures that the
         // next line sees exactly one digit.
         if (v != "1" && v != "2") return "--count must be 1 or 2, not '" + cli::printable(v) + "'\n  here\n";
         t.count = v[0] - '0';
         return std::nullopt;
       }},
  };
  return options;
}

// A line and the rules it is read by, and either the usage error it gives (its message
// and detail) or what it gives when read.
struct Row {
  const char* name;
  std::vector<std::string> args;
  // Whether the command takes words that are not options, and whether an option may be given
  // again, the later one winning.
  bool words, repeats;
  // Empty leaves the whole table open to the command.
  std::vector<std::string> allowed;
  // An empty message marks a line that must be read; only then are the two fields below compared.
  std::string message, detail;
  Target read;
  std::vector<std::string> words_read;
};

std::ostream& operator<<(std::ostream& os, const Row& r) { return os << "row " << r.name; }

// The message must not be empty, since the loop tells a refusal by it. Repeats stay forbidden in
// these rows, which the "given twice" ones need.
Row refused(const char* name, std::vector<std::string> args, std::string message, std::string detail = "",
            bool words = false, std::vector<std::string> allowed = {}) {
  return Row{name, std::move(args), words, false, std::move(allowed), std::move(message), std::move(detail), Target{}, {}};
}

// Leaves message and detail empty, which sends the row to the checks of a line that was read.
Row reads(const char* name, std::vector<std::string> args, Target read, std::vector<std::string> words_read = {},
          bool words = false, bool repeats = false) {
  return Row{name, std::move(args), words, repeats, {}, "", "", std::move(read), std::move(words_read)};
}

Target with_db(const std::string& db, bool json = false) {
  Target t;
  t.db = db;
  t.json = json;
  return t;
}

// with_gif("") gives a present but empty value, not a missing one.
Target with_gif(const std::string& gif) {
  Target t;
  t.gif = gif;
  return t;
}

TEST(Parser, ReadsEveryLineByTheSameRules) {
  // Neighbouring rows differ in one point. "--db=--json" takes "--json" as the value because it
  // follows the =, while "--db --json" is refused because a separate word that names an option is
  // no value; "-1,1" names none and passes.
  const Row rows[] = {
      reads("a value", {"--db", "a.db", "--json"}, with_db("a.db", true)),
      reads("a value after =", {"--db=--json"}, with_db("--json")),
      reads("a value that starts with - but names no option", {"--db", "-1,1"}, with_db("-1,1")),
      refused("a value option followed by another option", {"--db", "--json"}, "option '--db' needs a value FILE"),
      refused("followed by a short option", {"--db", "-c", "1"}, "option '--db' needs a value FILE"),
      refused("followed by --", {"--db", "--"}, "option '--db' needs a value FILE", "", true),
      refused("followed by an option of another table", {"--db", "--scale=2"}, "option '--db' needs a value FILE"),
      refused("a missing value", {"--json", "--db"}, "option '--db' needs a value FILE"),
      refused("a short option's missing value", {"-c"}, "option '-c' needs a value N"),
      refused("an unknown option", {"--bogus"}, "unknown option '--bogus'"),
      refused("an unknown option with a value", {"--bogus=3"}, "unknown option '--bogus'"),
      refused("an unknown short option", {"-q"}, "unknown option '-q'"),
      refused("control bytes are shown as \\xHH", {"--\x1b[2J"}, "unknown option '--\\x1b[2J'"),
      refused("a value for a flag", {"--json=1"}, "option '--json' takes no value"),
      refused("a repeated option", {"--db", "a", "--db", "b"}, "option '--db' is given twice"),
      refused("a repeated flag", {"--json", "--json"}, "option '--json' is given twice"),
      reads("a repeat where the later wins", {"--db", "a", "--db", "b"}, with_db("b"), {}, false, true),
      refused("a word where none is taken", {"x"}, "unexpected word 'x': test takes options only"),
      reads("words, and every word after --", {"x", "--", "--json", "-c"}, Target{}, {"x", "--json", "-c"}, true),
      reads("a lone - is a word", {"-"}, Target{}, {"-"}, true),
      refused("an option of the table the command does not take", {"--json"}, "option '--json' does not go with 'test'",
              "", false, {"db"}),
      refused("a handler's message, its lines after the first the detail", {"--count", "3"},
              "--count must be 1 or 2, not '3'", "  here\n"),
      reads("an optional value as the next word", {"--gif", "t.gif"}, with_gif("t.gif")),
      reads("an optional value left out", {"--gif", "t"}, with_gif(""), {"t"}, true),
      reads("an optional value after =", {"--gif=t"}, with_gif("t")),
      refused("an empty optional value after =", {"--gif="}, "option --gif= needs a value after '='"),
  };
  for (const Row& row : rows) {
    // Rules and target are made anew for each row, so no option read by one line shows in the
    // next.
    cli::Rules rules;
    rules.command = "test";
    rules.words = row.words;
    rules.repeats = row.repeats;
    rules.allowed = row.allowed;
    // The table has no scale, so this name is what the row "--db --scale=2" tests.
    rules.other_options = {"scale"};  // an option of the program's that the command does not take
    Target target;
    const auto read = cli::parse(table(), row.args, rules, target);
    if (!row.message.empty()) {
      ASSERT_TRUE(std::holds_alternative<cli::UsageError>(read)) << row;
      EXPECT_EQ(std::get<cli::UsageError>(read).message, row.message) << row;
      EXPECT_EQ(std::get<cli::UsageError>(read).detail, row.detail) << row;
      // A refused line's target is not compared, so these rows promise nothing about what it holds
      // after an error.
      continue;
    }
    // The streamed std::get runs only when the assertion fails, which is when the variant holds a
    // UsageError; run on a line that was read, it would throw.
    ASSERT_TRUE(std::holds_alternative<cli::Parsed>(read)) << row << ": " << std::get<cli::UsageError>(read).message;
    EXPECT_EQ(target.db, row.read.db) << row;
    EXPECT_EQ(target.json, row.read.json) << row;
    EXPECT_EQ(target.gif, row.read.gif) << row;
    EXPECT_EQ(std::get<cli::Parsed>(read).words, row.words_read) << row;
  }
}

// The hook is asked before the general message is made, and its nullopt falls back to that
// message: "-abcd" has five characters with its dash and gets the hook's text, "-abc" has four and
// does not.
TEST(Parser, ACommandsOwnWordForAnUnknownOptionComesFirst) {
  cli::Rules rules;
  rules.command = "test";
  rules.explain_unknown = [](const std::string& word) -> std::optional<std::string> {
    if (word.size() != 5) return std::nullopt;
    return "'" + word + "' is five characters";
  };
  Target target;
  const auto five = cli::parse(table(), {"-abcd"}, rules, target);
  ASSERT_TRUE(std::holds_alternative<cli::UsageError>(five));
  EXPECT_EQ(std::get<cli::UsageError>(five).message, "'-abcd' is five characters");
  const auto other = cli::parse(table(), {"-abc"}, rules, target);
  ASSERT_TRUE(std::holds_alternative<cli::UsageError>(other));
  EXPECT_EQ(std::get<cli::UsageError>(other).message, "unknown option '-abc'");
}

// Long names line up because "  -c, " is as wide as the six blanks before an option without a
// letter; the texts start after 25 columns. In the wrapped case the lead of 7 and both words would
// make 88 columns, so the second word moves to a new line under 7 blanks.
TEST(Parser, HelpHasALineForEveryOptionOfTheTable) {
  const auto infos = cli::infos(table());
  EXPECT_EQ(cli::options_help(infos),
            "      --db FILE          the catalogue\n"
            "      --json             as JSON\n"
            "      --gif[=FILE]       also a GIF\n"
            "  -c, --count N          how many\n");
  // The list picks options by name, without dashes.
  const std::vector<std::string> some = {"json"};
  EXPECT_EQ(cli::options_help(infos, &some), "      --json             as JSON\n");
  // A long text is broken at blanks under its column.
  EXPECT_EQ(cli::wrapped("  lead ", std::string(40, 'a') + " " + std::string(40, 'b')),
            "  lead " + std::string(40, 'a') + "\n       " + std::string(40, 'b') + "\n");
}

// Three depths for the manual page and the completion: the program itself (empty name) with the
// full table, a command with --json alone, and a two-word command with no options.
std::vector<cli::CommandPage> pages() {
  return {{"", "prog [OPTIONS]", "does things", cli::infos(table())},
          {"sub", "prog sub [OPTIONS]", "does less", {cli::infos(table())[1]}},
          {"sub deeper", "prog sub deeper FILE...", "does least", {}}};
}

TEST(Parser, TheManualPageHoldsEveryCommandAndOption) {
  // The second paragraph carries what roff would read as markup: a dot at the start of a line,
  // expected back as "\&.", and a backslash, expected as "\e".
  const std::string page = cli::manual_page("prog", "1.2", "First paragraph.\n\n.Second, \\ with a dot.", pages());
  // rfind from position 0 can match only at the start, so this checks how the page begins.
  EXPECT_EQ(page.rfind(".TH PROG 1 ", 0), 0u) << page;
  for (const char* part : {".SH SYNOPSIS\n.nf\nprog [OPTIONS]\nprog sub [OPTIONS]\nprog sub deeper FILE...\n.fi\n",
                           ".PP\nFirst paragraph.\n", ".PP\n\\&.Second, \\e with a dot.\n",
                           ".SH OPTIONS\n.TP\n.B \\-\\-db FILE\nthe catalogue\n", ".B \\-\\-gif[=FILE]\n",
                           ".B \\-c, \\-\\-count N\n", ".SH COMMAND: sub\n.PP\ndoes less\n.TP\n.B \\-\\-json\n",
                           ".SH COMMAND: sub deeper\n"}) {
    // Each part is looked for in the whole page, so their order among themselves is not checked.
    EXPECT_NE(page.find(part), std::string::npos) << part << "\n" << page;
  }
}

// What bash offers for the words typed, with the completion loaded.
std::string completed(const std::string& script_path, const std::vector<std::string>& typed) {
  std::string words;
  // The quotes keep an empty word as an argument of its own, which is how a test asks for every
  // offer at that place. A typed word must not contain a single quote itself.
  for (const auto& w : typed) words += " '" + w + "'";
  // The script's path arrives as $0 and the typed words as $@. COMP_CWORD points at the last word,
  // the one being completed: for "prog" and "" it is 2 - 1 = 1. Sorting frees the expected text
  // from the order of the offers.
  const std::string command = "bash -c 'source \"$0\"; COMP_WORDS=(\"${@}\"); COMP_CWORD=$(($# - 1)); _prog; "
                              "printf \"%s\\n\" \"${COMPREPLY[@]}\" | sort' '" + script_path + "'" + words;
  std::string out;
  // If the pipe cannot be opened the result is empty, which matches none of the expected texts.
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

TEST(Parser, BashCompletesTheCommandsAndTheirOptions) {
  // An array and not a pointer to a literal, since mkdtemp writes the chosen name over the X's.
  char name[] = "/tmp/cli_completion_XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::string dir = name;
  const std::string script = dir + "/prog.bash";
  // The temporary stream closes at the end of the statement, so the script is fully written before
  // bash loads it.
  std::ofstream(script) << cli::bash_completion("prog", pages());
  EXPECT_EQ(completed(script, {"prog", ""}), "sub\n");
  EXPECT_EQ(completed(script, {"prog", "--"}), "--count\n--db\n--gif\n--json\n");
  EXPECT_EQ(completed(script, {"prog", "--j"}), "--json\n");
  EXPECT_EQ(completed(script, {"prog", "sub", ""}), "--json\ndeeper\n");
  // An empty file is enough, as only its name is completed: "da" has to grow to "data.db".
  std::ofstream(dir + "/data.db") << "";
  EXPECT_EQ(completed(script, {"prog", "--db", dir + "/da"}), dir + "/data.db\n") << "a FILE is a file name";
  // Reached even when a completion differs, because the checks after the directory is made are
  // EXPECTs, which do not leave the test.
  std::filesystem::remove_all(dir);
}

}  // namespace
