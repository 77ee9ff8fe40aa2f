// The one escaping function and its three rules.
#include "platform/text_escape.h"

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

}  // namespace
}  // namespace platform
