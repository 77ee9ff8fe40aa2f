// The platform services: the screen with its palette and text grid (and its snapshots for
// another thread), numbers as text,
// errors and their report, the disk file system's atomic writes, numeric faults, the
// speaker's request checks and the machine that ties them together.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/number_text.h"
#include "platform/numeric_faults.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "support/test_support.h"

namespace platform {
namespace {

using test_support::all_background;
using test_support::row_text;
using test_support::TempDir;

// Both tables of numbers below work in long double, the type that number_to_text and shortest_text
// are given here, so these constants need no conversion on the way in.
const long double inf = std::numeric_limits<long double>::infinity();
const long double nan = std::numeric_limits<long double>::quiet_NaN();

// ---- Screen ----

TEST(Screen, StartsClearWithTheCursorAtTheTopLeft) {
  Screen s;
  EXPECT_EQ(s.width(), 320);
  EXPECT_EQ(s.height(), 200);
  EXPECT_EQ(s.text_columns(), 40);
  EXPECT_EQ(s.text_rows(), 25);
  EXPECT_TRUE(all_background(s));
  EXPECT_EQ(s.cursor_row(), 1);
  EXPECT_EQ(s.cursor_column(), 1);
}

TEST(Screen, PaletteKeepsTheLowSixBitsAndMinusOneLeavesAnEntry) {
  Screen s;
  s.set_palette({17, 24, 0, 32, 48, 56, 38, 46, 6, 14, 39, 20, 28, 62, 55, 63});
  // The second pair of parentheses is needed: without it the preprocessor would take the commas
  // inside the braces as separators between macro arguments.
  EXPECT_EQ(s.palette(), (std::array<std::uint8_t, 16>{17, 24, 0, 32, 48, 56, 38, 46, 6, 14, 39,
                                                        20, 28, 62, 55, 63}));
  // An entry of -1 keeps what the first call stored; other values are reduced modulo 64. So 64
  // becomes 0, 65 becomes 1, 127 and 255 both become 63, and 200 becomes 200 - 192 = 8. Entry 0
  // stays 17 and entry 5 stays 56 from before.
  s.set_palette({-1, 64, 65, 127, 255, -1, 0, -1, 1, -1, -1, -1, -1, -1, -1, 200});
  EXPECT_EQ(s.palette(), (std::array<std::uint8_t, 16>{17, 0, 1, 63, 63, 56, 0, 46, 1, 14, 39, 20,
                                                        28, 62, 55, 8}));
}

TEST(Screen, ClearResetsEveryPixelAndTheCursor) {
  Screen s;
  s.set(10, 10, 5);
  s.set(319, 199, 15);
  s.print_text("some text");
  s.new_line();
  s.print_text("more");
  // The cursor must have left its starting place, or the checks after clear() would pass even if
  // clear() did not touch it.
  ASSERT_EQ(s.cursor_row(), 2);
  s.clear();
  EXPECT_TRUE(all_background(s));
  EXPECT_EQ(s.cursor_row(), 1);
  EXPECT_EQ(s.cursor_column(), 1);
}

TEST(Screen, PrintedTextIsDrawnOnTheGrid) {
  Screen s;
  s.print_text("Hello, 8x8!");
  EXPECT_EQ(row_text(s, 1), "Hello, 8x8!");
  // Eleven characters from column 1 leave the cursor on the next free cell, 1 + 11 = 12, and the
  // second print goes on from there.
  EXPECT_EQ(s.cursor_column(), 12);
  s.print_text(" more");
  EXPECT_EQ(row_text(s, 1), "Hello, 8x8! more");
  EXPECT_EQ(s.cursor_row(), 1);
}

// The cell is first filled with colour 4. A blank has no glyph pixels of its own, so the zeros can
// only come from the background being painted over the whole 8 by 8 cell.
TEST(Screen, TextCellsAreClearedBehindTheGlyph) {
  Screen s;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) s.set(x, y, 4);
  s.print_text(" ");
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(s.at(x, y), 0) << x << "," << y;
}

// The choice depends on the length of the new text. If it fits the rest of the row it stays there;
// if it does not but is at most 40 long, it moves whole to the next row; if it is longer than 40
// it is split where the cursor stands. With 4 letters already printed, 45 more fill the remaining
// 36 cells and carry 9 over, which leaves the cursor on row 2, column 10.
TEST(Screen, TextThatDoesNotFitTheRestOfTheRowStartsANewOne) {
  struct Row {
    const char* name;
    int first_length;          // printed first, as 'a's
    std::string second;        // then this
    std::vector<std::string> rows;  // rows 1.. afterwards
    // The column may be 41: a row filled to its last cell leaves the cursor just past the edge,
    // and the move to the next row waits until more text is printed. Without that wait a full row
    // 25 would scroll at once.
    int cursor_row, cursor_column;
  };
  const std::string x40(40, 'x'), x45(45, 'x');
  const std::vector<Row> rows = {
      {"fits the rest of the row", 30, "0123456789", {std::string(30, 'a') + "0123456789"}, 1, 41},
      {"would fit an empty row", 34, "hello world", {std::string(34, 'a'), "hello world"}, 2, 12},
      {"one too many", 31, "0123456789", {std::string(31, 'a'), "0123456789"}, 2, 11},
      {"longer than a row wraps where it stands", 4, x45,
       {"aaaa" + std::string(36, 'x'), std::string(9, 'x')}, 2, 10},
      {"a whole row from column 1", 0, x40, {x40}, 1, 41},
      {"a whole row after text", 1, x40, {"a", x40}, 2, 41},
      {"after a full row", 40, "b", {std::string(40, 'a'), "b"}, 2, 2},
  };
  for (const Row& r : rows) {
    Screen s;
    // A length of 0 prints nothing at all, so that the second text really starts on an untouched
    // screen at column 1.
    if (r.first_length) s.print_text(std::string(r.first_length, 'a'));
    s.print_text(r.second);
    for (std::size_t i = 0; i < r.rows.size(); ++i)
      EXPECT_EQ(row_text(s, static_cast<int>(i) + 1), r.rows[i]) << r.name << ", row " << i + 1;
    // The row after the last expected one must be blank, which catches text that spills further
    // than it should.
    EXPECT_EQ(row_text(s, static_cast<int>(r.rows.size()) + 1), "") << r.name;
    EXPECT_EQ(s.cursor_row(), r.cursor_row) << r.name;
    EXPECT_EQ(s.cursor_column(), r.cursor_column) << r.name;
  }
}

TEST(Screen, NewLineOnTheLastRowScrollsTheGridUp) {
  Screen s;
  s.print_text("top");
  // The cursor starts on row 1, so 24 steps bring it to row 25 without any scrolling yet.
  for (int i = 0; i < 24; ++i) s.new_line();
  ASSERT_EQ(s.cursor_row(), 25);
  s.print_text("bottom");
  // This pixel lies in the middle of the screen, away from both texts. Scrolling by one cell of 8
  // pixels must take it from y = 100 to y = 92, which shows that the whole image moves and not
  // just the text.
  s.set(5, 100, 6);
  EXPECT_EQ(row_text(s, 1), "top");
  EXPECT_EQ(row_text(s, 25), "bottom");

  s.new_line();
  // The cursor stays on row 25, since the grid has moved beneath it; only the column goes back to
  // 1.
  EXPECT_EQ(s.cursor_row(), 25);
  EXPECT_EQ(s.cursor_column(), 1);
  EXPECT_EQ(row_text(s, 1), "");  // "top" has scrolled away
  EXPECT_EQ(row_text(s, 24), "bottom");
  EXPECT_EQ(row_text(s, 25), "");
  EXPECT_EQ(s.at(5, 92), 6);  // every pixel moved up by one cell
  EXPECT_EQ(s.at(5, 100), 0);

  s.print_text("next");
  EXPECT_EQ(row_text(s, 25), "next");
}

TEST(Screen, NewLineBelowTheLastRowMovesDown) {
  Screen s;
  s.print_text("abc");
  s.new_line();
  EXPECT_EQ(s.cursor_row(), 2);
  EXPECT_EQ(s.cursor_column(), 1);
  s.new_line();
  EXPECT_EQ(s.cursor_row(), 3);
  EXPECT_EQ(row_text(s, 1), "abc");
}

TEST(Screen, ShowImageReplacesThePixels) {
  Screen s;
  std::vector<std::uint8_t> image(320 * 200, 0);
  // Pixels are stored row by row, 320 to a row, so index 5 is x = 5, y = 0.
  image[5] = 11;
  const auto before = s.generation();
  s.show_image(image);
  EXPECT_EQ(s.at(5, 0), 11);
  EXPECT_GT(s.generation(), before);
}

// ---- number_to_text ----

TEST(NumberToText, SignCharacterThenAtMostSevenSignificantDigits) {
  struct Row {
    long double value;
    const char* text;
  };
  const std::vector<Row> rows = {
      {1, " 1"},
      {-24, "-24"},
      {0, " 0"},
      {-0.0L, " 0"},
      {24, " 24"},
      {0.5L, " 0.5"},
      {-0.5L, "-0.5"},
      {0.1L, " 0.1"},
      {100, " 100"},
      {1234567, " 1234567"},
      {-1234567, "-1234567"},
      {9999999, " 9999999"},
      {12345678, " 1.234568E+07"},
      {10000000, " 1E+07"},
      {1.5e10L, " 1.5E+10"},
      {-1.5e10L, "-1.5E+10"},
      {3.14159265358979L, " 3.141593"},
      {2.0L / 3, " 0.6666667"},
      {123456.75L, " 123456.8"},
      {-1234.5678L, "-1234.568"},
      {1e-10L, " 1E-10"},
      {32767, " 32767"},
      {-32768, "-32768"},
      {inf, " INF"},
      {-inf, "-INF"},
      {nan, " NAN"},
  };
  // The value goes into the message because the rows have no names.
  for (const Row& r : rows) EXPECT_EQ(number_to_text(r.value), r.text) << "value " << r.value;
}

TEST(ShortestText, ReadsBackAsTheSameNumberAndIsNeverInfinite) {
  struct Row {
    long double value;
    // The first text must read back as the same long double, the second as the same value rounded
    // to double. No text at all is expected where the number is infinite or NaN in the type
    // concerned. So 1e4000 has a long double text but no double text, while -1e-4000 shrinks to
    // negative zero as a double and is still written.
    std::optional<std::string> text, double_text;
  };
  const Row rows[] = {
      {0.1L, "0.1", "0.1"},
      {20, "20", "20"},
      {1e80L, "1e+80", "1e+80"},
      {-2.5L, "-2.5", "-2.5"},
      {1e4000L, "1e+4000", std::nullopt},
      {-1e-4000L, "-1e-4000", "-0"},
      {std::numeric_limits<long double>::infinity(), std::nullopt, std::nullopt},
      {std::numeric_limits<long double>::quiet_NaN(), std::nullopt, std::nullopt},
  };
  for (const Row& r : rows) {
    // The casts serve only the failure message; the comparison itself uses the full long double
    // value.
    EXPECT_EQ(shortest_text(r.value), r.text) << static_cast<double>(r.value);
    EXPECT_EQ(shortest_double_text(r.value), r.double_text) << static_cast<double>(r.value);
  }
  // The fixed seed makes the random values repeatable, so that a failure can be looked at again.
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    // A random 64-bit integer is scaled by a power of two from -200 to 199. The result stays below
    // 2^263, far inside the range of double, so both texts must exist and value() may be called
    // without a check.
    const long double v = std::ldexp(static_cast<long double>(random()), static_cast<int>(random() % 400) - 200);
    const std::string text = shortest_text(v).value();
    EXPECT_EQ(std::strtold(text.c_str(), nullptr), v) << text;
    // 26 characters leave room for 21 significant digits, a point and a four-character exponent
    // such as e+79. The values are not negative, so no sign is needed.
    EXPECT_LE(text.size(), 26u) << text;
    const std::string d = shortest_double_text(v).value();
    // Rounding v to double may lose digits, so the text is compared with the rounded value and not
    // with v itself.
    EXPECT_EQ(std::strtod(d.c_str(), nullptr), static_cast<double>(v)) << d;
  }
}

