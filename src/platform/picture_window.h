// A window that shows whole pictures of its own size and tells what the user does in it
// (keys, mouse, size changes, closing), for a program that takes its picture in hand (the
// explorer). The SDL window implements it (platform/sdl/explorer_window.h); tests may use
// an in-memory one. No display code here.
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
  virtual void show(const std::uint32_t* argb, int width, int height) = 0;
  virtual void set_title(const std::string& title) = 0;
  // The size frames are to have now (see WindowInput::Kind::resize).
  virtual int width() const = 0;
  virtual int height() const = 0;
};

// What a window is opened with: its drawable size and its title.
struct PictureWindowSettings {
  int width = 1280, height = 800;
  std::string title;
};

// Opens a window (the program gives the SDL one); an error when there is no display or
// it cannot be opened, the reason in a few words.
using PictureWindowOpener =
    std::function<std::variant<std::unique_ptr<PictureWindow>, Error>(const PictureWindowSettings&)>;

}  // namespace platform
