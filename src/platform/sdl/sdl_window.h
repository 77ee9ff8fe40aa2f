// The SDL window behind platform::PictureWindow: the run's (one frame size, shown at a
// whole factor) and the explorer's (frames at the window's own size) are the same window
// opened with other settings. Every SDL call happens on the thread that opened it, which
// runs the event loop (platform/event_loop.h).
#pragma once
#include <memory>
#include <variant>

#include "platform/error.h"
#include "platform/picture_window.h"

namespace platform::sdl {

// True when the environment names a display to show a window on: DISPLAY or
// WAYLAND_DISPLAY is set and not empty.
bool display_named();

// The smallest size a window whose frames follow its size may be made.
inline constexpr int explorer_min_width = 160, explorer_min_height = 100;

// The largest side such a window may have. SDL's software drawing keeps the window's
// pixels in one buffer whose byte count is an int: a window beyond about 23170 x 23170
// makes it write past that buffer (a window of 60000 x 60000 crashed the program). 16384 x
// 16384, 1 GiB of pixels, is within it and larger than any display. A window made larger
// (by a script, or a window manager that ignores the maximum the window asks for) is set
// back to fill its display's usable area, and shows nothing while it is still beyond the
// bound.
inline constexpr int explorer_max_side = 16384;

struct FrameSize {
  int width, height;
};

// The frame for a window of `width` x `height` when the renderer's textures may be at most
// `max_width` x `max_height` (0: no limit, as for SDL's software renderer): the window's
// own size when it fits, else the largest size of the same proportions that does (each
// side at least 1); the window shows it scaled to fill itself.
FrameSize fit_frame(int width, int height, int max_width, int max_height);

// Opens the video system and a window (see PictureWindowSettings). Keys come as key
// inputs with their key text (Ctrl+C and Ctrl+Break as interrupt), closing as close, the
// mouse and the wheel as theirs, and, for a window whose frames follow its size, each
// change of size as resize. An error when no display is named, when the settings are out
// of range, when the display cannot be opened, or when only a driver that shows nothing
// is to be had; the reason says why in a few words.
std::variant<std::unique_ptr<PictureWindow>, Error> open_picture_window(const PictureWindowSettings& settings);

}  // namespace platform::sdl
