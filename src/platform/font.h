// 8x8 glyphs of the screen's text grid, drawn by hand for printable ASCII.
// Pure data: drawing the glyphs into the screen is done by screen.h.
#pragma once
#include <array>
#include <cstdint>

namespace platform {

using Glyph = std::array<std::uint8_t, 8>;   // row 0 first; bit 7 is the leftmost pixel

// The glyph of a byte. Codes 32..126 have their own glyph; every other code gets a
// visible "unknown" box glyph, and 32 (blank) is empty. Column 7 is always blank, and so
// is row 7 apart from the tails of g, j, p, q, y, the comma and the semicolon.
const Glyph& glyph(unsigned char code);

}  // namespace platform
