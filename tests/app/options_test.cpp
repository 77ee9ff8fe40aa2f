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
  // Each row holds the bare arguments, with no program name in front, and the four fields that
  // parse_options must fill from them. An output directory of "." is what a line without --out
  // gives.
  struct Row {
    std::vector<std::string> args;
    std::string selection, out_dir;
    bool help, version;
  };
  // Words that are not options are joined with one blank to form the selection, so a and b give "a
  // b". After "--" nothing is read as an option, which is why "-- --out d" selects the text "--out
  // d" and leaves the directory at ".". When --out is repeated the last value wins. Its value may
  // begin with a dash as long as it is not itself a known option, so "--out -odd" names the
  // directory "-odd".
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
    // The brackets show where each argument starts and ends: {"a", "b"} prints as [a][b], while a
    // single "a b" would print as [a b], and a lone blank stays visible as [ ].
    std::string row;
    for (const auto& a : r.args) row += "[" + a + "]";
    const auto parsed = parse_options(r.args);
    // This has to be an ASSERT. With the other alternative in the variant, the std::get below
    // would throw and hide which row went wrong.
    ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << row;
    const Options& o = std::get<Options>(parsed);
    EXPECT_EQ(o.selection, r.selection) << row;
    EXPECT_EQ(o.out_dir, r.out_dir) << row;
    EXPECT_EQ(o.help, r.help) << row;
    EXPECT_EQ(o.version, r.version) << row;
  }
}

TEST(ParseOptions, ProblemsAreOneLineMessages) {
  // These rows check only the form of the message, not its words; EachProblemIsNamed compares the
  // exact texts. A row must have at least one argument, because the failure text calls front().
  // The -hx row shows that short options cannot be bundled, and the last row that a missing value
  // is noticed after a valid word too.
  const std::vector<std::vector<std::string>> rows = {
      {"--bogus"}, {"-x"}, {"--out"}, {"--out="}, {"--help=yes"}, {"-hx"}, {"A", "--out"},
  };
  for (const auto& args : rows) {
    const auto parsed = parse_options(args);
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed)) << args.front();
    const std::string& m = std::get<UsageError>(parsed).message;
    EXPECT_FALSE(m.empty()) << args.front();
    // The message has to fit on one line and carry no newline of its own, not even at its end.
    EXPECT_EQ(m.find('\n'), std::string::npos) << args.front();
  }
}

// ---- Output options: --format, --scale, --gif, --fps ----

struct ParseRow {
  // One accepted command line and the output settings it must give. Rows that leave an option out
  // expect its default: bmp, scale 1, no GIF and 12 frames a second.
  std::vector<std::string> args;
  PictureFormat format;
  int scale;
  bool gif;
  // Stays empty when --gif is given without a file name, so gif and gif_file have to be read
  // together: true with "" means a GIF whose name is chosen elsewhere.
  std::string gif_file;
  int fps;
  std::string selection;
};

// Lets a row be streamed into a failure message. It sits in the same namespace as ParseRow so that
// argument-dependent lookup finds it from inside the test macros.
std::ostream& operator<<(std::ostream& os, const ParseRow& r) {
  os << "args:";
  for (const auto& a : r.args) os << " [" << a << "]";
  return os;
}

TEST(ParseOptions, OutputOptionsTakeTheseValues) {
  const auto bmp = PictureFormat::bmp, png = PictureFormat::png, both = PictureFormat::both;
  // The value of --gif is optional, so the next word decides. It is taken as the file name only if
  // it ends in .gif, in either case, with something before the ending: "--gif spin.gif S" names
  // the file, while "--gif S" and "--gif .gif" leave the word as the selection. The form with '='
  // takes a name without that ending, as in --gif=out/turn. A "--" after --gif ends the options,
  // so x.gif becomes the selection there.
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
    // The streamed std::get<UsageError> is evaluated only when the assertion fails, and by then
    // the variant holds a UsageError. On success it would throw, so it must stay inside the
    // failure text.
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
  // Only a part of the message is compared. One row for an option spells out the text with the
  // range and the quoted value, and the others check just enough to show that the right option
  // complained.
  std::string message_part;
};