TEST(NumberToText, CountsOfARunHaveNoDecimalPoint) {
  for (int k = 1; k <= 24; ++k) EXPECT_EQ(number_to_text(k), " " + std::to_string(k)) << k;
}

// ---- Errors ----

TEST(Errors, SystemErrorsMapOntoTheProgramsNumbers) {
  struct Row {
    int err, number;
  };
  // Several system errors share one number: EACCES, EPERM and EROFS all give 70. The number alone
  // therefore does not tell which it was, and the reason text carries the difference.
  const std::vector<Row> rows = {
      {ENOENT, 76},       {ENOTDIR, 76}, {ELOOP, 76},  {EACCES, 70}, {EPERM, 70},  {EROFS, 70},
      {ENOSPC, 61},       {EDQUOT, 61},  {EFBIG, 61},  {ENAMETOOLONG, 64}, {EINVAL, 64},
      {EILSEQ, 64},       {EMFILE, 67},  {ENFILE, 67}, {EIO, 57},    {EBADF, 52},  {EISDIR, 75},
      {EEXIST, 75},       {EBUSY, 75},
  };
  for (const Row& r : rows) EXPECT_EQ(error_number_for_errno(r.err), r.number) << "errno " << r.err;
}

TEST(Errors, ReportShowsBytesThatCouldDriveTheTerminalAsHex) {
  // A path given by the user may hold anything; the report goes to a terminal.
  EXPECT_EQ(error_report(error_from_errno(ENOENT, "open_for_output a\x1b[2J\x07\x7f\xc2\x9b" "b/\xc3\xa9")),
            "Error 76 at pgm-ctr: open_for_output a\\x1b[2J\\x07\\x7f\\xc2\\x9bb/\xc3\xa9: No such file or "
            "directory");
}

TEST(Errors, ReportNamesNumberOperationFileAndReason) {
  EXPECT_EQ(error_report(error_from_errno(ENOENT, "save_bitmap out/CaseA00.bmp")),
            "Error 76 at pgm-ctr: save_bitmap out/CaseA00.bmp: No such file or directory");
  EXPECT_EQ(error_report(Error{62, "select_case", "input ended before a case was chosen"}),
            "Error 62 at pgm-ctr: select_case: input ended before a case was chosen");
  // With an empty reason the colon and blank before it are left out too.
  EXPECT_EQ(error_report(Error{5, "sound_tone", ""}), "Error 5 at pgm-ctr: sound_tone");
}

// ---- Disk file system ----

class DiskFiles : public ::testing::Test {
 protected:
  // Opens a file in the test's own directory. On an error it records a failure and returns null,
  // because the ASSERT macros cannot be used in a function that returns a value. Callers must
  // therefore check the pointer before they write.
  std::unique_ptr<OutputFile> open(const std::string& name) {
    auto opened = fs->open_for_output(dir / name, "save_bitmap " + name);
    if (auto* err = std::get_if<Error>(&opened)) {
      ADD_FAILURE() << error_report(*err);
      return nullptr;
    }
    // The unique_ptr cannot be copied, so it is moved out of the variant, and the caller then
    // decides when the file is closed.
    return std::move(std::get<std::unique_ptr<OutputFile>>(opened));
  }
  // Returns the error of an open that should fail. If the open succeeds after all, the file is
  // dropped here without a commit, so nothing of it should remain in the directory.
  std::optional<Error> open_error(const std::string& path, const std::string& where) {
    auto opened = fs->open_for_output(path, where);
    if (auto* err = std::get_if<Error>(&opened)) return *err;
    return std::nullopt;
  }
  // Writes and commits in one step. A failed ASSERT leaves this helper only; the calling test goes
  // on and fails at its own checks of the contents.
  void write_complete(const std::string& name, const std::string& contents) {
    auto f = open(name);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->write(contents), std::nullopt);
    ASSERT_EQ(f->commit(), std::nullopt);
  }
  // Reads in binary mode, so that zero bytes and line ends come back as written. A missing file
  // also gives an empty string, which is why tests that care about existence look at entries() as
  // well.
  std::string read(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The listing has to include names that begin with a dot, as the tests count the hidden
  // temporaries by it.
  std::vector<std::string> entries() { return TempDir::list(dir.path()); }

  // Members are destroyed in reverse order, so the directory outlives the file system object that
  // works in it.
  TempDir dir;
  std::unique_ptr<FileSystem> fs = make_disk_file_system();
};

