/*
 * Holds ega_colour to its contract from two sides: a table gives the exact colour expected for
 * chosen register values, and a sweep shows that the 64 six-bit values never share one. The table
 * alone could miss a collision between values it does not list, and the sweep alone would accept
 * any 64 distinct colours.
 */
#include "platform/ega_palette.h"

#include <cstdio>
#include <ostream>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

namespace platform {

// Names a colour the way a failure report should show it.
void PrintTo(const Rgb& c, std::ostream* os) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
  *os << text;
}

namespace {

struct Row {
  int value;
  Rgb colour;
};

// Feeds the `<< row` in the table test, so a failure names the register value that missed its
// colour.
std::ostream& operator<<(std::ostream& os, const Row& r) { return os << "register value " << r.value; }

TEST(EgaPalette, RegisterValuesGiveTheseColours) {
  // Contributions to a channel add up: 38 is 32 + 4 + 2, so red is 0x55 + 0xAA = 0xFF, green is
  // 0xAA and blue stays 0.
  const Row rows[] = {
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
  for (const Row& row : rows) EXPECT_EQ(ega_colour(row.value), row.colour) << row;
}

TEST(EgaPalette, EveryRegisterValueHasItsOwnColour) {
  std::set<std::tuple<int, int, int>> seen;
  for (int v = 0; v < 64; ++v) {
    const Rgb c = ega_colour(v);
    // insert reports false in `second` when the colour is already in the set, so the failing value
    // is the later of the two that collide.
    EXPECT_TRUE(seen.insert({c.r, c.g, c.b}).second) << "register value " << v;
  }
}

}  // namespace
}  // namespace platform
