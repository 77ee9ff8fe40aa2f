// The picture export: hex texts to bytes, zero-padded numbers, the width rounding and the
// bytes of the 4-bit bitmap file.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bitmap/bitmap_export.h"
#include "bitmap/text_helpers.h"
#include "platform/files.h"

namespace bitmap {
namespace {

// Takes ints so that values such as 0xFF can be listed without a narrowing error, and then cuts
// each to one byte. Zero bytes are kept, because nothing here treats the text as ending at a zero.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Turns bytes into text such as "3C 00", so that a failed comparison prints readable digits
// instead of raw bytes. For 0x3C the shift gives 3 and the mask gives 12, which picks 'C'.
std::string hex_dump(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // The loop variable must be unsigned: where char is signed, 0xFF would be -1 and the shifted
  // value a negative index into digits.
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// ---- hex_to_bytes ----

TEST(HexToBytes, Examples) {
  struct Row {
    std::string text;
    std::optional<std::string> result;
  };
  // Each text is read in cells of three characters, two digits and a separator. The results fit a
  // cell count of (length + 1) / 3 rounded to nearest: "4g 9" gives 5 / 3, so 2 cells, and the
  // empty text gives none. The separator may be anything that is not a digit. A leading blank
  // shifts the cells, so " 42" is one cell whose number ends at once and is 0. A cell above 255
  // refuses the whole text, as "100" does with 256.
  const std::vector<Row> rows = {
      {"42 4D", bytes({0x42, 0x4D})},
      {"00 00 FF 00", bytes({0, 0, 0xFF, 0})},
      {"00 00 ff 00", bytes({0, 0, 0xFF, 0})},
      {"00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", std::string(16, '\0')},
      {"", std::string()},
      {"7", bytes({0x07})},
      {"42 4", bytes({0x42, 0x04})},
      {"42-4D", bytes({0x42, 0x4D})},
      {" 42", bytes({0x00})},
      {"76 00 00 00 28 00 00 00", bytes({0x76, 0, 0, 0, 0x28, 0, 0, 0})},
      {"aB cD", bytes({0xAB, 0xCD})},
      {"4g 9", bytes({0x04, 0x09})},  // a non-digit ends the cell's number
      {"FF", bytes({0xFF})},
      {"42 ", bytes({0x42})},       // length 3: one cell
      {"42 4D ", bytes({0x42, 0x4D})},  // length 6: (6 + 1) / 3 rounds to 2 cells
      {"42 4D 1", bytes({0x42, 0x4D, 0x01})},
      {"424D", std::nullopt},  // first cell "424" is 1060: no byte
      {"FFF", std::nullopt},
      {"00 100", std::nullopt},
  };
  for (const Row& row : rows) {
    const auto got = hex_to_bytes(row.text);
    // Both sides must agree on having a value before either is read, so the test of got below
    // covers row.result too.
    ASSERT_EQ(got.has_value(), row.result.has_value()) << "text \"" << row.text << "\"";
    if (got) {
      EXPECT_EQ(hex_dump(*got), hex_dump(*row.result)) << "text \"" << row.text << "\"";
    }
  }
}

TEST(HexToBytes, SixteenZeroPairsAreFortySevenCharacters) {
  const std::string text = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
  // Sixteen pairs and fifteen blanks make 32 + 15 = 47 characters, and (47 + 1) / 3 is exactly 16
  // cells.
  ASSERT_EQ(text.size(), 47u);
  EXPECT_EQ(hex_to_bytes(text), std::string(16, '\0'));
}

TEST(HexToBytes, EveryByteValueRoundTrips) {
  static const char* digits = "0123456789ABCDEF";
  std::string text, expected;
  for (int v = 0; v < 256; ++v) {
    // The blank goes before every pair but the first. One at the very start would shift all cells
    // by a character.
    if (v) text += ' ';
    text += digits[v >> 4];
    text += digits[v & 15];
    expected.push_back(static_cast<char>(v));
  }
  EXPECT_EQ(hex_to_bytes(text), expected);
}

// ---- zero_pad ----

TEST(ZeroPad, Examples) {
  struct Row {
    int value, width;
    std::optional<std::string> result;
  };
  // The result is the rightmost width characters of the decimal text with zeros in front. The sign
  // counts as a plain character: -5 at width 4 gives "00-5", and -12 at width 2 loses its sign and
  // gives "12". Width 0 gives an empty text, while a negative width gives no result at all.
  const std::vector<Row> rows = {
      {0, 2, "00"},       {7, 2, "07"},         {23, 2, "23"},      {123, 2, "23"},
      {-5, 2, "-5"},      {-12, 2, "12"},       {-5, 4, "00-5"},    {5, 0, ""},
      {5, 4, "0005"},     {-32768, 6, "-32768"}, {32767, 5, "32767"}, {32767, 8, "00032767"},
      {-32768, 3, "768"}, {0, 1, "0"},          {5, -1, std::nullopt}, {0, -32768, std::nullopt},
  };
  for (const Row& row : rows) {
    // The rows hold plain ints to keep the table short. All of them lie between -32768 and 32767,
    // so the casts change no value.
    EXPECT_EQ(zero_pad(static_cast<std::int16_t>(row.value), static_cast<std::int16_t>(row.width)),
              row.result)
        << "(" << row.value << ", " << row.width << ")";
  }
}

TEST(ZeroPad, PictureNumbersGiveTwoDigits) {
  for (int k = 0; k < 24; ++k) {
    // The first digit is made a string so that + joins text; two chars would be added as numbers.
    const std::string expected = std::string(1, static_cast<char>('0' + k / 10)) +
                                 static_cast<char>('0' + k % 10);
    EXPECT_EQ(zero_pad(static_cast<std::int16_t>(k), 2), expected) << k;
  }
}

// ---- width rounding ----

TEST(RoundedRightEdge, WidthIsRaisedToAMultipleOfSixteen) {
  struct Row {
    int width, rounded;
  };
  // Widths that are already multiples of 16 stay as they are, and others go up to the next one:
  // 300 becomes 19 * 16 = 304 and 321 becomes 21 * 16 = 336.
  const std::vector<Row> rows = {{320, 320}, {300, 304}, {321, 336}, {16, 16}, {1, 16},
                                 {15, 16},   {17, 32},   {32, 32}};
  for (const Row& row : rows) {
    // A left edge of 7 shows that the width is rounded and not the edge itself. Width 300 then has
    // its right edge at 306, and the rounded edge must be 310, since 310 + 1 - 7 = 304.
    for (int left : {0, 7}) {
      // Both edges belong to the picture, hence the - 1 here and the + 1 in the check.
      const int right = left + row.width - 1;
      EXPECT_EQ(rounded_right_edge(left, right) + 1 - left, row.rounded)
          << "width " << row.width << " left " << left;
    }
  }
}

// ---- save_bitmap ----

// An output file that keeps every write, and can fail one of them.
class RecordingFile final : public platform::OutputFile {
 public:
  // Writes are numbered from 0. The default of -1 matches no write, so such a file accepts
  // everything.
  explicit RecordingFile(int fail_at_write = -1) : fail_at_(fail_at_write) {}
  platform::Status write(std::string_view b) override {
    // The number of stored writes is the index of the current one. A failed write is not stored,
    // so any further attempt would fail too and raise failed_writes above 1.
    if (static_cast<int>(writes.size()) == fail_at_) {
      ++failed_writes;
      return platform::Error{platform::disk_full, "save_bitmap test.bmp", "No space left on device"};
    }
    // Copies the bytes out of the view, so the writer may reuse its buffer for the next row.
    writes.emplace_back(b);
    return std::nullopt;
  }
  platform::Status commit() override {
    ++commits;
    return std::nullopt;
  }
  std::string contents() const {
    std::string all;
    for (const auto& w : writes) all += w;
    return all;
  }
  std::vector<std::string> writes;
  int failed_writes = 0;
  int commits = 0;

 private:
  int fail_at_;
};

// Holds a 320 x 200 picture with one byte per pixel, all index 0 at the start. GoogleTest builds a
// new fixture for each test, so pixels set in one test do not reach another.
class SaveBitmap : public ::testing::Test {
 protected:
  SaveBitmap() : pixels(320 * 200, 0) {}
  void set(int x, int y, int colour) { pixels[static_cast<std::size_t>(y) * 320 + x] = colour; }
  Image image() const { return Image{320, 200, pixels.data()}; }
  // Saves into a file that accepts every write. A failed save is only recorded here and the test
  // goes on, which is why callers check the size before they look at single bytes.
  std::string saved() {
    RecordingFile file;
    EXPECT_EQ(save_bitmap(image(), file), std::nullopt);
    return file.contents();
  }
  std::vector<std::uint8_t> pixels;
};

// The 118 bytes are 14 + 40 + 16 * 4. Numbers are stored low byte first: 0x76, 0x7D is 0x7D76 =
// 32118, which is 118 plus 200 rows of 160 bytes.
const std::string golden_header = bytes({
    // file header: "BM", 32118, reserved, offset 118
    0x42, 0x4D, 0x76, 0x7D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x76, 0x00, 0x00, 0x00,
    // information header: 40, 320, 200, 1 plane, 4 bits, no compression, 32000 bytes
    0x28, 0x00, 0x00, 0x00, 0x40, 0x01, 0x00, 0x00, 0xC8, 0x00, 0x00, 0x00, 0x01, 0x00,
    0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7D, 0x00, 0x00,
    // resolutions and colour counts
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // colour table: blue, green, red, 0
    0x77, 0x77, 0x00, 0x00, 0x44, 0x44, 0x00, 0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00, 0x33, 0x00,
    0x00, 0x00, 0x44, 0x00, 0x00, 0x00, 0x55, 0x00, 0x00, 0x00, 0x66, 0x00, 0x00, 0x00, 0x77, 0x00,
    0x00, 0x00, 0x88, 0x00, 0x00, 0x00, 0x99, 0x00, 0x00, 0x00, 0xAA, 0x00, 0x00, 0x00, 0xBB, 0x00,
    0x00, 0x00, 0xCC, 0x00, 0x00, 0x00, 0xDD, 0x00, 0x00, 0x00, 0xEE, 0x00, 0x00, 0x00, 0xFF, 0x00,
});

TEST_F(SaveBitmap, HeaderAndColourTableAreTheseBytes) {
  ASSERT_EQ(golden_header.size(), 118u);
  const std::string file = saved();
  ASSERT_EQ(file.size(), 32118u);
  // The comparison is split at 54, where the colour table begins, so a failure shows which part is
  // wrong.
  EXPECT_EQ(hex_dump(file.substr(0, 54)), hex_dump(golden_header.substr(0, 54)));
  EXPECT_EQ(hex_dump(file.substr(54, 64)), hex_dump(golden_header.substr(54)));
}

TEST_F(SaveBitmap, AllBackgroundScreenGivesZeroPixelBytes) {
  const std::string file = saved();
  ASSERT_EQ(file.size(), 32118u);
  EXPECT_EQ(file.substr(118), std::string(32000, '\0'));
}

// Two neighbouring pixels share a byte. Indexes 3 and 12 at the start of row 199 become 0x3C in
// the first pixel byte, and 15 and 1 at the end of row 0 become 0xF1 in the last byte of the file.
TEST_F(SaveBitmap, PixelsArePackedHighNibbleFirstBottomRowFirst) {
  set(0, 199, 3);
  set(1, 199, 12);
  set(318, 0, 15);
  set(319, 0, 1);
  set(2, 198, 5);  // row 198 is the second stored row: byte 118 + 160 + 1, high nibble
  const std::string file = saved();
  ASSERT_EQ(file.size(), 32118u);
  EXPECT_EQ(static_cast<unsigned char>(file[118]), 0x3C);
  EXPECT_EQ(static_cast<unsigned char>(file[32117]), 0xF1);
  EXPECT_EQ(static_cast<unsigned char>(file[118 + 160 + 1]), 0x50);
  int nonzero = 0;
  // The five pixels set fall into three bytes, so a larger count would mean that a pixel also
  // landed somewhere else.
  for (std::size_t i = 118; i < file.size(); ++i) nonzero += file[i] != 0;
  EXPECT_EQ(nonzero, 3);
}

TEST_F(SaveBitmap, EveryPixelLandsInItsNibble) {
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) set(x, y, (x * 7 + y * 3) % 16);
  const std::string file = saved();
  ASSERT_EQ(file.size(), 32118u);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      // Row y is stored as row 199 - y. Pixel (5, 198) is in byte 118 + 160 + 2 = 280, in the low
      // nibble because 5 is odd, and its value is (35 + 594) % 16 = 5.
      const auto b = static_cast<unsigned char>(file[118 + (199 - y) * 160 + x / 2]);
      const int nibble = x % 2 == 0 ? b >> 4 : b & 15;
      ASSERT_EQ(nibble, (x * 7 + y * 3) % 16) << "pixel (" << x << ", " << y << ")";
    }
  }
}

