// quadflow --view as a process: at pitch 0, zoom 1 and a yaw of 15k (any turn) the file is
// picture k of a run, byte for byte (the recorded digests, at scale 1 and 4); a PNG holds
// the view in its text; a bad value or a combination that cannot be is a usage error of
// one line and status 2 that writes nothing; a write that fails is status 1 and leaves
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "explore/view_png.h"
#include "flow/case_catalogue.h"
#include "support/image_decoding.h"
#include "support/program.h"

namespace {

namespace fs = std::filesystem;

// Sets the arguments alone and leaves the other start options at their defaults.
test_support::ProgramStart with_args(std::vector<std::string> args) {
  test_support::ProgramStart start;
  start.args = std::move(args);
  return start;
}

// Reads pairs of digest and file name separated by white space, keyed by name. A file that cannot
// be opened gives an empty map, which the caller notices when it looks up its picture.
std::map<std::string, std::string> known_digests(const char* file) {
  std::ifstream in(std::string(QUADFLOW_DATA_DIR "/") + file);
  std::map<std::string, std::string> digests;
  std::string digest, name;
  while (in >> digest >> name) digests[name] = digest;
  return digests;
}

// Gives each test its own temporary directory, in which view() runs the program and written()
// lists what it left.
class ViewPictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/quadflow-view-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The program with `args` in a fresh directory `out` (its only writes go there).
  test_support::ProgramEnd view(std::vector<std::string> args, const std::string& out) {
    // Put in front so that the test's own arguments, with the case letter last, keep their order.
    args.insert(args.begin(), {"--out", (dir_ / out).string()});
    return test_support::run_program(with_args(args), dir_);
  }
  // Names in `out`, sorted because a directory iterator gives no fixed order. A directory that was
  // not created gives an empty list, so "nothing written" covers both outcomes.
  std::vector<std::string> written(const std::string& out) const {
    std::vector<std::string> names;
    if (fs::exists(dir_ / out)) {
      for (const auto& e : fs::directory_iterator(dir_ / out)) names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

TEST_F(ViewPictureTest, AtTheRunsAnglesItIsTheRunsPicture) {
  const auto scale1 = known_digests("picture_digests.txt");
  const auto scale4 = known_digests("scale4_digests.txt");
  // Picture k is the yaw, brought into one turn, divided by 15: 45 gives 3, -45 is 315 and gives
  // 21, 375 is 15 and gives 1, 255 gives 17. The written name keeps the yaw as it was asked for,
  // as in y375.00.
  static const struct {
    const char* yaw;
    const char* selection;
    const char* scale;
    const char* picture;  // the run's file it must equal
    const char* written;  // the name --view gives it
  } cases[] = {
      {"0", "S", "1", "CaseS00.bmp", "CaseS_y0.00_p0.00_z1.00.bmp"},
      {"45,0,1", "S", "1", "CaseS03.bmp", "CaseS_y45.00_p0.00_z1.00.bmp"},
      {"-45", "s", "1", "CaseS21.bmp", "CaseS_y-45.00_p0.00_z1.00.bmp"},
      {"375", "A", "1", "CaseA01.bmp", "CaseA_y375.00_p0.00_z1.00.bmp"},
      {"255", "J", "1", "CaseJ17.bmp", "CaseJ_y255.00_p0.00_z1.00.bmp"},
      {"150", "S", "4", "CaseS10.bmp", "CaseS_y150.00_p0.00_z1.00.bmp"},
  };
  for (const auto& c : cases) {
    // Each row has its own directory, so the list of written files holds that row's picture alone.
    const std::string out = std::string("k") + c.picture;
    const auto end = view({"--view", c.yaw, "--scale", c.scale, c.selection}, out);
    ASSERT_EQ(end.exit_code, 0) << c.picture << "\n" << end.err;
    ASSERT_EQ(written(out), std::vector<std::string>{c.written}) << c.picture;
    // Standard output is exactly the path of the picture and a newline.
    EXPECT_EQ(end.out, (dir_ / out / c.written).string() + "\n") << c.picture;
    const auto& digests = std::string(c.scale) == "4" ? scale4 : scale1;
    // Checked before at(), which would throw on a missing name instead of reporting the picture.
    ASSERT_TRUE(digests.count(c.picture)) << c.picture;
    const std::string bytes = test_support::file_text(dir_ / out / c.written);
    EXPECT_EQ(test_support::sha256_hex(bytes), digests.at(c.picture)) << c.picture;
  }
}

TEST_F(ViewPictureTest, APngHoldsItsViewAndTheSamePixelsAsTheBitmap) {
  ASSERT_EQ(view({"--view", "37.5,-20,1.5", "--format", "png", "S"}, "png").exit_code, 0);
  // The same view without --format, which writes a bitmap.
  ASSERT_EQ(view({"--view", "37.5,-20,1.5", "S"}, "bmp").exit_code, 0);
  ASSERT_EQ(written("png"), std::vector<std::string>{"CaseS_y37.50_p-20.00_z1.50.png"});
  const std::string png = test_support::file_text(dir_ / "png" / written("png")[0]);
  const auto record = explore::read_view_record(png);
  ASSERT_TRUE(record);
  // Exact comparison works because 37.5, -20 and 1.5 are all exact in binary floating point.
  EXPECT_EQ(record->angles, (explore::ViewAngles{37.5, -20, 1.5}));
  EXPECT_EQ(record->code, flow::catalogue_code("S"));
  const auto from_png = test_support::decode_png(png);
  const auto from_bmp = test_support::decode_bmp(test_support::file_text(dir_ / "bmp" / written("bmp")[0]));
  ASSERT_TRUE(from_png && from_bmp);
  // Compared inside EXPECT_TRUE, a difference fails without printing the pixel arrays.
  EXPECT_TRUE(from_png->indexes == from_bmp->indexes);
  // A tilted, zoomed view is not one of the run's pictures, and not empty.
  EXPECT_GT(std::count_if(from_png->indexes.begin(), from_png->indexes.end(), [](auto i) { return i >= 2; }), 1000);
}

// Yaws too large for two decimals in a name: each its own file, named by the shortest
// text of the yaw, which is also the yaw the PNG records.
TEST_F(ViewPictureTest, FarTurnsEachWriteAFileOfTheirOwn) {
  const std::vector<std::string> yaws = {"1e299", "1e300", "1.0000000000000002e299", "-1e300"};
  for (const auto& yaw : yaws) {
    const auto end = view({"--view", yaw, "--format", "png", "S"}, "far");
    ASSERT_EQ(end.exit_code, 0) << yaw << "\n" << end.err;
  }
  EXPECT_EQ(written("far"), (std::vector<std::string>{"CaseS_y-1e+300_p0.00_z1.00.png",
                                                      "CaseS_y1.0000000000000002e+299_p0.00_z1.00.png",
                                                      "CaseS_y1e+299_p0.00_z1.00.png",
                                                      "CaseS_y1e+300_p0.00_z1.00.png"}));
  for (const auto& name : written("far")) {
    const auto record = explore::read_view_record(test_support::file_text(dir_ / "far" / name));
    ASSERT_TRUE(record) << name;
    EXPECT_EQ(std::stod(name.substr(7, name.find("_p") - 7)), record->angles.yaw) << name;
  }
}

TEST_F(ViewPictureTest, BadValuesAreUsageErrorsThatWriteNothing) {
  // The first eight rows share one message, whether the text is malformed (empty, a trailing
  // comma, a fourth value, nan) or a number is out of range (pitch 90.5, zoom 0 or 51). The others
  // are sound views joined with an option that --view refuses, or with a bad scale.
  static const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--view", "", "S"}, "--view needs YAW[,PITCH[,ZOOM]]"},
      {{"--view", "ten", "S"}, "--view needs YAW[,PITCH[,ZOOM]]"},
      {{"--view", "10,", "S"}, "--view needs YAW[,PITCH[,ZOOM]]"},
      {{"--view", "1,2,3,4", "S"}, "--view needs YAW[,PITCH[,ZOOM]]"},
      {{"--view", "0,90.5", "S"}, "--view needs YAW[,PITCH[,ZOOM]]"},
      {{"--view", "0,0,0", "S"}, "--view needs YAW[,PITCH[,ZOOM]]"},
      {{"--view", "0,0,51", "S"}, "--view needs YAW[,PITCH[,ZOOM]]"},
      {{"--view", "nan", "S"}, "--view needs YAW[,PITCH[,ZOOM]]"},
      {{"--view", "0", "--format", "both", "S"}, "--view writes one picture: --format png or --format bmp"},
      {{"--view", "0", "--gif", "S"}, "--view writes one picture, not a GIF"},
      {{"--view", "0", "--analyze", "S"}, "--view draws a picture; it does not go with --analyze"},
      {{"--view", "0", "--window", "S"}, "--view opens no window and makes no sound: --window"},
      {{"--view", "0", "--wav", "x.wav", "S"}, "--view opens no window and makes no sound: --wav"},
      {{"--view", "0", "--scale", "0", "S"}, "--scale must be a whole number from 1 to 8"},
  };
  for (const auto& c : cases) {
    const auto end = view(c.args, "out");
    EXPECT_EQ(end.exit_code, 2) << c.message;
    // rfind with position 0 can match only at the start, so this asks for a prefix and lets the
    // message go on after it.
    EXPECT_EQ(end.err.rfind(std::string("quadflow: ") + c.message, 0), 0u) << c.message << "\n" << end.err;
    // One newline in all: the error is a single line, with no usage text after it.
    EXPECT_EQ(std::count(end.err.begin(), end.err.end(), '\n'), 1) << c.message;
    EXPECT_TRUE(written("out").empty()) << c.message;
  }
}

TEST_F(ViewPictureTest, AFileThatCannotBeWrittenIsAnErrorAndLeavesNothing) {
  fs::create_directory(dir_ / "blocked");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // program starts.
  std::ofstream(dir_ / "blocked" / "file") << "x";
  // The directory to write into is a file.
  const auto end = view({"--view", "15", "S"}, "blocked/file");
  // Status 1 marks a failure while working, against 2 for a usage error: the arguments here are
  // valid.
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_NE(end.err.find("Error"), std::string::npos) << end.err;
  // The file made above is still the sole entry, so no partial picture or temporary was left
  // beside it.
  EXPECT_EQ(written("blocked"), std::vector<std::string>{"file"});
}

}  // namespace
