// The double-precision projection against plot_point: the same pixels for real trajectories
// at every angle and scale, on empty and on already painted pictures, and for the points
// where double precision cannot vouch for a rounding or the literal path must be taken.
#include "render/fast_projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "flow/case_catalogue.h"
#include "flow/coefficients.h"
#include "render/plotting.h"
#include "render/trajectory.h"
#include "support/first_points.h"

namespace {

using render::Canvas;
using render::DrawPoint;
using render::View;

// A picture drawn three ways: `fast` and `narrow` by plot_points with the widest and the
// two-lane kernel, `literal` by plot_point.
struct Pair {
  std::vector<std::uint8_t> fast, narrow, literal;
  Canvas fast_canvas, narrow_canvas, literal_canvas;

  Pair(const View& view, int frame, int scale, const std::vector<std::uint8_t>& start)
      : fast(start), narrow(start), literal(start) {
    const long double angle = render::view_angle(frame, 24);
    fast_canvas = Canvas{fast.data(), 320 * scale, 200 * scale, scale, view, std::cos(angle),
                         std::sin(angle)};
    narrow_canvas = literal_canvas = fast_canvas;
    narrow_canvas.pixels = narrow.data();
    literal_canvas.pixels = literal.data();
  }

  void draw(const std::vector<DrawPoint>& points) {
    render::SharedPoints shared;
    render::share_points(fast_canvas.view, points, shared);
    render::plot_points(fast_canvas, points, shared);
    render::plot_points(narrow_canvas, points, shared, render::Lanes::two);
    for (const DrawPoint& d : points) render::plot_point(literal_canvas, d.p, d.fault);
  }

