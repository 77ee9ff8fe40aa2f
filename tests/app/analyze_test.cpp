// The analysis modes: the library side (parallel runs, reports, JSON) and the command line
// (selection, --flow, --print-code, --print-equations, usage errors, the progress bar),
// the latter by running the program itself.
#include "app/analyze.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <set>
#include <map>
#include <variant>
#include <limits>
#include <gtest/gtest.h>

#include "flow/case_catalogue.h"
#include "flow/equations.h"
#include "app/analyze_options.h"
#include "catalogue/map_store.h"
#include "catalogue/sqlite.h"
#include "app/options.h"
#include "support/program.h"
#include "support/terminal.h"
#include "support/test_support.h"

namespace app {
namespace {

// What a run of the program gave.
struct Ran {
  // The value of a run that never filled this in. No finished run gives -1, since the two runners
  // below store an exit code or one derived from a signal, so a forgotten assignment can't pass
  // for success.
  int status = -1;
  std::string out, err;
};


// Runs the program with `args`, standard input read from `input`, standard output and
// standard error captured (neither is a terminal).
Ran run_program(std::vector<std::string> args, const std::string& input = "") {
  // ctest runs tests side by side, so the file carries the process id.
  const std::string in_path =
      ::testing::TempDir() + "analyze_test_" + std::to_string(::getpid()) + "_in";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the program opens the path. Binary mode keeps the bytes as given. With an empty `input` the
  // file is still created, and the program meets the end of its input at once.
  std::ofstream(in_path, std::ios::binary) << input;
  test_support::ProgramStart start;
  start.args = std::move(args);
  start.stdin_path = in_path;
  const test_support::ProgramEnd end = test_support::run_program(start, ::testing::TempDir());
  ::unlink(in_path.c_str());
  // A non-fatal check, because GoogleTest's ASSERT macros need a function that returns void. After
  // a timeout the fields below are still filled in, so the caller's own messages can show what the
  // program printed.
  EXPECT_FALSE(end.timed_out);
  Ran ran;
  // The shell's convention for a program ended by a signal: SIGSEGV, 11, gives 139. A crash
  // therefore can't be taken for the statuses 0, 1 and 2 that the tests expect.
  ran.status = end.exited ? end.exit_code : 128 + end.signal;
  ran.out = end.out;
  ran.err = end.err;
  return ran;
}

// Runs the program with standard error (and input) on a pseudo-terminal and standard
// output into a file. Returns what the terminal showed in `err`.
Ran run_on_terminal(std::vector<std::string> args) {
  // The name differs from run_program's input file in its ending, so the two helpers don't disturb
  // each other within one process. Runs in one test follow each other, which lets them share the
  // name; each removes the file when it is done.
  const std::string out_path =
      ::testing::TempDir() + "analyze_test_" + std::to_string(::getpid()) + "_tty_out";
  test_support::TerminalStart start;
  start.args = std::move(args);
  start.out_path = out_path;
  test_support::TerminalProgram program(start);
  // The wait comes before shown() and before the output file is read, so both hold what the
  // program wrote up to its end. The ten minutes are a ceiling for a slow machine, not a time the
  // tests count on.
  const test_support::TerminalEnd end = program.wait(std::chrono::minutes(10));
  Ran ran;
  ran.err = program.shown();
  ran.status = end.status();
  ran.out = test_support::file_text(out_path);
  ::unlink(out_path.c_str());
  return ran;
}

// The equations --help lists for each case letter.
std::vector<std::pair<std::string, std::string>> help_listing() {
  // Reads the listing out of the real help text. Lines are skipped up to the heading "Cases:", and
  // the block ends at the first empty line after it. If the heading is missing the result is
  // empty, which the caller's size check reports.
  const Ran help = run_program({"--help"});
  std::vector<std::pair<std::string, std::string>> rows;
  std::istringstream lines(help.out);
  bool in_cases = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "Cases:") {
      in_cases = true;
    } else if (in_cases && line.empty()) {
      break;
    } else if (in_cases) {
      // Fixed columns: two characters of indent, the letter at index 2, two more characters, then
      // the equations from index 5 on. Change the help's layout and these offsets must follow; a
      // line shorter than its offset makes substr throw and the test fail.
      rows.emplace_back(line.substr(2, 1), line.substr(5));
    }
  }
  return rows;
}

// The number after "\"key\":" in a JSON text.
double json_value(const std::string& json, const std::string& key) {
  // Finds the first occurrence of the key, so a key that appears in several objects gives the
  // earliest one. The 3 added below covers two quotes and the colon: for "steps" the number starts
  // 5 + 3 = 8 characters after the match.
  const auto at = json.find("\"" + key + "\":");
  // A missing key gives a number far from anything the tests compare with, so the comparison fails
  // instead of the search position being misused. A null value is different: strtod converts
  // nothing there and gives 0.
  if (at == std::string::npos) return -1e300;
  return std::strtod(json.c_str() + at + key.size() + 3, nullptr);
}

// The search goes on one character after each match, not after its end, so overlapping matches
// count too: "aa" occurs twice in "aaa". The texts counted here can't overlap themselves, so for
// them this is the plain count.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// With r^2 = x^2 + y^2 these equations give r' = r*z and z' = 1 - r^2 - z, so the unit circle in z
// = 0 is an attracting periodic orbit. The divergence is 2z - 1, which is -1 on it. The exponents
// there are 0, -0.5 and -0.5, hence the dimension 1 that the JSON test expects.
const char* const limit_cycle = "dx = x*z - y; dy = x + y*z; dz = 1 - x^2 - y^2 - z";
// Here x' = x^2 has the solution x0 / (1 - x0*t), which becomes infinite at t = 1/x0, while y and
// z decay. The escape time is thus known in advance from the start alone.
const char* const blow_up = "dx = x^2; dy = -y; dz = -z";

// A round trip through three places that must agree: the help text, the equation printer and the
// equation parser. The help's equations are given back through --flow, and the code that comes out
// must be the catalogue's, letter for letter.
TEST(AnalyzeCommandLine, PrintEquationsOfEveryCaseIsItsHelpListingAndFlowGivesItsCodeBack) {
  const auto listing = help_listing();
  // Fatal, because the loop below uses the listing's index for the catalogue as well; with a
  // longer listing it would read past the catalogue's end.
  ASSERT_EQ(listing.size(), flow::case_catalogue.size());
  for (std::size_t i = 0; i < listing.size(); ++i) {
    const auto& entry = flow::case_catalogue[i];
    ASSERT_EQ(listing[i].first, entry.letter) << "help line " << i;
    const Ran equations = run_program({"--print-equations", entry.letter});
    EXPECT_EQ(equations.status, 0) << "case " << entry.letter;
    EXPECT_EQ(equations.out, listing[i].second + "\n") << "case " << entry.letter;
    const Ran code = run_program({"--flow", listing[i].second, "--print-code"});
    EXPECT_EQ(code.status, 0) << "case " << entry.letter << ": " << code.err;
    EXPECT_EQ(code.out, std::string(entry.code) + "\n") << "case " << entry.letter;
  }
}

TEST(AnalyzeCommandLine, PrintModesTakeLettersCodesAndThePrompt) {
  const std::string s_code = flow::catalogue_code("S");
  EXPECT_EQ(run_program({"--print-code", "s"}).out, s_code + "\n");
  EXPECT_EQ(run_program({"--print-code", s_code}).out, s_code + "\n");
  EXPECT_EQ(run_program({"--print-equations", s_code}).out, flow::format_equations(s_code) + "\n");

  // A selection that names no case asks, on standard error; a wrong key asks again.
  const Ran asked = run_program({"--print-code", "T"}, "xb");
  // T lies just beyond the range A-S, so the program turns to its input "xb". The x is refused and
  // asked again, the b is taken as B: two keys, two prompts. As the prompts go to standard error,
  // standard output holds the code alone and can be piped.
  EXPECT_EQ(asked.status, 0);
  EXPECT_EQ(asked.out, std::string(flow::catalogue_code("B")) + "\n");
  EXPECT_EQ(occurrences(asked.err, "Choose case to analyze (A-S): "), 2u) << asked.err;

  // No key can come: a run-time error, not a usage error.
  const Ran ended = run_program({"--print-equations"}, "");
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.out, "");
  EXPECT_NE(ended.err.find("Error 62"), std::string::npos) << ended.err;
}

TEST(AnalyzeCommandLine, FlowErrorsAreUsageErrorsThatPointAtThePlace) {
  // Columns count from 1: the 1 of 1e7 is the 19th character of the text. The echoed line is
  // indented by two, so the caret stands after 2 + 18 = 20 spaces. Change the indent and the caret
  // must move with it.
  const Ran ran = run_program({"--flow", "dx = y; dy = -x + 1e7*y*z; dz = 1 - y^2", "--print-code"});
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(ran.out, "");
  // The first line holds the whole complaint, as for every usage error; the equations
  // and the caret follow.
  EXPECT_EQ(ran.err,
            "quadflow: --flow: column 19: the coefficient 1e+07 is beyond 1e+06 in magnitude, too large "
            "for the integration to make sense; try 'quadflow --help'\n"
            "  dx = y; dy = -x + 1e7*y*z; dz = 1 - y^2\n"
            "                    ^\n");

  // A flow whose coefficients fit no code has no code to print: status 2, nothing out.
  const Ran no_code = run_program({"--flow", "dx = y; dy = -x + 0.15*y*z; dz = 1 - y^2", "--print-code"});
  EXPECT_EQ(no_code.status, 2);
  EXPECT_EQ(no_code.out, "");
  EXPECT_NE(no_code.err.find("this flow has no case code"), std::string::npos) << no_code.err;

  // The columns show what each error points at. For x/0 it is the slash, column 15, not the zero
  // after it. For the missing dz it is one past the end: the text has 14 characters and the
  // message says 15.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"dx = 2e6*y; dy = 0; dz = 0", "column 6: the coefficient 2e+06 is beyond 1e+06"},
      {"dx = y; dy = nan*x; dz = 0", "column 14: 'nan' is not a coefficient a flow can have"},
      {"dx = y; dy = x/0; dz = 0", "column 15: division by zero"},
      {"dx = y; dy = 1e999*x; dz = 0", "column 14: the exponent of 1e999... is beyond 400"},
      {"dx = y; dy = 0; dz = cos(x)", "column 22: unknown name 'cos'"},
      {"dx = y; dy = 0", "column 15: the equation for dz is missing"},
  };
  for (const auto& [text, message] : rows) {
    const Ran bad = run_program({"--flow", text});  // a picture run would follow
    EXPECT_EQ(bad.status, 2) << text;
    EXPECT_NE(bad.err.find(message), std::string::npos) << text << ": " << bad.err;
  }
}

