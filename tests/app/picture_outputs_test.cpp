// The picture outputs of whole runs: GIF, PNG and bitmaps side by side, at scale 1 against
// the known digests of the default pictures, and at scale 4 through the program itself.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bitmap/gif_export.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/speaker.h"
#include "app/file_names.h"
#include "app/options.h"
#include "app/run_driver.h"
#include "support/components.h"
#include "support/image_decoding.h"

namespace app {
namespace {

using test_support::IndexedPicture;

// SHA-256 by file name, from a digest file in the test data: picture_digests.txt holds
// the default pictures, scale4_digests.txt the 24 pictures of case S at --scale 4 (as
// drawn alike by two separately written projections).
std::map<std::string, std::string> known_digests(const char* file = "picture_digests.txt") {
  // QUADFLOW_DATA_DIR has to be a string literal, because it is joined to "/" at compile time. A
  // file that cannot be opened raises nothing here: the read loop ends at once and the map comes
  // back empty. That is why the tests check the number of digests before they look one up.
  std::ifstream in(std::string(QUADFLOW_DATA_DIR "/") + file);
  std::map<std::string, std::string> digests;
  std::string digest, name;
  while (in >> digest >> name) digests[name] = digest;
  return digests;
}

// For command lines that must be valid. A function that returns a value cannot use ASSERT, so a
// bad line is recorded by the EXPECT and then std::get throws, which ends the test.
Options parsed(const std::vector<std::string>& args) {
  auto result = parse_options(args);
  EXPECT_TRUE(std::holds_alternative<Options>(result));
  return std::get<Options>(result);
}

// Presses ESC at every poll once the file system holds `files_before_escape` files.
class EscapeAfterFiles final : public platform::Keyboard {
 public:
  EscapeAfterFiles(const platform::MemoryFileSystem& files, std::size_t count)
      : files_(files), count_(count) {}
  // The count is read afresh at every poll. With a count of 3 the answer is "" until the third
  // file exists and ESC from then on, so a poll that ignores one key still meets it at the next. A
  // count of SIZE_MAX is never reached, which gives a run without ESC.
  std::string poll_key() override { return files_.files().size() >= count_ ? "\x1b" : ""; }
  // Returns at once, so a run in memory never waits for a person.
  void wait_for_key(int) override {}
  bool at_end() override { return false; }

 private:
  // A reference, not a copy: the keyboard has to see files as the run adds them, and the file
  // system must exist whenever a key is polled.
  const platform::MemoryFileSystem& files_;
  std::size_t count_;
};

// A whole run in memory: its exit status and the files it committed.
struct MemoryRun {
  // The starting values are ones the tests do not accept, so a field that was never filled in
  // makes a check fail.
  int status = -1;
  std::map<std::string, std::string> files;
  int files_left_open = -1;
  bool completed = false;  // all pictures and "Done"
};

MemoryRun run_in_memory(const Options& options, std::size_t escape_after_files = SIZE_MAX) {
  auto files = std::make_unique<platform::MemoryFileSystem>();
  // The reference is taken before the pointer is moved into the machine. Moving a unique_ptr
  // passes on ownership but leaves the object where it is, so fs still refers to it. Passing
  // *files to the keyboard instead would be wrong, because the order in which arguments are
  // evaluated is not fixed and files might already be empty.
  platform::MemoryFileSystem& fs = *files;
  // The last two arguments are the screen size: 320 x 200 at scale 1, 1280 x 800 at scale 4. It
  // has to follow options.scale.
  platform::Machine machine(std::make_unique<EscapeAfterFiles>(fs, escape_after_files),
                            platform::make_silent_speaker(), std::move(files), nullptr,
                            320 * options.scale, 200 * options.scale);
  Run program(machine, options);
  MemoryRun result;
  result.status = program.execute();
  // The result keeps its own map, since the machine and the file system given to it go out of use
  // when this function returns.
  result.files = fs.files();
  result.files_left_open = fs.open_count();
  result.completed = program.completed();
  return result;
}

// The run of `--gif --format both --scale 1 S`, made once for the checks below.
class ScaleOneRun : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The tests share this one result and must only
  // read it, or their outcome would depend on their order.
  static void SetUpTestSuite() {
    run_ = new MemoryRun(run_in_memory(parsed({"--gif", "--format", "both", "--scale", "1", "S"})));
  }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }
  // A name that was not written gives an empty text, so the digest or the decoding fails in the
  // test with the picture's number. The empty string is static because the function returns a
  // reference that must outlive the call.
  static const std::string& file(const std::string& name) {
    static const std::string missing;
    const auto it = run_->files.find(name);
    return it == run_->files.end() ? missing : it->second;
  }
  static MemoryRun* run_;
};

