// The 4-bit palette PNG writer: the fixed bytes of its header chunks, the chunks it
// writes, pictures read back by libpng as exactly the indexes given, and write errors.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bitmap/png_export.h"
#include "platform/files.h"
#include "support/image_decoding.h"

namespace bitmap {
namespace {

std::string bytes_of(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

std::vector<std::uint8_t> pattern(int width, int height) {
  // One byte per pixel, row after row from the top, although the file packs two pixels into a
  // byte.
  std::vector<std::uint8_t> p(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) p[static_cast<std::size_t>(y) * width + x] = (x * 5 + y * 11) % 16;
  }
  return p;
}

std::vector<std::uint8_t> noise(int width, int height) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(width) * height);
  // The fixed seed makes the same picture on every run, so a failure can be repeated.
  std::uint32_t seed = 7;
  for (auto& v : p) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<std::uint8_t>(seed >> 28);
  }
  return p;
}

// The file's bytes for a picture, written through the in-memory file system.
std::string written(const std::vector<std::uint8_t>& pixels, int width, int height) {
  platform::MemoryFileSystem files;
  auto opened = files.open_for_output("t.png", "save_png t.png");
  auto& file = *std::get<std::unique_ptr<platform::OutputFile>>(opened);
  // Saving and committing are separate steps. The commit must come before the file is looked up,
  // because at() throws when the name is not there.
  EXPECT_FALSE(save_png(Image{width, height, pixels.data()}, file, "save_png t.png"));
  EXPECT_FALSE(file.commit());
  return files.files().at("t.png");
}

std::uint32_t be32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  // PNG stores numbers high byte first, so {0, 0, 0, 13} reads as 13. The cast keeps a byte such
  // as 0xC8 from being sign-extended and filling the upper bits with ones.
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

TEST(SavePng, SignatureHeaderAndPaletteHaveTheseBytes) {
  const std::vector<std::uint8_t> blank(320 * 200, 0);
  const std::string bytes = written(blank, 320, 200);
  std::string expected = bytes_of({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
  // A chunk is a four-byte length, a four-byte type, the data and a CRC. The length counts the
  // data alone, 13 bytes here.
  expected += bytes_of({0, 0, 0, 13}) + "IHDR" +
              bytes_of({0, 0, 0x01, 0x40, 0, 0, 0, 0xC8,  // 320 x 200
                        4, 3, 0, 0, 0,                    // 4 bits, palette, no interlace
                        0x6B, 0x2A, 0x25, 0x98});         // CRC
  // The palette length is 16 colours of 3 bytes, so 48. Unlike the bitmap's table, it has red
  // first and no fourth byte.
  expected += bytes_of({0, 0, 0, 48}) + "PLTE" + bytes_of({0x00, 0x77, 0x77, 0x00, 0x44, 0x44});
  for (int i = 2; i < 16; ++i) expected += bytes_of({17 * i, 0, 0});
  expected += bytes_of({0x4B, 0xFD, 0x0A, 0x96});
  // At least the 12 bytes of the end chunk must follow the known start, so the two comparisons
  // below cannot overlap.
  ASSERT_GT(bytes.size(), expected.size() + 12);
  EXPECT_EQ(bytes.substr(0, expected.size()), expected);
  EXPECT_EQ(bytes.substr(bytes.size() - 12),
            bytes_of({0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
}

TEST(SavePng, WritesOnlyHeaderPaletteDataAndEnd) {
  const auto pixels = pattern(320, 200);
  const std::string bytes = written(pixels, 320, 200);
  std::vector<std::string> kinds;
  // Starts behind the 8-byte signature. Every chunk takes 12 bytes besides its data, so IHDR at 8
  // leads to 8 + 12 + 13 = 33. The end chunk has no data and just meets the limit.
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const std::uint32_t length = be32(bytes, at);
    const std::string kind = bytes.substr(at + 4, 4);
    // The compressed data may be split over several IDAT chunks, so a run of the same type is
    // noted once.
    if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
    at += 12 + length;
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
}

struct RoundTripRow {
  const char* name;
  int width, height;
  std::vector<std::uint8_t> pixels;
};

std::ostream& operator<<(std::ostream& os, const RoundTripRow& r) { return os << "row " << r.name; }

TEST(SavePng, DecodesToExactlyTheIndexesGiven) {
  // A row of 33 pixels needs 17 bytes and leaves half of the last one unused; that half must not
  // turn up as a pixel.
  const std::vector<RoundTripRow> rows = {
      {"full screen", 320, 200, pattern(320, 200)},
      {"odd width: the last byte holds one pixel", 33, 3, pattern(33, 3)},
      {"one pixel", 1, 1, {15}},
      {"large noise, many blocks", 1280, 800, noise(1280, 800)},
  };
  for (const auto& row : rows) {
    int depth = 0;
    // The decoder also reports the bit depth of the file. Without that check, an 8-bit file with
    // the same indexes would pass.
    const auto decoded = test_support::decode_png(written(row.pixels, row.width, row.height), &depth);
    ASSERT_TRUE(decoded) << row;
    EXPECT_EQ(depth, 4) << row;
    EXPECT_EQ(decoded->width, row.width) << row;
    EXPECT_EQ(decoded->height, row.height) << row;
    EXPECT_EQ(decoded->indexes, row.pixels) << row;
    ASSERT_EQ(decoded->colours.size(), 16u) << row;
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(decoded->colours[i].red, file_colour_table[i].red) << row << " colour " << i;
      EXPECT_EQ(decoded->colours[i].green, file_colour_table[i].green) << row << " colour " << i;
      EXPECT_EQ(decoded->colours[i].blue, file_colour_table[i].blue) << row << " colour " << i;
    }
  }
}

struct FailureRow {
  const char* name;
  int width, height;
  long fail_after;
};

std::ostream& operator<<(std::ostream& os, const FailureRow& r) { return os << "row " << r.name; }

TEST(SavePng, AFailedWriteIsTheFilesOwnErrorAndNothingIsCommitted) {
  // The large picture has 1024000 pixels, 512000 bytes at four bits each. Noise hardly shrinks, so
  // the output goes well past 70000 and the error comes after some data was accepted.
  const std::vector<FailureRow> rows = {
      {"no byte fits", 320, 200, 0},
      {"the first blocks fit", 1280, 800, 70000},
  };
  for (const auto& row : rows) {
    platform::MemoryFileSystem files(row.fail_after);
    auto opened = files.open_for_output("t.png", "save_png t.png");
    auto& file = *std::get<std::unique_ptr<platform::OutputFile>>(opened);
    const auto pixels = noise(row.width, row.height);
    const auto err = save_png(Image{row.width, row.height, pixels.data()}, file, "save_png t.png");
    ASSERT_TRUE(err) << row;
    EXPECT_EQ(err->number, platform::disk_full) << row;
    EXPECT_EQ(err->where, "save_png t.png") << row;
    // Nothing was committed, so even the bytes accepted before the error must leave no file
    // behind.
    EXPECT_TRUE(files.files().empty()) << row;
  }
}

}  // namespace
}  // namespace bitmap
