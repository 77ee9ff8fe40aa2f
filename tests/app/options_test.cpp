// The command line: words, options and their values, the usage errors and the help.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "bitmap/bitmap_export.h"
#include "bitmap/gif_export.h"
#include "bitmap/png_export.h"
#include "flow/case_catalogue.h"
#include "flow/coefficients.h"
#include "platform/files.h"
#include "platform/key_queue.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/program_break.h"
#include "platform/speaker.h"
#include "app/file_names.h"
#include "app/options.h"
#include "render/picture_encoder.h"
#include "render/pictures.h"
#include "app/run_driver.h"
#include "render/trajectory.h"
#include "support/test_support.h"
#include "support/program.h"


namespace app {
namespace {

using test_support::TempDir;

// ---- Command line ----

TEST(ParseOptions, WordsOptionsAndTheirValues) {
  struct Row {
    std::vector<std::string> args;
    std::string selection, out_dir;
    bool help, version;
  };
  const std::vector<Row> rows = {
      {{}, "", ".", false, false},
      {{"A"}, "A", ".", false, false},
      {{"a", "b"}, "a b", ".", false, false},
      {{"A "}, "A ", ".", false, false},       // trailing blanks are kept
      {{" ", " A"}, "A", ".", false, false},   // leading blanks are removed
      {{"--out", "dir", "s"}, "s", "dir", false, false},
      {{"--out=dir", "s"}, "s", "dir", false, false},
      {{"s", "--out", "d"}, "s", "d", false, false},
      {{"--", "-x"}, "-x", ".", false, false},
      {{"--", "--out", "d"}, "--out d", ".", false, false},
      {{"-"}, "-", ".", false, false},
      {{"-h"}, "", ".", true, false},
      {{"--help", "A"}, "A", ".", true, false},
      {{"--version"}, "", ".", false, true},
      {{"--out", "a", "--out", "b"}, "", "b", false, false},
      {{"--out=-odd"}, "", "-odd", false, false},
      {{"--out", "-odd"}, "", "-odd", false, false},  // not one of the options: a value
      {{"--", "-MMMMMWMMMMMCMMMMMWMMWMMMMMCMMM"}, "-MMMMMWMMMMMCMMMMMWMMWMMMMMCMMM", ".", false, false},
      {{"--", "--help"}, "--help", ".", false, false},
  };
  for (const Row& r : rows) {
    std::string row;
    for (const auto& a : r.args) row += "[" + a + "]";
    const auto parsed = parse_options(r.args);
    ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << row;
    const Options& o = std::get<Options>(parsed);
    EXPECT_EQ(o.selection, r.selection) << row;
    EXPECT_EQ(o.out_dir, r.out_dir) << row;
    EXPECT_EQ(o.help, r.help) << row;
    EXPECT_EQ(o.version, r.version) << row;
  }
}

TEST(ParseOptions, ProblemsAreOneLineMessages) {
  const std::vector<std::vector<std::string>> rows = {
      {"--bogus"}, {"-x"}, {"--out"}, {"--out="}, {"--help=yes"}, {"-hx"}, {"A", "--out"},
  };
  for (const auto& args : rows) {
    const auto parsed = parse_options(args);
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed)) << args.front();
    const std::string& m = std::get<UsageError>(parsed).message;
    EXPECT_FALSE(m.empty()) << args.front();
    EXPECT_EQ(m.find('\n'), std::string::npos) << args.front();
  }
}

// ---- Output options: --format, --scale, --gif, --fps ----

struct ParseRow {
  std::vector<std::string> args;
  PictureFormat format;
  int scale;
  bool gif;
  std::string gif_file;
  int fps;
  std::string selection;
};

std::ostream& operator<<(std::ostream& os, const ParseRow& r) {
  os << "args:";
  for (const auto& a : r.args) os << " [" << a << "]";
  return os;
}