std::ostream& operator<<(std::ostream& os, const ErrorRow& r) {
  os << "args:";
  for (const auto& a : r.args) os << " [" << a << "]";
  return os;
}

TEST(ParseOptions, BadOutputOptionsAreUsageErrors) {
  // Numbers must consist of digits alone and fill the whole value, which rules out "+2", " 2" and
  // "2x", although the usual C conversions would accept a number at the start of each. 99999999999
  // does not fit a 32-bit int and must be refused, not wrapped into the range. Format names are
  // case-sensitive, so PNG fails where png passes. The word -x.gif ends in .gif but starts with a
  // dash, so --gif does not take it as a file name.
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
    // find returns npos when the part is absent, so anything else means that it occurs somewhere
    // in the message.
    EXPECT_NE(std::get<UsageError>(parsed).message.find(row.message_part), std::string::npos)
        << row << ": " << std::get<UsageError>(parsed).message;
  }
}

TEST(HelpText, ExplainsEveryOutputOptionWithAnExample) {
  const std::string help = help_text();
  // The parts are matched literally, blanks included, so rewording an example in the help means
  // changing it here as well.
  for (const char* part : {"--format FMT", "--scale N", "--gif[=FILE]", "--fps N",
                           "quadflow --format png S", "quadflow --format both --out p S",
                           "quadflow --scale 4 S", "quadflow --gif S",
                           "quadflow --gif spin.gif --fps 24 S", "quadflow --gif=out/turn S",
                           "CaseS.gif", "goes after '--'"}) {
    EXPECT_NE(help.find(part), std::string::npos) << "help lacks: " << part;
  }
  // Every line fits a terminal of 90 columns.
  std::size_t start = 0;
  // start is the first character of a line and end its newline, so end - start is the length
  // without the newline: 90 passes and 91 fails. Moving start to end + 1 steps over the newline;
  // without the + 1 the search would find the same one for ever. Text after the last newline is
  // not measured, and the length counts bytes, not characters.
  for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 90u) << help.substr(start, end - start);
  }
}

TEST(ParseOptions, EachProblemIsNamed) {
  // Both codes are exactly 31 characters long with their dashes. That length is what earns them
  // the advice to put the code after "--", where other unknown words with a dash get the plain
  // "unknown option" text.
  const std::string dash_code = "-MMMMMWMMMMMCMMMMMWMMWMMMMMCMMM";
  const std::string double_dash_code = "--MMMMWMMMMMCMMMMMWMMWMMMMMCMMM";
  // The whole message is compared here. Control bytes from the command line must come back as
  // visible text such as \x1b, since printing them raw would let an argument steer the terminal.
  // The literal "\x9b" "1m" is split because a hex escape takes every hex digit that follows and
  // would swallow the 1. A known option after --out, even one with a value such as --wav=x.wav,
  // counts as a missing value. An unknown option is named without its value, so --bogus=3 is
  // reported as '--bogus'.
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
    // The equality above is an EXPECT, so this check still runs when the text differs and shows
    // whether a changed message has also gained a line break.
    EXPECT_EQ(message.find('\n'), std::string::npos) << row;
  }
}

// ---- The window's command line ----

struct WindowOptionRow {
  // The name identifies the row in failure messages, since several rows differ only in a value.
  const char* name;
  std::vector<std::string> args;
  // automatic is the result when neither --window nor --headless is given, which keeps "not
  // chosen" apart from both explicit choices.
  Display display;
  int zoom;
  bool hold;
  std::string selection;
};

std::ostream& operator<<(std::ostream& os, const WindowOptionRow& r) { return os << "row " << r.name; }

