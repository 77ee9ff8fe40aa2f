// The explorer's window: a resizable SDL window that shows whole frames at its own size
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

// Opens the video system and the window. An error when no display is named, when it
// cannot be opened, or when only a driver that shows nothing is to be had; the reason says
// why in a few words.
std::variant<std::unique_ptr<PictureWindow>, Error> open_explorer_window(
    const ExplorerWindowSettings& settings);

}  // namespace platform::sdl