TEST(ParseOptions, OutputOptionsTakeTheseValues) {
  const auto bmp = PictureFormat::bmp, png = PictureFormat::png, both = PictureFormat::both;
  const std::vector<ParseRow> rows = {
      {{}, bmp, 1, false, "", 12, ""},
      {{"--format", "png", "S"}, png, 1, false, "", 12, "S"},
      {{"--format=both", "S"}, both, 1, false, "", 12, "S"},
      {{"--format", "bmp", "S"}, bmp, 1, false, "", 12, "S"},
      {{"--scale", "4", "S"}, bmp, 4, false, "", 12, "S"},
      {{"--scale=8"}, bmp, 8, false, "", 12, ""},
      {{"--scale", "1", "S"}, bmp, 1, false, "", 12, "S"},
      {{"--gif", "S"}, bmp, 1, true, "", 12, "S"},
      {{"S", "--gif"}, bmp, 1, true, "", 12, "S"},
      {{"--gif", "spin.gif", "S"}, bmp, 1, true, "spin.gif", 12, "S"},
      {{"--gif", "out/SPIN.GIF", "S"}, bmp, 1, true, "out/SPIN.GIF", 12, "S"},
      {{"--gif=out/turn", "S"}, bmp, 1, true, "out/turn", 12, "S"},
      {{"--gif", "--", "x.gif"}, bmp, 1, true, "", 12, "x.gif"},
      {{"--gif", ".gif"}, bmp, 1, true, "", 12, ".gif"},
      {{"--gif", "--fps", "24", "S"}, bmp, 1, true, "", 24, "S"},
      {{"--fps=1", "--gif", "S"}, bmp, 1, true, "", 1, "S"},
      {{"--fps", "50", "--gif", "S"}, bmp, 1, true, "", 50, "S"},
      {{"--gif", "--format", "both", "--scale", "4", "S"}, both, 4, true, "", 12, "S"},
  };
  for (const auto& row : rows) {
    const auto parsed = parse_options(row.args);
    ASSERT_TRUE(std::holds_alternative<Options>(parsed))
        << row << ": " << std::get<UsageError>(parsed).message;
    const auto& o = std::get<Options>(parsed);
    EXPECT_EQ(o.format, row.format) << row;
    EXPECT_EQ(o.scale, row.scale) << row;
    EXPECT_EQ(o.gif, row.gif) << row;
    EXPECT_EQ(o.gif_file, row.gif_file) << row;
    EXPECT_EQ(o.fps, row.fps) << row;
    EXPECT_EQ(o.selection, row.selection) << row;
  }
}

struct ErrorRow {
  std::vector<std::string> args;
  std::string message_part;
};

std::ostream& operator<<(std::ostream& os, const ErrorRow& r) {
  os << "args:";
  for (const auto& a : r.args) os << " [" << a << "]";
  return os;
}

TEST(ParseOptions, BadOutputOptionsAreUsageErrors) {
  const std::vector<ErrorRow> rows = {
      {{"--format", "gif", "S"}, "--format must be bmp, png or both, not 'gif'"},
      {{"--format", "PNG", "S"}, "--format must be bmp, png or both"},
      {{"--format"}, "needs a value"},
      {{"--scale", "0"}, "--scale must be a whole number from 1 to 8, not '0'"},
      {{"--scale", "9"}, "--scale must be a whole number from 1 to 8"},
      {{"--scale", "2x"}, "--scale must be"},
      {{"--scale", "+2"}, "--scale must be"},
      {{"--scale", " 2"}, "--scale must be"},
      {{"--scale", "-1"}, "--scale must be"},
      {{"--scale="}, "--scale must be"},
      {{"--scale", "99999999999"}, "--scale must be"},
      {{"--gif", "--fps", "0"}, "--fps must be a whole number from 1 to 50, not '0'"},
      {{"--gif", "--fps", "51"}, "--fps must be"},
      {{"--gif", "--fps", "12.5"}, "--fps must be"},
      {{"--fps", "12", "S"}, "needs --gif"},
      {{"--gif=", "S"}, "needs a value after '='"},
      {{"--gif", "-x.gif"}, "unknown option '-x.gif'"},
  };
  for (const auto& row : rows) {
    const auto parsed = parse_options(row.args);
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed)) << row;
    EXPECT_NE(std::get<UsageError>(parsed).message.find(row.message_part), std::string::npos)
        << row << ": " << std::get<UsageError>(parsed).message;
  }
}

