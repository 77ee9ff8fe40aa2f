/*
 * Puts one resizable SDL window behind the PictureWindow interface. open_explorer_window brings up
 * video, window, renderer and text input in that order, undoing the earlier steps when a later one
 * fails, and hands the result to ExplorerWindow, whose destructor releases it in reverse. The
 * caller then alternates poll() and show(): poll() translates queued events, and a size change
 * passes through fit_frame into frame_, which width() and height() report as the size to draw
 * next. show() stretches whatever frame it gets over the window, so a frame of the previous size
 * still fills it.
 */
#include "platform/sdl/explorer_window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/sdl/sdl_keys.h"
#include "platform/sdl/sdl_library.h"
#include "platform/sdl/sdl_window.h"

namespace platform::sdl {

namespace {

// The error number is the same for every failure here, so callers can tell them apart only by the
// reason text.
Error window_error(std::string reason) {
  return Error{illegal_function_call, "open_explorer_window", std::move(reason)};
}

// A result of `other` makes take() drop the key press.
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

// One side over the limit is enough: 20000 x 100 is beyond it, 16384 x 16384 is not.
bool beyond_bound(int width, int height) { return width > explorer_max_side || height > explorer_max_side; }

// Owns the window, the renderer and one start of the video subsystem. The texture is made by the
// first show() and replaced when the frame size changes.
class ExplorerWindow final : public PictureWindow {
 public:
  ExplorerWindow(SDL_Window* window, SDL_Renderer* renderer, int width, int height)
      : window_(window), renderer_(renderer) {
    // If the query fails, both limits stay 0, which fit_frame reads as no limit.
    SDL_RendererInfo info{};
    if (sdl().GetRendererInfo(renderer_, &info) == 0) {
      max_texture_width_ = info.max_texture_width;
      max_texture_height_ = info.max_texture_height;
    }
    // Set here so that width() and height() are valid before any resize event arrives.
    frame_ = fit_frame(width, height, max_texture_width_, max_texture_height_);
  }

  ~ExplorerWindow() override {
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
    // Never drawn into a window beyond the bound (see explorer_max_side): the window
    // manager kept it so, or the size that sets it back has not been taken yet.
    int window_width = 0, window_height = 0;
    sdl().GetWindowSize(window_, &window_width, &window_height);
    if (beyond_bound(window_width, window_height)) return;
    // Compared with the frame's size, not the window's: resizing the window alone keeps the
    // texture.
    if (texture_ == nullptr || width != texture_width_ || height != texture_height_) {
      if (texture_) sdl().DestroyTexture(texture_);
      texture_ = sdl().CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                     width, height);
      // The null texture makes the next show() try again, even for a frame of the same size.
      if (texture_ == nullptr) return;  // nothing to be shown until a frame fits again
      texture_width_ = width;
      texture_height_ = height;
    }
    // The pitch is in bytes: 4 per pixel, rows packed without padding.
    sdl().UpdateTexture(texture_, nullptr, argb, width * 4);
    sdl().SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    sdl().RenderClear(renderer_);
    sdl().RenderCopy(renderer_, texture_, nullptr, nullptr);
    sdl().RenderPresent(renderer_);
  }

  void set_title(const std::string& title) override { sdl().SetWindowTitle(window_, title.c_str()); }
  int width() const override { return frame_.width; }
  int height() const override { return frame_.height; }