TEST_F(DiskFiles, CommitPutsTheCompleteFileInPlaceWithNormalPermissions) {
  // The mask is set to a known value so that the mode checked at the end does not depend on the
  // user's settings. It belongs to the whole process and is put back after the commit.
  const mode_t old_mask = ::umask(027);
  auto f = open("CaseA00.bmp");
  ASSERT_TRUE(f);
  ASSERT_EQ(f->write("abc"), std::nullopt);
  // An empty write must succeed and add nothing.
  ASSERT_EQ(f->write(""), std::nullopt);
  // The length is given because the zero byte would otherwise end the text after the d.
  ASSERT_EQ(f->write(std::string("d\0f", 3)), std::nullopt);
  // Until the commit the final name does not exist; only a hidden temporary beside it.
  std::vector<std::string> during = entries();
  ASSERT_EQ(during.size(), 1u);
  // Asking rfind for a match at position 0 is a test for a prefix; what follows the prefix in the
  // temporary's name is left open.
  EXPECT_EQ(during[0].rfind(".CaseA00.bmp.", 0), 0u) << during[0];
  ASSERT_EQ(f->commit(), std::nullopt);
  // Closing after a commit must not remove the file, as closing without one does.
  f.reset();
  ::umask(old_mask);

  EXPECT_EQ(entries(), std::vector<std::string>{"CaseA00.bmp"});
  EXPECT_EQ(read("CaseA00.bmp"), std::string("abcd\0f", 6));
  struct stat st;
  ASSERT_EQ(::stat((dir / "CaseA00.bmp").c_str(), &st), 0);
  // A plain new file has mode 0666, and the mask 027 takes away the group's write bit and all bits
  // of others: 0640. A temporary's private mode must not survive into the finished file.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(DiskFiles, AnAbandonedFileLeavesNothing) {
  auto f = open("CaseA00.bmp");
  ASSERT_TRUE(f);
  ASSERT_EQ(f->write(std::string(5000, 'x')), std::nullopt);
  // Destroying the file without a commit is what abandons it; no separate call for cancelling is
  // needed.
  f.reset();
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

TEST_F(DiskFiles, AnAbandonedRewriteKeepsTheOlderCompleteFile) {
  write_complete("CaseA00.bmp", "older complete picture");
  auto f = open("CaseA00.bmp");
  ASSERT_TRUE(f);
  // The new bytes go into the temporary, so the older file under the final name is not opened for
  // writing or shortened at any point before the commit.
  ASSERT_EQ(f->write("newer, unfinished"), std::nullopt);
  f.reset();
  EXPECT_EQ(entries(), std::vector<std::string>{"CaseA00.bmp"});
  EXPECT_EQ(read("CaseA00.bmp"), "older complete picture");
}

TEST_F(DiskFiles, AFailedWriteReportsDiskFullAndLeavesTheOlderFile) {
  write_complete("CaseA00.bmp", "older complete picture");
  // A file size limit makes the disk "full" after 4096 bytes of the new file.
  struct rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with EFBIG instead, and that maps to the same number as a full disk.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old_limit;
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again afterwards without special rights.
  limit.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);

  // Kept outside the block so that the error can be checked after the limit and the handler have
  // been put back. The limit holds for any file the process writes, not just for this one.
  Status failed;
  {
    auto f = open("CaseA00.bmp");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->write(std::string(3000, 'n')), std::nullopt);
    // The system may take part of a request and report the trouble only on the next one. Here 3000
    // + 1096 = 4096 bytes go in, and the caller must still see a failure rather than a short
    // success.
    failed = f->write(std::string(3000, 'n'));  // 1096 bytes fit, then no more
  }
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->number, disk_full);
  // The error of a write carries the text that was given when the file was opened, so the report
  // names the operation and the file.
  EXPECT_EQ(failed->where, "save_bitmap CaseA00.bmp");
  EXPECT_FALSE(failed->reason.empty());
  EXPECT_EQ(entries(), std::vector<std::string>{"CaseA00.bmp"});
  EXPECT_EQ(read("CaseA00.bmp"), "older complete picture");
}

TEST_F(DiskFiles, ACommittedRewriteReplacesALongerFileEntirely) {
  write_complete("CaseA00.bmp", std::string(40000, 'o'));
  // Writing over the old file in place would leave its last 40000 - 32118 = 7882 bytes behind the
  // new ones.
  write_complete("CaseA00.bmp", std::string(32118, 'n'));
  EXPECT_EQ(read("CaseA00.bmp"), std::string(32118, 'n'));
  EXPECT_EQ(entries(), std::vector<std::string>{"CaseA00.bmp"});
}

TEST_F(DiskFiles, AMissingDirectoryIsError76) {
  // Relative to the current directory, as the program names its files.
  char cwd[4096];
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  // The current directory belongs to the whole process, so it is changed for this one open and put
  // back before the error is looked at.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  const auto err = open_error("out/CaseA00.bmp", "save_bitmap out/CaseA00.bmp");
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(error_report(*err), "Error 76 at pgm-ctr: save_bitmap out/CaseA00.bmp: No such file or directory");
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

TEST_F(DiskFiles, ADirectoryOfTheSameNameIsRefusedBeforeAnyWriting) {
  ASSERT_EQ(::mkdir((dir / "CaseA00.bmp").c_str(), 0755), 0);
  // A file cannot be renamed onto a directory, so without an early check the failure would come
  // only at the commit, after all the writing.
  const auto err = open_error(dir / "CaseA00.bmp", "save_bitmap CaseA00.bmp");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->number, path_file_access_error);
  EXPECT_EQ(entries(), std::vector<std::string>{"CaseA00.bmp"});
}

TEST_F(DiskFiles, ANameWithoutAFilePartIsABadFileName) {
  // The slash at the end leaves nothing after it to serve as the file's name.
  const auto err = open_error(dir.path() + "/", "save_bitmap");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->number, bad_file_name);
}

