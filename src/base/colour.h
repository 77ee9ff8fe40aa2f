// Colours and the program's palette: one RGB type for every layer that names a colour, how
// a palette register value looks on a display, and the palette data line the run loads.
// Pure values and arithmetic, no display and no file.
#pragma once
#include <array>
#include <cstdint>

namespace base {

// A colour by its three channels, red first: bytes 0..255 (Rgb) in the picture files and
// the windows, or levels 0..1 (RgbLevels, sRGB-encoded) in the density look's colour maps.
template <class Channel>
struct BasicRgb {
  Channel red, green, blue;
  friend bool operator==(const BasicRgb&, const BasicRgb&) = default;
};
using Rgb = BasicRgb<std::uint8_t>;
using RgbLevels = BasicRgb<double>;

// How a palette register value looks on a display: the EGA's 6-bit rgbRGB layout. Bits
// 0, 1 and 2 add 0xAA to blue, green and red; bits 3, 4 and 5 add 0x55 to blue, green and
// red. Bits above 5 are ignored, as the register keeps only six. So 17 is (0x00, 0x55,
// 0xAA), 0 is black and 63 is white. Different 6-bit values give different colours, so a
// colour can be traced back to its register value.
constexpr Rgb ega_colour(int register_value) {
  const auto channel = [register_value](int strong_bit, int weak_bit) {
    return static_cast<std::uint8_t>(((register_value >> strong_bit) & 1) * 0xAA +
                                     ((register_value >> weak_bit) & 1) * 0x55);
  };
  return Rgb{channel(2, 5), channel(1, 4), channel(0, 3)};
}

// The colour as one opaque 32-bit pixel 0xFFRRGGBB, as the windows take it.
constexpr std::uint32_t argb(Rgb c) {
  return 0xFF000000u | (std::uint32_t{c.red} << 16) | (std::uint32_t{c.green} << 8) | c.blue;
}

// The palette data line: the 16 screen palette register values, index 0 first. The run
// reads it at start (read_palette_data), as its data line; everything else that shows the
// screen's colours takes screen_palette().
inline constexpr const char* palette_data = "17,24,0,32,48,56,38,46,6,14,39,20,28,62,55,63";

// Reads 16 numbers separated by commas, each rounded to the nearest integer.
std::array<int, 16> read_palette_data(const char* data);

// The palette data line, read once.
const std::array<int, 16>& screen_palette();

}  // namespace base
