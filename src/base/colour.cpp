/*
 * Parses the comma-separated palette numbers and keeps one shared table, filled on first use.
 */
#include "base/colour.h"

#include <cmath>
#include <cstdlib>

namespace base {

std::array<int, 16> read_palette_data(const char* data) {
  std::array<int, 16> values{};
  const char* p = data;
  for (int i = 0; i < 16; ++i) {
    char* end = nullptr;
    values[i] = static_cast<int>(std::lround(std::strtod(p, &end)));
    // At the end of the text p stays there, so missing entries read as 0.
    p = *end == ',' ? end + 1 : end;
  }
  return values;
}

const std::array<int, 16>& screen_palette() {
  static const std::array<int, 16> values = read_palette_data(palette_data);
  return values;
}

}  // namespace base