// Each row must end in a usage error, status 2, with nothing on standard output. The expected
// texts are fragments looked for anywhere in the message, so a row fixes the part that matters and
// leaves the rest of the wording free.
TEST(AnalyzeCommandLine, BadOptionsAreUsageErrors) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> rows = {
      {{"--analyze", "--time", "0", "A"}, "--time needs a positive number, not '0'"},
      {{"--analyze", "--time", "-5", "A"}, "--time needs a positive number"},
      {{"--analyze", "--time", "abc", "A"}, "--time needs a positive number, not 'abc'"},
      {{"--analyze", "--time", "nan", "A"}, "--time needs a positive number"},
      {{"--analyze", "--time", "inf", "A"}, "--time needs a positive number"},
      {{"--analyze", "--time", "1e99999", "A"}, "--time needs a positive number"},
      {{"--analyze", "--time", "", "A"}, "--time needs a positive number"},
      {{"--analyze", "--time=12x", "A"}, "not '12x'"},
      {{"--analyze", "--step", "0", "A"}, "--step needs a positive number"},
      {{"--analyze", "--step", "-0.01", "A"}, "--step needs a positive number"},
      {{"--analyze", "--transient", "-1", "A"}, "--transient needs a number not below 0"},
      {{"--analyze", "--time", "1", "A"}, "at least 20 orthonormalisation intervals"},
      {{"--analyze", "--step", "1e-9", "A"}, "steps would be needed"},
      // Settings are doubles: beyond a double's range is refused, not printed as inf or 0.
      {{"--analyze", "--time", "1e400", "A"}, "--time needs a positive number, not '1e400' (beyond a double's range)"},
      {{"--analyze", "--step", "1e-400", "A"}, "--step needs a positive number, not '1e-400' (beyond a double's range)"},
      {{"--analyze", "--transient", "2e308", "A"}, "--transient needs a number not below 0, not '2e308' (beyond"},
      {{"--analyze", "--time", "\x1b[2J", "A"}, "not '\\x1b[2J'"},
      // A setting in a message reads back as itself (not 1, as six digits would show it).
      {{"--analyze", "--time", "1.0000001", "--transient", "0.25", "A"},
       "--time 1.0000001 --transient 0.25 --step 0.02: "},
      {{"--analyze", "--time"}, "needs a value"},
      {{"--time", "5", "A"}, "--time goes with --analyze"},
      {{"--step", "0.01", "A"}, "--step goes with --analyze"},
      {{"--transient", "5", "A"}, "--transient goes with --analyze"},
      {{"--json", "A"}, "--json goes with --analyze"},
      {{"--analyze", "--print-code", "A"}, "cannot be combined"},
      {{"--print-equations", "--print-code", "A"}, "cannot be combined"},
      {{"--flow", "dx = y; dy = 0; dz = 0", "A"}, "either --flow or a selection"},
      {{"--analyze", "--flow", "dx = y; dy = 0; dz = 0", "all"}, "either --flow or a selection"},
      {{"--flow", "dx = y; dy = 0; dz = 0", "--flow", "dx = y; dy = 0; dz = 0"}, "--flow is given twice"},
  };
  for (const auto& [args, message] : rows) {
    const Ran ran = run_program(args);
    std::string shown;
    // Quotes around each word make an empty argument, such as the value of --time in one row,
    // visible in a failure message.
    for (const auto& a : args) shown += "'" + a + "' ";
    EXPECT_EQ(ran.status, 2) << shown;
    EXPECT_EQ(ran.out, "") << shown;
    EXPECT_NE(ran.err.find(message), std::string::npos) << shown << ": " << ran.err;
    // One line each, unlike a fault inside the --flow text, which adds the equations and a caret.
    // This also covers the row with an escape sequence in its value: the message must show it as
    // the text \x1b[2J, since the raw bytes would clear a terminal.
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << shown << ": " << ran.err;
  }
}

// quadflow analyze ... is --analyze as a subcommand: the same output for the same words,
// its own help, and only the analysis options.
TEST(AnalyzeSubcommand, GivesWhatAnalyzeGives) {
  const std::vector<std::vector<std::string>> rows = {
      {"--time", "40", "--transient", "10", "S"},
      {"--time", "40", "--transient", "10", "--json", "j"},
      {"--time", "40", "--flow", "dx = y; dy = -x + y*z; dz = 1 - y^2"},
      {"--time", "40", "--", "QMMMMMWMMMMMCMMMMMWMMWMMMMMCMMM"},
      {"--start", "0.05,0.05,0.05", "--time", "40", "--transient", "10", "QMMMMMWMMMMMCMMMMMWMMWMMMMMCMMM"},
      {"--headless", "--silent", "--render", "exact", "--time", "40", "--transient", "10", "B"},
  };
  for (const auto& args : rows) {
    std::string shown;
    for (const auto& a : args) shown += "'" + a + "' ";
    // The same words are put behind "--analyze" and behind "analyze", so any difference in output
    // comes from the spelling alone. The outputs can be compared byte for byte because a report
    // holds nothing that changes between runs, such as a clock time.
    std::vector<std::string> option_form = {"--analyze"};
    option_form.insert(option_form.end(), args.begin(), args.end());
    std::vector<std::string> command_form = {"analyze"};
    command_form.insert(command_form.end(), args.begin(), args.end());
    const Ran expected = run_program(option_form);
    const Ran ran = run_program(command_form);
    // Checked on its own, since two runs that fail in the same way would also be equal in the
    // comparisons below.
    EXPECT_EQ(expected.status, 0) << shown << expected.err;
    EXPECT_EQ(ran.status, expected.status) << shown;
    EXPECT_EQ(ran.out, expected.out) << shown;
    EXPECT_EQ(ran.err, expected.err) << shown;
  }
}