TEST(Options, WindowOptionsAreRead) {
  // A line without --zoom gives 3. A leading zero is harmless and does not mean octal or an error:
  // 02 is read as 2. Repeating --window is accepted because both say the same, and a second --zoom
  // replaces the first, so 2 and then 5 gives 5.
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
  // The quoted value must be the text as typed, not a converted number. For 99999999999999999999,
  // which is beyond even an unsigned 64-bit integer, a converted value could not show what the
  // user wrote. An empty value is quoted as '' and so differs from a missing one, which is told
  // "needs a value N". The clash of --window and --headless is tested in both orders, so the later
  // one must not quietly win.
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
  // The N in "--zoom N" is part of the search, so the help must show that the option takes a
  // value.
  for (const char* option : {"--window", "--headless", "--zoom N", "--hold"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}


// An option that does nothing in the mode chosen is a usage error naming both options;
// the same options in a mode they work in are accepted.
TEST(Options, AnOptionThatDoesNothingInTheModeChosenIsAUsageError) {
  // Position on the line does not matter: "--zoom 2 --headless" is refused although the mode comes
  // after the option. A message says either that the option does nothing in the mode or which mode
  // it goes with. Asking for what the mode does in any case is no error, hence the accepted rows
  // with --headless and --silent. The accepted rows also guard against a rule that refuses too
  // much, such as --start with --analyze.
  const struct {
    std::vector<std::string> args;
    std::string message;  // "" when the line is accepted
  } rows[] = {
      {{"--analyze", "--gif", "A"}, "--gif does nothing with --analyze"},
      {{"--analyze", "--out", "d", "A"}, "--out goes with a run, --sweep, --section or --map, not with the spectrum or --equilibria"},
      {{"--print-code", "--out", "d", "A"}, "--out does nothing with --print-code"},
      {{"--headless", "--sweep", "dx:yz=0:1:5", "B"}, "--sweep goes with --analyze, not with --headless"},
      {{"--analyze", "--format", "png", "A"}, "--format does nothing with --analyze"},
      {{"--analyze", "--scale", "2", "A"}, "--scale does nothing with --analyze"},
      {{"--window", "--analyze", "A"}, "--window does nothing with --analyze"},
      {{"--analyze", "--hold", "A"}, "--hold does nothing with --analyze"},
      {{"--analyze", "--wav", "x.wav", "A"}, "--wav does nothing with --analyze"},
      {{"--analyze", "--export", "x.csv", "A"}, "--export does nothing with --analyze"},
      {{"--analyze", "--zoom", "2", "A"}, "--zoom does nothing with --analyze"},
      {{"--headless", "--hold", "A"}, "--hold does nothing with --headless"},
      {{"--zoom", "2", "--headless", "A"}, "--zoom does nothing with --headless"},
      {{"--print-code", "--gif", "A"}, "--gif does nothing with --print-code"},
      {{"--print-equations", "--json", "A"}, "--json goes with --analyze, not with --print-equations"},
      {{"--print-code", "--start", "1,2,3", "A"}, "--start does nothing with --print-code"},
      {{"--json", "A"}, "--json goes with --analyze"},
      {{"--every", "3", "A"}, "--every thins out the trajectory of --export, so it needs --export"},
      {{"--analyze", "--start", "1,2,3", "--time", "100", "A"}, ""},
      {{"--headless", "--silent", "--analyze", "A"}, ""},  // what an analysis does anyway
      {{"--headless", "--silent", "--print-code", "A"}, ""},
      {{"--headless", "--gif", "--export", "t.npy", "--every", "3", "--palette", "screen", "A"}, ""},
      {{"--window", "--zoom", "2", "--hold", "--points", "10", "A"}, ""},
  };
  for (const auto& row : rows) {
    std::string name;
    for (const auto& a : row.args) name += a + " ";
    const auto parsed = parse_options(row.args);
    // An accepted row has no message to compare, and std::get<UsageError> on its result would
    // throw, so the loop moves on here. The check is an EXPECT, which lets the remaining rows run
    // after a failure.
    if (row.message.empty()) {
      EXPECT_TRUE(std::holds_alternative<Options>(parsed)) << name << std::get<UsageError>(parsed).message;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed)) << name;
    EXPECT_EQ(std::get<UsageError>(parsed).message, row.message) << name;
  }
}

TEST(Options, StartPointsPaletteAndExportAreRead) {
  {
    // Every option here differs from its default, so a value that was parsed but not stored would
    // show up. The export name is in capitals to check that .NPY is recognised and that the
    // spelling is kept.
    const auto parsed = parse_options({"--start", "0,5,-0.25", "--points", "1000", "--palette", "screen",
                                       "--export", "out/T.NPY", "--every", "7", "A"});
    ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<UsageError>(parsed).message;
    const Options& o = std::get<Options>(parsed);
    ASSERT_TRUE(o.start);
    EXPECT_EQ(o.start->x, 0);
    EXPECT_EQ(o.start->y, 5);
    // Exact comparison is sound because 0, 5 and -0.25 have exact binary forms. A value such as
    // 0.1 would depend on the precision used in the conversion.
    EXPECT_EQ(o.start->z, -0.25L);
    EXPECT_EQ(o.steps.survey, render::survey_steps);
    // The total is made of the survey steps, one further step and the points drawn. With --points
    // 1000 it is therefore survey + 1001, and taking away survey and 1 leaves the 1000 asked for.
    EXPECT_EQ(o.steps.total - o.steps.survey - 1, 1000);  // points drawn
    EXPECT_EQ(o.palette, FilePalette::screen);
    EXPECT_EQ(o.export_path, "out/T.NPY");
    EXPECT_EQ(o.export_every, 7);
  }
  {
    const auto parsed = parse_options({"A"});
    ASSERT_TRUE(std::holds_alternative<Options>(parsed));
    const Options& o = std::get<Options>(parsed);
    // A missing --start leaves the optional empty instead of storing 0,0,0, which is itself a
    // point the user may ask for.
    EXPECT_FALSE(o.start);
    EXPECT_EQ(o.steps.total, render::steps_per_frame);
    EXPECT_EQ(o.palette, FilePalette::file);
  }
  // --start wants exactly three finite numbers: too few, too many, an empty field and nan are all
  // refused, and the message quotes the whole triple instead of the bad field. --points has two
  // limits: the general range goes up to 1e11, but in the exact look a picture may have at most
  // 1000000000 points, so 1000000001 is one too many and gets a message of its own.
  const struct {
    std::vector<std::string> args;
    std::string message_part;
  } bad[] = {
      {{"--start", "1,2"}, "--start needs three numbers X,Y,Z, not '1,2'"},
      {{"--start", "1,2,3,4"}, "not '1,2,3,4'"},
      {{"--start", "1,,3"}, "not '1,,3'"},
      {{"--start", "a,b,c"}, "not 'a,b,c'"},
      {{"--start", "nan,0,0"}, "not 'nan,0,0'"},
      {{"--points", "0"}, "--points needs a whole number from 1 to 1e11, not '0'"},
      {{"--points", "1000000001"}, "at most 1000000000 points per picture in the exact look"},
      {{"--palette", "web"}, "--palette must be file or screen, not 'web'"},
      {{"--export", "t.txt"}, "--export needs a file name ending in .csv or .npy, not 't.txt'"},
      {{"--export", "t.csv", "--every", "0"}, "--every must be a whole number"},
  };
  for (const auto& row : bad) {
    const auto parsed = parse_options(row.args);
    // The label reads args[0] and args[1], so every row in this table needs at least two
    // arguments.
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed)) << row.args[0] << " " << row.args[1];
    EXPECT_NE(std::get<UsageError>(parsed).message.find(row.message_part), std::string::npos)
        << std::get<UsageError>(parsed).message;
  }
}

}  // namespace
}  // namespace app
