// The animated GIF writer: frame delays, the fixed bytes of the header and the loop
// extension, frames read back by giflib as exactly the indexes given, and write errors.
#include <gif_lib.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bitmap/gif_export.h"
#include "platform/files.h"
#include "support/image_decoding.h"

namespace bitmap {
namespace {

// Keeps every byte written, and counts the writes.
class RecordingFile final : public platform::OutputFile {
 public:
  // Joins all pieces into one text and counts the calls, so a test can check both the bytes and
  // how they were grouped. It never reports an error.
  platform::Status write(std::string_view bytes) override {
    bytes_.append(bytes);
    ++writes_;
    return std::nullopt;
  }
  platform::Status commit() override { return std::nullopt; }
  const std::string& bytes() const { return bytes_; }
  int writes() const { return writes_; }

 private:
  std::string bytes_;
  int writes_ = 0;
};

std::string hex_bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Frame k of a test animation: every index appears, and frames differ.
std::vector<std::uint8_t> pattern(int width, int height, int k) {
  // The width is widened before the multiplication, so the product is worked out in std::size_t
  // and not in int.
  std::vector<std::uint8_t> p(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    // Since 7 is odd, sixteen neighbouring pixels in a row take all sixteen indexes. Adding k
    // moves every pixel by the same step, so frames 0, 1 and 2 differ everywhere.
    for (int x = 0; x < width; ++x) p[static_cast<std::size_t>(y) * width + x] = (x * 7 + y * 3 + k) % 16;
  }
  return p;
}

// Indexes that LZW cannot shrink much, so the output runs over several write blocks.
std::vector<std::uint8_t> noise(int width, int height, std::uint32_t seed) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(width) * height);
  for (auto& v : p) {
    // The unsigned product wraps at 32 bits, which is well defined, so a given seed yields the
    // same picture on every platform.
    seed = seed * 1664525u + 1013904223u;
    // The top four bits give an index from 0 to 15. The low bits of such a generator repeat after
    // short periods, which LZW could shrink.
    v = static_cast<std::uint8_t>(seed >> 28);
  }
  return p;
}

struct DelayRow {
  int count, fps;
  std::vector<int> delays;
};

// Lets the checks below name the failing row with << row.
std::ostream& operator<<(std::ostream& os, const DelayRow& r) {
  return os << r.count << " frames at " << r.fps << " fps";
}

TEST(FrameDelays, SpreadTheRoundingSoTheLoopLastsCountOverFps) {
  // The delays are in hundredths of a second and follow from rounding the end time of each frame,
  // not each delay. Three frames at 7 fps end at 14.29, 28.57 and 42.86, rounded to 14, 29 and 43,
  // which gives 14, 15, 14. Rounding each delay alone would give 14 three times and lose a
  // hundredth.
  const std::vector<DelayRow> rows = {
      {24, 12, {8, 9, 8, 8, 9, 8, 8, 9, 8, 8, 9, 8, 8, 9, 8, 8, 9, 8, 8, 9, 8, 8, 9, 8}},
      {24, 50, std::vector<int>(24, 2)},
      {24, 1, std::vector<int>(24, 100)},
      {24, 25, std::vector<int>(24, 4)},
      {3, 7, {14, 15, 14}},
      {4, 30, {3, 4, 3, 3}},
      {1, 12, {8}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(frame_delays(row.count, row.fps), row.delays) << row;
  }
  // Every speed allowed keeps each delay at 2 hundredths or more and the total exact.
  for (int fps = min_fps; fps <= max_fps; ++fps) {
    const auto delays = frame_delays(24, fps);
    int total = 0;
    for (int d : delays) {
      EXPECT_GE(d, 2) << fps << " fps";
      total += d;
    }
    // This is 2400 / fps rounded to nearest in whole numbers. At 7 fps it is 4807 / 14 = 343, for
    // an exact value of 342.86.
    EXPECT_EQ(total, (2400 * 2 + fps) / (2 * fps)) << fps << " fps";
  }
}

TEST(GifAnimation, HeaderColourTableLoopAndFrameHaveTheseBytes) {
  RecordingFile file;
  // The animation writes to the file it is given, so the file is declared first and is destroyed
  // last.
  auto started = GifAnimation::start(file, 32, 2, "save_gif t.gif");
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<GifAnimation>>(started));
  // A reference into the variant, which still owns the animation; started must stay alive while
  // gif is used.
  auto& gif = *std::get<std::unique_ptr<GifAnimation>>(started);
  const std::vector<std::uint8_t> blank(64, 0);
  // The returned status is empty on success, so ASSERT_FALSE means that no error came back.
  ASSERT_FALSE(gif.add_frame(Image{32, 2, blank.data()}, 9));
  ASSERT_FALSE(gif.finish());

  std::string expected = "GIF89a";
  expected += hex_bytes({0x20, 0x00, 0x02, 0x00,  // logical screen 32 x 2
                         0xF3, 0x00, 0x00});      // global table of 16, 8-bit colour, bg 0
  expected += hex_bytes({0x00, 0x77, 0x77, 0x00, 0x44, 0x44});  // red, green, blue
  for (int i = 2; i < 16; ++i) expected += hex_bytes({17 * i, 0, 0});
  // The sub-block holds 3 bytes: the id 1 and a two-byte loop count. A count of 0 means that the
  // animation repeats without end.
  expected += hex_bytes({0x21, 0xFF, 0x0B}) + "NETSCAPE2.0" + hex_bytes({0x03, 0x01, 0x00, 0x00, 0x00});
  // Control block: leave the frame in place, no transparency, 9 hundredths.
  expected += hex_bytes({0x21, 0xF9, 0x04, 0x04, 0x09, 0x00, 0xFF, 0x00});
  // Left and top are 0, the size is stored low byte first, and the last 0 says that there is no
  // local colour table and no interlacing.
  expected += hex_bytes({0x2C, 0, 0, 0, 0, 0x20, 0x00, 0x02, 0x00, 0x00});  // whole screen
  expected += hex_bytes({0x04});                                            // LZW code size
  const std::string& bytes = file.bytes();
  // The file must be longer than the known start, because compressed data and the trailer follow.
  // The compressed bytes themselves are not fixed here.
  ASSERT_GT(bytes.size(), expected.size());
  EXPECT_EQ(bytes.substr(0, expected.size()), expected);
  EXPECT_EQ(bytes.back(), ';');  // the trailer
  // The many small pieces reach the file as one block.
  EXPECT_EQ(file.writes(), 1);
}

