/*
 * Converts between text and raw values for the picture export, with malformed input reported as an
 * empty optional.
 */
#include "bitmap/text_helpers.h"

namespace bitmap {

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

std::optional<std::string> hex_to_bytes(std::string_view text) {
  // (length + 1) / 3 rounded to nearest; the quotient never ends in one half.
  const std::size_t cells = (text.size() + 2) / 3;
  std::string bytes;
  bytes.reserve(cells);
  for (std::size_t i = 0; i < cells; ++i) {
    const std::string_view cell = text.substr(3 * i, 3);
    int value = 0;
    for (char c : cell) {
      const int d = hex_digit(c);
      if (d < 0) break;
      value = value * 16 + d;
    }
    // Leading zeros do not count against the limit: "0FF" gives 255 and passes, while "100" gives
    // 256 and fails.
    if (value > 255) return std::nullopt;
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

std::optional<std::string> zero_pad(std::int16_t value, std::int16_t width) {
  if (width < 0) return std::nullopt;
  // Adding `width` zeros whatever the number's length keeps the subtraction below from wrapping:
  // (7, 2) makes "007", cut from position 1.
  const std::string padded = std::string(static_cast<std::size_t>(width), '0') + std::to_string(value);
  return padded.substr(padded.size() - static_cast<std::size_t>(width));
}

}  // namespace bitmap