MemoryRun* ScaleOneRun::run_ = nullptr;

TEST_F(ScaleOneRun, BitmapsAreTheDefaultPicturesBitForBit) {
  ASSERT_EQ(run_->status, exit_ok);
  const auto digests = known_digests();
  // 456 is 19 times the 24 pictures of one run. Checking the size first reports a missing or cut
  // digest file as such, before digests.at() would throw for an unknown name.
  ASSERT_EQ(digests.size(), 456u);
  for (std::int16_t k = 0; k < frame_count; ++k) {
    const std::string name = picture_file_name("S", k);
    EXPECT_EQ(test_support::sha256_hex(file(name)), digests.at(name)) << name;
  }
  // 2 x 24 + 1 = 49 files. The exact total also shows that no temporary or extra file was left
  // behind.
  EXPECT_EQ(run_->files.size(), 2u * frame_count + 1) << "24 bitmaps, 24 PNGs and the GIF";
  EXPECT_EQ(run_->files_left_open, 0);
  EXPECT_TRUE(run_->completed);
}

TEST_F(ScaleOneRun, PngsHoldTheBitmapsIndexesAndColours) {
  for (std::int16_t k = 0; k < frame_count; ++k) {
    const auto bmp = test_support::decode_bmp(file(picture_file_name("S", k)));
    int depth = 0;
    // The decoder reports the bit depth through the pointer. Four bits are enough for the 16
    // colours, and a deeper PNG could hold the same indexes and still be larger than intended.
    const auto png = test_support::decode_png(file(picture_file_name("S", k, ".png")), &depth);
    ASSERT_TRUE(bmp && png) << "picture " << k;
    EXPECT_EQ(depth, 4) << "picture " << k;
    EXPECT_EQ(png->width, 320) << "picture " << k;
    EXPECT_EQ(png->height, 200) << "picture " << k;
    EXPECT_EQ(png->indexes, bmp->indexes) << "picture " << k;
    // Equal indexes prove equal pictures only if the colour tables agree too. The sizes are
    // asserted first so that the loop can use one index for both tables.
    ASSERT_EQ(png->colours.size(), bmp->colours.size()) << "picture " << k;
    for (std::size_t i = 0; i < png->colours.size(); ++i) {
      EXPECT_TRUE(png->colours[i].red == bmp->colours[i].red &&
                  png->colours[i].green == bmp->colours[i].green &&
                  png->colours[i].blue == bmp->colours[i].blue)
          << "picture " << k << " colour " << i;
    }
  }
}

TEST_F(ScaleOneRun, GifFramesAreTheBitmapsInOrderLoopingAtTwelveFramesASecond) {
  const auto gif = test_support::decode_gif(file("CaseS.gif"));
  ASSERT_TRUE(gif);
  EXPECT_EQ(gif->width, 320);
  EXPECT_EQ(gif->height, 200);
  EXPECT_TRUE(gif->whole_frames);
  // In a GIF a loop count of 0 means to repeat without end, not to play zero times.
  EXPECT_EQ(gif->loop_count, 0);
  // GIF delays are whole hundredths of a second, and 100 / 12 = 8.33 is not whole, so one fixed
  // delay cannot give twelve frames a second exactly. The expected list comes from frame_delays
  // itself: this checks that the file carries those delays, not how they are rounded.
  EXPECT_EQ(gif->delays, bitmap::frame_delays(frame_count, 12));
  ASSERT_EQ(gif->frames.size(), static_cast<std::size_t>(frame_count));
  for (std::int16_t k = 0; k < frame_count; ++k) {
    const auto bmp = test_support::decode_bmp(file(picture_file_name("S", k)));
    ASSERT_TRUE(bmp) << "picture " << k;
    EXPECT_EQ(gif->frames[k], bmp->indexes) << "frame " << k;
  }
  ASSERT_EQ(gif->colours.size(), 16u);
  // The GIF is decoded to a single colour table, which is compared with that of picture 0.
  const auto bmp = test_support::decode_bmp(file(picture_file_name("S", 0)));
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_TRUE(gif->colours[i].red == bmp->colours[i].red &&
                gif->colours[i].green == bmp->colours[i].green &&
                gif->colours[i].blue == bmp->colours[i].blue)
        << "colour " << i;
  }
}

struct EscapeRow {
  const char* name;
  // Counts files, while pictures are numbered from 0: a value of 3 means that pictures 0, 1 and 2
  // are saved.
  std::size_t escape_after_files;
  std::size_t bitmaps_left;
};

