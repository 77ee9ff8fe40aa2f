// The command line: options, selection words, and the one-line message of every command
// line that cannot be run.
#include "run/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace run {
namespace {

using Args = std::vector<std::string>;

// Brackets keep argument boundaries and blanks visible: {"two", "words"} prints as [two][words],
// and an empty argument as [].
std::string describe(const Args& args) {
  std::string text;
  for (const auto& a : args) text += "[" + a + "]";
  return text;
}

TEST(ParseOptions, CommandLinesThatRun) {
  const std::string code = "QMMMMMWMMMMMCMMMMMWMMWMMMMMCMMM";
  const std::string dash_code = "-MMMMMWMMMMMCMMMMMWMMWMMMMMCMMM";
  // Words are joined by one blank; leading blanks of the selection go, trailing ones stay. After
  // "--" even "--help" is selection text, and a lone "-" is an ordinary word. The form with "="
  // lets a directory name start with a dash, and help does not discard a selection given with it.
  const struct {
    Args args;
    std::string selection;
    std::string out_dir;
    bool help;
  } rows[] = {
      {{}, "", ".", false},
      {{"s"}, "s", ".", false},
      {{"--out", "pics", "a"}, "a", "pics", false},
      {{"a", "--out=pics"}, "a", "pics", false},
      {{"--out=-odd"}, "", "-odd", false},
      {{code}, code, ".", false},
      {{"--", dash_code}, dash_code, ".", false},
      {{"--", "--help"}, "--help", ".", false},
      {{"-"}, "-", ".", false},
      {{"two", "words"}, "two words", ".", false},
      {{"  lead", "trail  "}, "lead trail  ", ".", false},
      {{"-h"}, "", ".", true},
      {{"--help", "x"}, "x", ".", true},
  };
  for (const auto& r : rows) {
    const auto parsed = parse_options(r.args);
    // The message is fetched only when the assertion has failed; doing so for a result that holds
    // Options would throw.
    ASSERT_TRUE(std::holds_alternative<Options>(parsed))
        << describe(r.args) << ": " << std::get<UsageError>(parsed).message;
    const auto& o = std::get<Options>(parsed);
    EXPECT_EQ(o.selection, r.selection) << describe(r.args);
    EXPECT_EQ(o.out_dir, r.out_dir) << describe(r.args);
    EXPECT_EQ(o.help, r.help) << describe(r.args);
  }
}

TEST(ParseOptions, CommandLinesThatCannotRunGiveOneLineNamingTheProblem) {
  // Both texts are 31 characters long, the length of a case code, and so get the hint about "--"
  // where a shorter unknown option does not.
  const std::string dash_code = "-MMMMMWMMMMMCMMMMMWMMWMMMMMCMMM";
  const std::string double_dash_code = "--MMMMWMMMMMCMMMMMWMMWMMMMMCMMM";
  // An unknown option is named without its "=" part, and an escape byte is shown as the text \x1b
  // so that the message cannot drive the terminal. A following word that starts with a dash does
  // not count as the value of "--out", and an empty value is reported differently from an absent
  // one.
  const struct {
    Args args;
    std::string message;
  } rows[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--bogus=3"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"-hv"}, "unknown option '-hv'"},
      {{"-\x1b[2J"}, "unknown option '-\\x1b[2J'"},
      {{"--out"}, "option '--out' needs a value DIR"},
      {{"--out", "--help"}, "option '--out' needs a value DIR"},
      {{"--out", "-x"}, "option '--out' needs a value DIR"},
      {{"--out", ""}, "option '--out' needs a directory name, not an empty text"},
      {{"--out="}, "option '--out' needs a directory name, not an empty text"},
      {{"--help=yes"}, "option '--help' takes no value"},
      {{"--version=1"}, "option '--version' takes no value"},
      {{dash_code},
       "'" + dash_code +
           "' is not an option; a 31-character case code that starts with '-' goes after "
           "'--': quadflow -- CODE"},
      {{"a", double_dash_code},
       "'" + double_dash_code +
           "' is not an option; a 31-character case code that starts with '-' goes after "
           "'--': quadflow -- CODE"},
  };
  for (const auto& r : rows) {
    const auto parsed = parse_options(r.args);
    // This must be an assertion that stops the test, because the next line would throw on a result
    // holding Options.
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed)) << describe(r.args);
    const std::string& message = std::get<UsageError>(parsed).message;
    EXPECT_EQ(message, r.message) << describe(r.args);
    EXPECT_EQ(message.find('\n'), std::string::npos) << describe(r.args);
  }
}

TEST(HelpText, NamesEveryOptionAndTheExitStatuses) {
  const std::string help = help_text();
  // Only fragments are searched for, so the help's wording around them can change freely.
  for (const char* part : {"--out DIR", "--help", "--version", "after '--'", "128 + N", "%2F"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace run
