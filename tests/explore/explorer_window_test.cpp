// The explorer's SDL window on a virtual X display, driven by xdotool as a user would: the
// window's loop with the explorer behind it. A drag turns the view, Home brings back the
// start, `s` writes the PNG of the shown view, a resize reaches the projection, a case key
// switches the title, ESC ends.
// Skipped when Xvfb or xdotool is not installed.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "explore/explorer.h"
#include "explore/view_png.h"
#include "explore/window_loop.h"
#include "flow/case_catalogue.h"
#include "platform/sdl/sdl_window.h"
#include "support/components.h"
#include "support/image_decoding.h"
#include "support/virtual_display.h"

namespace {

using test_support::eventually;
using test_support::in_path;
using test_support::shell;
using test_support::VirtualDisplay;

TEST(ExplorerWindow, FailsWithoutADisplay) {
  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  auto opened = platform::sdl::open_picture_window({});
  ASSERT_TRUE(std::holds_alternative<platform::Error>(opened));
  EXPECT_NE(std::get<platform::Error>(opened).reason.find("no display"), std::string::npos);
  if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
}

// Frames for a renderer whose textures are limited: the window's size when it fits, else
// the largest of its proportions that does, whichever side overshoots more.
TEST(ExplorerWindow, FramesBeyondTheLargestTextureKeepTheWindowsProportions) {
  static const struct {
    int width, height, max_width, max_height;
    platform::sdl::FrameSize frame;
  } cases[] = {
      {1280, 800, 0, 0, {1280, 800}},            // no limit (the software renderer)
      {60000, 60000, 0, 0, {60000, 60000}},
      {1280, 800, 1280, 800, {1280, 800}},       // just fits
      {2560, 1600, 2048, 2048, {2048, 1280}},    // the width overshoots
      {1600, 2560, 2048, 2048, {1280, 2048}},    // the height overshoots
      {16384, 12000, 8192, 4096, {5592, 4096}},  // both; the height more
      {60000, 100, 16384, 16384, {16384, 27}},
      {100, 60000, 16384, 16384, {27, 16384}},
      {60000, 1, 16384, 16384, {16384, 1}},      // never a side of 0
      {3000, 800, 2048, 0, {2048, 546}},         // only the width limited
  };
  for (const auto& c : cases) {
    const auto frame = platform::sdl::fit_frame(c.width, c.height, c.max_width, c.max_height);
    EXPECT_EQ(frame.width, c.frame.width) << c.width << "x" << c.height;
    EXPECT_EQ(frame.height, c.frame.height) << c.width << "x" << c.height;
  }
}

TEST(ExplorerWindow, TakesTheUsersHandOnTheView) {
  QUADFLOW_SKIP_WITHOUT("Xvfb", "xdotool");
  VirtualDisplay x;
  ASSERT_EQ(x.start(), "");
  ::setenv("DISPLAY", x.name().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");

  auto opened = platform::sdl::open_picture_window({640, 400, "quadflow explore"});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<platform::PictureWindow>>(opened))
      << std::get<platform::Error>(opened).reason;
  auto& window = *std::get<std::unique_ptr<platform::PictureWindow>>(opened);

  platform::MemoryFileSystem files;
  explore::ExplorerSettings settings;
  settings.selection = "S";
  settings.width = 640;
  settings.height = 400;
  settings.threads = 2;
  settings.steps = render::StepCounts{2000, 60000};
  settings.files = &files;
  settings.save_path = [](const std::string& selection, const explore::ViewAngles&, const std::string& extension) {
    return "view_" + selection + extension;
  };
  explore::Explorer explorer(settings);

  std::mutex mutex;
  std::vector<explore::Report> reports;
  int codes_printed = 0;
  std::atomic<bool> driver_failed{false};
  std::vector<std::string> failures;  // of the driver, told after the loop
  const auto check = [&](bool ok, const std::string& what) {
    if (ok) return true;
    std::lock_guard<std::mutex> lock(mutex);
    failures.push_back(what);
    driver_failed = true;
    return false;
  };

  std::string shown_title;
  std::thread driver([&] {
    const std::string env = "DISPLAY=" + x.name() + " ";
    const std::string id = shell(env + "xdotool search --sync --name 'quadflow explore' | head -1");
    if (!check(!id.empty(), "no window found")) return;
    const std::string on = " --window " + id + " ";
    if (!check(eventually([&] { return !explorer.loading(); }), "case S never integrated")) return;
    // The window shows the picture: the background, the shadow and the depth shades
    // (beside the status line's white), not one flat colour.
    if (in_path("import")) {
      const auto colours = [&] {
        return std::atoi(shell(env + "import -window " + id + " -format %k info:").c_str());
      };
      if (!check(eventually([&] { return colours() >= 8; }), "the window shows no picture")) return;
    }
    // A drag to the right turns the view.
    shell(env + "xdotool mousemove" + on + "300 200 mousedown 1 mousemove" + on + "340 210 mouseup 1");
    if (!check(eventually([&] { return explorer.angles().yaw != 0; }), "the drag did not turn")) return;
    if (!check(explorer.angles().pitch != 0, "the drag did not tilt")) return;
    shell(env + "xdotool key" + on + "Home");
    if (!check(eventually([&] { return explorer.angles() == explore::ViewAngles{}; }), "Home")) return;
    shell(env + "xdotool key" + on + "Right key" + on + "s");
    if (!check(eventually([&] {
                 std::lock_guard<std::mutex> lock(mutex);
                 return !reports.empty();
               }),
               "s saved nothing"))
      return;
    // A resized window gets frames of its new size.
    shell(env + "xdotool windowsize " + id + " 720 450");
    if (!check(eventually([&] { return explorer.width() == 720 && explorer.height() == 450; }),
               "the resize did not reach the explorer"))
      return;
    shell(env + "xdotool key" + on + "c");
    shell(env + "xdotool key" + on + "shift+b");
    if (!check(eventually([&] { return !shell(env + "xdotool search --name 'case B$'").empty(); }),
               "the title did not follow case B"))
      return;
    shown_title = shell(env + "xdotool getwindowname " + id);
    shell(env + "xdotool key" + on + "Escape");
  });

  explore::LoopHooks hooks;
  hooks.print_code = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    ++codes_printed;
  };
  hooks.report = [&](const explore::Report& r) {
    std::lock_guard<std::mutex> lock(mutex);
    reports.push_back(r);
  };
  hooks.keep_going = [&] { return !driver_failed.load(); };
  const explore::LoopEnd end = explore::run_window_loop(explorer, window, hooks);
  driver.join();
  for (const auto& f : failures) ADD_FAILURE() << f;
  EXPECT_EQ(end, explore::LoopEnd::quit);
  EXPECT_EQ(shown_title, "quadflow explore: case B");
  EXPECT_EQ(explorer.selection(), "B");
  EXPECT_EQ(codes_printed, 1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(reports[0].error) << reports[0].failure.reason;
  // The PNG is the view at the angles it records, at the window's size.
  const std::string& png = files.files().at(reports[0].text);
  const auto record = explore::read_view_record(png);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->angles, (explore::ViewAngles{5, 0, 1}));
  EXPECT_EQ(record->code, flow::catalogue_code("S"));
  flow::CoefficientTable table{};
  flow::decode_case_code(record->code, table);
  explore::RenderSettings rs;
  rs.steps = settings.steps;
  const auto expected = explore::render_view(table, render::start_point("S"), record->angles, 640, 400, rs);
  const auto decoded = test_support::decode_png(png);
  ASSERT_TRUE(decoded && expected);
  EXPECT_TRUE(decoded->indexes == expected->pixels);
}

}  // namespace
