#include "platform/sdl/sdl_window.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/colour.h"
#include "platform/program_break.h"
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
  return Error{illegal_function_call, "set_graphics_mode window", std::move(reason)};
}

class SdlWindow final : public Window {
 public:
  SdlWindow(SDL_Window* window, SDL_Renderer* renderer, SDL_Texture* texture,
            const WindowSettings& settings)
      : window_(window),
        renderer_(renderer),
        texture_(texture),
        width_(settings.width),
        height_(settings.height),
        shown_width_(settings.width / settings.scale),
        keys_(std::make_shared<KeyQueue>()),
        argb_(static_cast<std::size_t>(settings.width) * settings.height) {
    zoom_ = settings.zoom;
    SDL_DisplayMode mode;
    const int display = sdl().GetWindowDisplayIndex(window_);
    refresh_hz_ = fallback_refresh_hz;
    if (display >= 0 && sdl().GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate >= 24 &&
        mode.refresh_rate <= 500) {
      refresh_hz_ = mode.refresh_rate;
    }
  }

  ~SdlWindow() override {
    sdl().StopTextInput();
    sdl().DestroyTexture(texture_);
    sdl().DestroyRenderer(renderer_);
    sdl().DestroyWindow(window_);
    sdl().QuitSubSystem(SDL_INIT_VIDEO);
  }

  std::shared_ptr<KeyQueue> keys() override { return keys_; }

  void set_title(const std::string& title) override {
    std::lock_guard<std::mutex> lock(title_mutex_);
    pending_title_ = title;
    title_changed_ = true;
  }

  void finish(bool hold) override { finish_.store(hold ? finished_holding : finished); }
  void hide() override { hide_requested_.store(true); }
  int zoom() const override { return zoom_; }

  // The other threads never call SDL: they leave their requests (finish, title) for the
  // loop, which looks at them once per refresh. The loop polls events and sleeps between
  // refreshes rather than waiting inside SDL: a wait makes SDL wake itself with a message
  // sent over a second display connection, which can reach the display after the window
  // is gone and then ends the program with an X error.
  void run(const Screen& screen) override {
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::microseconds(1000000 / refresh_hz_);
    auto next_frame = clock::now();
    bool dirty = true;
    for (;;) {
      // A break by a signal ends the program: the window goes away now (the program
      // follows at its next poll), and a window held after the last picture lets go.
      if ((break_signal() != 0 || hide_requested_.load()) && !hidden_) {
        sdl().HideWindow(window_);
        hidden_ = true;
      }
      const int state = finish_.load();
      if (state == finished || (state == finished_holding && hidden_)) return;
      if (state == finished_holding) holding_ = true;

      SDL_Event event;
      while (sdl().PollEvent(&event)) {
        switch (handle(event)) {
          case Next::go_on: break;
          case Next::redraw: dirty = true; break;
          case Next::leave: return;
        }
      }
      apply_title();

      if (!hidden_ && (dirty || screen.generation() != shown_generation_)) {
        present(screen);
        dirty = false;
      }
      // The next refresh is a period after this one was due, or after now when late.
      next_frame = std::max(next_frame + period, clock::now());
      std::this_thread::sleep_until(next_frame);
    }
  }

 private:
  enum State : int { running, finished, finished_holding };
  enum class Next { go_on, redraw, leave };

  void apply_title() {
    std::lock_guard<std::mutex> lock(title_mutex_);
    if (!title_changed_) return;
    sdl().SetWindowTitle(window_, pending_title_.c_str());
    title_changed_ = false;
  }

  // The user wants the program to end: the window goes away now, the program follows
  // at its next key read.
  void end(EndRequest why) {
    keys_->request_end(why);
    if (!hidden_) sdl().HideWindow(window_);
    hidden_ = true;
  }

  Next handle(const SDL_Event& event) {
    switch (event.type) {
      case SDL_QUIT:
        if (holding_) return Next::leave;
        end(EndRequest::closed);
        return Next::go_on;
      case SDL_WINDOWEVENT:
        switch (event.window.event) {
          case SDL_WINDOWEVENT_CLOSE:
            if (holding_) return Next::leave;
            end(EndRequest::closed);
            return Next::go_on;
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SHOWN:
          case SDL_WINDOWEVENT_RESTORED:
          case SDL_WINDOWEVENT_RESIZED:
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            return Next::redraw;
          default:
            return Next::go_on;
        }
      case SDL_KEYDOWN: {
        if (holding_) return event.key.repeat ? Next::go_on : Next::leave;
        const SDL_Keycode key = event.key.keysym.sym;
        const auto modifiers = static_cast<std::uint16_t>(event.key.keysym.mod);
        if (is_break_key(key, modifiers)) {
          // The same break as Ctrl+C in the terminal: the sound stops at once too.
          request_break(SIGINT);
          end(EndRequest::interrupted);
        } else {
          keys_->push(key_text(key, modifiers));
        }
        return Next::go_on;
      }
      case SDL_TEXTINPUT:
        if (!holding_) {
          for (std::string& key : text_input_keys(event.text.text)) keys_->push(std::move(key));
        }
        return Next::go_on;
      default:
        return Next::go_on;
    }
  }