TEST_F(SaveBitmap, ColourTableIsTheSameWhateverThePixels) {
  for (auto& p : pixels) p = 9;
  const std::string file = saved();
  EXPECT_EQ(hex_dump(file.substr(0, 118)), hex_dump(golden_header));
  EXPECT_EQ(file.substr(118), std::string(32000, '\x99'));
}

TEST_F(SaveBitmap, MakesTwentyFiveHeaderWritesAndOnePerRow) {
  RecordingFile file;
  ASSERT_EQ(save_bitmap(image(), file), std::nullopt);
  ASSERT_EQ(file.writes.size(), 225u);
  // The first nine writes add up to the 54 header bytes, and the sixteen writes of 4 bytes after
  // them are the colour table, one entry each.
  const std::vector<std::size_t> header_sizes = {2, 4, 4, 8, 4, 4, 8, 4, 16, 4, 4, 4, 4, 4,
                                                 4, 4, 4, 4, 4, 4, 4, 4, 4,  4, 4};
  for (std::size_t i = 0; i < header_sizes.size(); ++i)
    EXPECT_EQ(file.writes[i].size(), header_sizes[i]) << "write " << i;
  for (std::size_t i = 25; i < 225; ++i) EXPECT_EQ(file.writes[i].size(), 160u) << "write " << i;
  EXPECT_EQ(file.commits, 0);  // committing is the caller's decision
}

