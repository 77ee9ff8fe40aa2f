// A window that shows whole pictures and tells what the user does in it (keys, mouse, size
// changes, closing): the explorer's, whose pictures are the window's own size, and the
// run's, whose pictures are its screen's fixed size shown at a whole factor. Both are run
// by the one event loop (platform/event_loop.h). The SDL window implements it
// (platform/sdl/sdl_window.h); tests may use an in-memory one. No display code here.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/error.h"

namespace platform {

// Keys known by name; a typed character is WindowKey::character with its byte.
enum class WindowKey { character, left, right, up, down, home, escape, f1, other };

struct WindowInput {
  enum class Kind {
    key,          // key (and, for WindowKey::character, `character`: the byte as typed,
                  // so Shift+a is 'A')
    button_down,  // mouse button `button` (1 left, 2 middle, 3 right) at x, y
    button_up,
    motion,       // the pointer at x, y
    wheel,        // `wheel` notches, positive away from the user
    resize,       // frames are now to be x by y pixels: the drawable area's size, or
                  // less in its proportions when the window cannot hold a picture that
                  // large (it then shows them scaled up to fill itself)
    close,        // the window was closed
    interrupt,    // Ctrl+C or Ctrl+Break in the window
    tick,         // `seconds` have passed since the last tick (made by the event loop)
  } kind;
  WindowKey key = WindowKey::other;
  char character = 0;
  // For a key: the key as the program's keyboard reads it (a key text of poll_key): the
  // typed character's byte, ESC "\x1b", Enter "\r", Backspace "\b", Tab "\t", Ctrl+letter
  // 1..26, an extended key "\0" + its PC scan code (platform/scan_codes.h); "" for a key
  // that gives none (a printable key's press, whose character follows as its own input).
  std::string text{};
  bool repeat = false;  // a key held down, repeating
  int button = 0;
  int x = 0, y = 0;
  double wheel = 0;
  double seconds = 0;
};

// Every call on the thread that opened the window.
class PictureWindow {
 public:
  virtual ~PictureWindow() = default;
  // The events since the last call, in order; never waits.
  virtual std::vector<WindowInput> poll() = 0;
  // Shows width x height pixels 0xAARRGGBB (alpha ignored), row 0 at the top, filling the
  // window (scaled when the window has another size by now).
  // A window of one frame size (PictureWindowSettings::zoom) shows the frame at a whole
  // factor of its shown size, the rest of the window in the border colour (set_border),
  // filtered when that is smaller than the frame (so thin lines do not drop out), and shows
  // it again by itself when the display asks (exposed, restored, resized).
  virtual void show(const std::uint32_t* argb, int width, int height) = 0;
  virtual void set_title(const std::string& title) = 0;
  // The colour 0xAARRGGBB around a frame that does not fill the window (black at first).
  virtual void set_border(std::uint32_t argb) = 0;
  // Hides the window for good: it shows nothing more; its events still come.
  virtual void hide() = 0;
  // The size frames are to have now (see WindowInput::Kind::resize).
  virtual int width() const = 0;
  virtual int height() const = 0;
  // How many pictures a second the display shows (60 when it does not tell).
  virtual int refresh_hz() const = 0;
  // The whole factor a window of one frame size started with (see
  // PictureWindowSettings::zoom); 0 for a window whose frames follow its size.
  virtual int zoom() const = 0;
};

// What a window is opened with: its drawable size and its title.
struct PictureWindowSettings {
  int width = 1280, height = 800;
  std::string title;
  // 0: the frames follow the window's drawable size (the explorer's; width x height is
  // the size to start with), and each change of it is a resize input. 1 or more: a window
  // of one frame size (the run's screen), every frame width x height; the screen is
  // `scale` times a screen of the shown size in each direction (width and height are
  // multiples of it), shown at a whole factor with its aspect ratio kept. The window
  // starts at the shown size times `zoom` (min_zoom .. max_zoom, platform/screen_size.h),
  // or times the largest whole factor that fits the display's usable area: a large screen
  // is scaled down to fit, and only a zoom of `scale` or more shows every one of its pixels.
  int zoom = 0;
  int scale = 1;
};

// Opens a window (the program gives the SDL one); an error when there is no display or
// it cannot be opened, the reason in a few words.
using PictureWindowOpener =
    std::function<std::variant<std::unique_ptr<PictureWindow>, Error>(const PictureWindowSettings&)>;

}  // namespace platform
