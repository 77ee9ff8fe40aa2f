// Text over a frame: the status line and the key help, in the program's 8 x 8 font,
// drawn into 0xAARRGGBB pixels. Drawing only; what the lines say comes from explorer.h.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace explore {

// The size of a font pixel for a frame, in frame pixels: half the whole factor by which
// 320 x 200 fits into the frame, at least 1 (1 up to 959 x 599, 2 at 1280 x 800).
int text_scale(int width, int height);

// Draws `line` with its top-left corner at (x, y) in `colour`, each glyph pixel a
// text_scale square; what falls outside the frame is left out.
void draw_text(std::vector<std::uint32_t>& argb, int width, int height, int x, int y,
               const std::string& line, std::uint32_t colour, int scale);

// Darkens the rectangle (clipped to the frame) to half its brightness, so text on it
// reads on any picture.
void darken(std::vector<std::uint32_t>& argb, int width, int height, int x, int y, int w, int h);

// The status line along the bottom, and, when `help` is not empty, those lines in a box
// in the middle.
void draw_overlay(std::vector<std::uint32_t>& argb, int width, int height, const std::string& status,
                  const std::vector<std::string>& help);

}  // namespace explore