TEST(AnalyzeSubcommand, HasItsOwnHelpAndRefusesTheRunsOptions) {
  const Ran help = run_program({"analyze", "--help"});
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 tries a match at the very start and nowhere else, so a result of 0 means
  // "begins with". The same idiom is used for the error messages further down.
  EXPECT_EQ(help.out.rfind("Usage: quadflow analyze [OPTIONS] [--] [SELECTION | all]\n", 0), 0u) << help.out;
  for (const char* option : {"--time T", "--transient T", "--step H", "--json", "--flow EQUATIONS"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  // An option of the picture run, as the first refused row below shows; the subcommand's help must
  // not offer what its parser turns down.
  EXPECT_EQ(help.out.find("--gif"), std::string::npos);
  EXPECT_NE(run_program({"--help"}).out.find("\n  analyze "), std::string::npos)
      << "the program's help lists the subcommand";

  const std::vector<std::pair<std::vector<std::string>, std::string>> rows = {
      {{"analyze", "--gif", "S"}, "quadflow analyze: option '--gif' does not go with 'analyze'; try 'quadflow analyze --help'\n"},
      {{"analyze", "--analyze", "S"}, "quadflow analyze: option '--analyze' does not go with 'analyze'; try 'quadflow analyze --help'\n"},
      {{"analyze", "--time", "0", "S"}, "quadflow analyze: --time needs a positive number, not '0'; try 'quadflow analyze --help'\n"},
      {{"analyze", "--bogus"}, "quadflow analyze: unknown option '--bogus'; try 'quadflow analyze --help'\n"},
  };
  // The whole message is compared here, not a part: both the prefix and the closing hint have to
  // name the subcommand, so that the reader is sent to the help that lists the right options.
  for (const auto& [args, message] : rows) {
    const Ran ran = run_program(args);
    EXPECT_EQ(ran.status, 2) << message;
    EXPECT_EQ(ran.out, "") << message;
    EXPECT_EQ(ran.err, message);
  }
}

// `quadflow analyze` takes every option --analyze takes, and no other: each option of
// either table (the run's line and the analysis's), with a value it accepts, is accepted
// by both forms or by neither (and --analyze, which the subcommand is, by neither); the
// options both accept are the analysis's table, row for row. Both refuse --render density
// (`analyze` once took it, and did nothing with it, where `--analyze` refused it).
TEST(AnalyzeSubcommand, AcceptsExactlyTheOptionsOfAnalyze) {
  // Keyed by long name without dashes. An option that needs a partner brings it along, as --name
  // does with --flow, --zoom-into and --db with --map, and --out with --sweep. Without that, a
  // refusal would say something about the missing partner and nothing about the option under test.
  const std::map<std::string, std::vector<std::string>> samples = {
      {"out", {"--out", "d", "--sweep", "dx:yz=0:1:5"}}, {"silent", {"--silent"}},
      {"wav", {"--wav", "x.wav"}}, {"window", {"--window"}}, {"headless", {"--headless"}},
      {"zoom", {"--zoom", "2"}}, {"hold", {"--hold"}}, {"flow", {"--flow", "dx = y; dy = -x; dz = -z"}},
      {"name", {"--flow", "dx = y; dy = -x; dz = -z", "--name", "spin"}},
      {"time", {"--time", "40"}}, {"transient", {"--transient", "10"}}, {"step", {"--step", "0.01"}},
      {"json", {"--json"}}, {"equilibria", {"--equilibria"}}, {"sweep", {"--sweep", "dx:yz=0:1:5"}},
      {"section", {"--section", "z=0"}}, {"print-code", {"--print-code"}},
      {"print-equations", {"--print-equations"}}, {"format", {"--format", "png"}}, {"scale", {"--scale", "2"}},
      {"view", {"--view", "0,0"}}, {"gif", {"--gif", "x.gif"}}, {"fps", {"--fps", "10"}},
      {"render", {"--render", "exact"}}, {"size", {"--size", "100x100"}}, {"colormap", {"--colormap", "ember"}},
      {"tone", {"--tone", "log"}}, {"gamma", {"--gamma", "1"}}, {"depth", {"--depth", "8"}},
      {"fit", {"--fit", "exact"}}, {"margin", {"--margin", "0.1"}},
      {"start", {"--start", "1,2,3"}}, {"points", {"--points", "1000"}}, {"palette", {"--palette", "1"}},
      {"export", {"--export", "x.csv"}}, {"every", {"--every", "2"}}, {"help", {"--help"}},
      {"version", {"--version"}}, {"analyze", {"--analyze"}},
      {"map", {"--map", "dx:yz=0:1:3,dy:y=-1:0:3"}},
      {"zoom-into", {"--map", "dx:yz=0:1:3,dy:y=-1:0:3", "--zoom-into", "0:0.5,-1:-0.5"}},
      {"db", {"--map", "dx:yz=0:1:3,dy:y=-1:0:3", "--db", "m.db"}},
  };
  // The union of both tables. A set drops names found in both and yields them in sorted order,
  // which is why accepted_by_both needs no sort before it is compared with the sorted table at the
  // end.
  std::set<std::string> names;
  for (const auto* table : {&option_infos(), &analyze_option_infos()}) {
    for (const cli::OptionInfo& info : *table) names.insert(info.long_name);
  }
  // Keeps the loop from passing by doing nothing should the tables come back empty or cut short.
  ASSERT_GT(names.size(), 30u);
  std::vector<std::string> accepted_by_both;
  for (const std::string& name : names) {
    const auto sample = samples.find(name);
    // An option newly added to either table stops the test here until it is given a sample above,
    // so none escapes the comparison.
    ASSERT_NE(sample, samples.end()) << "no sample value for --" << name;
    std::vector<std::string> option_form = {"--analyze"};
    option_form.insert(option_form.end(), sample->second.begin(), sample->second.end());
    if (name != "flow" && name != "name") option_form.push_back("B");  // --flow is the selection
    // The same words without the leading "--analyze". For the option "analyze" itself one copy
    // stays behind, as its sample adds a second, and the subcommand's parser has to refuse that
    // one.
    std::vector<std::string> command_form(option_form.begin() + 1, option_form.end());
    // Both parsers return a variant. Only the alternative that carries options counts as accepted;
    // a usage error, or any other outcome, counts as not accepted. Nothing is run here, so the
    // samples' file names are never opened by this test.
    const bool by_option = std::holds_alternative<Options>(parse_options(option_form));
    const bool by_command = std::holds_alternative<AnalyzeOptions>(parse_analyze_options(command_form));
    EXPECT_EQ(by_command, by_option && name != "analyze") << "--" << name;
    if (by_command && by_option) accepted_by_both.push_back(name);
  }
  std::vector<std::string> analysis_table;
  for (const cli::OptionInfo& info : analyze_option_infos()) analysis_table.push_back(info.long_name);
  std::sort(analysis_table.begin(), analysis_table.end());
  // Equality works in both directions: an option that both forms take but the table lacks fails,
  // and so does a row in the table that one of the forms refuses.
  EXPECT_EQ(accepted_by_both, analysis_table);
  // The options that `quadflow analyze` once refused, and the one it took in vain.
  for (const char* name : {"start", "time", "transient", "step", "json", "flow"}) {
    // The equality above would still hold if an option vanished from the table and from both
    // parsers together, so these six are asked for by name.
    EXPECT_NE(std::find(analysis_table.begin(), analysis_table.end(), name), analysis_table.end()) << name;
  }
  EXPECT_TRUE(std::holds_alternative<UsageError>(parse_options({"--analyze", "--render", "density", "B"})));
  EXPECT_TRUE(std::holds_alternative<UsageError>(parse_analyze_options({"--render", "density", "B"})));
}

// The checks reach the person: the text names them and the JSON carries each with its
// value, limit and outcome, and the reason. A flow whose fixed step fails on rare
// excursions (exponents 261.9 and 209.0 with a sum of 470.9 against a mean divergence
// of -0.9 at the defaults; a not-a-number at --step 0.005 once) is doubtful, never
// chaotic, and not a "nan" or "inf" is printed for it.
TEST(AnalyzeChecks, AreInTheTextAndTheJsonAndNoFigureIsNan) {
  const std::string excursions = "Q:MMMMMMMMVMMMMMDMM@MMMMUM>MMMM";
  const std::vector<std::vector<std::string>> runs = {
      {"analyze", "--", excursions},
      {"analyze", "--json", "--", excursions},
      {"analyze", "--step", "0.005", "--time", "50000", "--", excursions},
      {"analyze", "--json", "--step", "0.005", "--time", "50000", "--", excursions},
  };
  std::vector<Ran> ran;
  for (const auto& args : runs) {
    // The four results are kept in order, since ran[0] and ran[1] are examined after the loop. The
    // reference taken from back() is used within this pass only: the next push_back may move the
    // elements.
    ran.push_back(run_program(args));
    const Ran& r = ran.back();
    const std::string shown = args[1] + " " + args[2];
    EXPECT_EQ(r.status, 0) << shown << r.err;
    EXPECT_EQ(r.out.find("nan"), std::string::npos) << shown << r.out;
    EXPECT_EQ(r.out.find("inf"), std::string::npos) << shown << r.out;
    // Chaotic only from the run at a finer step, which passed the checks there.
    const bool chaotic = r.out.find("verdict           chaotic") != std::string::npos ||
                         r.out.find("\"verdict\":\"chaotic\"") != std::string::npos;
    const bool finer = r.out.find("chaotic: figures at step") != std::string::npos ||
                       r.out.find("\"verdict\":\"chaotic\",\"reason\":\"figures at step") != std::string::npos;
    // Equality, so a run may be neither. What fails is a chaotic verdict for the figures at the
    // step that was asked for, without the reason that names the finer step.
    EXPECT_EQ(chaotic, finer) << shown << r.out;
  }
  const Ran& text = ran[0];
  EXPECT_NE(text.out.find("verdict           doubtful: the exponents' sum 470.9 misses the mean divergence -0.9"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("try --step 0.002"), std::string::npos) << text.out;
  // The measured value follows from the two figures in the verdict: 470.9 - (-0.9) = 471.8, far
  // above the limit of 0.002. Note the wording as well: a check that passed says "at most", one
  // that failed says "needs at most".
  EXPECT_NE(text.out.find("checks            figures finite ok; divergence not positive ok: mean divergence -0.9, "
                          "at most 0.002; sum = divergence FAILED: |sum - mean divergence| 471.8, needs at most 0.002"),
            std::string::npos)
      << text.out;
  const Ran& json = ran[1];
  EXPECT_NE(json.out.find("\"verdict\":\"doubtful\",\"reason\":\"the exponents' sum 470.9"), std::string::npos)
      << json.out;
  // The fragment stops after 471.8 without a comma, so further digits of the value may follow. The
  // limit is matched apart, on the next line, for the same reason.
  EXPECT_NE(json.out.find("{\"name\":\"sum\",\"passed\":false,\"value\":471.8"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"limit\":0.002}"), std::string::npos) << json.out;

  // A flow on an invariant plane is planar, with the extents that show it.
  const Ran planar = run_program({"analyze", "--json", "--time", "20000", "--", "QMMMCMCMMMMMMMMCMMMMMMMMWWMMMWM"});
  EXPECT_NE(planar.out.find("\"verdict\":\"planar\",\"reason\":\"the orbit lies on a plane"), std::string::npos)
      << planar.out;
  EXPECT_NE(planar.out.find("{\"name\":\"extents\",\"passed\":false"), std::string::npos) << planar.out;
}

// Each check's line says what was measured against which limit, passed or failed: the
// generic "persists FAILED (0.000378 <= 0.008589)" read as if the value had passed.
TEST(AnalyzeChecks, EachCheckSaysWhatWasMeasuredAgainstWhichLimit) {
  flow::LyapunovResult r;
  // Used by the "extents" row, whose text gives each extent relative to the largest: 2, 1 and
  // 0.001 divided by 2 are 1, 0.5 and 0.0005. The other rows' texts come from the check's own
  // numbers.
  r.extents = {2, 1, 0.001};
  static const struct {
    flow::Check check;
    const char* text;
  } rows[] = {
      {{"finite", 0, 0, false}, "figures finite FAILED: a figure is not a finite number"},
      {{"divergence", 0.5, 0.002, false}, "divergence not positive FAILED: mean divergence 0.5, needs at most 0.002"},
      {{"sum", 3e-7, 0.002, true}, "sum = divergence ok: |sum - mean divergence| 3e-07, at most 0.002"},
      {{"middle", 0.05, 0.003, false}, "middle exponent zero FAILED: |lambda2| 0.05, needs at most 0.003"},
      {{"extents", 0.0005, 0.001, false}, "extents 1 : 0.5 : 0.0005 FAILED: thinnest 0.0005, needs at least 0.001"},
      {{"strength", 0.002, 0.005, false}, "strength FAILED: lambda1 0.002, needs at least 0.005"},
      {{"step", 0.05, 0.01, false}, "half step DISAGREES: lambda1 moves by 0.05 at half the step, needs at most 0.01"},
      {{"step", 0.002, 0.01, false},
       "half step DISAGREES: the verdict at half the step is of another kind or doubtful (|d lambda1| 0.002, within "
       "0.01)"},
      {{"settling", 0.2, 0.01, false},
       "settling FAILED: lambda1 falls by 0.2 from the window's first quarter to its last, needs at most 0.01"},
      {{"persists", 0.000378, 0.008589, false}, "persists FAILED: lambda1 0.000378 at step h/4, needs at least 0.008589"},
      {{"persists", 0.02037, 0.005, true}, "persists ok: lambda1 0.02037 at step h/4, at least 0.005"},
      {{"persists", 0.02, 0.005, false}, "persists FAILED: the motion continued at step h/4 is not chaotic (lambda1 0.02)"},
  };
  // The rows to watch are failures whose number lies within its limit. A "step" of 0.002 against
  // 0.01 fails because the verdict differs, and "persists" at 0.02 against 0.005 fails because the
  // motion is not chaotic. Their texts must give that reason, as a bare comparison would read like
  // a pass.
  for (const auto& row : rows) {
    EXPECT_EQ(app::check_text(row.check, r), row.text);
  }
}

// Case A preserves volume: conservative, dimension 3, in the table and the report; B
// stays chaotic, every check passed.
TEST(AnalyzeChecks, VolumePreservingChaosIsConservative) {
  const Ran a = run_program({"analyze", "--time", "20000", "A"});
  EXPECT_NE(a.out.find("Kaplan-Yorke dim. 3.0000\nverdict           conservative: the mean divergence"),
            std::string::npos)
      << a.out;
  const Ran b = run_program({"analyze", "--time", "20000", "B"});
  EXPECT_NE(b.out.find("verdict           chaotic\nchecks            figures finite ok; divergence not positive ok"),
            std::string::npos)
      << b.out;
  EXPECT_EQ(b.out.find("FAILED"), std::string::npos) << b.out;
  EXPECT_NE(b.out.find("half step agrees"), std::string::npos) << b.out;
}

TEST(AnalyzeCommandLine, AnalysesAFlowGivenAsEquations) {
  const std::vector<std::string> args = {"--analyze", "--flow", limit_cycle, "--time", "400",
                                         "--transient", "100", "--step", "0.01"};
  const Ran text = run_program(args);
  EXPECT_EQ(text.status, 0) << text.err;
  // run_program captures standard error in a way that is no terminal, so a successful analysis
  // leaves it completely empty; scripts can treat any text there as a complaint.
  EXPECT_EQ(text.err, "");  // no progress bar when standard error is no terminal
  EXPECT_NE(text.out.find("\nverdict           periodic\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\nequations         " + std::string("dx = x*z - y; dy = x + y*z; dz = 1 - x^2 - y^2 - z\n")),
            std::string::npos)
      << text.out;

  auto json_args = args;
  json_args.push_back("--json");
  const Ran json = run_program(json_args);
  EXPECT_EQ(json.status, 0);
  ASSERT_FALSE(json.out.empty());
  EXPECT_EQ(json.out.front(), '{');
  EXPECT_EQ(json.out.substr(json.out.size() - 2), "}\n");
  EXPECT_NE(json.out.find("\"verdict\":\"periodic\""), std::string::npos) << json.out;
  EXPECT_NEAR(json_value(json.out, "mean_divergence"), -1, 1e-4);
  EXPECT_NEAR(json_value(json.out, "kaplan_yorke"), 1, 1e-2);
  // The count includes the transient: (400 + 100) / 0.01 = 50000. An exact comparison also catches
  // a step lost or added by rounding when the times are divided by the step.
  EXPECT_EQ(json_value(json.out, "steps"), 50000);
}

TEST(AnalyzeCommandLine, ReportsAnUnboundedFlowWithItsTime) {
  const Ran text = run_program({"--analyze", "--flow", blow_up});
  EXPECT_EQ(text.status, 0);
  // x' = x^2 from 0.05 leaves every bound at t = 20; one step of 0.02 is allowed for.
  EXPECT_NE(text.out.find("verdict           unbounded: left |x|, |y|, |z| <= 1e+08 at t = 20.0"),
            std::string::npos)
      << text.out;
  // A flow that escapes has no long-time average to report. The text leaves the line out, while
  // the JSON below keeps the key with null, so a program reading it finds the same keys for either
  // outcome.
  EXPECT_EQ(text.out.find("exponents"), std::string::npos) << text.out;

  const Ran json = run_program({"--analyze", "--json", "--flow", blow_up});
  EXPECT_NE(json.out.find("\"verdict\":\"unbounded\""), std::string::npos) << json.out;
  // By the exact solution x reaches the bound 1e8 at t = 20 - 1e-8, which is 20 for this purpose.
  // The tolerance of 0.03 leaves room for one step of 0.02 and a little more.
  EXPECT_NEAR(json_value(json.out, "escape_time"), 20, 0.03);
  EXPECT_NE(json.out.find("\"exponents\":null"), std::string::npos) << json.out;
  // A time beyond 15 digits is printed whole, in its shortest form, never cut short.
  const Ran huge = run_program({"--analyze", "--time", "1e80", "--step", "1e75", "S"});
  // One step of 1e75 already throws the orbit beyond the bound, so the escape time is exactly that
  // one step. The pair of settings also gets past the limit on the number of steps: 1e80 / 1e75 is
  // 100000.
  EXPECT_NE(huge.out.find("at t = 1e+75\n"), std::string::npos) << huge.out;
  const Ran huge_json = run_program({"--analyze", "--json", "--time", "1e80", "--step", "1e75", "S"});
  EXPECT_NE(huge_json.out.find("\"escape_time\":1e+75,"), std::string::npos) << huge_json.out;
  EXPECT_NE(huge_json.out.find("\"time\":1e+80,"), std::string::npos) << huge_json.out;
}

TEST(AnalyzeCommandLine, AllGivesEveryCaseInOrder) {
  const Ran json = run_program({"--analyze", "all", "--time", "20", "--transient", "10", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(occurrences(json.out, "\"selection\":"), 19u);
  // Carried from one search to the next, so each case must be found after the one before it, which
  // checks the order as well as the presence. Once a case is missing, the position is npos and the
  // later searches fail too.
  std::size_t at = 0;
  for (const auto& entry : flow::case_catalogue) {
    at = json.out.find("{\"selection\":\"" + std::string(entry.letter) + "\"", at);
    EXPECT_NE(at, std::string::npos) << "case " << entry.letter;
  }

  const Ran table = run_program({"--analyze", "ALL", "--time", "20", "--transient", "10"});
  EXPECT_EQ(table.status, 0);
  std::istringstream lines(table.out);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 21u) << table.out;  // heading, 19 cases, settings
  EXPECT_EQ(rows[0].substr(0, 4), "case");
  for (std::size_t i = 0; i < 19; ++i) {
    EXPECT_EQ(rows[i + 1].substr(0, 1), flow::case_catalogue[i].letter) << rows[i + 1];
  }
  EXPECT_EQ(rows[20], "averaged over t = 20 after a transient of 10, RK4 step 0.02");
}

TEST(AnalyzeCommandLine, GivesTheEquilibriaInTheReportTheTableAndTheJson) {
  static const struct {
    const char* selection;
    const char* json;   // the equilibria object of the JSON, from its start
    const char* count;  // the table's column
  } cases[] = {
      {"A", "\"equilibria\":{\"continuum\":false,\"points\":[],\"continuum_points\":[],\"failed_paths\":0}", "0"},
      {"B", "\"equilibria\":{\"continuum\":false,\"points\":[{\"point\":[-1,-1,0],\"type\":\"saddle-focus\","
            "\"unstable_dimension\":2,", "2"},
  };
  // The table for the whole catalogue is computed once, outside the loop, and each case then looks
  // up its own row in it.
  const Ran table = run_program({"--analyze", "all", "--time", "20", "--transient", "10"});
  for (const auto& c : cases) {
    const Ran json = run_program({"--analyze", "--json", "--time", "20", "--transient", "10", c.selection});
    EXPECT_EQ(json.status, 0) << c.selection;
    EXPECT_NE(json.out.find(c.json), std::string::npos) << c.selection << ": " << json.out;
    const Ran text = run_program({"--analyze", "--time", "20", "--transient", "10", c.selection});
    // An empty list of equilibria reads "none" in the report, whereas the table prints the digit
    // 0; the count's first character decides which one is expected here.
    EXPECT_NE(text.out.find(std::string("\nequilibria        ") + (c.count[0] == '0' ? "none" : c.count) + "\n"),
              std::string::npos)
        << c.selection << ": " << text.out;
    // A newline before the letter and a space after it tie the match to the start of a row. The
    // heading is the table's first line, so every case's row has a newline in front of it.
    const auto row = table.out.find(std::string("\n") + c.selection + " ");
    ASSERT_NE(row, std::string::npos) << table.out;
    const std::string line = table.out.substr(row + 1, table.out.find('\n', row + 1) - row - 1);
    // The two spaces on either side keep a lone 0 or 2 from matching a digit inside one of the
    // exponents; only a column holding nothing else fits.
    EXPECT_NE(line.find(std::string("  ") + c.count + "  "), std::string::npos) << line;
  }
  EXPECT_NE(table.out.find("dimension  equilibria  verdict\n"), std::string::npos) << table.out;
}

TEST(AnalyzeCommandLine, ShowsAProgressBarOnATerminalAndClearsIt) {
  // At the default step of 0.02 this is 3000 / 0.02 = 150000 steps, enough work for the bar to be
  // drawn. Standard error is the terminal while the report goes to a file, so the two can be
  // examined apart.
  const Ran ran = run_on_terminal({"--analyze", "S", "--time", "3000", "--transient", "0"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_NE(ran.err.find("\ranalysing case S ["), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("] 100%"), std::string::npos) << ran.err;
  // The bar is wiped at the end, so the terminal is left on a clean line.
  ASSERT_FALSE(ran.err.empty());
  EXPECT_EQ(ran.err.back(), '\r');
  EXPECT_NE(ran.out.find("verdict           chaotic\n"), std::string::npos) << ran.out;
}

// The analyses that write files: quadflow analyze --sweep and --section.

namespace fs = std::filesystem;

// A fresh directory of this test's own.
fs::path fresh_directory(const std::string& name) {
  // The directory is removed but not created, whatever the name suggests. Most tests leave
  // creating it to the program, and one takes its absence afterwards as proof that nothing was
  // written. Tests that need it beforehand call create_directories themselves.
  const fs::path dir = fs::path(::testing::TempDir()) /
                       ("analyze_test_" + std::to_string(::getpid()) + "_" + name);
  fs::remove_all(dir);
  return dir;
}

// The width and height in a PNG's header, or {0, 0} when it is no PNG.
std::pair<unsigned, unsigned> png_size(const std::string& bytes) {
  // A PNG begins with an 8-byte signature, then the first chunk's 4-byte length and 4-byte type;
  // the width follows at byte 16 and the height at byte 20. That is why at least 24 bytes are
  // needed before anything is read.
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  auto word = [&](std::size_t at) {
    unsigned v = 0;
    // Most significant byte first, as PNG stores its numbers: the bytes 00 00 04 B0 give 4 * 256 +
    // 176 = 1200. Without the cast, a byte from 80 up would be negative where char is signed, and
    // its sign bits would spoil the whole word.
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return {word(16), word(20)};
}

std::vector<std::string> csv_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A newline at the end of the text adds no empty last line, so the number of lines equals the
  // number of rows, heading included. An empty text gives an empty vector.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(AnalyzeSweep, WritesThePlotAndCsvAndPassesThroughTheCasesExponent) {
  const fs::path dir = fresh_directory("sweep");
  // Case B's coefficient of y*z in dx/dt is 1; the sweep's middle value is exactly that.
  const Ran ran = run_program({"analyze", "--sweep", "dx:yz=0.9:1.1:3", "--time", "200", "--transient",
                               "10", "--out", dir.string(), "B"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  // The colon of "dx:yz" becomes an underscore in the file names. Standard output lists the
  // written files in a fixed order, one path to a line.
  const std::string stem = (dir / "CaseB_sweep_dx_yz").string();
  EXPECT_EQ(ran.out, stem + ".png\n" + stem + ".csv\n" + stem + "_orbit.csv\n");
  EXPECT_EQ(png_size(test_support::file_text(stem + ".png")), std::make_pair(1200u, 900u));

  const auto rows = csv_lines(test_support::file_text(stem + ".csv"));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], "value,exponent1,exponent2,exponent3,standard_error1,verdict,maxima");
  // The ends may be off in the last bits: neighbouring doubles near 1 lie about 2e-16 apart, so
  // 1e-15 allows a few of them. The middle value gets no such room and is compared as text.
  EXPECT_NEAR(std::strtod(rows[1].c_str(), nullptr), 0.9, 1e-15) << rows[1];
  EXPECT_EQ(rows[2].substr(0, 2), "1,");  // the case's own value, exactly
  EXPECT_NEAR(std::strtod(rows[3].c_str(), nullptr), 1.1, 1e-15) << rows[3];
  const Ran alone = run_program({"--analyze", "--json", "--time", "200", "--transient", "10", "B"});
  const double exponent = std::strtod(rows[2].c_str() + 2, nullptr);
  const auto at = alone.out.find("\"exponents\":[");
  ASSERT_NE(at, std::string::npos) << alone.out;
  // The 13 is the length of "exponents":[ with its quotes, so strtod starts at the first number of
  // the array. The run alone has the same times and the same step as the sweep, hence the narrow
  // tolerance.
  EXPECT_NEAR(exponent, std::strtod(alone.out.c_str() + at + 13, nullptr), 1e-9) << rows[2];
  // Two texts that both failed to parse would give 0 and agree with each other; a clearly positive
  // exponent rules that out.
  EXPECT_GT(exponent, 0.1) << rows[2];

  // The orbit diagram: every maximum belongs to one of the three values.
  const auto maxima = csv_lines(test_support::file_text(stem + "_orbit.csv"));
  ASSERT_GT(maxima.size(), 30u);
  EXPECT_EQ(maxima[0], "value,maximum");
  for (std::size_t i = 1; i < maxima.size(); ++i) {
    const double value = std::strtod(maxima[i].c_str(), nullptr);
    EXPECT_TRUE(std::fabs(value - 0.9) < 1e-15 || value == 1 || std::fabs(value - 1.1) < 1e-15)
        << maxima[i];
  }
}

TEST(AnalyzeSection, WritesTheScatterPlotAndTheCrossingsOnThePlane) {
  const fs::path dir = fresh_directory("section");
  const Ran ran = run_program({"analyze", "--section", "z=0", "--time", "500", "--transient", "50",
                               "--out", dir.string(), "B"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  const std::string stem = (dir / "CaseB_section_z0").string();
  EXPECT_EQ(ran.out, stem + ".png\n" + stem + ".csv\n");
  EXPECT_EQ(png_size(test_support::file_text(stem + ".png")), std::make_pair(900u, 900u));
  const auto rows = csv_lines(test_support::file_text(stem + ".csv"));
  ASSERT_GT(rows.size(), 20u);
  EXPECT_EQ(rows[0], "x,y,z");
  for (std::size_t i = 1; i < rows.size(); ++i) {
    // The text from the last comma on must be exactly ",0". A crossing that was merely close to
    // the plane, say 0.001, would show here, and so would a negative zero. The crossing's own
    // coordinate has to be set to the plane's value.
    EXPECT_EQ(rows[i].substr(rows[i].rfind(',')), ",0") << rows[i];
  }
}

// --start is where the sweep's and the section's orbits start, as the spectrum's: from
// case B's equilibrium (1, 1, 0), whatever the coefficient of y*z, the orbit stays there,
// has no maxima and never crosses z = 0 upwards (from the run's start it crosses hundreds
// of times).
TEST(AnalyzeSweepAndSection, StartWhereStartSays) {
  const fs::path dir = fresh_directory("started");
  const Ran swept = run_program({"analyze", "--sweep", "dx:yz=0.9:1.1:3", "--time", "20", "--transient", "0",
                                 "--start", "1,1,0", "--out", dir.string(), "B"});
  ASSERT_EQ(swept.status, 0) << swept.err;
  EXPECT_EQ(csv_lines(test_support::file_text(dir / "CaseB_sweep_dx_yz_orbit.csv")),
            std::vector<std::string>{"value,maximum"});
  // Both passes write the same file, so the rows are read straight after each run. The empty
  // string stands for "no --start given" and is the counterpart: it shows that this plane and
  // these times do give crossings from the ordinary start.
  for (const char* start : {"1,1,0", ""}) {
    std::vector<std::string> args = {"analyze", "--section", "z=0", "--time", "500", "--transient", "50",
                                     "--out", dir.string(), "B"};
    // Inserted before the last word, so the selection B stays at the end of the line.
    if (*start) args.insert(args.end() - 1, {"--start", start});
    const Ran cut = run_program(args);
    ASSERT_EQ(cut.status, 0) << cut.err;
    const auto rows = csv_lines(test_support::file_text(dir / "CaseB_section_z0.csv"));
    if (*start) {
      EXPECT_EQ(rows, std::vector<std::string>{"x,y,z"});
    } else {
      EXPECT_GT(rows.size(), 20u);
    }
  }
}

TEST(AnalyzeSweepAndSection, RefuseBadArgumentsInOneLineAndWriteNothing) {
  static const struct {
    std::vector<std::string> args;
    const char* message;  // the start of the one line
  } cases[] = {
      {{"--sweep", "dw:yz=0:1:5", "B"}, "quadflow analyze: --sweep: 'dw' is not an equation"},
      {{"--sweep", "dx:w=0:1:5", "B"}, "quadflow analyze: --sweep: 'w' is not a term"},
      {{"--sweep", "dx:x^3=0:1:5", "B"}, "quadflow analyze: --sweep: 'x^3' is not a term"},
      {{"--sweep", "dx:yz=0:one:5", "B"}, "quadflow analyze: --sweep: 'one' is not a number"},
      {{"--sweep", "dx:yz=0:1:1", "B"}, "quadflow analyze: --sweep: the number of values"},
      {{"--sweep", "dx:yz=0:1:2.5", "B"}, "quadflow analyze: --sweep: the number of values"},
      {{"--sweep", "dx:yz=2:2:5", "B"}, "quadflow analyze: --sweep: the range 2 to 2 is empty"},
      {{"--sweep", "dx:yz", "B"}, "quadflow analyze: --sweep needs EQ:TERM=LO:HI[:N]"},
      {{"--sweep", "dx:yz=0:1:5:6", "B"}, "quadflow analyze: --sweep needs EQ:TERM=LO:HI[:N]"},
      {{"--sweep", "dx:yz=0:1:5", "all"}, "quadflow analyze: --sweep takes one flow, not all"},
      {{"--sweep", "dx:yz=0:1:5", "--json", "B"}, "quadflow analyze: --json does not go with --sweep"},
      {{"--section", "w=0", "B"}, "quadflow analyze: --section needs a plane"},
      {{"--section", "z=", "B"}, "quadflow analyze: --section needs a plane"},
      {{"--section", "z=0", "--sweep", "dx:yz=0:1:5", "B"}, "quadflow analyze: --sweep cannot be combined"},
      {{"--equilibria", "--time", "10", "B"}, "quadflow analyze: --time, --transient and --step do not go with --equilibria"},
      // Values that are not finite numbers: the range, or its step, beyond a double's.
      {{"--sweep", "dx:yz=1e308:-1e308:3", "B"}, "quadflow analyze: --sweep: its values are not all finite"},
      {{"--sweep", "dx:yz=0:1.7e308:100000", "B"}, "quadflow analyze: --sweep: its values are not all finite"},
      {{"--sweep", "dx:yz=0:1e400:3", "B"}, "quadflow analyze: --sweep: '1e400' is beyond a double's range"},
      {{"--sweep", "dx:yz=-1e-400:1:3", "B"}, "quadflow analyze: --sweep: '-1e-400' is beyond a double's range"},
      // Given twice: refused as every repeated option of a command is, never the last kept.
      {{"--sweep", "dx:yz=0:1:5", "--sweep", "dx:yz=0:1:6", "B"}, "quadflow analyze: option '--sweep' is given twice"},
      {{"--section", "z=0", "--section", "z=1", "B"}, "quadflow analyze: option '--section' is given twice"},
  };
  const fs::path dir = fresh_directory("refused");
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--out", dir.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // This case replaces the whole line and goes without --out, so that the complaint is about the
    // times and not about an output directory.
    if (c.args[0] == "--equilibria") args = {"--equilibria", "--time", "10", "B"};
    // Both spellings, by the one parser: `quadflow analyze ...` and `quadflow --analyze ...`.
    for (const char* spelling : {"analyze", "--analyze"}) {
      std::vector<std::string> line = {spelling};
      line.insert(line.end(), args.begin(), args.end());
      // The table holds the subcommand's spelling. For the option's spelling the first 18
      // characters, "quadflow analyze: ", give way to "quadflow: ", while the rest must be the
      // same. Change the prefix in the table and this number must change too.
      const std::string message = spelling[0] == '-' ? "quadflow: " + std::string(c.message).substr(18) : c.message;
      const Ran ran = run_program(line);
      EXPECT_EQ(ran.status, 2) << message;
      EXPECT_EQ(ran.err.rfind(message, 0), 0u) << ran.err;
      EXPECT_EQ(occurrences(ran.err, "\n"), 1u) << ran.err;
      EXPECT_EQ(ran.out, "") << message;
      // The directory was removed at the start and never made since, so finding it here means a
      // refused line got as far as preparing its output.
      EXPECT_FALSE(fs::exists(dir)) << message;
    }
  }
  // The plot options go with the analysis only.
  const Ran run = run_program({"--sweep", "dx:yz=0:1:5", "B"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err.rfind("quadflow: --sweep goes with --analyze", 0), 0u) << run.err;
}

TEST(AnalyzeSection, AFileErrorIsReportedAndLeavesNoPartialFile) {
  const fs::path dir = fresh_directory("blocked");
  fs::create_directories(dir);
  std::ofstream(dir / "file") << "not a directory";
  // A regular file stands where a directory is needed, so the output directory can't be created,
  // whoever runs the test. That is an error of the run, status 1, as opposed to the status 2 of a
  // misused option, and the message must name the path.
  const Ran ran = run_program({"analyze", "--section", "z=0", "--time", "100", "--out",
                               (dir / "file" / "plots").string(), "B"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err.rfind("Error ", 0), 0u) << ran.err;
  EXPECT_NE(ran.err.find((dir / "file" / "plots").string()), std::string::npos) << ran.err;
  EXPECT_EQ(ran.out, "");
  // A directory the files cannot be written into: nothing is left in it, temporaries
  // included.
  const fs::path locked = dir / "locked";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  const Ran refused = run_program({"analyze", "--section", "z=0", "--time", "100", "--out",
                                   locked.string(), "B"});
  if (::geteuid() != 0) {  // root writes anyway
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_EQ(refused.err.rfind("Error ", 0), 0u) << refused.err;
  }
  // The owner's write permission is given back before anything can end the test, so that a later
  // clean-up is able to remove the directory and what may be in it.
  fs::permissions(locked, fs::perms::owner_all);
  // Asks for the run's outcome, not for the user: where the run succeeded, as it can for root, the
  // files in the directory are rightly there.
  if (refused.status == 1) {
    EXPECT_TRUE(fs::is_empty(locked));
  }
}

// Cairo is loaded only for a plot: without a usable Cairo library the program still
// starts and analyses, and a plot fails with one line and writes nothing.
TEST(AnalyzeSection, WithoutTheCairoLibraryOnlyThePlotsAreMissed) {
  const fs::path dir = fresh_directory("no_cairo");
  fs::create_directories(dir / "libraries");
  // The dynamic loader looks in LD_LIBRARY_PATH before the system's directories, so it meets this
  // text file first and can't load it. The test thus works the same on a machine that has the real
  // library installed.
  std::ofstream(dir / "libraries" / "libcairo.so.2") << "not a library";
  // The file's own run_program can't set the environment, hence this variant. It returns the
  // support library's result, so the checks below read exit_code where the other tests read
  // status.
  auto run = [&](std::vector<std::string> args) {
    test_support::ProgramStart start;
    start.args = std::move(args);
    start.env = {"LD_LIBRARY_PATH=" + (dir / "libraries").string()};
    return test_support::run_program(start, ::testing::TempDir());
  };
  const auto analysed = run({"--analyze", "--time", "20", "--transient", "0", "B"});
  EXPECT_EQ(analysed.exit_code, 0) << analysed.err;
  EXPECT_NE(analysed.out.find("\nexponents  "), std::string::npos) << analysed.out;
  const auto plotted = run({"analyze", "--section", "z=0", "--time", "100", "--out", (dir / "plots").string(), "B"});
  EXPECT_EQ(plotted.exit_code, 1);
  EXPECT_EQ(plotted.err.rfind("quadflow: the section's plot could not be drawn: cannot draw the plot: cannot load libcairo.so.2", 0), 0u)
      << plotted.err;
  EXPECT_EQ(occurrences(plotted.err, "\n"), 1u) << plotted.err;
  // Not even the directory appears, so the library has to be tried before any output is prepared.
  // Creating the directory first would break this check.
  EXPECT_FALSE(fs::exists(dir / "plots"));
}

TEST(AnalyzeSweep, ShowsAProgressBarOnATerminal) {
  const fs::path dir = fresh_directory("sweep_tty");
  const Ran ran = run_on_terminal({"analyze", "--sweep", "dx:yz=0.9:1.1:30", "--time", "3000",
                                   "--transient", "10", "--out", dir.string(), "B"});
  EXPECT_EQ(ran.status, 0);
  // The bar shows the coefficient under its written-out name, y*z, though the command line said
  // yz; the file name below keeps the short form.
  EXPECT_NE(ran.err.find("\rsweeping dx:y*z ["), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("] 100%"), std::string::npos) << ran.err;
  EXPECT_TRUE(fs::exists(dir / "CaseB_sweep_dx_yz.png"));
}

TEST(AnalyzeEquilibria, GivesEachEquilibriumOfOneFlowOrAll) {
  // These can be checked by hand: y*z = 0, x = y and x*y = 1 give (1, 1, 0) and (-1, -1, 0). At
  // both points the eigenvalues solve s^3 + s^2 + s + 2 = 0, so they sum to -1, the trace. The
  // complex pair has a positive real part, which makes the unstable manifold 2-dimensional.
  const Ran b = run_program({"analyze", "--equilibria", "B"});
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(b.out,
            "case              B\n"
            "code              QMMMMMMMWMMMWMMMCMMMMWMMCMMMMMM\n"
            "equations         dx = y*z; dy = x - y; dz = 1 - x*y\n"
            "equilibria        2\n"
            "  1               (-1, -1, 0): saddle-focus, unstable manifold 2-dimensional\n"
            "                  eigenvalues 0.176605+1.20282i, 0.176605-1.20282i, -1.35321\n"
            "  2               (1, 1, 0): saddle-focus, unstable manifold 2-dimensional\n"
            "                  eigenvalues 0.176605+1.20282i, 0.176605-1.20282i, -1.35321\n");
  const Ran all = run_program({"analyze", "--equilibria", "--json", "all"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(occurrences(all.out, "{\"selection\":"), 19u) << all.out;
  EXPECT_EQ(all.out.find("[{\"selection\":\"A\",\"equilibria\":{\"continuum\":false,\"points\":[],"), 0u)
      << all.out;
  EXPECT_EQ(occurrences(all.out, "\"failed_paths\":0"), 19u) << all.out;
}

// Library side.

flow::LyapunovSettings short_settings() {
  // At the default step of 0.02 this is (40 + 10) / 0.02 = 2500 steps. The tests that use it
  // compare runs with each other, look at the start, or fill in the figures by hand, so none
  // depends on a verdict reached in so short a time.
  flow::LyapunovSettings s;
  s.time = 40;
  s.transient = 10;
  return s;
}

TEST(AnalyzeCatalogue, ParallelRunsGiveWhatSingleRunsGive) {
  // 64 threads are more than the 19 cases, so some have nothing to do, and 0 must be accepted as
  // well. The figures are compared exactly: how the cases are spread over threads may not change a
  // single bit of them.
  for (unsigned threads : {0u, 4u, 64u}) {
    std::vector<double> seen;
    // The callback appends without a lock, so this test relies on analyze_catalogue not making two
    // reports at the same time.
    const auto all = analyze_catalogue(short_settings(), threads, [&](double f) { seen.push_back(f); });
    ASSERT_EQ(all.size(), flow::case_catalogue.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      const auto& entry = flow::case_catalogue[i];
      const auto alone = analyze_case(entry.letter, entry.code, short_settings());
      EXPECT_EQ(all[i].selection, entry.letter) << "threads " << threads;
      EXPECT_EQ(all[i].code, entry.code) << "threads " << threads;
      EXPECT_EQ(all[i].result.exponents, alone.result.exponents)
          << "threads " << threads << ", case " << entry.letter;
      EXPECT_EQ(all[i].result.mean_divergence, alone.result.mean_divergence)
          << "threads " << threads << ", case " << entry.letter;
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 1) << "threads " << threads;
  }
}

TEST(AnalyzeCase, StartsWhereARunStarts) {
  EXPECT_EQ(analyze_case("A", flow::catalogue_code("A"), short_settings()).start.y, 5);
  const auto b = analyze_case("B", flow::catalogue_code("B"), short_settings());
  // The start is the float 0.05 widened to the larger type, not the nearest long double to 0.05.
  // The two differ from about the ninth decimal place on, so this exact comparison needs the f.
  EXPECT_EQ(b.start.x, 0.05f);
  // The code of case A given as a code starts as a code does.
  const std::string a = flow::catalogue_code("A");
  // The coefficients are those of the first line of this test, yet the start differs: what decides
  // is whether the selection is the letter or a code.
  EXPECT_EQ(analyze_case(a, a, short_settings()).start.x, 0.05f);
}

TEST(AnalysisJson, EscapesEveryByteOfACode) {
  CaseAnalysis a;
  // Six special bytes and 25 letters make 31, the length of a case code. They cover the kinds that
  // JSON text has to treat differently: the quote, the backslash, a control byte, DEL and a byte
  // beyond ASCII.
  a.code = std::string("Q\"\\\x01\x7f\xff", 6) + std::string(25, 'M');
  a.selection = a.code;
  a.settings = short_settings();
  a.result.verdict = flow::Verdict::chaotic;
  a.result.exponents = {0.25L, 0, -1.25L};
  a.result.sum = -1;
  a.result.mean_divergence = -1;
  a.result.kaplan_yorke = 2.2L;
  const std::string json = analysis_json(a);
  EXPECT_EQ(json.find("{\"selection\":\"Q\\\"\\\\\\u0001\\u007f\\u00ffMMMM"), 0u) << json;
  // The last byte is left out, as a closing newline may stand there raw. The cast matters: where
  // char is signed, a byte such as 0xff would compare as a negative number.
  for (const char c : json.substr(0, json.size() - 1)) {
    EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "a raw control byte in " << json;
  }
  // The figures set above are sums of powers of two, so they are held exactly and their shortest
  // texts are known. A flow that did not escape has a null escape time, not 0.
  EXPECT_NE(json.find("\"exponents\":[0.25,0,-1.25]"), std::string::npos) << json;
  EXPECT_NE(json.find("\"escape_time\":null"), std::string::npos) << json;
}

// The text report and table: a code's bytes never reach the terminal raw, and the exact
// values (settings, start, bound, escape time) are the shortest texts that read back as
// themselves, whatever their size.
TEST(AnalysisReport, EscapesACodeAndPrintsExactValuesWhole) {
  CaseAnalysis a;
  // Eight bytes and 23 letters, again 31. ESC ]0; up to BEL is the sequence that sets a terminal's
  // title, and 0x9b is the one-byte form of ESC [. Printed raw, such a code would act on the
  // reader's terminal.
  a.code = std::string("Q\x1b]0;\a\x9b\x7f", 8) + std::string(23, 'M');
  a.selection = a.code;
  a.start = {0.05L, -1e-300L, 123456789.125L};
  a.settings = short_settings();
  a.settings.time = 123456789.5L;
  a.settings.transient = 1e300L;
  a.result.verdict = flow::Verdict::unbounded;
  a.result.escape_time = 1.0000001e200L;
  a.result.steps = 7;
  const std::string code_shown = "Q\\x1b]0;\\x07\\x9b\\x7f" + std::string(23, 'M');
  const std::string report = analysis_report(a);
  const std::string table = analysis_table({a});
  for (const std::string& text : {report, table}) {
    for (const char c : text) {
      const auto b = static_cast<unsigned char>(c);
      // Allowed are the newline and the printable ASCII range, 0x20 to 0x7e. DEL and everything
      // from 0x80 up must therefore come out as \x and two digits, as in code_shown.
      EXPECT_TRUE(c == '\n' || (b >= 0x20 && b < 0x7f)) << "a raw byte " << int(b) << " in\n" << text;
    }
  }
  EXPECT_NE(report.find("code              " + code_shown + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("start             (0.05, -1e-300, 123456789.125)\n"), std::string::npos) << report;
  EXPECT_NE(report.find("unbounded: left |x|, |y|, |z| <= 1e+08 at t = 1.0000001e+200\n"), std::string::npos)
      << report;
  EXPECT_NE(report.find("averaged over t = 123456789.5 after a transient of 1e+300, RK4 step 0.02, 7 steps"),
            std::string::npos)
      << report;
  EXPECT_EQ(table.find("case\n"), std::string::npos);
  EXPECT_NE(table.find("\n" + code_shown + "  unbounded: left |x|, |y|, |z| <= 1e+08 at t = 1.0000001e+200\n"),
            std::string::npos)
      << table;
  // Beyond a double's range (a sum of two settings can be) the extended value is given.
  a.result.escape_time = 1e4000L;
  // A double ends near 1.8e308, so this value exists only where long double has a wider exponent,
  // and printing it by way of a double would give "inf".
  EXPECT_NE(analysis_report(a).find("at t = 1e+4000\n"), std::string::npos) << analysis_report(a);
}

TEST(AnalysisReport, ShowsTheNumbersOfABoundedFlow) {
  CaseAnalysis a;
  a.selection = "B";
  a.code = flow::catalogue_code("B");
  a.start = {0.05L, 0.05L, 0.05L};
  a.settings = short_settings();
  a.result.verdict = flow::Verdict::chaotic;
  // The middle exponent is a tiny negative number that rounds to zero at five decimals. The
  // expected text has 0.00000 without a minus sign, so the report must not print a negative zero.
  a.result.exponents = {0.21059L, -0.000001L, -1.21059L};
  a.result.standard_errors = {0.00028L, 0.00001L, 0.00028L};
  a.result.sum = -1;
  a.result.mean_divergence = -1;
  // In line with the exponents: 2 + (0.21059 - 0.000001) / 1.21059 = 2.17396, which the report
  // rounds to 2.1740.
  a.result.kaplan_yorke = 2.17396L;
  a.result.steps = 2500;
  analysis::Equilibrium e;
  e.point = {-1, -1, 0};
  e.eigenvalues = {{{0.176605, 1.20282}, {0.176605, -1.20282}, {-1.35321, 0}}};
  e.type = analysis::EquilibriumType::saddle_focus;
  e.unstable_dimension = 2;
  a.equilibria.points.push_back(e);
  // push_back has stored a copy, so the same object can be changed and added again; the two
  // equilibria differ in their point and share eigenvalues, type and dimension.
  e.point = {1, 1, 0};
  a.equilibria.points.push_back(e);
  // The whole text is compared, so this fixes the order of the lines, the column widths and the
  // decimals. The result was filled by hand and given no checks, which is why no line for them
  // follows the verdict.
  EXPECT_EQ(analysis_report(a),
            "case              B\n"
            "code              QMMMMMMMWMMMWMMMCMMMMWMMCMMMMMM\n"
            "equations         dx = y*z; dy = x - y; dz = 1 - x*y\n"
            "start             (0.05, 0.05, 0.05)\n"
            "exponents          0.21059   0.00000  -1.21059\n"
            "standard errors    0.00028   0.00001   0.00028\n"
            "sum               -1.000000   mean divergence -1.000000\n"
            "Kaplan-Yorke dim. 2.1740\n"
            "verdict           chaotic\n"
            "equilibria        2\n"
            "  1               (-1, -1, 0): saddle-focus, unstable manifold 2-dimensional\n"
            "                  eigenvalues 0.176605+1.20282i, 0.176605-1.20282i, -1.35321\n"
            "  2               (1, 1, 0): saddle-focus, unstable manifold 2-dimensional\n"
            "                  eigenvalues 0.176605+1.20282i, 0.176605-1.20282i, -1.35321\n"
            "                  averaged over t = 40 after a transient of 10, RK4 step 0.02, 2500 steps\n");
}

// Figures that are not finite (a step the orbit's excursions defeat) are never printed as
// "nan" or "inf": the text says "not finite", the JSON has null, and the verdict, doubtful,
// says why, with the checks.
TEST(AnalysisReport, FiguresThatAreNotFiniteAreSaidSo) {
  CaseAnalysis a;
  a.selection = a.code = "Q:MMMMMMMMVMMMMMDMM@MMMMUM>MMMM";
  a.start = {0.05L, 0.05L, 0.05L};
  a.settings = short_settings();
  a.result.exponents = {82.1L, -0.05L, std::numeric_limits<long double>::quiet_NaN()};
  a.result.standard_errors = {1, 1, std::numeric_limits<long double>::infinity()};
  // The sum of exponents with a NaN among them is itself a NaN, so the hand-made result stays
  // consistent. The infinity among the standard errors gives the search for "inf" below something
  // it could find.
  a.result.sum = a.result.exponents[2];
  a.result.mean_divergence = -0.9L;
  // The verdict is not set by hand here: with_checks derives it from the figures and returns the
  // result with its checks, so the test covers the way from a bad figure to the reason that is
  // printed.
  a.result = flow::with_checks(a.result);
  ASSERT_EQ(a.result.verdict, flow::Verdict::doubtful);
  const std::string text = analysis_report(a);
  const std::string json = analysis_json(a);
  for (const std::string& out : {text, json}) {
    EXPECT_EQ(out.find("nan"), std::string::npos) << out;
    EXPECT_EQ(out.find("inf"), std::string::npos) << out;
  }
  EXPECT_NE(text.find("exponents          82.10000  -0.05000   not finite\n"), std::string::npos) << text;
  EXPECT_NE(text.find("verdict           doubtful: a figure of the spectrum is not a finite number\n"
                      "checks            figures finite FAILED"),
            std::string::npos)
      << text;
  // JSON has no way to write a NaN or an infinity, and a reader would reject the whole text over
  // one; null keeps the array at its three places.
  EXPECT_NE(json.find("\"exponents\":[82.1,-0.05,null]"), std::string::npos) << json;
  EXPECT_NE(json.find("\"reason\":\"a figure of the spectrum is not a finite number\""), std::string::npos) << json;
}

}  // namespace
}  // namespace app

namespace app {
namespace {

// A map of case B big enough to be stopped in the middle: 1600 rows of 20 points, about 0.3
// s on 15 processors and 2 s on two. The rows go into the file a batch at a time.
const std::vector<std::string> killable_map = {"analyze", "--map", "dx:yz=0.2:1.6:20,dy:y=-1.6:-0.2:1600",
                                               "--time", "300", "--transient", "100"};

// The first list is taken by value, so the shared constants it is called with stay as they are.
// The added words go at the end, which lets a caller put the selection last.
std::vector<std::string> with(std::vector<std::string> words, const std::vector<std::string>& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

// The rows a map file holds (0 while it cannot be read yet).
long long rows_held(const std::string& path) {
  // Asked while another process may still be creating the file, so each way of failing, from no
  // file to no table yet, counts as 0 rows and the caller simply asks again. Opening it read-only
  // keeps the question from changing the file that the map is writing.
  if (!std::filesystem::exists(path)) return 0;
  catalogue::sql::DbError e;
  auto c = catalogue::sql::Connection::open(path, catalogue::sql::Connection::Mode::read_only, 1000, e);
  if (!c) return 0;
  const auto n = c->query_integer("SELECT count(*) FROM map_rows", e);
  return n ? *n : 0;
}

TEST(AnalyzeMap, AMapKilledWithSigkillAndResumedEqualsTheUninterruptedOne) {
  test_support::TempDir dir;
  const std::string whole = dir.path() + "/whole", resumed = dir.path() + "/resumed", db = dir.path() + "/map.db";
  const auto uninterrupted =
      test_support::run_program({with(killable_map, {"--out", whole, "B"})}, ::testing::TempDir());
  ASSERT_EQ(uninterrupted.exit_code, 0) << uninterrupted.err;
  const std::string expected = test_support::file_text(whole + "/CaseB_map_dx_yz_dy_y.csv");
  // One line for the heading and one for each point: 1 + 20 * 1600 = 32001. This makes sure the
  // reference is complete before the other runs are compared with it.
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 1 + 20 * 1600);

  // Killed once the file holds its first rows, before it holds them all.
  long long at_kill = 0;
  {
    test_support::Program killed({with(killable_map, {"--db", db, "--out", resumed, "B"})}, ::testing::TempDir());
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The assignment inside the condition keeps the count of the last look for the checks below.
    // The loop ends with the first rows to become visible, or after 60 seconds, when the count is
    // still 0 and the check after the block fails.
    while (std::chrono::steady_clock::now() < limit && (at_kill = rows_held(db)) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(killed.pid(), SIGKILL);
    const auto end = killed.wait(std::chrono::seconds(10));
    // Had the map finished before the signal reached it, the resumed run would have nothing left
    // to compute and the comparison would prove nothing; the test then fails here instead of
    // passing emptily.
    ASSERT_FALSE(end.exited) << "the map ended before it was killed: " << end.err;
    EXPECT_EQ(end.signal, SIGKILL);
  }
  ASSERT_GT(at_kill, 0);
  ASSERT_LT(at_kill, 1600) << "the map was done when it was killed";
  // The table is written at the end of a map, so a killed one leaves its rows in the database and
  // no CSV that could be mistaken for a finished one.
  EXPECT_FALSE(std::filesystem::exists(resumed + "/CaseB_map_dx_yz_dy_y.csv"));
  const auto again = test_support::run_program({with(killable_map, {"--db", db, "--out", resumed, "B"})},
                                               ::testing::TempDir());
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(test_support::file_text(resumed + "/CaseB_map_dx_yz_dy_y.csv"), expected);
  // A third run computes nothing: every row is in the file, and the values are the same.
  const auto third = test_support::run_program({with(killable_map, {"--db", db, "--out", resumed, "B"})},
                                               ::testing::TempDir());
  ASSERT_EQ(third.exit_code, 0) << third.err;
  EXPECT_EQ(test_support::file_text(resumed + "/CaseB_map_dx_yz_dy_y.csv"), expected);
}

TEST(AnalyzeMap, ShowsAProgressBarWithTheTimeLeftOnATerminal) {
  const fs::path dir = fresh_directory("map_tty");
  // 8 * 40 = 320 points, and no --db is given. The bar's label gives the two counts in the order
  // of the axes on the command line.
  const Ran ran = run_on_terminal({"analyze", "--map", "dx:yz=0.2:1.6:8,dy:y=-1.6:-0.2:40", "--time", "300",
                                   "--out", dir.string(), "B"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_NE(ran.err.find("\rmap of 8 x 40 ["), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("] 100%, 0:00:00 left"), std::string::npos) << ran.err;
  EXPECT_TRUE(fs::exists(dir / "CaseB_map_dx_yz_dy_y.png"));
}

TEST(AnalyzeMap, RefusesWhatAMapCannotBe) {
  static const struct {
    std::vector<std::string> args;
    const char* message;  // a part of the one line
  } cases[] = {
      {{"analyze", "--map", "dx:yz=0:1:10", "B"}, "--map needs EQ:TERM=LO:HI:N,EQ:TERM=LO:HI:M"},
      {{"analyze", "--map", "dx:yz=0:1,dy:y=0:1:5", "B"}, "each axis needs its number of values"},
      {{"analyze", "--map", "dx:yz=0:1:5,dx:yz=2:3:5", "B"}, "the two axes vary the same coefficient"},
      {{"analyze", "--map", "dx:w=0:1:5,dy:y=0:1:5", "B"}, "'w' is not a term"},
      {{"analyze", "--map", "dx:yz=0:1:5,dy:y=0:1:5", "--sweep", "dx:yz=0:1:5", "B"}, "cannot be combined"},
      {{"analyze", "--zoom-into", "0:1,0:1", "B"}, "--zoom-into goes with --map"},
      {{"analyze", "--db", "m.db", "B"}, "--db goes with --map"},
      {{"analyze", "--map", "dx:yz=0:1:5,dy:y=0:1:5", "--zoom-into", "0:1,2", "B"}, "--zoom-into needs X0:X1,Y0:Y1"},
      {{"analyze", "--map", "dx:yz=0:1:5,dy:y=0:1:5", "all"}, "takes one flow, not all"},
  };
  for (const auto& c : cases) {
    const Ran ran = run_program(c.args);
    EXPECT_EQ(ran.status, 2) << c.message;
    EXPECT_NE(ran.err.find(c.message), std::string::npos) << ran.err;
    // These faults lie in the options and not in a --flow text, so the complaint is one line with
    // no caret under it.
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
  }
}

TEST(AnalyzeMap, AZoomIsTheMapOfTheNewRangesAndAMapFileKeepsMapsApart) {
  // The zoom's values are those of a map given the zoom's ranges; both maps share one file.
  test_support::TempDir dir;
  const std::string db = dir.path() + "/maps.db";
  const std::vector<std::string> common = {"analyze", "--time", "200", "--transient", "50", "--db", db};
  // A zoom keeps the numbers of values of the map it is taken from: 6 and 5 over the narrower
  // ranges. The plain map further down is therefore given :6 and :5 with those ranges, and the two
  // have the same points.
  const auto zoom = test_support::run_program(
      {with(common, {"--map", "dx:yz=0:2:6,dy:y=-2:0:5", "--zoom-into", "0.9:1.1,-1.1:-0.9", "--out", dir.path(), "B"})},
      ::testing::TempDir());
  ASSERT_EQ(zoom.exit_code, 0) << zoom.err;
  const auto plain = test_support::run_program(
      {with(common, {"--map", "dx:yz=0.9:1.1:6,dy:y=-1.1:-0.9:5", "--out", dir.path(), "B"})}, ::testing::TempDir());
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  const std::string a = test_support::file_text(dir.path() + "/CaseB_map_dx_yz_dy_y_zoom.csv");
  // 6 * 5 = 30 points and the heading. The zoom's files end in _zoom, so both runs can write into
  // one directory without the second replacing the first's table.
  EXPECT_EQ(std::count(a.begin(), a.end(), '\n'), 31);
  EXPECT_EQ(a, test_support::file_text(dir.path() + "/CaseB_map_dx_yz_dy_y.csv"));
  // Looks for the letters in a PNG's signature, which shows that an image was written but says
  // nothing about its pixels.
  EXPECT_NE(test_support::file_text(dir.path() + "/CaseB_map_dx_yz_dy_y.png").find("PNG"), std::string::npos);
}

}  // namespace
}  // namespace app
