// How a palette register value looks on a display: the EGA's 6-bit rgbRGB layout.
// Pure arithmetic, no display code, so a window and the tests share one rule.
#pragma once
#include <cstdint>

namespace platform {

struct Rgb {
  std::uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Bits 0, 1 and 2 add 0xAA to blue, green and red; bits 3, 4 and 5 add 0x55 to blue,
// green and red. Bits above 5 are ignored, as the register keeps only six. So 17 is
// (0x00, 0x55, 0xAA), 0 is black and 63 is white. Different 6-bit values give
// different colours, so a colour can be traced back to its register value.
constexpr Rgb ega_colour(int register_value) {
  const auto channel = [register_value](int strong_bit, int weak_bit) {
    return static_cast<std::uint8_t>(((register_value >> strong_bit) & 1) * 0xAA +
                                     ((register_value >> weak_bit) & 1) * 0x55);
  };
  return Rgb{channel(2, 5), channel(1, 4), channel(0, 3)};
}

}  // namespace platform