TEST_F(DiskFiles, PendingTemporaryIsRemovedOnTheWayOutOfASignal) {
  auto f = open("CaseA00.bmp");
  ASSERT_TRUE(f);
  ASSERT_EQ(f->write("partial"), std::nullopt);
  ASSERT_EQ(entries().size(), 1u);
  // Called directly here, as a signal handler would call it, while the file object is still alive.
  remove_pending_temporaries();
  EXPECT_EQ(entries(), std::vector<std::string>{});
  // The temporary is already gone when the object is destroyed, and closing must cope with that
  // without bringing anything back.
  f.reset();
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

TEST_F(DiskFiles, EveryTemporaryStillOpenIsRemovedOnTheWayOutOfASignal) {
  // An animation stays open while the pictures' files are opened and closed beside it.
  auto animation = open("CaseA.gif");
  ASSERT_TRUE(animation);
  {
    auto picture = open("CaseA00.bmp");
    ASSERT_TRUE(picture);
    // From the commit on, the picture's temporary no longer counts as pending. The cleanup below
    // must leave the finished file alone, and must still know the animation, which was opened
    // before the picture and is still open.
    ASSERT_EQ(picture->commit(), std::nullopt);
  }
  auto next = open("CaseA01.bmp");
  ASSERT_TRUE(next);
  ASSERT_EQ(entries().size(), 3u);  // CaseA00.bmp and two temporaries
  remove_pending_temporaries();
  EXPECT_EQ(entries(), std::vector<std::string>{"CaseA00.bmp"});
}

// A path longer than the system takes, made of names it does take.
std::string too_long_path(const std::string& base) {
  // Each round adds a slash and 200 bytes, a name short enough to be valid by itself. Only the
  // total length can then be the cause of the error, not one of its parts.
  std::string path = base;
  while (path.size() <= PATH_MAX) path += "/" + std::string(200, 'p');
  return path;
}

TEST_F(DiskFiles, OpeningFailsWithTheNumberAndReasonOfTheSystemError) {
  write_complete("plain", "x");
  struct Row {
    const char* name;
    std::string path;
    // The number is the program's own, and err is the system error whose text must appear as the
    // reason. Both are checked because several system errors share a number.
    int number, err;
  };
  const std::vector<Row> rows = {
      {"directory is a file", dir / "plain/CaseA00.bmp", path_not_found, ENOTDIR},
      {"name too long", dir / std::string(NAME_MAX + 1, 'n'), bad_file_name, ENAMETOOLONG},
      {"path too long", too_long_path(dir.path()) + "/CaseA00.bmp", bad_file_name, ENAMETOOLONG},
  };
  for (const Row& r : rows) {
    const auto err = open_error(r.path, "save_bitmap x");
    ASSERT_TRUE(err.has_value()) << r.name;
    EXPECT_EQ(err->number, r.number) << r.name;
    EXPECT_EQ(err->reason, std::strerror(r.err)) << r.name;
  }
  // None of the failed opens may leave a temporary behind.
  EXPECT_EQ(entries(), std::vector<std::string>{"plain"});
}

TEST_F(DiskFiles, MakeDirectoriesFailsWithTheNumberAndReasonOfTheSystemError) {
  write_complete("plain", "x");
  struct Row {
    const char* name;
    std::string path;
    int number, err;
  };
  // The row with the slash has a regular file where a directory is asked for. The row under /proc
  // needs a directory that the system does not let anyone create there. In the row with the long
  // name, the valid first level "a" must not be created before the second is refused.
  const std::vector<Row> rows = {
      {"the name is a file, with a slash", dir / "plain/", path_not_found, ENOTDIR},
      {"under /proc", "/proc/quadflow_no_such/out", path_not_found, ENOENT},
      {"a name too long", dir / ("a/" + std::string(NAME_MAX + 1, 'c')), bad_file_name, ENAMETOOLONG},
      {"a path too long", too_long_path(dir / "b"), bad_file_name, ENAMETOOLONG},
      {"empty", "", path_not_found, ENOENT},
  };
  for (const Row& r : rows) {
    const Status s = fs->make_directories(r.path, "open_for_output x");
    ASSERT_TRUE(s.has_value()) << r.name;
    EXPECT_EQ(s->number, r.number) << r.name;
    EXPECT_EQ(s->reason, std::strerror(r.err)) << r.name;
    EXPECT_EQ(s->where, "open_for_output x") << r.name;
  }
  // A name the system cannot take is refused before any level is made.
  EXPECT_EQ(entries(), std::vector<std::string>{"plain"});
}

// What is not a regular file is written where it is, never replaced by a rename.
TEST_F(DiskFiles, ACharacterDeviceIsWrittenDirectlyAndStaysADevice) {
  // Nodes of their own, so that a fault replaces no device the machine uses.
  struct Row {
    const char* name;
    unsigned minor;             // of the memory devices: 3 null, 7 full
    std::optional<int> number;  // of the write's error; nullopt: the write succeeds
  };
  // Null accepts whatever it is given, while full refuses each write for lack of space. Between
  // them they cover both outcomes of writing straight to a device.
  const Row rows[] = {{"null", 3, std::nullopt}, {"full", 7, disk_full}};
  for (const Row& r : rows) {
    const std::string path = dir / r.name;
    // Making a device node needs special rights, so the test is skipped where the system refuses,
    // rather than failed. Major number 1 is that of the memory devices.
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, r.minor)) != 0) {
      GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    auto opened = fs->open_for_output(path, std::string("write_wav ") + r.name);
    // A file system mounted without device support lets the node be made but refuses to open it
    // with EACCES. That says nothing about the code under test, so this is a skip too.
    if (auto* err = std::get_if<Error>(&opened); err && err->reason == std::strerror(EACCES)) {
      GTEST_SKIP() << "devices are not usable on this file system";
    }
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<OutputFile>>(opened)) << r.name;
    auto& f = *std::get<std::unique_ptr<OutputFile>>(opened);
    const Status written = f.write(std::string(100000, 'w'));
    if (r.number) {
      ASSERT_TRUE(written.has_value()) << r.name;
      EXPECT_EQ(written->number, *r.number) << r.name;
      EXPECT_EQ(written->where, std::string("write_wav ") + r.name) << r.name;
    } else {
      EXPECT_EQ(written, std::nullopt) << r.name;
      EXPECT_EQ(f.commit(), std::nullopt) << r.name;
    }
    // The probe passes for the full device as well: it looks at whether the path can serve as
    // output, and writes no data that could fail.
    EXPECT_EQ(fs->probe_output(path, "probe"), std::nullopt) << r.name;
    struct stat st;
    // lstat looks at the entry itself, so a link put in the node's place would be noticed.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << r.name;
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << r.name;
  }
  // Two entries and no more: no temporary was made beside the devices.
  EXPECT_EQ(entries(), (std::vector<std::string>{"full", "null"}));
}

TEST_F(DiskFiles, AFifoStreamsToItsReaderAndStaysAFifo) {
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Probing opens nothing, so a reader sees no end of file before the real writing.
  EXPECT_EQ(fs->probe_output(fifo, "probe"), std::nullopt);
  std::string received;
  // Opening a FIFO waits until its other end is open too, so reader and writer must run in
  // separate threads. The text is read by the test only after join(), which makes the unlocked
  // string safe to use.
  std::thread reader([&] {
    std::ifstream in(fifo, std::ios::binary);
    received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  });
  {
    auto f = open("pipe");
    ASSERT_TRUE(f);
    // 200000 bytes are more than a pipe holds by default, so the writer has to keep going while
    // the reader empties it.
    EXPECT_EQ(f->write(std::string(200000, 'g')), std::nullopt);
    EXPECT_EQ(f->commit(), std::nullopt);
  }
  // The reader ends at the end of the stream, which comes when the writer closes. The block above
  // has to end first, or this join would wait for ever.
  reader.join();
  EXPECT_EQ(received, std::string(200000, 'g'));
  struct stat st;
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(entries(), std::vector<std::string>{"pipe"});
}

