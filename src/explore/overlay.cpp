/*
 * Draws the status band and the help box directly into a frame's pixels. draw_overlay lays both
 * out in character cells, darkens the area behind them and then writes the text, so the order
 * matters. Drawing is clipped to the picture, and the buffer must hold width times height pixels.
 */
#include "explore/overlay.h"

#include <algorithm>

#include "platform/font.h"

namespace explore {

namespace {
constexpr std::uint32_t text_colour = 0xFFFFFFFFu;
constexpr int glyph_size = 8;
}  // namespace

// 1280 x 800 gives 4 / 2 = 2; 320 x 200 gives 0, raised to 1.
int text_scale(int width, int height) { return std::max(1, std::min(width / 320, height / 200) / 2); }

void draw_text(std::vector<std::uint32_t>& argb, int width, int height, int x, int y,
               const std::string& line, std::uint32_t colour, int scale) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    // The cast keeps characters above 127 from becoming negative.
    const platform::Glyph& g = platform::glyph(static_cast<unsigned char>(line[i]));
    const int left = x + static_cast<int>(i) * glyph_size * scale;
    for (int row = 0; row < glyph_size; ++row) {
      for (int column = 0; column < glyph_size; ++column) {
        // The highest bit is the leftmost pixel. Clear bits are skipped, so the background shows
        // through.
        if (!(g[row] & (0x80 >> column))) continue;
        for (int dy = 0; dy < scale; ++dy) {
          const int py = y + row * scale + dy;
          if (py < 0 || py >= height) continue;
          for (int dx = 0; dx < scale; ++dx) {
            const int px = left + column * scale + dx;
            if (px >= 0 && px < width) argb[static_cast<std::size_t>(py) * width + px] = colour;
          }
        }
      }
    }
  }
}

void darken(std::vector<std::uint32_t>& argb, int width, int height, int x, int y, int w, int h) {
  const int x0 = std::max(0, x), x1 = std::min(width, x + w);
  const int y0 = std::max(0, y), y1 = std::min(height, y + h);
  for (int py = y0; py < y1; ++py) {
    for (int px = x0; px < x1; ++px) {
      std::uint32_t& p = argb[static_cast<std::size_t>(py) * width + px];
      // Halves each channel. The mask removes the bit shifted in from the channel above:
      // 0xFF804020 becomes 0xFF402010.
      p = 0xFF000000u | ((p >> 1) & 0x7F7F7Fu);
    }
  }
}

void draw_overlay(std::vector<std::uint32_t>& argb, int width, int height, const std::string& status,
                  const std::vector<std::string>& help) {
  const int s = text_scale(width, height);
  const int cell = glyph_size * s;
  // At scale 2 the cell is 16 and the band 20 pixels, leaving 2 above and below the text.
  const int band = cell + 2 * s;
  darken(argb, width, height, 0, height - band, width, band);
  draw_text(argb, width, height, s * 4, height - band + s, status, text_colour, s);
  if (help.empty()) return;
  std::size_t longest = 0;
  for (const auto& line : help) longest = std::max(longest, line.size());
  // The two extra cells are a margin of one on each side.
  const int box_w = static_cast<int>(longest + 2) * cell;
  const int box_h = static_cast<int>(help.size() + 2) * cell;
  const int left = (width - box_w) / 2, top = (height - box_h) / 2;
  darken(argb, width, height, left, top, box_w, box_h);
  // A second pass leaves a quarter of the brightness behind the help text.
  darken(argb, width, height, left, top, box_w, box_h);
  for (std::size_t i = 0; i < help.size(); ++i) {
    draw_text(argb, width, height, left + cell, top + static_cast<int>(i + 1) * cell, help[i], text_colour, s);
  }
}

}  // namespace explore
