// The screen in a window, and the keys typed into it: the SDL video backend.
// Every SDL call happens on the thread that opened the window, which then runs the
// event loop; the program runs on another thread and meets the window only through the
// screen's snapshots, the key queue and the calls marked "any thread" below.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/error.h"
#include "platform/key_queue.h"
#include "platform/screen.h"

namespace platform::sdl {

// Whole factors the window can start with: platform::min_zoom .. max_zoom
// (platform/screen_size.h).

struct WindowSettings {
  int width = Screen::default_width;  // the screen's size in pixels
  int height = Screen::default_height;
  // The screen is `scale` times a screen of the shown size in each direction (width and
  // height are multiples of it). The window starts at the shown size times zoom, that is
  // width / scale * zoom by height / scale * zoom: a large screen is scaled down to fit,
  // and only a zoom of `scale` or more shows every one of its pixels.
  int scale = 1;
  int zoom = default_zoom;
  std::string title = "quadflow";
};

// True when the environment names a display to show a window on: DISPLAY or
// WAYLAND_DISPLAY is set and not empty.
bool display_named();

class Window {
 public:
  virtual ~Window() = default;

  // Keys typed into the window, one key text each, in order. Closing the window is the
  // end request `closed`; Ctrl+C and Ctrl+Break are the end request `interrupted` and a
  // break of SIGINT (platform::request_break), exactly as Ctrl+C in a terminal.
  virtual std::shared_ptr<KeyQueue> keys() = 0;

  // Any thread. Shown within a refresh.
  virtual void set_title(const std::string& title) = 0;

  // The event loop, on the thread that opened the window. Shows `screen`, scaled by a
  // whole factor of its shown size with the aspect ratio kept (the rest of the window in
  // the border colour, palette register 0); a screen shrunk below its own size is
  // filtered, so thin lines do not drop out. The image is copied and redrawn only when the screen's
  // generation has changed, at most once per display refresh. A window closed, or
  // interrupted, is hidden at once and the loop waits for finish(). Returns once
  // finish() was called; after finish(true), only once a key is pressed in the window or
  // it is closed. A break by a signal (platform::break_signal) hides the window at once
  // and ends a hold.
  virtual void run(const Screen& screen) = 0;

  // Any thread: ends run() within a refresh or, with `hold`, once the user dismisses the
  // window.
  virtual void finish(bool hold) = 0;

  // Any thread: hides the window within a refresh (the program is ending; its sound may
  // still be playing out).
  virtual void hide() = 0;

  // The whole factor the window started with: the one asked for, or the largest that
  // fits the display's usable area when that one does not (at least 1).
  virtual int zoom() const = 0;
};

// Starts the video system as both windows (the run's and the explorer's) start it, once
// display_named() holds: SDL is loaded, the program's own signal handlers stay in force
// (SDL would turn SIGINT into a quit), only the drivers of the displays the environment
// names are tried (SDL_VIDEODRIVER in the environment still decides), frames are drawn in
// software and go to the display as they are, and a texture shown at another size is
// scaled with `scale_quality` ("nearest" or "linear"). The reason in a few words when
// the library is missing, the display cannot be opened or only a driver that shows
// nothing is to be had; on success the caller owns the video subsystem and ends it with
// QuitSubSystem(SDL_INIT_VIDEO).
std::optional<std::string> start_video(const char* scale_quality);

// Opens the video system and a window. An error when no display is named, when it
// cannot be opened, or when only a driver that shows nothing is to be had. The error's
// reason says why, in a few words.
std::variant<std::unique_ptr<Window>, Error> open_window(const WindowSettings& settings);

}  // namespace platform::sdl
