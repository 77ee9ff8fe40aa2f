// The names of the files a run writes, made safe from any selection.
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
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <set>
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

// ---- File names ----

TEST(FileNames, SafeNamePartKeepsWhatFileSystemsAcceptAndEscapesTheRest) {
  // One selection and the text it must turn into.
  struct Row {
    std::string selection, part;
  };
  // The cases go by byte: printable ones stay, except the separators and the wildcard and
  // redirection characters, which become '%' and two upper-case hex digits, as do control bytes,
  // 0x7F and bytes from 0x80 up. So "../x" becomes "..%2Fx" and can no longer name a parent
  // folder. The zero byte is built with std::string(1, '\0') because a plain "\0" literal would
  // convert to an empty string.
  const std::vector<Row> rows = {
      {"A", "A"},
      {"QMCMMM%MMMMMWMMMMMMMWWWMMMMMMMM", "QMCMMM%MMMMMWMMMMMMMWWWMMMMMMMM"},
      {"%2F", "%2F"},  // printable, so kept: it then looks like an escaped "/"
      {"qm ^a~!#$&'()+,-.;=@[]_`{}", "qm ^a~!#$&'()+,-.;=@[]_`{}"},
      {"/", "%2F"},
      {"..", ".."},
      {"../x", "..%2Fx"},
      {"\\", "%5C"},
      {"<>:\"|?*", "%3C%3E%3A%22%7C%3F%2A"},
      {std::string(1, '\0'), "%00"},
      {"\x01\x1f\x7f", "%01%1F%7F"},
      {"\x80\xe9\xff", "%80%E9%FF"},
  };
  // The expected part labels a failure since it is printable in each row, while a selection may
  // hold control bytes.
  for (const Row& r : rows) EXPECT_EQ(safe_name_part(r.selection), r.part) << r.part;
}

TEST(FileNames, PictureNamesAndPaths) {
  // The frame number is padded to two digits and follows the selection directly: 0 gives "00" and
  // 5 gives "05".
  EXPECT_EQ(picture_file_name("A", 0), "CaseA00.bmp");
  EXPECT_EQ(picture_file_name("S", 23), "CaseS23.bmp");
  EXPECT_EQ(picture_file_name("/x", 5), "Case%2Fx05.bmp");
  // An empty folder and "." add no prefix, and a folder that already ends in '/' gets no second
  // one, so "/" gives "/f.bmp" and not "//f.bmp".
  EXPECT_EQ(path_in("", "f.bmp"), "f.bmp");
  EXPECT_EQ(path_in(".", "f.bmp"), "f.bmp");
  EXPECT_EQ(path_in("out", "f.bmp"), "out/f.bmp");
  EXPECT_EQ(path_in("out/", "f.bmp"), "out/f.bmp");
  EXPECT_EQ(path_in("/", "f.bmp"), "/f.bmp");
}

// The three names expected for one selection. The animation has no frame number because one file
// covers the whole turn.
struct NameRow {
  std::string selection;
  std::int16_t frame;
  std::string bmp, png, gif;
};

TEST(FileNames, PicturesAndAnimationShareTheSafeSelection) {
  // The same escaped selection must appear in all three names, so that the files of one run stay
  // together. In the last row a 31-character code is followed at once by frame 7, as "...CMMM07".
  const std::vector<NameRow> rows = {
      {"S", 0, "CaseS00.bmp", "CaseS00.png", "CaseS.gif"},
      {"A", 23, "CaseA23.bmp", "CaseA23.png", "CaseA.gif"},
      {"a/b", 5, "Casea%2Fb05.bmp", "Casea%2Fb05.png", "Casea%2Fb.gif"},
      {"../x", 1, "Case..%2Fx01.bmp", "Case..%2Fx01.png", "Case..%2Fx.gif"},
      {"QMMMMMWMMMMMCMMMMMWMMWMMMMMCMMM", 7, "CaseQMMMMMWMMMMMCMMMMMWMMWMMMMMCMMM07.bmp",
       "CaseQMMMMMWMMMMMCMMMMMWMMWMMMMMCMMM07.png", "CaseQMMMMMWMMMMMCMMMMMWMMWMMMMMCMMM.gif"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(picture_file_name(row.selection, row.frame), row.bmp) << row.selection;
    // The extension is passed with its dot; leaving it out, as in the check before, gives ".bmp".
    EXPECT_EQ(picture_file_name(row.selection, row.frame, ".png"), row.png) << row.selection;
    EXPECT_EQ(animation_file_name(row.selection), row.gif) << row.selection;
  }
}

// Views: the angles with two decimals (rounded), negative ones with their sign, and the
// selection made safe as for the pictures.
TEST(FileNames, ViewNamesHoldTheAngles) {
  // 0.125 is exact in binary and so a true tie, which goes to the even digit: "0.12", not "0.13".
  // Angles are written as given and not folded into one turn: 340 stays 340.00 and -15 stays
  // -15.00. A tiny pitch such as 1e-9 comes out as 0.00.
  static const struct {
    const char* selection;
    double yaw, pitch, zoom;
    const char* extension;
    const char* name;
  } cases[] = {
      {"S", 45, 0, 1, ".bmp", "CaseS_y45.00_p0.00_z1.00.bmp"},
      {"S", 340, -12.5, 1.1, ".png", "CaseS_y340.00_p-12.50_z1.10.png"},
      {"A", 0.125, 90, 0.1, ".gif", "CaseA_y0.12_p90.00_z0.10.gif"},
      {"a/b", -15, 1e-9, 50, ".png", "Casea%2Fb_y-15.00_p0.00_z50.00.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(view_file_name(c.selection, c.yaw, c.pitch, c.zoom, c.extension), c.name) << c.name;
  }
}

// Far turns: a yaw of 10^15 degrees or more is named by the shortest text of its double,
// so every one has a name of its own that reads back as the yaw, and no name is longer
// than a file system takes (255 bytes), even for the largest double and a selection whose
// every byte is escaped.
TEST(FileNames, FarTurnsHaveNamesOfTheirOwnThatReadBackAsTheYaw) {
  const double largest = std::numeric_limits<double>::max();
  const double yaws[] = {1e299, 1e300, std::nextafter(1e299, 1e300), -1e300, largest, -largest,
                         1e15, std::nextafter(1e15, 0.0), 123456789012345678.0, 4e15 + 0.5};
  const std::string selection(31, '\x1b');
  std::set<std::string> names;
  for (const double yaw : yaws) {
    const std::string name = view_file_name(selection, yaw, -90, 0.1, "-density.png");
    EXPECT_LE(name.size(), 255u) << name;
    EXPECT_TRUE(names.insert(name).second) << "shared: " << name;
    const std::size_t from = name.find("_y") + 2, to = name.find("_p", from);
    const std::string text = name.substr(from, to - from);
    if (std::fabs(yaw) < 1e15) {
      EXPECT_EQ(text.find('e'), std::string::npos) << text << ": below 10^15 the two decimals stay";
      continue;
    }
    double back = 0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_TRUE(read.ec == std::errc() && read.ptr == text.data() + text.size()) << text;
    EXPECT_EQ(back, yaw) << text;
  }
  EXPECT_EQ(view_file_name("S", 1e299, 0, 1, ".png"), "CaseS_y1e+299_p0.00_z1.00.png");
}

}  // namespace
}  // namespace app
