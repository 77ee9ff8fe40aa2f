#include "platform/sdl/sdl_window.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/screen_size.h"
#include "platform/sdl/sdl_keys.h"
#include "platform/sdl/sdl_library.h"

namespace platform::sdl {

namespace {

// Refresh rate assumed when the display does not tell its own.
constexpr int fallback_refresh_hz = 60;

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

Error window_error(std::string reason) {
  return Error{illegal_function_call, "open_picture_window", std::move(reason)};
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

bool beyond_bound(int width, int height) { return width > explorer_max_side || height > explorer_max_side; }

// Starts the video system, once display_named() holds: SDL is loaded, the program's own
// signal handlers stay in force (SDL would turn SIGINT into a quit), only the drivers of
// the displays the environment names are tried (SDL_VIDEODRIVER in the environment still
// decides), frames are drawn in software and go to the display as they are, and a texture
// shown at another size is scaled with `scale_quality` ("nearest" or "linear"). The
// reason in a few words when the library is missing, the display cannot be opened or
// only a driver that shows nothing is to be had; on success the caller owns the video
// subsystem and ends it with QuitSubSystem(SDL_INIT_VIDEO).
std::optional<std::string> start_video(const char* scale_quality) {
  if (auto missing = load_library()) return *missing;
  sdl().SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Only the displays the environment names are tried, so that a display that is not
  // there neither falls back to a driver that shows nothing nor makes another display
  // system print its complaints.
  std::string drivers = set("DISPLAY") ? "x11" : "";
  if (set("WAYLAND_DISPLAY")) drivers += drivers.empty() ? "wayland" : ",wayland";
  sdl().SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  // The pictures are drawn in software: no graphics driver threads beside the
  // computation. The environment may still choose another renderer.
  sdl().SetHint(SDL_HINT_RENDER_DRIVER, "software");
  // Nor a graphics driver behind the window's own pixels: they go to the display as they
  // are (on X11 through shared memory).
  sdl().SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  sdl().SetHint(SDL_HINT_RENDER_SCALE_QUALITY, scale_quality);
  // A display server that is there but busy may refuse a first connection now and then
  // (seen under a heavy load): it is asked again, five times in a second at most, before
  // the window is given up.
  int refused = 0;
  while (sdl().InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (++refused == 5) {
      const char* display = std::getenv(set("DISPLAY") ? "DISPLAY" : "WAYLAND_DISPLAY");
      return std::string("display ") + display + ": " + sdl().GetError();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const char* driver = sdl().GetCurrentVideoDriver();
  if (driver == nullptr || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
    sdl().QuitSubSystem(SDL_INIT_VIDEO);
    return std::string("no display (only a video driver that shows nothing)");
  }
  return std::nullopt;
}

class SdlPictureWindow final : public PictureWindow {
 public:
  // `zoom` 0: frames follow the window's size; else frames of `width` x `height`, the
  // window's logical size that divided by `scale`, and `texture` is made for them.
  SdlPictureWindow(SDL_Window* window, SDL_Renderer* renderer, SDL_Texture* texture, int width, int height,
                   int scale, int zoom)
      : window_(window), renderer_(renderer), zoom_(zoom), shown_width_(width / scale), texture_(texture) {
    if (texture_) {
      texture_width_ = width;
      texture_height_ = height;
    }
    SDL_RendererInfo info{};
    if (sdl().GetRendererInfo(renderer_, &info) == 0) {
      max_texture_width_ = info.max_texture_width;
      max_texture_height_ = info.max_texture_height;
    }
    frame_ = zoom_ > 0 ? FrameSize{width, height} : fit_frame(width, height, max_texture_width_, max_texture_height_);
    SDL_DisplayMode mode;
    const int display = sdl().GetWindowDisplayIndex(window_);
    if (display >= 0 && sdl().GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate >= 24 &&
        mode.refresh_rate <= 500) {
      refresh_hz_ = mode.refresh_rate;
    }
  }

  ~SdlPictureWindow() override {
    sdl().StopTextInput();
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
    if (hidden_ || window_beyond_bound()) return;
    // A window of one frame size shows frames of that size only.
    if (zoom_ > 0 && (width != frame_.width || height != frame_.height)) return;
    if (texture_ == nullptr || width != texture_width_ || height != texture_height_) {
      if (texture_) sdl().DestroyTexture(texture_);
      texture_ = sdl().CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                     width, height);
      texture_width_ = texture_height_ = 0;
      has_frame_ = false;
      if (texture_ == nullptr) return;  // nothing to be shown until a frame fits again
      texture_width_ = width;
      texture_height_ = height;
    }
    sdl().UpdateTexture(texture_, nullptr, argb, width * 4);
    has_frame_ = true;
    present();
  }

  void set_title(const std::string& title) override { sdl().SetWindowTitle(window_, title.c_str()); }
  void set_border(std::uint32_t argb) override { border_ = argb; }

  void hide() override {
    if (!hidden_) sdl().HideWindow(window_);
    hidden_ = true;
  }

  int width() const override { return frame_.width; }
  int height() const override { return frame_.height; }
  int refresh_hz() const override { return refresh_hz_; }
  int zoom() const override { return zoom_; }

 private:
  // Never drawn into a window beyond the bound (see explorer_max_side): the window manager
  // kept it so, or the size that sets it back has not been taken yet.
  bool window_beyond_bound() const {
    int window_width = 0, window_height = 0;
    sdl().GetWindowSize(window_, &window_width, &window_height);
    return beyond_bound(window_width, window_height);
  }

  // The last frame, drawn into the whole window.
  void present() {
    if (hidden_ || !has_frame_ || window_beyond_bound()) return;
    if (zoom_ > 0) {
      // Whole pixels when the screen is shown at its size or larger; averaged when
      // shrunk, so that thin lines do not drop out.
      float factor = 1, unused = 1;
      sdl().RenderGetScale(renderer_, &factor, &unused);
      const bool shrunk = factor * static_cast<float>(shown_width_) < static_cast<float>(frame_.width);
      sdl().SetTextureScaleMode(texture_, shrunk ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    }
    sdl().SetRenderDrawColor(renderer_, (border_ >> 16) & 0xFF, (border_ >> 8) & 0xFF, border_ & 0xFF, 255);
    sdl().RenderClear(renderer_);  // the whole window, letterbox bars included
    sdl().RenderCopy(renderer_, texture_, nullptr, nullptr);
    sdl().RenderPresent(renderer_);
  }

  void take(const SDL_Event& event, std::vector<WindowInput>& out) {
    WindowInput in{WindowInput::Kind::key};
    switch (event.type) {
      case SDL_QUIT:
        out.push_back(WindowInput{WindowInput::Kind::close});
        return;
      case SDL_WINDOWEVENT:
        switch (event.window.event) {
          case SDL_WINDOWEVENT_CLOSE:
            out.push_back(WindowInput{WindowInput::Kind::close});
            return;
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            if (zoom_ == 0) {
              int width = event.window.data1, height = event.window.data2;
              if (beyond_bound(width, height)) set_back(width, height);
              frame_ = fit_frame(width, height, max_texture_width_, max_texture_height_);
              in.kind = WindowInput::Kind::resize;
              in.x = frame_.width;
              in.y = frame_.height;
              out.push_back(in);
              return;
            }
            [[fallthrough]];
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SHOWN:
          case SDL_WINDOWEVENT_RESTORED:
          case SDL_WINDOWEVENT_RESIZED:
            // The display lost the window's pixels, or the window has another size: the
            // run's screen is shown again at once (the explorer's next frame comes anyway).
            if (zoom_ > 0) present();
            return;
          default:
            return;
        }
      case SDL_KEYDOWN: {
        const SDL_Keycode key = event.key.keysym.sym;
        const auto modifiers = static_cast<std::uint16_t>(event.key.keysym.mod);
        if (is_break_key(key, modifiers)) {
          out.push_back(WindowInput{WindowInput::Kind::interrupt});
          return;
        }
        // Printable keys come as text input, with their case and layout as typed; their
        // press comes too, with no text.
        in.key = named_key(key);
        in.text = key_text(key, modifiers);
        in.repeat = event.key.repeat != 0;
        out.push_back(in);
        return;
      }
      case SDL_TEXTINPUT:
        for (std::string& key : text_input_keys(event.text.text)) {
          in.key = WindowKey::character;
          in.character = key[0];
          in.text = std::move(key);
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
        in.wheel = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
        if (in.wheel != 0) out.push_back(in);
        return;
      default:
        return;
    }
  }

  // Sets a window beyond the bound back to its display's usable area, or, when that
  // cannot be had or is beyond the bound too, to the bound where it is; the new size in
  // `width` and `height`.
  void set_back(int& width, int& height) {
    SDL_Rect usable{};
    const int display = sdl().GetWindowDisplayIndex(window_);
    if (display < 0 || sdl().GetDisplayUsableBounds(display, &usable) != 0 || beyond_bound(usable.w, usable.h)) {
      width = height = explorer_max_side;
      sdl().SetWindowSize(window_, width, height);
      return;
    }
    width = std::max(usable.w, explorer_min_width);
    height = std::max(usable.h, explorer_min_height);
    sdl().SetWindowSize(window_, width, height);
    sdl().SetWindowPosition(window_, usable.x, usable.y);
  }

  SDL_Window* window_;
  SDL_Renderer* renderer_;
  const int zoom_;         // 0: frames follow the window's size
  const int shown_width_;  // one frame size: the window's logical width
  SDL_Texture* texture_ = nullptr;
  int texture_width_ = 0, texture_height_ = 0;
  int max_texture_width_ = 0, max_texture_height_ = 0;  // 0: no limit
  FrameSize frame_{};  // the size frames are to have now
  int refresh_hz_ = fallback_refresh_hz;
  std::uint32_t border_ = 0xFF000000;
  bool has_frame_ = false;  // the texture holds a frame
  bool hidden_ = false;
};

// Checks the settings; the reason when they are out of range.
std::optional<std::string> bad_settings(const PictureWindowSettings& s) {
  if (s.zoom == 0) {
    if (s.width < explorer_min_width || s.height < explorer_min_height || beyond_bound(s.width, s.height)) {
      return "bad window size";
    }
    return std::nullopt;
  }
  if (s.zoom < min_zoom || s.zoom > max_zoom || s.width <= 0 || s.height <= 0 || s.scale < 1 ||
      s.width % s.scale != 0 || s.height % s.scale != 0) {
    return "bad window size";
  }
  return std::nullopt;
}

}  // namespace

// The video system's start-up opens a D-Bus connection (for input methods and the screen
// saver) whose library keeps an allocation for the life of the process. The leak checker
// of the sanitizer build is told that this one is not ours; without a sanitizer the
// function is never called.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

bool display_named() { return set("DISPLAY") || set("WAYLAND_DISPLAY"); }

FrameSize fit_frame(int width, int height, int max_width, int max_height) {
  // The scale that brings the larger overshoot within its limit, in exact integers: a
  // side is cut to side * limit / overshooting side (rounded down).
  long long numerator = 1, denominator = 1;
  if (max_width > 0 && width > max_width) {
    numerator = max_width;
    denominator = width;
  }
  if (max_height > 0 && height > max_height &&
      static_cast<long long>(max_height) * denominator < numerator * height) {
    numerator = max_height;
    denominator = height;
  }
  const auto cut = [&](int side) {
    return static_cast<int>(std::max<long long>(1, side * numerator / denominator));
  };
  return {cut(width), cut(height)};
}

std::variant<std::unique_ptr<PictureWindow>, Error> open_picture_window(const PictureWindowSettings& settings) {
  if (!display_named()) return window_error("no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
  if (auto bad = bad_settings(settings)) return window_error(*bad);
  const bool one_size = settings.zoom > 0;
  // The run's screen is scaled with whole pixels (filtered only when shrunk, per frame); a
  // frame of the old size, shown while the explorer projects the next, is stretched
  // smoothly.
  if (auto failed = start_video(one_size ? "nearest" : "linear")) return window_error(*failed);
  auto fail = [](std::string reason) {
    sdl().QuitSubSystem(SDL_INIT_VIDEO);
    return window_error(std::move(reason));
  };
  int width = settings.width, height = settings.height;
  int zoom = settings.zoom;
  const int shown_width = settings.width / settings.scale;
  const int shown_height = settings.height / settings.scale;
  if (one_size) {
    // A window larger than the display's usable area (the screen less panels and docks)
    // would be cut off or shrunk by the window manager: the largest whole zoom that fits.
    SDL_Rect usable{};
    if (sdl().GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
      while (zoom > 1 && (shown_width * zoom > usable.w || shown_height * zoom > usable.h)) --zoom;
    }
    width = shown_width * zoom;
    height = shown_height * zoom;
  }
  SDL_Window* window = sdl().CreateWindow(settings.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED, width, height,
                                          SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
  if (window == nullptr) return fail(sdl().GetError());
  if (one_size) {
    sdl().SetWindowMinimumSize(window, shown_width, shown_height);
  } else {
    sdl().SetWindowMinimumSize(window, explorer_min_width, explorer_min_height);
    sdl().SetWindowMaximumSize(window, explorer_max_side, explorer_max_side);
  }
  SDL_Renderer* renderer = sdl().CreateRenderer(window, -1, 0);
  if (renderer == nullptr) {
    std::string reason = sdl().GetError();
    sdl().DestroyWindow(window);
    return fail(reason);
  }
  if (one_size) {
    // The whole screen texture is drawn into the logical area, so a larger screen is
    // scaled down into it.
    sdl().RenderSetLogicalSize(renderer, shown_width, shown_height);
    sdl().RenderSetIntegerScale(renderer, SDL_TRUE);
  }
  // The run's frames have one size: a texture that cannot be had is an error now, not a
  // window that stays blank.
  SDL_Texture* texture = nullptr;
  if (one_size) {
    texture = sdl().CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                  settings.width, settings.height);
    if (texture == nullptr) {
      std::string reason = sdl().GetError();
      sdl().DestroyRenderer(renderer);
      sdl().DestroyWindow(window);
      return fail(reason);
    }
  }
  sdl().StartTextInput();
  return std::unique_ptr<PictureWindow>(std::make_unique<SdlPictureWindow>(
      window, renderer, texture, settings.width, settings.height, settings.scale, zoom));
}

}  // namespace platform::sdl
