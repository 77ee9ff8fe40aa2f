/*
 * Opens a resizable SDL window and wraps it as a PictureWindow driven by its caller.
 * open_explorer_window() checks the display, loads SDL, sets the hints, starts the video subsystem
 * and creates window and renderer; from then on ExplorerWindow owns them. poll() drains SDL's
 * queue through take(), which turns events into WindowInput values and updates the size that
 * width() and height() report. show() uploads a frame to a streaming texture and presents it.
 */
#include "platform/sdl/explorer_window.h"

#include <cstdlib>
#include <cstring>

#include "platform/sdl/sdl_keys.h"
#include "platform/sdl/sdl_library.h"
#include "platform/sdl/sdl_window.h"

namespace platform::sdl {

namespace {

// An empty variable counts as unset.
bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

Error window_error(std::string reason) {
  return Error{illegal_function_call, "open_explorer_window", std::move(reason)};
}

WindowKey named_key(SDL_Keycode key) {
  switch (key) {
    case SDLK_LEFT: return WindowKey::left;
    case SDLK_RIGHT: return WindowKey::right;
    case SDLK_UP: return WindowKey::up;
    case SDLK_DOWN: return WindowKey::down;
    case SDLK_HOME: return WindowKey::home;
    case SDLK_ESCAPE: return WindowKey::escape;
    case SDLK_F1: return WindowKey::f1;
    default: return WindowKey::other;
  }
}

class ExplorerWindow final : public PictureWindow {
 public:
  ExplorerWindow(SDL_Window* window, SDL_Renderer* renderer, int width, int height)
      : window_(window), renderer_(renderer), width_(width), height_(height) {}

  ~ExplorerWindow() override {
    sdl().StopTextInput();
    // Teardown runs in reverse: the texture belongs to the renderer and the renderer to the
    // window, so each goes before its owner, and the video subsystem goes last.
    if (texture_) sdl().DestroyTexture(texture_);
    sdl().DestroyRenderer(renderer_);
    sdl().DestroyWindow(window_);
    sdl().QuitSubSystem(SDL_INIT_VIDEO);
  }

  std::vector<WindowInput> poll() override {
    std::vector<WindowInput> inputs;
    SDL_Event event;
    while (sdl().PollEvent(&event)) take(event, inputs);
    return inputs;
  }

  void show(const std::uint32_t* argb, int width, int height) override {
    if (texture_ == nullptr || width != texture_width_ || height != texture_height_) {
      if (texture_) sdl().DestroyTexture(texture_);
      texture_ = sdl().CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                     width, height);
      // texture_ is null now, so the next show() tries again whatever its frame size.
      if (texture_ == nullptr) return;  // nothing to be shown until a frame fits again
      texture_width_ = width;
      texture_height_ = height;
    }
    // The pitch is in bytes at 4 per pixel, so a row of 1280 pixels takes 5120.
    sdl().UpdateTexture(texture_, nullptr, argb, width * 4);
    sdl().SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    sdl().RenderClear(renderer_);
    // Null rectangles copy the whole texture over the whole window, which scales a frame of
    // another size.
    sdl().RenderCopy(renderer_, texture_, nullptr, nullptr);
    sdl().RenderPresent(renderer_);
  }

  void set_title(const std::string& title) override { sdl().SetWindowTitle(window_, title.c_str()); }
  int width() const override { return width_; }
  int height() const override { return height_; }