struct RoundTripRow {
  const char* name;
  int width, height;
  std::vector<std::vector<std::uint8_t>> frames;
};

std::ostream& operator<<(std::ostream& os, const RoundTripRow& r) { return os << "row " << r.name; }

TEST(GifAnimation, FramesDecodeToExactlyTheIndexesGiven) {
  // The noise frames have 256000 pixels each, about 128000 bytes at four bits a pixel, so they
  // cannot leave in a single block. The one-pixel row is the smallest picture possible.
  const std::vector<RoundTripRow> rows = {
      {"three patterns", 48, 30, {pattern(48, 30, 0), pattern(48, 30, 1), pattern(48, 30, 2)}},
      {"one pixel", 1, 1, {{15}}},
      {"noise over several blocks", 640, 400, {noise(640, 400, 1), noise(640, 400, 2)}},
  };
  for (const auto& row : rows) {
    RecordingFile file;
    auto started = GifAnimation::start(file, row.width, row.height, "save_gif t.gif");
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<GifAnimation>>(started)) << row;
    auto& gif = *std::get<std::unique_ptr<GifAnimation>>(started);
    // At 7 fps three frames get 14, 15 and 14 hundredths, so a writer that used one delay for all
    // frames would be noticed.
    const auto delays = frame_delays(static_cast<int>(row.frames.size()), 7);
    for (std::size_t k = 0; k < row.frames.size(); ++k) {
      ASSERT_FALSE(gif.add_frame(Image{row.width, row.height, row.frames[k].data()}, delays[k])) << row;
    }
    ASSERT_FALSE(gif.finish()) << row;

    const auto decoded = test_support::decode_gif(file.bytes());
    ASSERT_TRUE(decoded) << row;
    EXPECT_EQ(decoded->width, row.width) << row;
    EXPECT_EQ(decoded->height, row.height) << row;
    ASSERT_EQ(decoded->colours.size(), 16u) << row;
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(decoded->colours[i].red, file_colour_table[i].red) << row << " colour " << i;
      EXPECT_EQ(decoded->colours[i].green, file_colour_table[i].green) << row << " colour " << i;
      EXPECT_EQ(decoded->colours[i].blue, file_colour_table[i].blue) << row << " colour " << i;
    }
    // Compares every index of every frame, in order; a missing or additional frame fails as well.
    EXPECT_EQ(decoded->frames, row.frames) << row;
    EXPECT_EQ(decoded->delays, delays) << row;
    EXPECT_TRUE(decoded->whole_frames) << row;
    EXPECT_EQ(decoded->loop_count, 0) << row << ": loops forever";
  }
}