TEST(HelpText, ExplainsEveryOutputOptionWithAnExample) {
  const std::string help = help_text();
  for (const char* part : {"--format FMT", "--scale N", "--gif[=FILE]", "--fps N",
                           "quadflow --format png S", "quadflow --format both --out p S",
                           "quadflow --scale 4 S", "quadflow --gif S",
                           "quadflow --gif spin.gif --fps 24 S", "quadflow --gif=out/turn S",
                           "CaseS.gif", "goes after '--'"}) {
    EXPECT_NE(help.find(part), std::string::npos) << "help lacks: " << part;
  }
  // Every line fits a terminal of 90 columns.
  std::size_t start = 0;
  for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 90u) << help.substr(start, end - start);
  }
}

TEST(ParseOptions, EachProblemIsNamed) {
  const std::string dash_code = "-MMMMMWMMMMMCMMMMMWMMWMMMMMCMMM";
  const std::string double_dash_code = "--MMMMWMMMMMCMMMMMWMMWMMMMMCMMM";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } rows[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--bogus=3"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"-hv"}, "unknown option '-hv'"},
      {{"-\x1b[2J"}, "unknown option '-\\x1b[2J'"},
      {{"--out"}, "option '--out' needs a value DIR"},
      {{"--out", "--help"}, "option '--out' needs a value DIR"},
      {{"--out", "--"}, "option '--out' needs a value DIR"},
      {{"--out", "-h"}, "option '--out' needs a value DIR"},
      {{"--out", "--wav=x.wav"}, "option '--out' needs a value DIR"},
      {{"--out", ""}, "option '--out' needs a directory name, not an empty text"},
      {{"--out="}, "option '--out' needs a directory name, not an empty text"},
      {{"--help=yes"}, "option '--help' takes no value"},
      {{"--version=1"}, "option '--version' takes no value"},
      {{"--silent=yes"}, "option '--silent' takes no value"},
      {{"--wav"}, "option '--wav' needs a value FILE"},
      {{"--wav="}, "option '--wav' needs a file name, not an empty text"},
      {{"--zoom", "\x1b[2J"}, "--zoom needs a whole number from 1 to 8, not '\\x1b[2J'"},
      {{"--format", "\x1b]0;x\a"}, "--format must be bmp, png or both, not '\\x1b]0;x\\x07'"},
      {{"--scale", "\x1b[2J"}, "--scale must be a whole number from 1 to 8, not '\\x1b[2J'"},
      {{"--gif", "--fps", "\x9b" "1m"}, "--fps must be a whole number from 1 to 50, not '\\x9b1m'"},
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
    std::string row;
    for (const auto& a : r.args) row += "[" + a + "]";
    const auto parsed = parse_options(r.args);
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed)) << row;
    const std::string& message = std::get<UsageError>(parsed).message;
    EXPECT_EQ(message, r.message) << row;
    EXPECT_EQ(message.find('\n'), std::string::npos) << row;
  }
}

// ---- The window's command line ----

struct WindowOptionRow {
  const char* name;
  std::vector<std::string> args;
  Display display;
  int zoom;
  bool hold;
  std::string selection;
};

std::ostream& operator<<(std::ostream& os, const WindowOptionRow& r) { return os << "row " << r.name; }

TEST(Options, WindowOptionsAreRead) {
  const WindowOptionRow rows[] = {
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
  for (const WindowOptionRow& row : rows) {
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
}  // namespace app