 private:
  void take(const SDL_Event& event, std::vector<WindowInput>& out) {
    WindowInput in{WindowInput::Kind::key};
    switch (event.type) {
      case SDL_QUIT:
        out.push_back(WindowInput{WindowInput::Kind::close});
        return;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
          out.push_back(WindowInput{WindowInput::Kind::close});
        } else if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          // set_back changes both values in place, so the frame is fitted to the corrected size
          // rather than the one the event reported.
          int width = event.window.data1, height = event.window.data2;
          if (beyond_bound(width, height)) set_back(width, height);
          frame_ = fit_frame(width, height, max_texture_width_, max_texture_height_);
          in.kind = WindowInput::Kind::resize;
          in.x = frame_.width;
          in.y = frame_.height;
          out.push_back(in);
        }
        return;
      case SDL_KEYDOWN: {
        const SDL_Keycode key = event.key.keysym.sym;
        // Tested before named_key, which has no break key and would let it be dropped as `other`.
        if (is_break_key(key, static_cast<std::uint16_t>(event.key.keysym.mod))) {
          out.push_back(WindowInput{WindowInput::Kind::interrupt});
          return;
        }
        // Printable keys come as text input, with their case and layout as typed.
        in.key = named_key(key);
        if (in.key != WindowKey::other) out.push_back(in);
        return;
      }
      case SDL_TEXTINPUT:
        // One text event may hold several characters; each becomes an input of its own, in order.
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
        // SDL reverses the sign for a flipped wheel; negating it keeps positive as away from the
        // user.
        in.wheel = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
        // A purely horizontal scroll has y 0 and gives no input.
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
    // The order matters: `usable` is filled by the second test and only then measured by the
    // third.
    if (display < 0 || sdl().GetDisplayUsableBounds(display, &usable) != 0 || beyond_bound(usable.w, usable.h)) {
      width = height = explorer_max_side;
      sdl().SetWindowSize(window_, width, height);
      return;
    }
    // A usable area smaller than the minimum is raised to it, so a height of 90 becomes 100.
    width = std::max(usable.w, explorer_min_width);
    height = std::max(usable.h, explorer_min_height);
    sdl().SetWindowSize(window_, width, height);
    sdl().SetWindowPosition(window_, usable.x, usable.y);
  }

  SDL_Window* window_;
  SDL_Renderer* renderer_;
  SDL_Texture* texture_ = nullptr;
  int texture_width_ = 0, texture_height_ = 0;
  int max_texture_width_ = 0, max_texture_height_ = 0;  // 0: no limit
  FrameSize frame_{};  // the size frames are to have now
};

}  // namespace

FrameSize fit_frame(int width, int height, int max_width, int max_height) {
  // The scale that brings the larger overshoot within its limit, in exact integers: a
  // side is cut to side * limit / overshooting side (rounded down).
  long long numerator = 1, denominator = 1;
  if (max_width > 0 && width > max_width) {
    numerator = max_width;
    denominator = width;
  }
  // Cross-multiplied to compare the two ratios without rounding; the smaller one wins. For 3000 x
  // 2000 with limits 2048 x 1024, 1024 * 3000 is less than 2048 * 2000, so the scale is 1024/2000
  // and the frame 1536 x 1024.
  if (max_height > 0 && height > max_height &&
      static_cast<long long>(max_height) * denominator < numerator * height) {
    numerator = max_height;
    denominator = height;
  }
  const auto cut = [&](int side) {
    // The product is computed as long long, so it cannot overflow an int. A very thin window would
    // round to 0, hence the floor of 1.
    return static_cast<int>(std::max<long long>(1, side * numerator / denominator));
  };
  return {cut(width), cut(height)};
}

std::variant<std::unique_ptr<PictureWindow>, Error> open_explorer_window(
    const ExplorerWindowSettings& settings) {
  if (!display_named()) return window_error("no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
  if (settings.width < explorer_min_width || settings.height < explorer_min_height ||
      beyond_bound(settings.width, settings.height)) {
    return window_error("bad window size");
  }
  // A frame of the old size, shown while the next is projected, is stretched smoothly.
  if (auto failed = start_video("linear")) return window_error(*failed);
  // Only for failures after start_video has succeeded. `reason` is taken by value, so SDL's error
  // text is copied before the subsystem shuts down.
  auto fail = [](std::string reason) {
    sdl().QuitSubSystem(SDL_INIT_VIDEO);
    return window_error(std::move(reason));
  };
  SDL_Window* window = sdl().CreateWindow(settings.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED, settings.width, settings.height,
                                          SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
  if (window == nullptr) return fail(sdl().GetError());
  sdl().SetWindowMinimumSize(window, explorer_min_width, explorer_min_height);
  sdl().SetWindowMaximumSize(window, explorer_max_side, explorer_max_side);
  SDL_Renderer* renderer = sdl().CreateRenderer(window, -1, 0);
  if (renderer == nullptr) {
    // Copied first, because destroying the window may replace SDL's current error text.
    std::string reason = sdl().GetError();
    sdl().DestroyWindow(window);
    return fail(reason);
  }
  // Typed characters reach take() as SDL_TEXTINPUT only while text input is on.
  sdl().StartTextInput();
  return std::unique_ptr<PictureWindow>(
      std::make_unique<ExplorerWindow>(window, renderer, settings.width, settings.height));
}

}  // namespace platform::sdl