  // The first pixel where either kernel differs from plot_point, or -1.
  long first_difference() const {
    for (std::size_t i = 0; i < fast.size(); ++i) {
      if (fast[i] != literal[i] || narrow[i] != literal[i]) return static_cast<long>(i);
    }
    return -1;
  }
};

using test_support::first_points;
using test_support::Trajectory;

std::vector<std::uint8_t> blank(int scale) {
  return std::vector<std::uint8_t>(static_cast<std::size_t>(320 * scale) * 200 * scale, 0);
}

std::vector<std::uint8_t> painted(int scale, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> colour(0, 15);
  std::vector<std::uint8_t> pixels = blank(scale);
  for (auto& p : pixels) p = static_cast<std::uint8_t>(colour(random));
  return pixels;
}

TEST(FastProjectionTest, SamePixelsAsPlotPointForRealTrajectoriesAtEveryAngle) {
  for (const char* letter : {"A", "J", "L", "N", "S"}) {
    const Trajectory t = first_points(letter, 12000);
    for (int frame = 0; frame < 24; ++frame) {
      Pair pair(t.view, frame, 1, blank(1));
      pair.draw(t.points);
      EXPECT_EQ(pair.first_difference(), -1) << "case " << letter << ", picture " << frame;
    }
  }
}

TEST(FastProjectionTest, SamePixelsAtOtherScalesAndOnPaintedPictures) {
  const Trajectory t = first_points("S", 8000);
  struct Row {
    int scale;
    bool painted;
  };
  for (const Row row : {Row{1, true}, Row{2, false}, Row{3, true}, Row{4, false}}) {
    for (int frame : {0, 5, 6, 13, 18, 23}) {
      Pair pair(t.view, frame, row.scale, row.painted ? painted(row.scale, frame) : blank(row.scale));
      pair.draw(t.points);
      EXPECT_EQ(pair.first_difference(), -1)
          << "scale " << row.scale << (row.painted ? ", painted" : ", blank") << ", picture " << frame;
    }
  }
}

// A view in which u = x / 200, v = y / 200, w = z / 200, so that points can be placed on
// chosen screen positions and depths: at picture 0 with w = 1/3 the depth is 15 and the
// perspective divisor 1, so screen_x = 160 + x and screen_y = 100 - y.
View simple_view() {
  View v{};
  v.y_range = 200;
  return v;
}

std::vector<DrawPoint> boundary_points() {
  const long double far = 200.0L / 3;  // w = 1/3: depth 15
  std::vector<DrawPoint> points;
  auto add = [&](long double x, long double y, long double z, bool fault = false) {
    points.push_back(DrawPoint{flow::Point{x, y, z}, fault});
  };
  // Screen positions on and next to half-integers, and the shadow (15 further) with them.
  for (long double offset : {0.5L, -0.5L, 0.5L + 0x1p-40L, 0.5L - 0x1p-40L, 0x1p-30L, 0.25L}) {
    for (int k : {0, 3, 17, 101}) {
      add(k + offset, 0, far);
      add(0, k + offset, far);
      add(k + offset, k - offset, far);
    }
  }
  // Depths of exact half-integers (ties to even) and next to them: depth = 18 * (w + 0.5).
  for (long double depth : {2.5L, 3.5L, 7.5L, 14.5L, 7.0L, 6.9999999999L, 7.5000000001L}) {
    add(3, 4, (depth / 18 - 0.5L) * 200);
  }
  // Clamped depths, off-screen points with shadows on the screen, and the reverse.
  add(0, 0, -1e6L);
  add(0, 0, 1e6L);
  add(-165, 0, far);
  add(0, 110, far);
  add(160, 0, far);
  add(0, -100, far);
  // Too large for the double path, not finite, or with a fault pending: plot_point's own.
  add(790, 0, 0);
  add(810, 0, 0);
  add(1e30L, 0, 0);
  add(std::numeric_limits<long double>::infinity(), 0, 0);
  add(std::numeric_limits<long double>::quiet_NaN(), 1, 1);
  add(5, 5, far, true);
  add(-5, -5, -far, true);
  return points;
}

TEST(FastProjectionTest, SamePixelsAtRoundingBoundariesAndForLiteralPoints) {
  const std::vector<DrawPoint> points = boundary_points();
  for (int frame : {0, 1, 6, 12, 18, 20}) {
    for (bool paint : {false, true}) {
      Pair pair(simple_view(), frame, 1, paint ? painted(1, 7) : blank(1));
      pair.draw(points);
      EXPECT_EQ(pair.first_difference(), -1) << "picture " << frame << (paint ? ", painted" : ", blank");
    }
  }
}

// Points that must go through plot_point in the middle of whole passes of ordinary ones:
// a pending fault (which makes the point overwrite whatever colour is there), points not
// finite and points too far out.
TEST(FastProjectionTest, LiteralPointsAmongOrdinaryOnesKeepTheirTurn) {
  Trajectory t = first_points("S", 1000);
  t.points[10].fault = true;
  t.points[75].fault = true;
  t.points[140].p.x = std::numeric_limits<long double>::infinity();
  t.points[200].p.y = 1e9L;
  t.points[333].fault = true;
  for (int frame : {0, 7, 19}) {
    for (bool paint : {false, true}) {
      Pair pair(t.view, frame, 1, paint ? painted(1, 11) : blank(1));
      pair.draw(t.points);
      EXPECT_EQ(pair.first_difference(), -1) << "picture " << frame << (paint ? ", painted" : ", blank");
    }
  }
}

TEST(FastProjectionTest, ViewWithoutHeightDrawsAsPlotPointDoes) {
  View flat{};  // y_range 0: every u, v and w divides by zero
  std::vector<DrawPoint> points = {{{0, 0, 0}, false}, {{1, 2, 3}, false}, {{-1, 0, 0}, true}};
  Pair pair(flat, 0, 1, painted(1, 3));
  pair.draw(points);
  EXPECT_EQ(pair.first_difference(), -1);
}

TEST(FastProjectionTest, SharedValuesMarkThePointsForThePlotPointPath) {
  const std::vector<DrawPoint> points = {
      {{10, 20, 30}, false},  {{10, 20, 30}, true},     {{800, 0, 0}, false},
      {{0, -801, 0}, false},  {{0, 0, 1e100L}, false},  {{std::numeric_limits<long double>::quiet_NaN(), 0, 0}, false},
      {{-790, 790, 0}, false}};
  render::SharedPoints shared;
  render::share_points(simple_view(), points, shared);
  // 1: through plot_point; 2: a view coordinate that is not finite, drawn nowhere.
  const std::vector<std::uint8_t> literal = {0, 1, 0, 1, 1, 2, 0};
  ASSERT_GE(shared.literal.size(), points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(shared.literal[i], literal[i]) << "point " << i;
  }
  EXPECT_DOUBLE_EQ(shared.u[0], 0.05);
  EXPECT_DOUBLE_EQ(shared.v[0], 0.1);
  EXPECT_DOUBLE_EQ(shared.w[0], 0.15);
  // Whole passes of the kernel, the padding marked literal.
  EXPECT_EQ(shared.u.size() % 4, 0u);
  for (std::size_t i = points.size(); i < shared.literal.size(); ++i) EXPECT_EQ(shared.literal[i], 1);
}

}  // namespace