std::ostream& operator<<(std::ostream& os, const EscapeRow& r) { return os << "row " << r.name; }

TEST(EscapeDuringAGifRun, LeavesTheSavedPicturesAndNoGif) {
  // These runs use --gif without --format both, so each picture adds just one file and the file
  // count equals the picture count. In the second row all 24 bitmaps exist and the GIF is still
  // missing from the file system, so ESC at that moment must leave it out.
  const std::vector<EscapeRow> rows = {
      {"between pictures: after picture 2 is saved", 3, 3},
      {"after the last picture, before the GIF is put in place", 24, 24},
  };
  for (const auto& row : rows) {
    const MemoryRun result = run_in_memory(parsed({"--gif", "S"}), row.escape_after_files);
    // Stopping with ESC is a normal end with exit_ok. Only completed, checked below, tells such a
    // run from a full one.
    EXPECT_EQ(result.status, exit_ok) << row;
    EXPECT_EQ(result.files.count("CaseS.gif"), 0u) << row;
    EXPECT_EQ(result.files.size(), row.bitmaps_left) << row;
    for (std::int16_t k = 0; k < static_cast<std::int16_t>(row.bitmaps_left); ++k) {
      EXPECT_EQ(result.files.count(picture_file_name("S", k)), 1u) << row << " picture " << k;
    }
    EXPECT_EQ(result.files_left_open, 0) << row;
    EXPECT_FALSE(result.completed) << row << ": no \"Done\" after ESC";
  }
}

// Runs a shell command; its exit status, or -1.
int shell(const std::string& command) {
  // std::system returns a wait status, not the exit code, so it has to be unpacked. The code is
  // meaningful only if the process ended by itself; otherwise the result is -1.
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Standard output of a shell command.
std::string shell_output(const std::string& command) {
  std::string out;
  // If the command cannot be started the result is an empty text. Exactly n bytes are appended in
  // each round, because fread does not end the buffer with a zero.
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// `quadflow --silent --headless --gif --format both --scale 4 S`, run once in an empty
// directory.
class ScaleFourProgramRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and pattern
    // holds the real name afterwards. An empty dir_ records that no directory could be made;
    // status_ then stays -1 and the tests fail on it.
    std::string pattern = ::testing::TempDir() + "quadflow_scale4_XXXXXX";
    dir_ = new std::string(::mkdtemp(pattern.data()) ? pattern : "");
    if (dir_->empty()) return;
    // The program writes to the current directory, hence the cd, and QUADFLOW_BINARY must
    // therefore be an absolute path. The single quotes keep a directory name with blanks in one
    // piece. Error output is kept in a file so that a failing test can show it.
    status_ = shell("cd '" + *dir_ + "' && '" QUADFLOW_BINARY
                    "' --silent --headless --gif --format both --scale 4 S </dev/null >/dev/null 2>stderr.txt");
  }
  static void TearDownTestSuite() {
    if (!dir_->empty()) std::filesystem::remove_all(*dir_);
    delete dir_;
    dir_ = nullptr;
  }
  static std::string path(const std::string& name) { return *dir_ + "/" + name; }
  static std::optional<IndexedPicture> bitmap(std::int16_t k) {
    const auto bytes = test_support::read_file(path(picture_file_name("S", k)));
    // A 4-bit bitmap has 14 + 40 bytes of headers and 16 colours of 4 bytes, which makes 118,
    // followed by half a byte for each pixel: 118 + 512000 = 512118. A row takes 640 bytes, a
    // multiple of 4, so no padding is added. A missing file and one of the wrong size both give
    // nullopt.
    if (!bytes || bytes->size() != 118u + 1280u * 800u / 2) return std::nullopt;
    return test_support::decode_bmp(*bytes);
  }
  static std::string* dir_;
  static int status_;
};

std::string* ScaleFourProgramRun::dir_ = nullptr;
int ScaleFourProgramRun::status_ = -1;

TEST_F(ScaleFourProgramRun, WritesBitmapsAndPngsOf1280x800WithTheSameIndexes) {
  ASSERT_FALSE(dir_->empty());
  ASSERT_EQ(status_, 0) << test_support::read_file(path("stderr.txt")).value_or("");
  for (std::int16_t k = 0; k < frame_count; ++k) {
    const auto bmp = bitmap(k);
    ASSERT_TRUE(bmp) << "bitmap " << k << " missing, or not 1280 x 800 at 4 bits";
    EXPECT_EQ(bmp->width, 1280) << "bitmap " << k;
    EXPECT_EQ(bmp->height, 800) << "bitmap " << k;
    int depth = 0;
    const auto bytes = test_support::read_file(path(picture_file_name("S", k, ".png")));
    ASSERT_TRUE(bytes) << "png " << k;
    const auto png = test_support::decode_png(*bytes, &depth);
    ASSERT_TRUE(png) << "png " << k;
    EXPECT_EQ(depth, 4) << "png " << k;
    EXPECT_EQ(png->width, 1280) << "png " << k;
    EXPECT_EQ(png->height, 800) << "png " << k;
    EXPECT_EQ(png->indexes, bmp->indexes) << "png " << k;
  }
}

