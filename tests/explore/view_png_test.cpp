// Saved views: the PNG holds the picture's indexes and colours as a run's PNG does, plus the
// view in text chunks that read back as the same numbers; a damaged file reads as none.
#include "explore/view_png.h"

#include <gtest/gtest.h>

#include "base/png.h"
#include "bitmap/png_export.h"
#include "support/image_decoding.h"

namespace {

using explore::Picture;
using explore::ViewRecord;

// Gives each pixel an index from 0 to 15, so it fits the 16-colour table. The i / w term shifts
// every row by one: at widths 16 and 32 the i * 7 part alone repeats from row to row, and swapped
// rows would pass unnoticed.
Picture pattern(int w, int h) {
  Picture p{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h)};
  for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>((i * 7 + i / w) % 16);
  return p;
}

// On an encoding error the EXPECT records the failure, and std::get then throws, which ends the
// calling test too.
std::string encoded(const Picture& p, const ViewRecord& r) {
  auto bytes = explore::encode_view_png(p, r, "test");
  EXPECT_TRUE(std::holds_alternative<std::string>(bytes));
  return std::get<std::string>(bytes);
}

TEST(ViewPng, RecordsTheViewAndTheIndexes) {
  static const ViewRecord records[] = {
      {{0, 0, 1}, "QMCMMM%MMMMMWMMMMMMMWWWMMMMMMMM"},
      {{337.5, -42.25, 1.1 * 1.1 * 1.1}, "QMMMMMWMMMMMCMMMMMWMMWMMMMMCMMM"},
      {{0.1, 1e-7, 50}, "QMMMMMMMWMMMWMMMCMMMMWMMCMMMMMM"},
  };
  const Picture picture = pattern(37, 21);
  for (const auto& r : records) {
    const std::string png = encoded(picture, r);
    const auto back = explore::read_view_record(png);
    ASSERT_TRUE(back) << r.angles.yaw;
    EXPECT_EQ(*back, r) << r.angles.yaw;  // the same doubles, bit for bit
    const auto decoded = test_support::decode_png(png);
    ASSERT_TRUE(decoded) << r.angles.yaw;
    EXPECT_EQ(decoded->indexes, picture.pixels);
    ASSERT_EQ(decoded->colours.size(), 16u);
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(decoded->colours[i].red, bitmap::file_colour_table[i].red) << i;
      EXPECT_EQ(decoded->colours[i].blue, bitmap::file_colour_table[i].blue) << i;
    }
    // The chunks come in order, and nothing else of the PNG differs from the run's own.
    const auto texts = base::read_png_text(png);
    ASSERT_TRUE(texts);
    ASSERT_EQ(texts->size(), 4u);
    EXPECT_EQ((*texts)[0].first, "yaw");
    EXPECT_EQ((*texts)[3], (std::pair<std::string, std::string>("code", r.code)));
    // The last argument is "t" here and "test" in encoded(), so the comparisons below also require
    // that it leaves no trace in the bytes compared.
    const auto plain = bitmap::encode_png(bitmap::Image{picture.width, picture.height, picture.pixels.data()}, "t");
    const std::string& plain_bytes = std::get<std::string>(plain);
    // A PNG ends with an IEND chunk of 12 bytes: length, type and CRC, 4 each. Everything before
    // it must match the plain file, which puts the text chunks between the image data and IEND.
    EXPECT_EQ(png.substr(0, plain_bytes.size() - 12), plain_bytes.substr(0, plain_bytes.size() - 12));
    EXPECT_EQ(png.substr(png.size() - 12), plain_bytes.substr(plain_bytes.size() - 12));
  }
}

TEST(ViewPng, DamagedOrForeignFilesHoldNoRecord) {
  const std::string png = encoded(pattern(16, 16), {{15, 0, 1}, "QMCMMM%MMMMMWMMMMMMMWWWMMMMMMMM"});
  const std::size_t yaw_text = png.find("yaw");
  ASSERT_NE(yaw_text, std::string::npos);
  std::string flipped = png;
  // Three letters and the zero byte that ends the keyword come first, hence + 4. Flipping the
  // lowest bit turns one digit into its neighbour, so the text still looks like a number and only
  // the CRC tells.
  flipped[yaw_text + 4] ^= 1;  // the text of the yaw: its CRC fails
  // The temporary picture lives until the end of this full expression, so the pixel pointer stays
  // valid while encode_png reads it.
  std::string no_text = std::get<std::string>(
      bitmap::encode_png(bitmap::Image{16, 16, pattern(16, 16).pixels.data()}, "t"));
  // The texts column separates the two readers: an intact PNG without text gives a list, yet no
  // view record. The cut of 20 bytes takes the 12 of IEND and 8 of the chunk before it.
  static const struct {
    const char* name;
    std::string bytes;
    bool texts;  // read_png_text gives a list
  } cases[] = {
      {"empty", "", false},
      {"not a PNG", "GIF89a and more bytes", false},
      {"cut short", png.substr(0, png.size() - 20), false},
      {"a CRC fails", flipped, false},
      {"a PNG without text", no_text, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::read_png_text(c.bytes).has_value(), c.texts) << c.name;
    EXPECT_FALSE(explore::read_view_record(c.bytes)) << c.name;
  }
}

TEST(TurntableGif, HoldsTheFramesInOrder) {
  std::vector<Picture> frames;
  for (int j = 0; j < 3; ++j) {
    Picture p = pattern(32, 20);
    // Pixels 0, 1 and 2 of the pattern are 0, 7 and 14, so a 15 at pixel j makes each frame differ
    // from the others, and a swapped or repeated frame shows.
    p.pixels[j] = 15;
    frames.push_back(p);
  }
  platform::MemoryFileSystem files;
  auto opened = files.open_for_output("t.gif", "test");
  auto& out = *std::get<std::unique_ptr<platform::OutputFile>>(opened);
  ASSERT_FALSE(explore::save_turntable_gif(frames, out, "test"));
  // The file is looked up in the file system only after the commit. Both calls return something
  // that tests false on success.
  ASSERT_FALSE(out.commit());
  const auto gif = test_support::decode_gif(files.files().at("t.gif"));
  ASSERT_TRUE(gif);
  ASSERT_EQ(gif->frames.size(), 3u);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(gif->frames[j], frames[j].pixels) << j;
  // In the GIF looping extension a count of 0 means repeat without end.
  EXPECT_EQ(gif->loop_count, 0);
  EXPECT_TRUE(explore::save_turntable_gif({}, out, "test").has_value()) << "no frames is an error";
}

}  // namespace