TEST_F(SaveBitmap, AFailingWriteReturnsItsErrorAndStops) {
  // The indexes cover both ends of each part: 0 and 24 are the first and last header writes, 25
  // and 224 the first and last rows.
  for (int fail_at : {0, 1, 24, 25, 100, 224}) {
    RecordingFile file(fail_at);
    const platform::Status status = save_bitmap(image(), file);
    ASSERT_TRUE(status.has_value()) << "failing write " << fail_at;
    EXPECT_EQ(status->number, platform::disk_full) << "failing write " << fail_at;
    EXPECT_EQ(status->where, "save_bitmap test.bmp") << "failing write " << fail_at;
    // Exactly one failure, with fail_at writes stored before it, proves that nothing more is
    // attempted after the error.
    EXPECT_EQ(file.failed_writes, 1) << "failing write " << fail_at;
    EXPECT_EQ(file.writes.size(), static_cast<std::size_t>(fail_at)) << "failing write " << fail_at;
  }
}

TEST_F(SaveBitmap, MemoryFileSystemRunsOutOfSpaceMidFile) {
  // The whole bitmap needs 32118 bytes, far more than the 1000 given here, so the save cannot
  // complete.
  platform::MemoryFileSystem fs(1000);
  auto opened = fs.open_for_output("CaseA00.bmp", "save_bitmap CaseA00.bmp");
  // The variant in opened owns the file, so opened has to outlive this reference.
  auto& file = *std::get<std::unique_ptr<platform::OutputFile>>(opened);
  const platform::Status status = save_bitmap(image(), file);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->number, platform::disk_full);
  EXPECT_EQ(status->where, "save_bitmap CaseA00.bmp");
  // The output was never committed, so it must not appear among the files.
  EXPECT_TRUE(fs.files().empty());
}

TEST(FileColourTable, DarkCyanDarkerCyanThenARampOfReds) {
  EXPECT_EQ(file_colour_table[0].red, 0);
  EXPECT_EQ(file_colour_table[0].green, 0x77);
  EXPECT_EQ(file_colour_table[0].blue, 0x77);
  EXPECT_EQ(file_colour_table[1].red, 0);
  EXPECT_EQ(file_colour_table[1].green, 0x44);
  EXPECT_EQ(file_colour_table[1].blue, 0x44);
  for (int i = 2; i < 16; ++i) {
    // Multiplying by 17 repeats the hex digit: index 2 gives 0x22 and index 15 gives 0xFF, so the
    // ramp ends at full red.
    EXPECT_EQ(file_colour_table[i].red, 17 * i) << "index " << i;
    EXPECT_EQ(file_colour_table[i].green, 0) << "index " << i;
    EXPECT_EQ(file_colour_table[i].blue, 0) << "index " << i;
  }
}

}  // namespace
}  // namespace bitmap
