// The sizes every layer agrees on: the screen at scale 1 (the pictures are that size
// times the scale), and the whole factors a window may show it at. Plain values only, so
// the render layer may use them.
#pragma once

namespace platform {

// The screen, and every picture, at scale 1: 320 x 200 pixels.
inline constexpr int base_screen_width = 320;
inline constexpr int base_screen_height = 200;

// Whole factors a window can start with, and the default.
inline constexpr int min_zoom = 1;
inline constexpr int max_zoom = 8;
inline constexpr int default_zoom = 3;

}  // namespace platform