TEST_F(DiskFiles, ASymbolicLinkStaysAndWhatItPointsToIsReplaced) {
  ASSERT_EQ(::mkdir((dir / "real").c_str(), 0700), 0);
  write_complete("real/target", "old");
  // The link's target is relative, so it is resolved from the directory that holds the link, not
  // from the current directory of the process.
  ASSERT_EQ(::symlink("real/target", (dir / "link").c_str()), 0);
  write_complete("link", "new contents");
  EXPECT_EQ(read("real/target"), "new contents");
  char text[64] = {};
  // readlink does not add a closing zero. The array starts out zeroed and one byte is held back,
  // so the text is always terminated.
  ASSERT_GT(::readlink((dir / "link").c_str(), text, sizeof text - 1), 0);
  EXPECT_STREQ(text, "real/target");
  EXPECT_EQ(entries(), (std::vector<std::string>{"link", "real"}));
  // The temporary for a linked file must not stay behind in the target's directory either.
  EXPECT_EQ(TempDir::list(dir / "real"), std::vector<std::string>{"target"});

  // A link to a FIFO writes into the FIFO.
  ASSERT_EQ(::mkfifo((dir / "real/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("real/pipe", (dir / "to_pipe").c_str()), 0);
  std::string received;
  std::thread reader([&] {
    std::ifstream in(dir / "real/pipe", std::ios::binary);
    received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  });
  {
    // Opening through the link must find the FIFO at its end and stream into it. A rename here
    // would put a regular file in the FIFO's place, and the reader would wait without receiving
    // anything.
    auto f = open("to_pipe");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->write("streamed"), std::nullopt);
    EXPECT_EQ(f->commit(), std::nullopt);
  }
  reader.join();
  EXPECT_EQ(received, "streamed");
  EXPECT_EQ(TempDir::list(dir / "real"), (std::vector<std::string>{"pipe", "target"}));
}

TEST_F(DiskFiles, ALinkThatLeadsNowhereIsPathNotFoundForFilesAndDirectories) {
  ASSERT_EQ(::symlink("no/such/place", (dir / "dangling").c_str()), 0);
  // This link names itself, so following it never arrives; the system reports ELOOP, which maps to
  // the same number as a missing path.
  ASSERT_EQ(::symlink("loop", (dir / "loop").c_str()), 0);
  for (const char* name : {"dangling", "loop"}) {
    const auto opened = open_error(dir / name, "save_gif x");
    ASSERT_TRUE(opened.has_value()) << name;
    EXPECT_EQ(opened->number, path_not_found) << name;
    // Making directories must not create what a dangling link points to: no entry called "no"
    // appears in the listing below.
    const Status made = fs->make_directories(dir / name, "open_for_output x");
    ASSERT_TRUE(made.has_value()) << name;
    EXPECT_EQ(made->number, path_not_found) << name << ": " << made->reason;
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"dangling", "loop"}));
  // A link to a name not there yet, in a directory that is, creates the file it names.
  ASSERT_EQ(::symlink("made", (dir / "ahead").c_str()), 0);
  // Here just the last name is missing and its directory exists, so this link is not an error,
  // unlike the dangling one above.
  write_complete("ahead", "through the link");
  EXPECT_EQ(read("made"), "through the link");
  EXPECT_EQ(entries(), (std::vector<std::string>{"ahead", "dangling", "loop", "made"}));
}

TEST_F(DiskFiles, CheckNameRefusesBeforeAnythingIsMade) {
  using Kind = FileSystem::NameKind;
  struct Row {
    const char* name;
    std::string path;
    Kind kind;
    bool refused;
  };
  // Builds a path that a directory may just have but a file in it may not. The loop stops at
  // PATH_MAX - 6 or one byte less, and the last part is cut to fit: with PATH_MAX at 4096 that is
  // 4090 or 4089 bytes. Adding "/CaseA00.bmp" makes it 12 longer, which is past the limit.
  std::string deep_dir = dir / "deep";
  while (deep_dir.size() + 1 < PATH_MAX - 6) {
    deep_dir += "/" + std::string(std::min<std::size_t>(200, PATH_MAX - 7 - deep_dir.size()), 'd');
  }
  const Row rows[] = {
      {"a plain file", dir / "CaseA00.bmp", Kind::file, false},
      {"a long part", dir / (std::string(NAME_MAX + 1, 'n') + "/CaseA00.bmp"), Kind::file, true},
      {"a long file part", dir / std::string(NAME_MAX + 1, 'n'), Kind::file, true},
      {"a directory near the longest path", deep_dir, Kind::directory, false},
      {"a file in it, whose temporary is too long", deep_dir + "/CaseA00.bmp", Kind::file, true},
      {"no file part", dir / "sub/", Kind::file, true},
  };
  for (const Row& r : rows) {
    // The directories in these paths need not exist. The check works on the lengths and the form
    // of the name, and therefore can run before anything is created.
    const Status s = fs->check_name(r.path, "check", r.kind);
    EXPECT_EQ(s.has_value(), r.refused) << r.name;
    if (s) {
      EXPECT_EQ(s->number, bad_file_name) << r.name;
    }
  }
  EXPECT_TRUE(entries().empty());
}

TEST_F(DiskFiles, MakeDirectoriesCreatesEveryMissingLevel) {
  const std::string nested = dir / "a/b/c";
  ASSERT_EQ(fs->make_directories(nested, "open_for_output a/b/c"), std::nullopt);
  struct stat st;
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // A directory that is already there counts as success, so callers may ask for the same one
  // again.
  EXPECT_EQ(fs->make_directories(nested, "again"), std::nullopt);
  EXPECT_EQ(fs->make_directories(nested + "/", "trailing slash"), std::nullopt);
  // The dots are resolved on the way: a/./b/../d is a/d, and b exists already from the first call.
  EXPECT_EQ(fs->make_directories(dir / "a/./b/../d", "dots"), std::nullopt);
  EXPECT_EQ(::stat((dir / "a/d").c_str(), &st), 0);
}

TEST_F(DiskFiles, MakeDirectoriesRefusesARegularFileInTheWay) {
  write_complete("plain", "x");
  // The file stands in the way once as the last part and once as a part in the middle; both must
  // be refused with the same number.
  for (const std::string& path : {dir / "plain", dir / "plain/sub"}) {
    const Status s = fs->make_directories(path, "open_for_output " + path);
    ASSERT_TRUE(s.has_value()) << path;
    EXPECT_EQ(s->number, path_not_found) << path;
    EXPECT_EQ(s->where, "open_for_output " + path);
  }
  EXPECT_EQ(read("plain"), "x");
}

TEST_F(DiskFiles, MakeDirectoriesRefusesADirectoryItCannotWriteTo) {
  // The superuser may write to a directory whatever its mode says, so the refusal could not be
  // seen.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  ASSERT_EQ(::mkdir((dir / "locked").c_str(), 0555), 0);
  // The directory exists already, so creating it would have nothing to do. The error comes from
  // checking that it can be written to, which brings the trouble to light before any file is
  // opened in it.
  const Status s = fs->make_directories(dir / "locked", "open_for_output locked");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->number, permission_denied);
}

// ---- Memory file system ----

TEST(MemoryFiles, OnlyCommittedFilesAppear) {
  MemoryFileSystem fs;
  {
    auto opened = fs.open_for_output("a.bmp", "save_bitmap a.bmp");
    // The reference points into the variant, which owns the file until the end of the block;
    // leaving the block closes it.
    auto& f = *std::get<std::unique_ptr<OutputFile>>(opened);
    ASSERT_EQ(f.write("ab"), std::nullopt);
    EXPECT_EQ(fs.open_count(), 1);
    // Bytes that were written but not committed count as an open file and do not show under the
    // name.
    EXPECT_TRUE(fs.files().empty());
    ASSERT_EQ(f.commit(), std::nullopt);
  }
  {
    auto opened = fs.open_for_output("b.bmp", "save_bitmap b.bmp");
    ASSERT_EQ(std::get<std::unique_ptr<OutputFile>>(opened)->write("never committed"), std::nullopt);
  }
  EXPECT_EQ(fs.open_count(), 0);
  EXPECT_EQ(fs.files(), (std::map<std::string, std::string>{{"a.bmp", "ab"}}));
}

