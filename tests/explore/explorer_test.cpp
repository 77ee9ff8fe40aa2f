// The explorer without a window: frames come after the case is integrated and after every
// change of view; a view that is one of the run's pictures is followed by its exact frame;
// saving writes what render_view gives; case keys switch in the background.
#include "explore/explorer.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "explore/overlay.h"
#include "explore/view_png.h"
#include "flow/case_catalogue.h"
#include "platform/font.h"
#include "support/image_decoding.h"

namespace {

using explore::Action;
using explore::Frame;
using explore::Input;
using explore::Key;
using explore::ViewAngles;

// The explorer under test and the reference pictures of view_of both integrate with these counts.
// Give them different ones and the pixel comparisons no longer compare the same trajectory.
constexpr render::StepCounts short_steps{2000, 30000};
constexpr int wait_ms = 20000;

// Letters and signs arrive as Key::character with the character beside it, while keys such as
// right or home have a Key value of their own.
Input typed(char c) {
  Input in{Input::Kind::key, Key::character};
  in.character = c;
  return in;
}

// The test's own names of saved views (the program's come from app/file_names.h).
std::string name_of(const std::string& selection, const ViewAngles& a, const std::string& extension) {
  char text[128];
  // %g drops trailing zeros, so case S at yaw 5, pitch 10, zoom 1.25 with ".png" becomes
  // S_5_10_1.25.png. Text beyond 127 characters is cut off.
  std::snprintf(text, sizeof text, "%s_%g_%g_%g%s", selection.c_str(), a.yaw, a.pitch, a.zoom,
                extension.c_str());
  return text;
}

// Each test builds its Explorer as a local in its body, so the explorer is gone before the
// fixture's file system, to which it holds a pointer.
class ExplorerTest : public ::testing::Test {
 protected:
  explore::ExplorerSettings settings(const char* selection, int w, int h) {
    explore::ExplorerSettings s;
    s.selection = selection;
    s.width = w;
    s.height = h;
    s.threads = 3;
    s.steps = short_steps;
    s.files = &files_;
    s.out_dir = "out";
    // The folder is written out here because the lambda captures nothing. Tests that look a file
    // up must put the same "out/" before name_of.
    s.save_path = [](const std::string& selection, const ViewAngles& a, const std::string& extension) {
      return "out/" + name_of(selection, a, extension);
    };
    return s;
  }
  // The reference picture, made without an Explorer: the case's code is decoded and drawn by
  // render_view from the case's own start point.
  static explore::Picture view_of(const char* letter, const ViewAngles& a, int w, int h) {
    flow::CoefficientTable t{};
    flow::decode_case_code(flow::catalogue_code(letter), t);
    explore::RenderSettings rs;
    rs.steps = short_steps;
    return *explore::render_view(t, render::start_point(letter), a, w, h, rs);
  }
  // The rows above the status line, in window colours, of a picture.
  static bool same_above_status(const Frame& f, const explore::Picture& p) {
    const auto colours = explore::window_colours();
    // Eight glyph rows and two of margin, times the text scale. At 320 x 200 the scale is 1, so
    // the band is 10 rows and rows 0 to 189 are compared.
    const int band = 8 * explore::text_scale(f.width, f.height) + 2 * explore::text_scale(f.width, f.height);
    for (int y = 0; y < f.height - band; ++y)
      for (int x = 0; x < f.width; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * f.width + x;
        // The frame holds colours and the picture palette indexes, so the index is looked up
        // first. Both must have the same size, as i is computed from the frame's width alone.
        if (f.argb[i] != colours[p.pixels[i]]) return false;
      }
    return true;
  }
  platform::MemoryFileSystem files_;
};

TEST_F(ExplorerTest, ShowsTheRunsPictureExactlyAtItsAngles) {
  explore::Explorer e(settings("S", 640, 400));
  ASSERT_TRUE(e.wait_for_frame(wait_ms));
  // The first frame may still be the quick projection. Waiting for idle lets the exact one replace
  // it before the frame is taken.
  ASSERT_TRUE(e.wait_until_idle(wait_ms));
  Frame f;
  ASSERT_TRUE(e.take_frame(f));
  EXPECT_FALSE(e.take_frame(f)) << "no newer frame";
  EXPECT_EQ(f.width, 640);
  EXPECT_EQ(f.height, 400);
  EXPECT_TRUE(f.exact);
  EXPECT_TRUE(same_above_status(f, view_of("S", {}, 640, 400)));
  // The status line is drawn: white pixels along the bottom.
  long white = 0;
  for (int x = 0; x < 640; ++x)
    for (int y = 380; y < 400; ++y) white += f.argb[y * 640 + x] == 0xFFFFFFFFu;
  EXPECT_GT(white, 100);
  EXPECT_EQ(e.title(), "quadflow explore: case S");
}

// A code starts where every code does unless it is given a start: case A's code from
// (0, 5, 0) shows case A's picture, which from its own start it does not.
TEST_F(ExplorerTest, AStartPointGivenIsWhereTheTrajectoryStarts) {
  // The selection is the code itself, not the letter A, so nothing tells the explorer which start
  // point belongs to it.
  const char* code = flow::catalogue_code("A");
  for (const bool given : {false, true}) {
    auto s = settings(code, 320, 200);
    if (given) s.start_point = render::start_point("A");
    explore::Explorer e(s);
    ASSERT_TRUE(e.wait_for_frame(wait_ms));
    ASSERT_TRUE(e.wait_until_idle(wait_ms));
    Frame f;
    ASSERT_TRUE(e.take_frame(f));
    // The round without a start point must differ from case A's picture. Otherwise the second
    // round would pass even if the setting were ignored.
    EXPECT_EQ(same_above_status(f, view_of("A", {}, 320, 200)), given);
  }
}

TEST_F(ExplorerTest, ChangesOfViewAndSizeGiveNewFrames) {
  explore::Explorer e(settings("S", 400, 300));
  ASSERT_TRUE(e.wait_for_frame(wait_ms));
  Frame f;
  ASSERT_TRUE(e.take_frame(f));
  // Copied because the next take_frame overwrites f.
  const std::vector<std::uint32_t> first = f.argb;
  e.handle(Input{Input::Kind::key, Key::right});
  ASSERT_TRUE(e.wait_for_frame(wait_ms));
  ASSERT_TRUE(e.take_frame(f));
  EXPECT_EQ(f.angles, (ViewAngles{5, 0, 1}));
  EXPECT_NE(f.argb, first);
  // The run's pictures lie 15 degrees of yaw apart, so yaw 5 has no exact frame to follow.
  EXPECT_FALSE(f.exact);
  // One frame before it: the status line gives what that frame took, not "1 fps".
  EXPECT_NE(f.status.find("  frame "), std::string::npos) << "[" << f.status << "]";
  EXPECT_NE(f.status.find(" ms"), std::string::npos) << f.status;
  EXPECT_EQ(f.status.find("fps"), std::string::npos) << f.status;
  // A resize carries the new width and height in x and y.
  Input resize{Input::Kind::resize};
  resize.x = 500;
  resize.y = 250;
  e.handle(resize);
  ASSERT_TRUE(e.wait_for_frame(wait_ms));
  ASSERT_TRUE(e.take_frame(f));
  EXPECT_EQ(f.width, 500);
  EXPECT_EQ(f.argb.size(), 500u * 250u);
  e.handle(Input{Input::Kind::key, Key::home});
  ASSERT_TRUE(e.wait_for_frame(wait_ms));
  ASSERT_TRUE(e.take_frame(f));
  EXPECT_EQ(f.angles, ViewAngles{});
}

TEST_F(ExplorerTest, SavesWhatRenderViewGives) {
  explore::Explorer e(settings("S", 640, 400));
  ASSERT_TRUE(e.wait_for_frame(wait_ms));
  for (const Key k : {Key::right, Key::up, Key::up}) e.handle(Input{Input::Kind::key, k});
  e.handle(typed('+'));
  // The save must keep the view of this moment: the left key below moves yaw back to 0 while the
  // file may still be unwritten, yet its name and pixels must say yaw 5.
  EXPECT_EQ(e.handle(typed('s')), Action::save_png);
  e.handle(Input{Input::Kind::key, Key::left});
  e.handle(typed('s'));  // yaw 0, pitch 10, zoom 1.25
  EXPECT_EQ(e.handle(typed('g')), Action::save_gif);
  // Idle has to include the queued saves, since the reports and files are read straight
  // afterwards.
  ASSERT_TRUE(e.wait_until_idle(wait_ms));
  const auto reports = e.take_reports();
  ASSERT_EQ(reports.size(), 3u);
  const std::string first = "out/" + name_of("S", {5, 10, 1.25}, ".png");
  EXPECT_EQ(reports[0].text, first);
  for (const auto& r : reports) EXPECT_FALSE(r.error) << r.text;
  for (const ViewAngles a : {ViewAngles{5, 10, 1.25}, ViewAngles{0, 10, 1.25}}) {
    const std::string& png = files_.files().at("out/" + name_of("S", a, ".png"));
    const auto record = explore::read_view_record(png);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->angles, a);
    EXPECT_EQ(record->code, flow::catalogue_code("S"));
    const auto decoded = test_support::decode_png(png);
    ASSERT_TRUE(decoded);
    // Palette indexes are compared, not colours, so the saved file must match render_view pixel
    // for pixel.
    EXPECT_TRUE(decoded->indexes == view_of("S", a, 640, 400).pixels) << a.yaw;
  }
  const auto gif = test_support::decode_gif(
      files_.files().at("out/" + name_of("S", {0, 10, 1.25}, ".gif")));
  ASSERT_TRUE(gif);
  ASSERT_EQ(gif->frames.size(), 24u);
  // The 24 frames make a full turn in steps of 15 degrees, so frame 3 is at yaw 45. Pitch and zoom
  // stay those of the saved view.
  EXPECT_TRUE(gif->frames[3] == view_of("S", {45, 10, 1.25}, 640, 400).pixels);
}

