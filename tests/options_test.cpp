#include "run/options.h"

#include <gtest/gtest.h>

namespace run {
namespace {

struct Row {
  const char* name;
  std::vector<std::string> args;
  Display display;
  int zoom;
  bool hold;
  std::string selection;
};

std::ostream& operator<<(std::ostream& os, const Row& r) { return os << "row " << r.name; }

TEST(Options, WindowOptionsAreRead) {
  const Row rows[] = {
      {"nothing", {}, Display::automatic, 3, false, ""},
      {"window", {"--window", "S"}, Display::window, 3, false, "S"},
      {"headless", {"--headless", "S"}, Display::headless, 3, false, "S"},
      {"window twice", {"--window", "--window"}, Display::window, 3, false, ""},
      {"zoom", {"--zoom", "1", "a"}, Display::automatic, 1, false, "a"},
      {"zoom inline", {"--zoom=8"}, Display::automatic, 8, false, ""},
      {"zoom with a leading zero", {"--zoom", "02"}, Display::automatic, 2, false, ""},
      {"last zoom wins", {"--zoom", "2", "--zoom", "5"}, Display::automatic, 5, false, ""},
      {"hold", {"--window", "--hold", "A"}, Display::window, 3, true, "A"},
      {"after -- they are words", {"--", "--window"}, Display::automatic, 3, false, "--window"},
  };
  for (const Row& row : rows) {
    const auto parsed = parse_options(row.args);
    ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << row;
    const auto& o = std::get<Options>(parsed);
    EXPECT_EQ(o.display, row.display) << row;
    EXPECT_EQ(o.zoom, row.zoom) << row;
    EXPECT_EQ(o.hold, row.hold) << row;
    EXPECT_EQ(o.selection, row.selection) << row;
  }
}

TEST(Options, BadWindowOptionsAreUsageErrors) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string message_part;
  } rows[] = {
      {"zoom 0", {"--zoom", "0"}, "--zoom needs a whole number from 1 to 8, not '0'"},
      {"zoom 9", {"--zoom", "9"}, "not '9'"},
      {"zoom negative", {"--zoom", "-1"}, "not '-1'"},
      {"zoom huge", {"--zoom", "99999999999999999999"}, "not '99999999999999999999'"},
      {"zoom not a number", {"--zoom", "abc"}, "not 'abc'"},
      {"zoom with a unit", {"--zoom", "3x"}, "not '3x'"},
      {"zoom fraction", {"--zoom", "2.5"}, "not '2.5'"},
      {"zoom empty", {"--zoom="}, "not ''"},
      {"zoom without value", {"--zoom"}, "needs a value N"},
      {"window and headless", {"--window", "--headless"}, "cannot be used together"},
      {"headless and window", {"--headless", "--window"}, "cannot be used together"},
      {"hold takes no value", {"--hold=1"}, "takes no value"},
  };
  for (const auto& row : rows) {
    const auto parsed = parse_options(row.args);
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed)) << "row " << row.name;
    EXPECT_NE(std::get<UsageError>(parsed).message.find(row.message_part), std::string::npos)
        << "row " << row.name << ": " << std::get<UsageError>(parsed).message;
  }
}

TEST(Options, HelpNamesTheWindowOptions) {
  const std::string help = help_text();
  for (const char* option : {"--window", "--headless", "--zoom N", "--hold"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace run