 private:
  void take(const SDL_Event& event, std::vector<WindowInput>& out) {
    WindowInput in{WindowInput::Kind::key};
    switch (event.type) {
      case SDL_QUIT:
        // SDL sends both a window close and a quit when its last window is closed, so one closing
        // can give two close inputs.
        out.push_back(WindowInput{WindowInput::Kind::close});
        return;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
          out.push_back(WindowInput{WindowInput::Kind::close});
        } else if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          // The stored size follows the events, so width() and height() change only during poll().
          width_ = event.window.data1;
          height_ = event.window.data2;
          in.kind = WindowInput::Kind::resize;
          in.x = width_;
          in.y = height_;
          out.push_back(in);
        }
        return;
      case SDL_KEYDOWN: {
        const SDL_Keycode key = event.key.keysym.sym;
        if (is_break_key(key, static_cast<std::uint16_t>(event.key.keysym.mod))) {
          out.push_back(WindowInput{WindowInput::Kind::interrupt});
          return;
        }
        // Printable keys come as text input, with their case and layout as typed.
        in.key = named_key(key);
        // Printable keys map to other and stop here; passing them on as well would report a typed
        // letter twice.
        if (in.key != WindowKey::other) out.push_back(in);
        return;
      }
      case SDL_TEXTINPUT:
        // One text event can hold several characters, and each becomes an input of its own.
        for (const std::string& key : text_input_keys(event.text.text)) {
          in.key = WindowKey::character;
          in.character = key[0];
          out.push_back(in);
        }
        return;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        in.kind = event.type == SDL_MOUSEBUTTONDOWN ? WindowInput::Kind::button_down : WindowInput::Kind::button_up;
        in.button = event.button.button;
        in.x = event.button.x;
        in.y = event.button.y;
        out.push_back(in);
        return;
      case SDL_MOUSEMOTION:
        in.kind = WindowInput::Kind::motion;
        in.x = event.motion.x;
        in.y = event.motion.y;
        out.push_back(in);
        return;
      case SDL_MOUSEWHEEL:
        in.kind = WindowInput::Kind::wheel;
        // A flipped wheel reports reversed values, so negating restores positive as away from the
        // user; a purely horizontal scroll has y 0 and is dropped.
        in.wheel = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
        if (in.wheel != 0) out.push_back(in);
        return;
      default:
        return;
    }
  }

  SDL_Window* window_;
  SDL_Renderer* renderer_;
  SDL_Texture* texture_ = nullptr;
  int texture_width_ = 0, texture_height_ = 0;
  int width_, height_;
};

}  // namespace

std::variant<std::unique_ptr<PictureWindow>, Error> open_explorer_window(
    const ExplorerWindowSettings& settings) {
  if (!display_named()) return window_error("no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
  if (settings.width < explorer_min_width || settings.height < explorer_min_height) {
    return window_error("bad window size");
  }
  if (auto missing = load_library()) return window_error(*missing);
  // As for the run's window: the program's signal handlers stay, only the named displays
  // are tried, and the frames go to the display in software, as they are.
  sdl().SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // SDL tries the list in order: with both variables set it is "x11,wayland", so X11 comes first.
  // The hint has to be in place before InitSubSystem() picks a driver.
  std::string drivers = set("DISPLAY") ? "x11" : "";
  if (set("WAYLAND_DISPLAY")) drivers += drivers.empty() ? "wayland" : ",wayland";
  sdl().SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  sdl().SetHint(SDL_HINT_RENDER_DRIVER, "software");
  sdl().SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // A frame of the old size, shown while the next is projected, is stretched smoothly.
  sdl().SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  if (sdl().InitSubSystem(SDL_INIT_VIDEO) != 0) {
    const char* display = std::getenv(set("DISPLAY") ? "DISPLAY" : "WAYLAND_DISPLAY");
    return window_error(std::string("display ") + display + ": " + sdl().GetError());
  }
  // From here the video subsystem is running, so each failure must stop it again; the reason is
  // already a std::string, so quitting cannot change it.
  auto fail = [](std::string reason) {
    sdl().QuitSubSystem(SDL_INIT_VIDEO);
    return window_error(std::move(reason));
  };
  const char* driver = sdl().GetCurrentVideoDriver();
  // SDL can start on a driver without visible output, where creating a window could succeed and
  // still show nothing.
  if (driver == nullptr || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
    return fail("no display (only a video driver that shows nothing)");
  }
  SDL_Window* window = sdl().CreateWindow(settings.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED, settings.width, settings.height,
                                          SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
  if (window == nullptr) return fail(sdl().GetError());
  sdl().SetWindowMinimumSize(window, explorer_min_width, explorer_min_height);
  SDL_Renderer* renderer = sdl().CreateRenderer(window, -1, 0);
  if (renderer == nullptr) {
    // Copied before DestroyWindow(), as later SDL calls may overwrite the error text.
    std::string reason = sdl().GetError();
    sdl().DestroyWindow(window);
    return fail(reason);
  }
  // Typed characters reach take() as SDL_TEXTINPUT, which SDL sends only while text input is on;
  // the destructor turns it off.
  sdl().StartTextInput();
  return std::unique_ptr<PictureWindow>(
      std::make_unique<ExplorerWindow>(window, renderer, settings.width, settings.height));
}

}  // namespace platform::sdl
