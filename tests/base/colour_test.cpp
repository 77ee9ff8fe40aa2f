// The colours: the EGA colours of the palette register values, and the palette data line
// as the run reads it.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <set>
#include <tuple>

#include "base/colour.h"

namespace base {

// Names a colour the way a failure report should show it.
void PrintTo(const Rgb& c, std::ostream* os) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c.red, c.green, c.blue);
  *os << text;
}

namespace {

struct ColourRow {
  int value;
  Rgb colour;
};

std::ostream& operator<<(std::ostream& os, const ColourRow& r) { return os << "register value " << r.value; }

TEST(EgaPalette, RegisterValuesGiveTheseColours) {
  const ColourRow rows[] = {
      // The six bits alone.
      {0, {0x00, 0x00, 0x00}},
      {1, {0x00, 0x00, 0xAA}},
      {2, {0x00, 0xAA, 0x00}},
      {4, {0xAA, 0x00, 0x00}},
      {8, {0x00, 0x00, 0x55}},
      {16, {0x00, 0x55, 0x00}},
      {32, {0x55, 0x00, 0x00}},
      // The program's palette line, registers 0 to 15.
      {17, {0x00, 0x55, 0xAA}},
      {24, {0x00, 0x55, 0x55}},
      {0, {0x00, 0x00, 0x00}},
      {32, {0x55, 0x00, 0x00}},
      {48, {0x55, 0x55, 0x00}},
      {56, {0x55, 0x55, 0x55}},
      {38, {0xFF, 0xAA, 0x00}},
      {46, {0xFF, 0xAA, 0x55}},
      {6, {0xAA, 0xAA, 0x00}},
      {14, {0xAA, 0xAA, 0x55}},
      {39, {0xFF, 0xAA, 0xAA}},
      {20, {0xAA, 0x55, 0x00}},
      {28, {0xAA, 0x55, 0x55}},
      {62, {0xFF, 0xFF, 0x55}},
      {55, {0xFF, 0xFF, 0xAA}},
      {63, {0xFF, 0xFF, 0xFF}},
      // Only the low six bits count.
      {64, {0x00, 0x00, 0x00}},
      {64 + 17, {0x00, 0x55, 0xAA}},
      {255, {0xFF, 0xFF, 0xFF}},
  };
  for (const ColourRow& row : rows) EXPECT_EQ(ega_colour(row.value), row.colour) << row;
}

TEST(EgaPalette, EveryRegisterValueHasItsOwnColour) {
  std::set<std::tuple<int, int, int>> seen;
  for (int v = 0; v < 64; ++v) {
    const Rgb c = ega_colour(v);
    EXPECT_TRUE(seen.insert({c.red, c.green, c.blue}).second) << "register value " << v;
  }
}

// The data line's 16 numbers, rounded to the nearest integer (halves away from zero),
// whatever the spacing; the program's own line gives the screen palette.
TEST(PaletteData, ReadsSixteenRoundedNumbers) {
  static const struct {
    const char* data;
    std::array<int, 16> values;
  } cases[] = {
      {palette_data, {17, 24, 0, 32, 48, 56, 38, 46, 6, 14, 39, 20, 28, 62, 55, 63}},
      {"1.4,1.5,2.5,-0.5,-1.6, 7,1e1,0x10,8,9,10,11,12,13,14,15",
       {1, 2, 3, -1, -2, 7, 10, 16, 8, 9, 10, 11, 12, 13, 14, 15}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_palette_data(c.data), c.values) << c.data;
  EXPECT_EQ(screen_palette(), read_palette_data(palette_data));
}

TEST(Argb, IsOpaqueRedGreenBlue) {
  EXPECT_EQ(argb(Rgb{0x12, 0x34, 0x56}), 0xFF123456u);
  EXPECT_EQ(argb(ega_colour(17)), 0xFF0055AAu);
}

}  // namespace
}  // namespace base
