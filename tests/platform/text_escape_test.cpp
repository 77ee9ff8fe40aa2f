// The one escaping function and its three rules.
#include "platform/text_escape.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace platform {
namespace {

// Runs one table through escape_bytes for all three rules. Two rules write a changed byte as \x
// and lower-case hex, file_name as % and upper-case hex, so byte ff becomes %FF.
TEST(EscapeBytes, EachRuleKeepsWhatItMayAndWritesTheRestAsHex) {
  using std::string_literals::operator""s;
  // The literal "\x9b" "2J" is split because a hex escape takes every hex digit after it and would
  // swallow the 2. In that row c2 9b is escaped as a pair, while c2 a0 stays.
  static const struct {
    const char* name;
    // A std::string built with the s suffix keeps an embedded NUL; a plain "a\0b" would end after
    // the a.
    std::string text;
    EscapeRule rule;
    std::string expected;
  } cases[] = {
      {"ascii: printable stays", "Az09 ~%/", EscapeRule::printable_ascii, "Az09 ~%/"},
      {"ascii: controls, DEL, high bytes", "a\x1b[2J\x7f\xc3\xa9\n"s, EscapeRule::printable_ascii,
       "a\\x1b[2J\\x7f\\xc3\\xa9\\x0a"},
      {"ascii: NUL", "a\0b"s, EscapeRule::printable_ascii, "a\\x00b"},
      {"terminal: UTF-8 text stays", "caf\xc3\xa9 /x", EscapeRule::terminal_controls, "caf\xc3\xa9 /x"},
      {"terminal: controls and DEL", "a\x1b\x7f\tb", EscapeRule::terminal_controls, "a\\x1b\\x7f\\x09b"},
      {"terminal: a C1 control is both its bytes", "a\xc2\x9b" "2J\xc2\xa0", EscapeRule::terminal_controls,
       "a\\xc2\\x9b2J\xc2\xa0"},
      {"terminal: C2 at the end stays", "a\xc2", EscapeRule::terminal_controls, "a\xc2"},
      {"file name: the rejected punctuation", "a/b\\c<d>e:f\"g|h?i*j", EscapeRule::file_name,
       "a%2Fb%5Cc%3Cd%3Ee%3Af%22g%7Ch%3Fi%2Aj"},
      {"file name: percent and blank stay", "50% off", EscapeRule::file_name, "50% off"},
      {"file name: controls and high bytes, upper case", "\x01\xff\x7f", EscapeRule::file_name, "%01%FF%7F"},
      {"empty", "", EscapeRule::file_name, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_bytes(c.text, c.rule), c.expected) << c.name;
  }
}

// What `shell` makes of `command`: the bytes it prints.
std::string through_shell(const std::string& shell, const std::string& command) {
  std::FILE* pipe = ::popen((shell + " -c " + shell_quote(command)).c_str(), "r");
  if (!pipe) return "(no shell)";
  std::string out;
  char buffer[256];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Each word quoted goes through a shell as exactly its bytes: the shell's marks, a quote,
// a backslash, a leading '-', bytes outside ASCII; a word of safe marks stays bare. The
// printable words through /bin/sh; the $'...' words through bash, as Debian's /bin/sh
// (dash 0.5.12) does not read $'...' (a form of the 2024 edition of POSIX).
TEST(ShellQuote, TheShellPassesExactlyTheBytesOfTheWord) {
  using std::string_literals::operator""s;
  static const struct {
    const char* name;
    std::string word;
    std::string quoted;
  } cases[] = {
      {"safe marks stay bare", "QMCM%+,-./:=@_^z09", "QMCM%+,-./:=@_^z09"},
      {"redirections and a separator", "Q<MM>MM;MM", "'Q<MM>MM;MM'"},
      {"backquote and dollar", "Q`MM$(x)`", "'Q`MM$(x)`'"},
      {"quote and backslash", "Q'M\\M\"", "'Q'\\''M\\M\"'"},
      {"blank, star and hash", "Q M*#~", "'Q M*#~'"},
      {"leading dash", "-MMMM", "-MMMM"},
      {"byte above 127", "Q\x8dMM", "$'Q\\x8DMM'"},
      {"byte above 127, quote and backslash", "\xff'\\M"s, "$'\\xFF\\'\\\\M'"},
      {"control byte", "Q\x01M"s, "$'Q\\x01M'"},
      {"empty word", "", "''"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell_quote(c.word), c.quoted) << c.name;
    const std::string shell = c.quoted.starts_with("$'") ? "/bin/bash" : "/bin/sh";
    EXPECT_EQ(through_shell(shell, "printf '%s|' " + shell_quote(c.word)), c.word + "|") << c.name << " in " << shell;
  }
}

}  // namespace
}  // namespace platform