TEST_F(ExplorerTest, ReportsAFileThatCannotBeWritten) {
  explore::Explorer e(settings("S", 320, 200));
  ASSERT_TRUE(e.wait_for_frame(wait_ms));
  // Set after the first frame and before the key, so the save is what meets the full disk.
  files_.fail_opens_with(ENOSPC);
  e.handle(typed('s'));
  ASSERT_TRUE(e.wait_until_idle(wait_ms));
  const auto reports = e.take_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].error);
  // Default angles are yaw 0, pitch 0, zoom 1, so the path ends in S_0_0_1.png.
  EXPECT_EQ(reports[0].failure.where, "save_png out/" + name_of("S", {}, ".png"));
}

TEST_F(ExplorerTest, CaseKeysSwitchInTheBackground) {
  explore::Explorer e(settings("S", 320, 200));
  ASSERT_TRUE(e.wait_for_frame(wait_ms));
  EXPECT_EQ(e.handle(typed('B')), Action::switch_case);
  EXPECT_EQ(e.handle(typed('C')), Action::switch_case);  // before B is ready: C wins
  ASSERT_TRUE(e.wait_until_idle(wait_ms));
  EXPECT_EQ(e.selection(), "C");
  EXPECT_EQ(e.code(), flow::catalogue_code("C"));
  EXPECT_EQ(e.title(), "quadflow explore: case C");
  ASSERT_TRUE(e.wait_for_frame(wait_ms));
  ASSERT_TRUE(e.wait_until_idle(wait_ms));
  Frame f;
  ASSERT_TRUE(e.take_frame(f));
  EXPECT_TRUE(same_above_status(f, view_of("C", {}, 320, 200)));
  // Case matters: capital C chose the case above, small c asks for its code.
  EXPECT_EQ(e.handle(typed('c')), Action::print_code);
  EXPECT_EQ(e.handle(Input{Input::Kind::key, Key::escape}), Action::quit);
}