// Writes the same four frames in two ways, once directly and once from frames encoded beforehand,
// and requires equal files. This holds only if encoding a frame depends on nothing but its own
// pixels and delay.
TEST(GifAnimation, FramesEncodedApartAndAddedInOrderGiveTheSameFile) {
  const int width = 48, height = 30;
  std::vector<std::vector<std::uint8_t>> frames;
  for (int k = 0; k < 4; ++k) frames.push_back(pattern(width, height, k));

  RecordingFile direct;
  {
    auto started = GifAnimation::start(direct, width, height, "save_gif t.gif");
    auto& gif = *std::get<std::unique_ptr<GifAnimation>>(started);
    // Each frame has its own delay, 8 to 11, so frames joined in the wrong order would give
    // different bytes.
    for (int k = 0; k < 4; ++k) ASSERT_FALSE(gif.add_frame(Image{width, height, frames[k].data()}, 8 + k));
    ASSERT_FALSE(gif.finish());
  }
  // Encoded last frame first, as threads may finish them.
  std::vector<std::string> encoded(4);
  for (int k = 3; k >= 0; --k) {
    auto frame = encode_gif_frame(Image{width, height, frames[k].data()}, 8 + k, "save_gif t.gif");
    ASSERT_TRUE(std::holds_alternative<std::string>(frame)) << "frame " << k;
    // Stored under its frame number, so the loop that adds the frames runs in picture order
    // although encoding ran backwards.
    encoded[k] = std::get<std::string>(frame);
    // A frame starts with its graphics control block and ends with a block terminator.
    EXPECT_EQ(encoded[k].substr(0, 3), hex_bytes({0x21, 0xF9, 0x04})) << "frame " << k;
    // The data of a GIF image is a chain of sub-blocks, and one of length 0 ends it.
    EXPECT_EQ(encoded[k].back(), '\0') << "frame " << k;
  }
  RecordingFile assembled;
  {
    auto started = GifAnimation::start(assembled, width, height, "save_gif t.gif");
    auto& gif = *std::get<std::unique_ptr<GifAnimation>>(started);
    for (const auto& frame : encoded) ASSERT_FALSE(gif.add_encoded_frame(frame));
    ASSERT_FALSE(gif.finish());
  }
  EXPECT_EQ(assembled.bytes(), direct.bytes());
}

TEST(GifAnimation, AnAbandonedAnimationHandsTheFileNoTrailer) {
  RecordingFile file;
  {
    // The animation is destroyed at the end of this scope without finish(), so the checks below
    // also see anything written during destruction.
    auto started = GifAnimation::start(file, 48, 30, "save_gif t.gif");
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<GifAnimation>>(started));
    auto& gif = *std::get<std::unique_ptr<GifAnimation>>(started);
    const auto frame = pattern(48, 30, 0);
    ASSERT_FALSE(gif.add_frame(Image{48, 30, frame.data()}, 8));
  }
  // Nothing that reached the file could pass for a complete animation.
  EXPECT_TRUE(file.bytes().empty() || file.bytes().back() != ';');
  EXPECT_FALSE(test_support::decode_gif(file.bytes()));
}

struct FailureRow {
  const char* name;
  int width, height;
  long fail_after;
};

std::ostream& operator<<(std::ostream& os, const FailureRow& r) { return os << "row " << r.name; }

TEST(GifAnimation, AFailedWriteIsTheFilesOwnError) {
  // The small frames have 1440 pixels each and fit into one block, so the file sees nothing before
  // finish(). The large ones overrun their 800 while frames are still being added.
  const std::vector<FailureRow> rows = {
      {"output under one block: found when it is handed over at the end", 48, 30, 0},
      {"output of many blocks: found while the frames are added", 640, 400, 800},
  };
  for (const auto& row : rows) {
    platform::MemoryFileSystem files(row.fail_after);
    auto opened = files.open_for_output("t.gif", "save_gif t.gif");
    auto& file = *std::get<std::unique_ptr<platform::OutputFile>>(opened);
    auto started = GifAnimation::start(file, row.width, row.height, "save_gif t.gif");
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<GifAnimation>>(started)) << row;
    auto& gif = *std::get<std::unique_ptr<GifAnimation>>(started);
    platform::Status failure;
    int failed_at = -1;
    // Stops at the first error, so failed_at keeps the number of the frame that reported it.
    for (int k = 0; k < 3 && !failure; ++k) {
      const auto frame = noise(row.width, row.height, static_cast<std::uint32_t>(k));
      failure = gif.add_frame(Image{row.width, row.height, frame.data()}, 8);
      if (failure) failed_at = k;
    }
    // finish() is called only when all frames went through; otherwise it could replace the error
    // to be checked.
    if (!failure) failure = gif.finish();
    ASSERT_TRUE(failure) << row;
    EXPECT_EQ(failure->number, platform::disk_full) << row;
    EXPECT_EQ(failure->where, "save_gif t.gif") << row;
    // failed_at is set only inside the loop, so this ties each row to the stage where its error
    // must appear: a limit of 0 at the end, a larger one while adding.
    EXPECT_EQ(failed_at >= 0, row.fail_after > 0) << row;
    EXPECT_TRUE(files.files().empty()) << row;
  }
}

}  // namespace
}  // namespace bitmap
