// The explorer's window: a resizable SDL window that shows whole frames at its own size
// (or, beyond the largest texture its renderer takes, smaller frames scaled up to fill it)
// and delivers keys, mouse, wheel, size changes and closing as platform::WindowInput.
// Unlike the run's window (sdl_window.h) it runs no loop of its own: the caller polls it
// and shows frames from its own loop, on the thread that opened it.
#pragma once
#include <memory>
#include <string>
#include <variant>

#include "platform/error.h"
#include "platform/picture_window.h"

namespace platform::sdl {

struct ExplorerWindowSettings {
  int width = 1280, height = 800;  // the drawable size to start with
  std::string title = "quadflow explore";
};

// The smallest size the window may be made.
inline constexpr int explorer_min_width = 160, explorer_min_height = 100;

// The largest side the window may have. SDL's software drawing keeps the window's pixels
// in one buffer whose byte count is an int: a window beyond about 23170 x 23170 makes it
// write past that buffer (a window of 60000 x 60000 crashed the program). 16384 x 16384,
// 1 GiB of pixels, is within it and larger than any display. A window made larger (by a
// script, or a window manager that ignores the maximum the window asks for) is set back to
// fill its display's usable area, and shows nothing while it is still beyond the bound.
inline constexpr int explorer_max_side = 16384;

struct FrameSize {
  int width, height;
};

// The frame for a window of `width` x `height` when the renderer's textures may be at most
// `max_width` x `max_height` (0: no limit, as for SDL's software renderer): the window's
// own size when it fits, else the largest size of the same proportions that does (each
// side at least 1); the window shows it scaled to fill itself.
FrameSize fit_frame(int width, int height, int max_width, int max_height);

// Opens the video system and the window. An error when no display is named, when it
// cannot be opened, or when only a driver that shows nothing is to be had; the reason says
// why in a few words.
std::variant<std::unique_ptr<PictureWindow>, Error> open_explorer_window(
    const ExplorerWindowSettings& settings);

}  // namespace platform::sdl