TEST_F(ScaleFourProgramRun, BitmapsAreTheRecordedLargePictures) {
  ASSERT_EQ(status_, 0);
  const auto digests = known_digests("scale4_digests.txt");
  // The size check comes before the lookups so that an unreadable digest file fails here and not
  // as an exception from at().
  ASSERT_EQ(digests.size(), static_cast<std::size_t>(frame_count));
  for (std::int16_t k = 0; k < frame_count; ++k) {
    const std::string name = picture_file_name("S", k);
    const auto bytes = test_support::read_file(path(name));
    ASSERT_TRUE(bytes) << name;
    EXPECT_EQ(test_support::sha256_hex(*bytes), digests.at(name)) << name;
  }
}

TEST_F(ScaleFourProgramRun, GifHas24FramesOfTheBitmaps) {
  ASSERT_EQ(status_, 0);
  const auto bytes = test_support::read_file(path("CaseS.gif"));
  ASSERT_TRUE(bytes);
  const auto gif = test_support::decode_gif(*bytes);
  ASSERT_TRUE(gif);
  EXPECT_EQ(gif->width, 1280);
  EXPECT_EQ(gif->height, 800);
  EXPECT_EQ(gif->loop_count, 0);
  ASSERT_EQ(gif->frames.size(), static_cast<std::size_t>(frame_count));
  for (std::int16_t k = 0; k < frame_count; ++k) {
    const auto bmp = bitmap(k);
    ASSERT_TRUE(bmp) << "bitmap " << k;
    EXPECT_EQ(gif->frames[k], bmp->indexes) << "frame " << k;
  }
}

TEST_F(ScaleFourProgramRun, ImageMagickReadsEveryFile) {
  ASSERT_EQ(status_, 0);
  QUADFLOW_SKIP_WITHOUT("identify");
  // identify prints one line for each image, and every frame of a GIF counts as an image, so the
  // single GIF yields 24 lines. The two question marks match the two-digit picture number. Error
  // output is merged into the listing so that a failed check shows it.
  const std::string listing = shell_output("cd '" + *dir_ +
                                           "' && identify -format '%m %w %h\\n' CaseS??.bmp "
                                           "CaseS??.png CaseS.gif 2>&1");
  std::map<std::string, int> count;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) ++count[line];
  // The format may be listed as BMP3 or as BMP, so the two counts are added. Looking up a line
  // that never occurred gives 0.
  EXPECT_EQ(count["BMP3 1280 800"] + count["BMP 1280 800"], frame_count) << listing;
  EXPECT_EQ(count["PNG 1280 800"], frame_count) << listing;
  EXPECT_EQ(count["GIF 1280 800"], frame_count) << listing;
}

TEST(GifProgramRun, AGifThatCannotBeWrittenIsReportedBeforeAnyPicture) {
  std::string pattern = ::testing::TempDir() + "quadflow_badgif_XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  const std::string dir = pattern;
  // A missing directory is made, as --out's is; a file in its place cannot be.
  std::ofstream(dir + "/taken") << "a file";
  // The stream that made the file "taken" was a temporary, closed at the end of its statement, so
  // the file is in place before the program starts.
  const int status = shell("cd '" + dir + "' && '" QUADFLOW_BINARY
                           "' --silent --headless --gif taken/x.gif S </dev/null >/dev/null 2>stderr.txt");
  const std::string err = test_support::read_file(dir + "/stderr.txt").value_or("");
  EXPECT_EQ(status, exit_error) << err;
  EXPECT_NE(err.find("Error 76 at pgm-ctr: save_gif taken/x.gif"), std::string::npos) << err;
  // The first picture would be CaseS00.bmp. Its absence shows that the GIF's path is tried before
  // any drawing is saved, so a long run does not end with an error that could have been reported
  // at the start.
  EXPECT_FALSE(std::filesystem::exists(dir + "/CaseS00.bmp"));
  // The checks above are EXPECTs, which carry on after a failure, so the directory is removed in
  // that case too.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace app
