// The run's window over a picture window held in memory: the screen shown in its palette's
// colours once and again only when it changed, the keys handed to the program's queue, the
// end requests of closing, the hold after the last picture and what lets it go, and the
// title set from another thread. The same loop on SDL is tested in tests/app/window_test.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/picture_window.h"
#include "platform/screen.h"
#include "platform/screen_window.h"

namespace {

using platform::WindowInput;

// A window of one frame size that gives, at its n-th poll (from 0), what `script` says,
// and records what it is asked to show.
class MemoryWindow final : public platform::PictureWindow {
 public:
  struct Shown {
    std::vector<std::uint32_t> argb;
    int width, height;
    std::uint32_t border;
  };

  MemoryWindow(int width, int height, std::function<std::vector<WindowInput>(int)> script)
      : width_(width), height_(height), script_(std::move(script)) {}

  std::vector<WindowInput> poll() override { return script_(polls++); }
  void show(const std::uint32_t* argb, int width, int height) override {
    shown.push_back({std::vector<std::uint32_t>(argb, argb + width * height), width, height, border_});
  }
  void set_title(const std::string& title) override { titles.push_back(title); }
  void set_border(std::uint32_t argb) override { border_ = argb; }
  void hide() override { ++hides; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  int refresh_hz() const override { return 1000; }  // a refresh a millisecond: a quick test
  int zoom() const override { return 2; }

  int polls = 0;
  int hides = 0;
  std::vector<Shown> shown;
  std::vector<std::string> titles;

 private:
  const int width_, height_;
  std::uint32_t border_ = 0;
  std::function<std::vector<WindowInput>(int)> script_;
};

WindowInput key(std::string text, bool repeat = false) {
  WindowInput in{WindowInput::Kind::key};
  in.text = std::move(text);
  in.repeat = repeat;
  return in;
}

WindowInput close_input() { return WindowInput{WindowInput::Kind::close}; }

// The window's parts the test looks at after the run, and the run itself.
struct Run {
  MemoryWindow* window;
  std::unique_ptr<platform::ScreenWindow> screen_window;
};

Run make_run(int width, int height, std::function<std::vector<WindowInput>(int)> script) {
  auto window = std::make_unique<MemoryWindow>(width, height, std::move(script));
  MemoryWindow* seen = window.get();
  return {seen, std::make_unique<platform::ScreenWindow>(std::move(window))};
}

TEST(ScreenWindow, ShowsTheScreenInItsPaletteOnceAndAgainOnlyWhenItChanged) {
  platform::Screen screen(4, 2);
  // Register 0 is EGA red (0xAA0000), register 1 bright white; pixel (1, 0) in colour 1.
  std::array<int, 16> palette;
  palette.fill(-1);
  palette[0] = 0x04;
  palette[1] = 0x3F;
  screen.set_palette(palette);
  screen.set(1, 0, 1);
  platform::ScreenWindow* loop = nullptr;
  auto run = make_run(4, 2, [&](int poll) -> std::vector<WindowInput> {
    if (poll == 5) screen.set(2, 1, 1);  // a change after five quiet refreshes
    if (poll == 10) loop->finish(false);
    return {};
  });
  loop = run.screen_window.get();
  run.screen_window->run(screen);
  const auto& shown = run.window->shown;
  ASSERT_EQ(shown.size(), 2u) << "once at the start, once after the change";
  EXPECT_EQ(shown[0].width, 4);
  EXPECT_EQ(shown[0].height, 2);
  EXPECT_EQ(shown[0].border, 0xFFAA0000u);
  const std::vector<std::uint32_t> red_with_white{0xFFAA0000u, 0xFFFFFFFFu, 0xFFAA0000u, 0xFFAA0000u,
                                                  0xFFAA0000u, 0xFFAA0000u, 0xFFAA0000u, 0xFFAA0000u};
  EXPECT_EQ(shown[0].argb, red_with_white);
  EXPECT_EQ(shown[1].argb[6], 0xFFFFFFFFu);
  EXPECT_EQ(run.window->hides, 0);
}

TEST(ScreenWindow, KeysGoToTheQueueInOrderAndClosingEndsAndHidesAtOnce) {
  platform::Screen screen(4, 2);
  platform::ScreenWindow* loop = nullptr;
  int closed_at = -1;
  auto run = make_run(4, 2, [&](int poll) -> std::vector<WindowInput> {
    if (poll == 1) return {key("a"), key(""), key(std::string{'\0', 72}), key("\r", true)};
    if (poll == 2) return {close_input()};
    // The program ends a while after it saw the request; the window was hidden at once.
    if (closed_at < 0 && loop->keys()->end_request() != platform::EndRequest::none) closed_at = poll;
    if (closed_at >= 0 && poll == closed_at + 3) loop->finish(false);
    return {};
  });
  loop = run.screen_window.get();
  run.screen_window->run(screen);
  auto keys = run.screen_window->keys();
  EXPECT_EQ(keys->end_request(), platform::EndRequest::closed);
  EXPECT_EQ(keys->pop(), "a");
  EXPECT_EQ(keys->pop(), std::string({'\0', 72}));
  EXPECT_EQ(keys->pop(), "\r") << "a repeating key is typed again while the program runs";
  EXPECT_EQ(keys->pop(), "");
  EXPECT_EQ(closed_at, 3);
  EXPECT_EQ(run.window->hides, 1);
  EXPECT_EQ(run.window->polls, closed_at + 4);
}

struct HoldCase {
  const char* name;
  std::vector<WindowInput> first, second;  // the inputs of the polls after the hold began
  int polls;                               // how many polls the loop made in all
};

TEST(ScreenWindow, AHeldWindowLetsGoAtAKeyPressedOrClosingButNotAtARepeat) {
  const std::vector<HoldCase> cases = {
      {"a key pressed", {key("x")}, {}, 2},
      {"a repeat, then a key pressed", {key("x", true)}, {key("y")}, 3},
      {"a repeat, then closing", {key("x", true)}, {close_input()}, 3},
      {"a key without text (a letter's press)", {key("")}, {}, 2},
  };
  for (const HoldCase& c : cases) {
    platform::Screen screen(4, 2);
    auto run = make_run(4, 2, [&](int poll) -> std::vector<WindowInput> {
      if (poll == 1) return c.first;
      if (poll == 2) return c.second;
      if (poll > 50) ADD_FAILURE() << c.name << ": the hold did not end";
      return poll > 50 ? std::vector<WindowInput>{key("z")} : std::vector<WindowInput>{};
    });
    run.screen_window->finish(true);
    run.screen_window->run(screen);
    EXPECT_EQ(run.window->polls, c.polls) << c.name;
    EXPECT_EQ(run.screen_window->keys()->pop(), "") << c.name << ": a held window types nothing";
    EXPECT_EQ(run.window->hides, 0) << c.name;
    EXPECT_EQ(run.window->shown.size(), 1u) << c.name << ": the last picture stays shown";
  }
}

TEST(ScreenWindow, ATitleSetBeforeTheLoopOrDuringItIsShownAtTheNextRefresh) {
  platform::Screen screen(4, 2);
  platform::ScreenWindow* loop = nullptr;
  auto run = make_run(4, 2, [&](int poll) -> std::vector<WindowInput> {
    if (poll == 2) {
      loop->set_title("second");
      loop->set_title("third");  // the newest of two within a refresh
    }
    if (poll == 4) loop->hide();
    if (poll == 6) loop->finish(false);
    return {};
  });
  loop = run.screen_window.get();
  loop->set_title("first");
  run.screen_window->run(screen);
  EXPECT_EQ(run.window->titles, (std::vector<std::string>{"first", "third"}));
  EXPECT_EQ(run.window->hides, 1);
  EXPECT_EQ(run.screen_window->zoom(), 2);
}

}  // namespace
