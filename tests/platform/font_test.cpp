// Properties the text grid relies on from the glyph table.
#include "platform/font.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

using platform::Glyph;
using platform::glyph;

bool has_ink(const Glyph& g) {
  for (auto row : g)
    if (row != 0) return true;
  return false;
}

std::string name(int code) { return "code " + std::to_string(code); }

TEST(Font, BlankIsEmpty) { EXPECT_FALSE(has_ink(glyph(' '))); }

TEST(Font, EveryPrintableGlyphOtherThanBlankShowsSomething) {
  // The range starts at 33 because 32 is the blank.
  for (int c = 33; c <= 126; ++c) EXPECT_TRUE(has_ink(glyph(c))) << name(c);
}

TEST(Font, PrintableGlyphsAreAllDifferentFromEachOtherAndFromTheBox) {
  const Glyph& box = glyph(0);
  // Starting b at a + 1 compares each pair once. The blank takes part, so no other glyph may equal
  // it.
  for (int a = 32; a <= 126; ++a) {
    EXPECT_NE(glyph(a), box) << name(a);
    for (int b = a + 1; b <= 126; ++b)
      EXPECT_NE(glyph(a), glyph(b)) << name(a) << " and " << name(b);
  }
}

TEST(Font, ControlDeleteAndHighCodesShowTheVisibleBox) {
  const Glyph& box = glyph(0);
  EXPECT_TRUE(has_ink(box));
  for (int c = 0; c <= 255; ++c) {
    // This leaves codes 0 to 31, 127 and 128 to 255, all of which must share the glyph of code 0.
    if (c >= 32 && c <= 126) continue;
    EXPECT_EQ(glyph(c), box) << name(c);
  }
}

TEST(Font, RightmostColumnIsBlankSoNeighbouringCellsStayApart) {
  for (int c = 0; c <= 255; ++c) {
    // Bit 0 of a row is its rightmost pixel.
    for (auto row : glyph(c)) EXPECT_EQ(row & 0x01, 0) << name(c);
  }
}

TEST(Font, BottomRowIsBlankForCharactersWithoutTails) {
  const std::string tails = "gjpqy,;";
  for (int c = 32; c <= 126; ++c) {
    if (tails.find(static_cast<char>(c)) != std::string::npos) continue;
    // Row 7 is the lowest; letters with descenders, the comma and the semicolon are exempt because
    // they may reach into it.
    EXPECT_EQ(glyph(c)[7], 0) << name(c);
  }
}

}  // namespace