TEST(MemoryFiles, AFullDiskTakesWhatFitsThenFailsAndAFileThatIsDroppedGivesItsRoomBack) {
  MemoryFileSystem fs(10);  // room for 10 bytes in all files together
  auto open = [&](const std::string& name) {
    auto opened = fs.open_for_output(name, "save_bitmap " + name);
    return std::move(std::get<std::unique_ptr<OutputFile>>(opened));
  };
  auto first = open("a");
  ASSERT_EQ(first->write("123456"), std::nullopt);
  ASSERT_EQ(first->commit(), std::nullopt);
  {
    auto second = open("b");
    ASSERT_EQ(second->write("12"), std::nullopt);
    // Six bytes of "a" and two of "b" make 8, so two of these four still fit before the write
    // fails. That is why the count below is 10 and not 8.
    const Status full = second->write("3456");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(error_report(*full), "Error 61 at pgm-ctr: save_bitmap b: No space left on device");
    EXPECT_EQ(fs.used_bytes(), 10);
  }
  // Dropping "b" without a commit gives its 4 bytes back, and only the 6 of "a" remain.
  EXPECT_EQ(fs.used_bytes(), 6);
  EXPECT_EQ(fs.open_count(), 0);
  // A rewrite replaces the older file's bytes instead of adding to them.
  for (int round = 0; round < 3; ++round) {
    // The first round needs 6 + 4 = 10 bytes at most, which just fits, and leaves 4 after the
    // commit. If the older bytes were kept, the disk would be full by then and the second round
    // would fail.
    auto again = open("a");
    ASSERT_EQ(again->write("1234"), std::nullopt) << round;
    ASSERT_EQ(again->commit(), std::nullopt) << round;
  }
  EXPECT_EQ(fs.used_bytes(), 4);
  EXPECT_EQ(fs.files(), (std::map<std::string, std::string>{{"a", "1234"}}));
}

TEST(MemoryFiles, OpenAndDirectoryFailuresOnDemand) {
  MemoryFileSystem fs;
  // From here on making directories fails with this system error, while opening is still governed
  // by its own switch, set further down.
  fs.fail_directories_with(EROFS);
  const Status dir_error = fs.make_directories("out", "open_for_output out");
  ASSERT_TRUE(dir_error.has_value());
  EXPECT_EQ(error_report(*dir_error), "Error 70 at pgm-ctr: open_for_output out: Read-only file system");
  fs.fail_opens_with(EACCES);
  auto opened = fs.open_for_output("out/a", "save_bitmap out/a");
  ASSERT_TRUE(std::holds_alternative<Error>(opened));
  EXPECT_EQ(error_report(std::get<Error>(opened)), "Error 70 at pgm-ctr: save_bitmap out/a: Permission denied");
  // An open that failed must not be counted as an open file.
  EXPECT_EQ(fs.open_count(), 0);
}

// ---- Reading back, on the disk and in memory ----

// What a cache reads of what it wrote, the same on both file systems: a file's bytes, which
// names are files, a folder's entries in order, and removal of a file or a whole folder.
TEST(FileReads, TheDiskAndTheMemoryReadBackWhatWasWritten) {
  test_support::TempDir dir;
  MemoryFileSystem memory;
  const std::unique_ptr<FileSystem> disk = make_disk_file_system();
  struct Where {
    const char* name;
    FileSystem& fs;
    // The two roots differ, but the paths below them are the same, so one list of expectations
    // serves both file systems.
    std::string root;
  } places[] = {{"memory", memory, "site"}, {"disk", *disk, dir / "site"}};
  for (Where& w : places) {
    // Creates the parent directories, then writes and commits. The root is always followed by a
    // slash, so there is always a last slash to cut at. A status without a value means success,
    // hence ASSERT_FALSE.
    const auto put = [&](const std::string& relative, const std::string& bytes) {
      const std::string path = w.root + "/" + relative;
      ASSERT_FALSE(w.fs.make_directories(path.substr(0, path.rfind('/')), "test")) << w.name;
      auto opened = w.fs.open_for_output(path, "test " + path);
      auto& file = *std::get<std::unique_ptr<OutputFile>>(opened);
      ASSERT_FALSE(file.write(bytes)) << w.name;
      ASSERT_FALSE(file.commit()) << w.name;
    };
    // The length of 11 covers the ten characters written out, with the zero in their middle, and
    // the literal's own closing zero. Reading back must not stop at either zero.
    put("b/x.txt", std::string("two\0lines\n", 11));
    // The folder b/x stands beside the file b/x.txt on purpose. A file system that finds a
    // folder's contents by comparing the start of names must not mix the two up, neither in
    // listing nor in removing.
    put("b/x/1.png", "one");
    put("b/x/2.png", "");
    put("a.txt", "a");
    EXPECT_EQ(w.fs.read_file(w.root + "/b/x.txt"), std::string("two\0lines\n", 11)) << w.name;
    // An empty file gives an empty string and a missing one gives nothing, so a caller can tell
    // them apart.
    EXPECT_EQ(w.fs.read_file(w.root + "/b/x/2.png"), "") << w.name;
    EXPECT_EQ(w.fs.read_file(w.root + "/b/missing"), std::nullopt) << w.name;
    EXPECT_TRUE(w.fs.is_file(w.root + "/b/x/1.png")) << w.name;
    EXPECT_FALSE(w.fs.is_file(w.root + "/b/x")) << w.name << ": a folder";
    EXPECT_FALSE(w.fs.is_file(w.root + "/none")) << w.name;
    EXPECT_EQ(w.fs.list_directory(w.root), (std::vector<std::string>{"a.txt", "b"})) << w.name;
    EXPECT_EQ(w.fs.list_directory(w.root + "/b"), (std::vector<std::string>{"x", "x.txt"})) << w.name;
    // Listing a file or a missing name gives an empty list and no error, so an empty answer does
    // not prove that a folder exists.
    EXPECT_EQ(w.fs.list_directory(w.root + "/a.txt"), std::vector<std::string>{}) << w.name;
    EXPECT_EQ(w.fs.list_directory(w.root + "/none"), std::vector<std::string>{}) << w.name;
    using Kind = FileSystem::EntryKind;
    EXPECT_EQ(w.fs.entry_kind(w.root + "/b/x/1.png"), Kind::file) << w.name;
    EXPECT_EQ(w.fs.entry_kind(w.root + "/b/x"), Kind::directory) << w.name;
    EXPECT_EQ(w.fs.entry_kind(w.root + "/none"), Kind::missing) << w.name;
    // An entry alone: a folder that holds anything stays, and says so.
    EXPECT_TRUE(w.fs.remove_entry(w.root + "/b/x", "test")) << w.name;
    EXPECT_FALSE(w.fs.remove_entry(w.root + "/b/x/2.png", "test")) << w.name;
    EXPECT_EQ(w.fs.list_directory(w.root + "/b/x"), std::vector<std::string>{"1.png"}) << w.name;
    // Removing what is not there counts as success, for a single entry as for a whole tree.
    EXPECT_FALSE(w.fs.remove_entry(w.root + "/none", "test")) << w.name << ": nothing to remove";
    // Takes the folder with the 1.png still in it, which remove_entry refused to do; the neighbour
    // x.txt must stay.
    EXPECT_FALSE(w.fs.remove_all(w.root + "/b/x", "test")) << w.name;
    EXPECT_EQ(w.fs.list_directory(w.root + "/b"), std::vector<std::string>{"x.txt"}) << w.name;
    EXPECT_FALSE(w.fs.remove_all(w.root + "/a.txt", "test")) << w.name;
    EXPECT_FALSE(w.fs.remove_all(w.root + "/none", "test")) << w.name << ": nothing to remove";
    EXPECT_EQ(w.fs.list_directory(w.root), std::vector<std::string>{"b"}) << w.name;
  }
  // Only b/x.txt is left, with its 11 bytes. The 3 bytes of 1.png and the one of a.txt have been
  // given back, and 2.png was empty.
  EXPECT_EQ(memory.used_bytes(), 11) << "removed files give their room back";
  // On the disk a symbolic link is an entry of its own: looked at and removed, never
  // followed.
  { std::ofstream(dir / "target.txt") << "kept"; }
  std::filesystem::create_symlink(dir / "target.txt", dir / "link.txt");
  std::filesystem::create_directory_symlink(dir / "site", dir / "link-dir");
  EXPECT_EQ(disk->entry_kind(dir / "link.txt"), FileSystem::EntryKind::link);
  EXPECT_EQ(disk->entry_kind(dir / "link-dir"), FileSystem::EntryKind::link);
  EXPECT_FALSE(disk->remove_entry(dir / "link.txt", "test"));
  // Removes the link to the directory; the listing at the end shows that the directory still holds
  // its contents.
  EXPECT_FALSE(disk->remove_entry(dir / "link-dir", "test"));
  EXPECT_EQ(disk->read_file(dir / "target.txt"), "kept");
  EXPECT_EQ(disk->list_directory(dir / "site"), std::vector<std::string>{"b"});
}