// The looks: exact shows the saved files' colours where screen shows the palette's, pixel
// for pixel the same picture; density shows a still view at full resolution in many
// shades (a run's picture has 16), after a frame at half the resolution.
TEST_F(ExplorerTest, TheLooksColourTheSameView) {
  // The result goes out through f because the ASSERT macros need a function returning void. A
  // failure in here leaves the lambda, not the test.
  auto last_frame = [&](explore::Look look, Frame& f) {
    auto s = settings("S", 320, 200);
    s.look = look;
    explore::Explorer e(s);
    ASSERT_TRUE(e.wait_for_frame(wait_ms));
    ASSERT_TRUE(e.wait_until_idle(wait_ms));
    e.handle(Input{Input::Kind::key, Key::right});  // a view that is no run picture
    ASSERT_TRUE(e.wait_for_frame(wait_ms));
    // Takes frames for up to about 2 seconds until one is at full resolution, as the density look
    // first delivers a reduced one.
    for (int k = 0; k < 200 && !(e.take_frame(f) && !f.reduced); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(f.reduced);
  };
  Frame screen, exact, density;
  last_frame(explore::Look::screen, screen);
  last_frame(explore::Look::exact, exact);
  last_frame(explore::Look::density, density);
  const auto window = explore::window_colours(), file = explore::file_colours();
  const int band = 10 * explore::text_scale(320, 200);
  std::set<std::uint32_t> shades;
  for (int y = 0; y < 200 - band; ++y) {
    for (int x = 0; x < 320; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * 320 + x;
      // Turns the screen colour back into its palette index, which relies on the window's colours
      // being distinct. A colour not found gives the palette's size, and the assert stops before
      // file is indexed with it.
      const auto index = std::find(window.begin(), window.end(), screen.argb[i]) - window.begin();
      ASSERT_LT(index, 16) << "screen look, pixel " << i;
      EXPECT_EQ(exact.argb[i], file[index]) << "pixel " << i;
      shades.insert(density.argb[i]);
    }
  }
  EXPECT_GT(shades.size(), 40u) << "the density look in few colours";
}

TEST(Overlay, DrawsTheFontsGlyphsAtTheTextScale) {
  for (const int scale : {1, 3}) {
    std::vector<std::uint32_t> argb(64 * 32, 0);
    explore::draw_text(argb, 64, 32, 2, 1, "Q", 7, scale);
    const platform::Glyph& g = platform::glyph('Q');
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 64; ++x) {
        const int gx = (x - 2) / scale, gy = (y - 1) / scale;
        // The tests of x and y are needed because integer division rounds towards zero: at scale
        // 3, x = 1 gives gx = -1 / 3 = 0, which would pass for the glyph's first column.
        const bool inside = x >= 2 && y >= 1 && gx < 8 && gy < 8;
        // A glyph is one byte a row with the leftmost pixel in the highest bit. Testing inside
        // first keeps gy within its 8 rows.
        const bool set = inside && (g[gy] & (0x80 >> gx));
        ASSERT_EQ(argb[y * 64 + x], set ? 7u : 0u) << scale << " at " << x << "," << y;
      }
  }
  // The tighter side decides: 1280 x 800 gets scale 2, but 1280 x 400 stays at 1.
  static const struct { int w, h, scale; } sizes[] = {
      {16, 16, 1}, {320, 200, 1}, {959, 599, 1}, {960, 600, 1}, {1280, 800, 2}, {1280, 400, 1}, {1920, 1200, 3}};
  for (const auto& s : sizes) EXPECT_EQ(explore::text_scale(s.w, s.h), s.scale) << s.w << "x" << s.h;
}

}  // namespace