  void present(const Screen& screen) {
    screen.snapshot(snapshot_);
    shown_generation_ = snapshot_.generation;
    if (snapshot_.pixels.size() != argb_.size()) return;  // a screen of another size
    std::uint32_t colours[16];
    for (int i = 0; i < 16; ++i) colours[i] = base::argb(base::ega_colour(snapshot_.palette[i]));
    for (std::size_t i = 0; i < argb_.size(); ++i) argb_[i] = colours[snapshot_.pixels[i] & 15];
    sdl().UpdateTexture(texture_, nullptr, argb_.data(), width_ * 4);
    // Whole pixels when the screen is shown at its size or larger; averaged when shrunk.
    float factor = 1, unused = 1;
    sdl().RenderGetScale(renderer_, &factor, &unused);
    const bool shrunk = factor * static_cast<float>(shown_width_) < static_cast<float>(width_);
    sdl().SetTextureScaleMode(texture_, shrunk ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    const base::Rgb border = base::ega_colour(snapshot_.palette[0]);
    sdl().SetRenderDrawColor(renderer_, border.red, border.green, border.blue, 255);
    sdl().RenderClear(renderer_);  // the whole window, letterbox bars included
    sdl().RenderCopy(renderer_, texture_, nullptr, nullptr);
    sdl().RenderPresent(renderer_);
  }

  SDL_Window* window_;
  SDL_Renderer* renderer_;
  SDL_Texture* texture_;
  const int width_, height_;  // the screen's, and the texture's
  const int shown_width_;     // the window's logical width
  int refresh_hz_;
  std::shared_ptr<KeyQueue> keys_;
  std::vector<std::uint32_t> argb_;
  Screen::Snapshot snapshot_;
  std::uint64_t shown_generation_ = 0;
  std::atomic<int> finish_{running};
  std::atomic<bool> hide_requested_{false};
  int zoom_;
  bool holding_ = false;
  bool hidden_ = false;
  std::mutex title_mutex_;
  std::string pending_title_;
  bool title_changed_ = false;
};

}  // namespace

// The video system's start-up opens a D-Bus connection (for input methods and the screen
// saver) whose library keeps an allocation for the life of the process. The leak checker
// of the sanitizer build is told that this one is not ours; without a sanitizer the
// function is never called.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

bool display_named() { return set("DISPLAY") || set("WAYLAND_DISPLAY"); }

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
  if (sdl().InitSubSystem(SDL_INIT_VIDEO) != 0) {
    const char* display = std::getenv(set("DISPLAY") ? "DISPLAY" : "WAYLAND_DISPLAY");
    return std::string("display ") + display + ": " + sdl().GetError();
  }
  const char* driver = sdl().GetCurrentVideoDriver();
  if (driver == nullptr || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
    sdl().QuitSubSystem(SDL_INIT_VIDEO);
    return std::string("no display (only a video driver that shows nothing)");
  }
  return std::nullopt;
}

std::variant<std::unique_ptr<Window>, Error> open_window(const WindowSettings& settings) {
  if (!display_named()) return window_error("no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
  if (settings.zoom < min_zoom || settings.zoom > max_zoom || settings.width <= 0 ||
      settings.height <= 0 || settings.scale < 1 || settings.width % settings.scale != 0 ||
      settings.height % settings.scale != 0) {
    return window_error("bad window size");
  }
  if (auto failed = start_video("nearest")) return window_error(*failed);
  const int shown_width = settings.width / settings.scale;
  const int shown_height = settings.height / settings.scale;
  auto fail = [](std::string reason) {
    sdl().QuitSubSystem(SDL_INIT_VIDEO);
    return window_error(std::move(reason));
  };
  // A window larger than the display's usable area (the screen less panels and docks)
  // would be cut off or shrunk by the window manager: the largest whole zoom that fits.
  int zoom = settings.zoom;
  SDL_Rect usable{};
  if (sdl().GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
    while (zoom > 1 && (shown_width * zoom > usable.w || shown_height * zoom > usable.h)) --zoom;
  }
  SDL_Window* window = sdl().CreateWindow(settings.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED, shown_width * zoom,
                                          shown_height * zoom,
                                          SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
  if (window == nullptr) return fail(sdl().GetError());
  sdl().SetWindowMinimumSize(window, shown_width, shown_height);
  SDL_Renderer* renderer = sdl().CreateRenderer(window, -1, 0);
  if (renderer == nullptr) {
    std::string reason = sdl().GetError();
    sdl().DestroyWindow(window);
    return fail(reason);
  }
  // The whole screen texture is drawn into the logical area, so a larger screen is
  // scaled down into it.
  sdl().RenderSetLogicalSize(renderer, shown_width, shown_height);
  sdl().RenderSetIntegerScale(renderer, SDL_TRUE);
  SDL_Texture* texture = sdl().CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                             SDL_TEXTUREACCESS_STREAMING, settings.width,
                                             settings.height);
  if (texture == nullptr) {
    std::string reason = sdl().GetError();
    sdl().DestroyRenderer(renderer);
    sdl().DestroyWindow(window);
    return fail(reason);
  }
  sdl().StartTextInput();
  WindowSettings opened = settings;
  opened.zoom = zoom;
  return std::unique_ptr<Window>(
      std::make_unique<SdlWindow>(window, renderer, texture, opened));
}

}  // namespace platform::sdl