// ---- Numeric faults ----

// Raise the hardware flags with operations the compiler cannot fold away.
void raise_overflow() {
  // The volatile operands are read at run time and the volatile result has to be stored, so the
  // multiplication really takes place and sets the overflow flag.
  volatile long double big = LDBL_MAX;
  volatile long double r = big * big;
  (void)r;
}
void raise_division_by_zero() {
  volatile long double zero = 0;
  volatile long double r = 1 / zero;
  (void)r;
}
void raise_invalid() {
  volatile long double zero = 0;
  // Zero divided by zero has no value and raises the invalid flag, not the one for division by
  // zero.
  volatile long double r = zero / zero;
  (void)r;
}
void raise_underflow() {
  volatile long double tiny = LDBL_MIN;
  // The square of the smallest normal number is far too small to be represented, which raises the
  // underflow and inexact flags.
  volatile long double r = tiny * tiny;
  (void)r;
}

// When several flags are up, one number has to be chosen: invalid goes before overflow, and
// division by zero goes before overflow as well. Underflow and inexact count as no fault, which
// matters because inexact is raised by ordinary rounding.
TEST(NumericFaults, FlagsMapOntoTheirErrorNumbers) {
  EXPECT_EQ(fault_number(FE_OVERFLOW), 6);
  EXPECT_EQ(fault_number(FE_DIVBYZERO), 11);
  EXPECT_EQ(fault_number(FE_INVALID), 5);
  EXPECT_EQ(fault_number(FE_INVALID | FE_OVERFLOW), 5);
  EXPECT_EQ(fault_number(FE_DIVBYZERO | FE_OVERFLOW), 11);
  EXPECT_EQ(fault_number(FE_UNDERFLOW | FE_INEXACT), 0);
  EXPECT_EQ(fault_number(0), 0);
}

TEST(NumericFaults, RecordKeepsTheFirstFaultAndConsumeTakesIt) {
  NumericFaults f;
  // The hardware flags stay up until they are cleared, so something that ran earlier in this
  // thread could otherwise show up as a fault here.
  f.reset();
  EXPECT_EQ(f.pending(), 0);
  raise_overflow();
  f.record();
  EXPECT_EQ(f.pending(), overflow);
  EXPECT_EQ(std::fetestexcept(FE_OVERFLOW), 0);  // moved out of the hardware flags
  raise_division_by_zero();
  f.record();
  // The division by zero came second and does not replace the overflow, so the report names the
  // first thing that went wrong.
  EXPECT_EQ(f.pending(), overflow);
  EXPECT_EQ(f.consume(), overflow);
  // The first consume() cleared the fault, and the later division was not kept for afterwards.
  EXPECT_EQ(f.consume(), 0);
}

TEST(NumericFaults, ConsumeLooksAtTheHardwareFlagsFirst) {
  NumericFaults f;
  f.reset();
  raise_division_by_zero();
  // No record() was called, so consume() has to fetch the fault from the hardware flags itself.
  EXPECT_EQ(f.consume(), division_by_zero);
  EXPECT_EQ(f.consume(), 0);
  raise_invalid();
  EXPECT_EQ(f.consume(), illegal_function_call);
}

TEST(NumericFaults, TakeIgnoresTheHardwareFlags) {
  NumericFaults f;
  f.reset();
  raise_invalid();
  // take() looks just at what record() has stored. The raised flag stays where it is, and the
  // consume() below still finds it.
  EXPECT_EQ(f.take(), 0);
  EXPECT_EQ(f.consume(), illegal_function_call);
}

TEST(NumericFaults, UnderflowAndInexactPassSilently) {
  NumericFaults f;
  f.reset();
  raise_underflow();
  volatile long double third = 1.0L / 3;
  (void)third;
  EXPECT_EQ(f.consume(), 0);
}

TEST(NumericFaults, ResetForgetsARecordedFault) {
  NumericFaults f;
  raise_overflow();
  f.record();
  ASSERT_EQ(f.pending(), overflow);
  // Now one fault is recorded and another waits in the hardware flags. reset() has to drop both,
  // or the consume() at the end would return 5.
  raise_invalid();
  f.reset();
  EXPECT_EQ(f.pending(), 0);
  EXPECT_EQ(f.consume(), 0);
}

// ---- Speaker requests ----

TEST(SoundTone, ChecksTheRequestThenQueuesItsLength) {
  using Event = test_support::RecordingSpeaker::Event;
  struct Row {
    int frequency;
    long double duration;
    std::optional<int> error;
    std::optional<Tone> queued;  // nullopt and no error: the queue was stopped
  };
  // A duration is multiplied by 32 to get units and rounded to the nearest whole: 0.88 gives 28.16
  // and so 28. Halves go to the even neighbour, 1.5 and 2.5 both to 2, but a tone gets at least 1
  // unit. A duration of 0 is settled before the frequency is checked, so 10 Hz is accepted there,
  // while 36 Hz for a duration of 1 is refused and 37 Hz is the lowest accepted here.
  const std::vector<Row> rows = {
      {800, 1, std::nullopt, Tone{1491, 32}},
      {750, 0.88L, std::nullopt, Tone{1590, 28}},           // 28.16 units
      {37, 1.5L, std::nullopt, Tone{32248, 48}},
      {32767, 2.6L, std::nullopt, Tone{36, 83}},           // the rest: 83.2 units
      {40000, 1, std::nullopt, Tone{36, 32}},              // divisor raised to 36
      {440, 1.0L / 64, std::nullopt, Tone{2711, 1}},       // half a unit: at least 1
      {440, 3.0L / 64, std::nullopt, Tone{2711, 2}},       // 1.5 units, ties to even
      {440, 5.0L / 64, std::nullopt, Tone{2711, 2}},       // 2.5 units, ties to even
      // The longest tone allowed is 2^31 units, one more than a 32-bit int holds.
      {440, 67108864, std::nullopt, Tone{2711, std::int64_t{67108864} * 32}},
      {440, 0, std::nullopt, std::nullopt},
      {10, 0, std::nullopt, std::nullopt},                 // 0 stops whatever the pitch
      {440, -0.01L, illegal_function_call, std::nullopt},
      {440, 67108864.5L, illegal_function_call, std::nullopt},
      {36, 1, illegal_function_call, std::nullopt},
      {-5, 1, illegal_function_call, std::nullopt},
  };
  for (const Row& r : rows) {
    std::vector<Event> events;
    // The speaker notes each call in the vector, which must therefore outlive it; a fresh pair for
    // each row keeps the counts separate.
    test_support::RecordingSpeaker speaker(&events);
    const Status s = sound_tone(speaker, r.frequency, r.duration);
    const std::string row = std::to_string(r.frequency) + " Hz, " + std::to_string(r.duration);
    if (r.error) {
      ASSERT_TRUE(s.has_value()) << row;
      EXPECT_EQ(s->number, *r.error) << row;
      // A refused request must not reach the speaker at all, not even to stop what is playing.
      EXPECT_TRUE(events.empty()) << row;
      continue;
    }
    EXPECT_EQ(s, std::nullopt) << row;
    ASSERT_EQ(events.size(), 1u) << row;
    if (r.queued) {
      EXPECT_EQ(events[0].kind, Event::queued) << row;
      EXPECT_EQ(events[0].tone.divisor, r.queued->divisor) << row;
      EXPECT_EQ(events[0].tone.units, r.queued->units) << row;
    } else {
      EXPECT_EQ(events[0].kind, Event::stopped) << row;
    }
  }
}

TEST(SoundTone, BeepIsOneToneThenAWaitOfEightTicks) {
  std::vector<test_support::RecordingSpeaker::Event> events;
  test_support::RecordingSpeaker speaker(&events);
  beep(speaker);
  ASSERT_EQ(events.size(), 2u);
  // The divisor is one more than the 1491 that sound_tone gets from 800 Hz in the table above, so
  // a beep cannot be replaced by such a call without changing the pitch.
  EXPECT_EQ(events[0].tone.divisor, 1492);
  EXPECT_EQ(events[0].tone.units, 144);
  EXPECT_EQ(events[1].ticks, 8);
  // The support code recognises the tone and the wait together as one beep, so a change to either
  // has to be made there too.
  EXPECT_EQ(test_support::count_beeps(events), 1);
}

// ---- Machine ----

class MachineTest : public ::testing::Test {
 protected:
  // The members are set up in the order of their declarations: the machine is given the console,
  // and the reference is bound to the machine that owned holds. Moving the declarations would use
  // one of them before it is ready.
  MachineTest()
      : console(std::tmpfile()),
        owned(std::make_unique<Machine>(make_scripted_keyboard({}), make_silent_speaker(),
                                        std::make_unique<MemoryFileSystem>(), console)),
        machine(*owned) {}
  ~MachineTest() override {
    // The machine has to go before its console is closed, because it may write to it while it is
    // being destroyed.
    owned.reset();  // it may still end an open console line
    if (console) std::fclose(console);
  }
  std::string console_text() {
    // A stream that was written to has to be flushed or repositioned before it is read. Reading
    // then runs to the end of the file, after which writing may go on behind the earlier text.
    std::fflush(console);
    std::rewind(console);
    std::string text;
    // The character is kept as an int, so that a byte of 0xff is not mistaken for the end of the
    // file.
    for (int c; (c = std::fgetc(console)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }
  std::FILE* console;
  std::unique_ptr<Machine> owned;
  Machine& machine;
};

TEST_F(MachineTest, PrintedTextGoesToTheScreenAndToTheConsoleAsLines) {
  machine.print_text("ab");
  // Empty text adds nothing in either place and does not open a console line.
  machine.print_text("");
  machine.new_line();
  machine.print_text("c");
  machine.clear_screen();  // ends the open console line
  machine.clear_screen();  // nothing more to end
  machine.print_text("Done");
  machine.end_console_line();
  // One line end comes from new_line(), one from the first clear_screen() and one from
  // end_console_line(). The second clear_screen() adds none, since no line was open by then.
  EXPECT_EQ(console_text(), "ab\nc\nDone\n");
  EXPECT_EQ(row_text(machine.screen(), 1), "Done");
}

TEST_F(MachineTest, PrintNumberPrintsTheNumberAndABlank) {
  // The hardware flags belong to the thread and not to an object, so clearing them through a
  // temporary serves the machine's own faults as well.
  NumericFaults().reset();
  ASSERT_EQ(machine.print_number(7), std::nullopt);
  machine.new_line();
  ASSERT_EQ(machine.print_number(-24), std::nullopt);
  EXPECT_EQ(row_text(machine.screen(), 1), " 7");
  EXPECT_EQ(machine.screen().cursor_column(), 5);  // "-24 " after column 1
  // The console text keeps the blank after each number, which row_text does not show at the end of
  // a row. The last line has no line end because it is still open.
  EXPECT_EQ(console_text(), " 7 \n-24 ");
}

TEST_F(MachineTest, PrintNumberReportsARecordedFaultInstead) {
  machine.faults().reset();
  raise_overflow();
  // The fault was raised before the call by other arithmetic. print_number looks for it first and
  // prints nothing if there is one, so a number from a failed calculation does not appear on the
  // screen or the console.
  const Status s = machine.print_number(3);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->number, overflow);
  EXPECT_EQ(error_report(*s), "Error 6 at pgm-ctr: print_number: overflow");
  EXPECT_EQ(console_text(), "");
  EXPECT_TRUE(all_background(machine.screen()));
  EXPECT_EQ(machine.print_number(3), std::nullopt);  // the fault was taken
}

TEST_F(MachineTest, ResetScreenClearsTheScreen) {
  machine.screen().set(1, 1, 3);
  machine.print_text("x");
  machine.reset_screen();
  EXPECT_TRUE(all_background(machine.screen()));
  EXPECT_EQ(machine.screen().cursor_column(), 1);
}

// ---- The screen seen from another thread ----

TEST(ScreenSnapshot, CopiesImagePaletteAndGeneration) {
  Screen screen;
  std::array<int, 16> palette{};
  // The values run from 40 to 55, all below 64, so the reduction to six bits leaves them as they
  // are.
  for (int i = 0; i < 16; ++i) palette[i] = 40 + i;
  screen.set_palette(palette);
  screen.set(100, 50, 9);
  screen.print_text("Hi");

  Screen::Snapshot snap;
  screen.snapshot(snap);
  ASSERT_EQ(snap.pixels.size(), 320u * 200u);
  EXPECT_EQ(snap.pixels, screen.pixels());
  // Index 50 * 320 + 100 = 16100 is the pixel at x = 100, y = 50, far from the text printed at the
  // top left.
  EXPECT_EQ(snap.pixels[50 * 320 + 100], 9);
  EXPECT_EQ(snap.palette[0], 40);
  EXPECT_EQ(snap.palette[15], 55);
  EXPECT_EQ(snap.generation, screen.generation());

  // Later changes do not reach an earlier snapshot, and show as a new generation.
  const auto before = snap.generation;
  screen.clear();
  // The snapshot holds a copy of the pixels, so clearing the screen does not reach it.
  EXPECT_EQ(snap.pixels[50 * 320 + 100], 9);
  EXPECT_GT(screen.generation(), before);
}

TEST(ScreenSnapshot, EveryChangeMovesTheGeneration) {
  Screen screen;
  std::vector<std::uint8_t> image(320 * 200, 4);
  // Each change is a function that refers to the screen above, so that one loop can check them
  // all. A new method that changes the screen needs a row here; a presenter that compares
  // generations would otherwise miss its changes.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"clear", [&] { screen.clear(); }},
      {"set_palette", [&] { screen.set_palette({}); }},
      {"set", [&] { screen.set(0, 0, 1); }},
      {"show_image", [&] { screen.show_image(image); }},
      {"print_text", [&] { screen.print_text("x"); }},
  };
  for (const auto& [name, change] : changes) {
    const auto before = screen.generation();
    change();
    // The generation has to grow, but by how much is left open, so a change may count as more than
    // one step.
    EXPECT_GT(screen.generation(), before) << name;
  }
}

// A presenter copying the screen while the program shows whole images must only ever see
// one whole image, never a mix of two.
TEST(ScreenSnapshot, SnapshotsTakenDuringChangesAreNeverTorn) {
  Screen screen;
  // Each image has a single colour, so a copy that mixes two of them shows at once as pixels that
  // differ from the first one.
  const std::vector<std::uint8_t> ones(320 * 200, 1), twos(320 * 200, 2);
  std::atomic<bool> stop{false};
  std::thread program([&] {
    for (int i = 0; !stop.load(); ++i) {
      const bool odd = i % 2 != 0;
      std::array<int, 16> palette{};
      palette.fill(odd ? 1 : 2);
      // Image and palette are set by two separate calls, and a snapshot may fall between them.
      // That is why the check below looks at the pixels and does not ask whether the palette
      // belongs to them.
      screen.show_image(odd ? ones : twos);
      screen.set_palette(palette);
    }
  });
  Screen::Snapshot snap;
  int torn = 0;
  for (int n = 0; n < 2000; ++n) {
    screen.snapshot(snap);
    // A snapshot taken before the first image holds the clear screen, which has one colour too and
    // so does not count as torn.
    const std::uint8_t first = snap.pixels.front();
    if (!std::all_of(snap.pixels.begin(), snap.pixels.end(),
                     [first](std::uint8_t p) { return p == first; }))
      ++torn;
  }
  // The loop above only counts and never leaves the test early, so this point is reached and the
  // thread is joined. It must have ended before the screen and the images it uses are destroyed.
  stop = true;
  program.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace platform
