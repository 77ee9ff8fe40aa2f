// Attractor plotting: the survey's bounds, the view window, and the projection of points
// with depth colours, the depth test against the picture and the drop shadow.
#include <algorithm>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/numeric_faults.h"
#include "render/pictures.h"
#include "render/plotting.h"

namespace render {
namespace {

using flow::Point;

// The 32-bit constants, widened.
const long double margin = 0.100000001490116119384765625L;
const long double aspect = 1.60000002384185791015625L;
const long double inf = std::numeric_limits<long double>::infinity();
const long double nan = std::numeric_limits<long double>::quiet_NaN();

// A view centred on the origin with y_range 1, so u, v, w are the point's coordinates.
View unit_view() { return View{0, 0, 0, 1, 1, 1}; }

// A 320 x 200 picture, all background, seen along a given angle.
struct Picture {
  explicit Picture(View view = unit_view(), long double cos_a = 1, long double sin_a = 0)
      : pixels(320 * 200, 0), canvas{pixels.data(), 320, 200, 1, view, cos_a, sin_a} {}
  static Picture at_angle(int frame_index, View view = unit_view()) {
    const long double a = view_angle(frame_index, 24);
    return Picture(view, std::cos(a), std::sin(a));
  }
  std::uint8_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * 320 + x]; }
  void plot(Point p, bool fault = false) { plot_point(canvas, p, fault); }
  int set_pixels() const {
    int n = 0;
    for (auto p : pixels) n += p != 0;
    return n;
  }
  std::vector<std::uint8_t> pixels;
  Canvas canvas;
};

// A picture at angle 0 but for a sine of 2^-40: then u adds u * 2^-40 to the depth
// coordinate, fine enough to reach every representable depth coordinate, while the
// screen position stays at the centre for the tiny u used.
constexpr long double fine_sine = 0x1p-40L;

// A point that gives exactly this depth in such a picture, if one exists: depth =
// ((w + 0.5) + u * 2^-40) * 18, each operation rounded once.
std::optional<Point> exact_depth_point(long double depth) {
  long double t = depth / 18;
  for (int i = 0; i < 64; ++i) t = std::nextafterl(t, -inf);
  for (int i = 0; i < 128; ++i, t = std::nextafterl(t, inf)) {
    if (t * 18 != depth) continue;
    const long double w = t - 0.5L;            // may round ...
    const long double u = (t - (w + 0.5L)) / fine_sine;  // ... and u makes up for it
    const Point p{u, 0, w};
    if (((1 * w + 0.5L) + fine_sine * u) * 18 == depth) return p;
  }
  return std::nullopt;
}

Point at_depth(long double depth) {
  const auto p = exact_depth_point(depth);
  EXPECT_TRUE(p.has_value()) << "no point gives depth " << depth;
  return p.value_or(Point{0, 0, 0});
}

// ---- update_bounds ----

TEST(UpdateBounds, StartsFromPlusAndMinusTenToThe37AsA32BitFloat) {
  const Bounds b = initial_bounds();
  EXPECT_EQ(b.x_min, static_cast<long double>(1E+37f));
  EXPECT_NE(b.x_min, 1E+37L);
  EXPECT_EQ(b.x_max, -b.x_min);
  EXPECT_EQ(b.y_min, b.x_min);
  EXPECT_EQ(b.y_max, -b.x_min);
  EXPECT_EQ(b.z_min, b.x_min);
  EXPECT_EQ(b.z_max, -b.x_min);
}

TEST(UpdateBounds, WidensEachAxisToTakeInThePoints) {
  Bounds b = initial_bounds();
  update_bounds(Point{1, 2, 3}, b);
  EXPECT_EQ(b.x_min, 1.0L);
  EXPECT_EQ(b.x_max, 1.0L);
  EXPECT_EQ(b.y_min, 2.0L);
  EXPECT_EQ(b.y_max, 2.0L);
  EXPECT_EQ(b.z_min, 3.0L);
  EXPECT_EQ(b.z_max, 3.0L);
  update_bounds(Point{-1, 5, 0}, b);
  update_bounds(Point{0.5L, -7, 10}, b);
  update_bounds(Point{0, 0, 0}, b);
  EXPECT_EQ(b.x_min, -1.0L);
  EXPECT_EQ(b.x_max, 1.0L);
  EXPECT_EQ(b.y_min, -7.0L);
  EXPECT_EQ(b.y_max, 5.0L);
  EXPECT_EQ(b.z_min, 0.0L);
  EXPECT_EQ(b.z_max, 10.0L);
}

// The survey widens the bounds by runs of points: each run must leave the bounds bit for
// bit as the points one by one do, the sign of a zero bound and the points that are not
// numbers included (a NaN never widens a bound, and the first of equal values stays).
TEST(UpdateBounds, ARunOfPointsGivesWhatThePointsOneByOneGive) {
  const long double inf = std::numeric_limits<long double>::infinity();
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  const std::vector<std::vector<Point>> runs = {
      {},
      {Point{1, 2, 3}, Point{-1, 5, 0}, Point{0.5L, -7, 10}},
      {Point{0.0L, -0.0L, 0.0L}, Point{-0.0L, 0.0L, -0.0L}},
      {Point{nan, 1, -1}, Point{2, nan, -2}, Point{-3, 3, nan}},
      {Point{inf, -inf, 1}, Point{-inf, inf, nan}},
      {Point{1e-4940L, -1e-4940L, LDBL_MAX}, Point{-LDBL_MAX, LDBL_MIN, -LDBL_MIN}},
  };
  const auto bits = [](const Bounds& b) {
    std::vector<unsigned char> out;
    for (const long double v : {b.x_min, b.x_max, b.y_min, b.y_max, b.z_min, b.z_max}) {
      const auto* p = reinterpret_cast<const unsigned char*>(&v);
      out.insert(out.end(), p, p + 10);
    }
    return out;
  };
  const Bounds starts[] = {initial_bounds(), Bounds{0.0L, -0.0L, -0.0L, 0.0L, nan, nan}};
  for (std::size_t s = 0; s < std::size(starts); ++s) {
    for (std::size_t r = 0; r < runs.size(); ++r) {
      Bounds one_by_one = starts[s], by_run = starts[s];
      for (const Point& p : runs[r]) update_bounds(p, one_by_one);
      update_bounds(std::span<const Point>(runs[r]), by_run);
      EXPECT_EQ(bits(by_run), bits(one_by_one)) << "start " << s << ", run " << r;
    }
  }
}

// ---- compute_view ----

TEST(ComputeView, AddsATenthOnEachSideAndCentres) {
  Bounds b{-2, 2, -1, 1, -0.5L, 0.5L};
  const View v = compute_view(b);
  EXPECT_EQ(b.x_max, 4 * margin + 2);
  EXPECT_EQ(b.x_min, -2 - 4 * margin);
  EXPECT_EQ(b.y_max, 2 * margin + 1);
  EXPECT_EQ(b.y_min, -1 - 2 * margin);
  EXPECT_EQ(b.z_max, 1 * margin + 0.5L);
  EXPECT_EQ(b.z_min, -0.5L - 1 * margin);
  EXPECT_EQ(v.x_range, b.x_max - b.x_min);
  EXPECT_EQ(v.z_range, b.z_max - b.z_min);
  EXPECT_EQ(v.x_mid, 0.0L);
  EXPECT_EQ(v.y_mid, 0.0L);
  EXPECT_EQ(v.z_mid, 0.0L);
}

TEST(ComputeView, YRangeIsEnlargedSoXAndZFitIntoOnePointSixTimesIt) {
  struct Row {
    const char* name;
    Bounds box;
    char widest;  // the axis whose range / 1.6 becomes y_range, or 'y'
  };
  const std::vector<Row> rows = {
      {"twice as wide in x as high in y", {-2, 2, -1, 1, -0.5L, 0.5L}, 'x'},
      {"deepest in z", {-1, 1, -1, 1, -3, 3}, 'z'},
      {"high enough already", {-1, 1, -2, 2, -1, 1}, 'y'},
      {"x and then z", {-2, 2, -1, 1, -3, 3}, 'z'},
      // z exceeds 1.6 times the original y_range but not the y_range that x has set
      {"x then not z", {-3, 3, -1, 1, -2, 2}, 'x'},
  };
  for (const Row& r : rows) {
    Bounds b = r.box;
    const View v = compute_view(b);
    const long double x_range = b.x_max - b.x_min, y_range = b.y_max - b.y_min,
                      z_range = b.z_max - b.z_min;
    const long double expected = r.widest == 'x' ? x_range / aspect
                                 : r.widest == 'z' ? z_range / aspect
                                                   : y_range;
    EXPECT_EQ(v.y_range, expected) << r.name;
    EXPECT_EQ(v.x_range, x_range) << r.name;
    EXPECT_EQ(v.z_range, z_range) << r.name;
  }
}

TEST(ComputeView, TheWidestAxisSpansTheScreenAtTheNearestDepth) {
  // A box twice as wide in x as high in y: at depth 15 (perspective divisor 1) its x
  // extent maps to +-0.8 * 200 pixels, the full width.
  Bounds b{-2, 2, -1, 1, -0.5L, 0.5L};
  const View view = compute_view(b);
  Picture pic(view);
  pic.plot(Point{b.x_min, view.y_mid, view.z_mid + view.y_range});  // depth 27 -> 15
  EXPECT_EQ(pic.at(0, 100), 15);
  Picture right(view);
  right.plot(Point{b.x_max - view.y_range / 200, view.y_mid, view.z_mid + view.y_range});
  EXPECT_EQ(right.at(319, 100), 15);
}

// ---- view_angle ----

TEST(ViewAngle, OneTwentyFourthOfTheTurnConstantPerPicture) {
  EXPECT_EQ(view_angle(0, 24), 0.0L);
  EXPECT_EQ(view_angle(12, 24), 3.1415998935699462890625L);  // half of 6.2832f, exactly
  EXPECT_EQ(view_angle(6, 24), 37.69919872283935546875L / 24);
  EXPECT_EQ(view_angle(24, 24), 6.283199787139892578125L);
}

// ---- plot_point ----

TEST(PlotPoint, TheViewCentreIsDrawnAtTheScreenCentreWithItsShadowAtAnyAngle) {
  for (int k : {0, 1, 5, 6, 12, 13, 23}) {
    Picture pic = Picture::at_angle(k);
    pic.plot(Point{0, 0, 0});
    EXPECT_EQ(pic.at(160, 100), 9) << "picture " << k;
    EXPECT_EQ(pic.at(169, 109), 1) << "picture " << k;
    EXPECT_EQ(pic.set_pixels(), 2) << "picture " << k;
  }
}

TEST(PlotPoint, TheCentreOfAnOffCentreViewBox) {
  const View view{-3.5L, 12, 0.25L, 9, 2.5L, 1};
  Picture pic = Picture::at_angle(7, view);
  pic.plot(Point{-3.5L, 12, 0.25L});
  EXPECT_EQ(pic.at(160, 100), 9);
  EXPECT_EQ(pic.at(169, 109), 1);
  EXPECT_EQ(pic.set_pixels(), 2);
}

TEST(PlotPoint, PictureZeroSeesXAcrossAndZInDepthAQuarterTurnSeesMinusZAndX) {
  struct Row {
    int picture;
    Point p;
    int px, py, colour;
  };
  // Picture 0: x + 0.2 moves right by 0.2 * 200 / 1.2 = 33.3 pixels at depth 9;
  // z + 0.2 gives depth 12.6 (colour 13) at the centre.
  // Picture 6 (a quarter turn, within the float angle): z + 0.2 moves left by 33.3
  // pixels at depth 9; x + 0.2 gives depth 12.6 at the centre.
  const std::vector<Row> rows = {
      {0, {0.2L, 0, 0}, 193, 100, 9},
      {0, {0, 0, 0.2L}, 160, 100, 13},
      {0, {0, 0.2L, 0}, 160, 67, 9},
      {6, {0, 0, 0.2L}, 127, 100, 9},
      {6, {0.2L, 0, 0}, 160, 100, 13},
      {6, {0, 0.2L, 0}, 160, 67, 9},
  };
  for (const Row& r : rows) {
    Picture pic = Picture::at_angle(r.picture);
    pic.plot(r.p);
    EXPECT_EQ(pic.at(r.px, r.py), r.colour)
        << "picture " << r.picture << " point (" << r.p.x << ", " << r.p.y << ", " << r.p.z << ")";
  }
}

TEST(PlotPoint, DepthTestComparesTheIndexWithTheUnroundedDepth) {
  struct Row {
    int shown;
    long double depth;
    int after;
  };
  const std::vector<Row> rows = {
      {7, 7.3L, 7},  // passes; rewritten with 7
      {7, 6.8L, 7},  // fails: no write (a write would give 7 as well)
      {7, 7.6L, 8},  // passes; rewritten with 8
      {7, 6.4L, 7},  // fails: a write would have given 6
      {9, 7.6L, 9},
      {0, 6.4L, 6},
      {1, 2.2L, 2},  // a shadow pixel is drawn over
      {15, 14.9L, 15},
      {14, 14.9L, 15},
  };
  for (const Row& r : rows) {
    Picture pic;
    pic.at(160, 100) = static_cast<std::uint8_t>(r.shown);
    pic.plot(Point{0, 0, (r.depth - 9) / 18});
    EXPECT_EQ(pic.at(160, 100), r.after) << "pixel " << r.shown << ", depth " << r.depth;
  }
}

TEST(PlotPoint, DepthRoundsToNearestWithTiesToEven) {
  struct Row {
    long double depth;
    int colour;
    int shadow_y;  // 100 + depth, rounded the same way
  };
  const std::vector<Row> rows = {
      {2.5L, 2, 102}, {3.5L, 4, 104}, {14.5L, 14, 114}, {4.5L, 4, 104}, {9, 9, 109}, {12.25L, 12, 112},
  };
  for (const Row& r : rows) {
    Picture pic(unit_view(), 1, fine_sine);
    pic.plot(at_depth(r.depth));
    EXPECT_EQ(pic.at(160, 100), r.colour) << "depth " << r.depth;
    EXPECT_EQ(pic.set_pixels(), 2) << "depth " << r.depth;
    int shadow_pixels_in_row = 0;
    for (int x = 0; x < 320; ++x) shadow_pixels_in_row += pic.at(x, r.shadow_y) == 1;
    EXPECT_EQ(shadow_pixels_in_row, 1) << "depth " << r.depth;
  }
}

TEST(PlotPoint, PositionsRoundToNearestWithTiesToEven) {
  // At depth 15 (w = 1 gives 27, clamped) the perspective divisor is exactly 1, so
  // u = v = 1/16 gives screen_x = 172.5 and screen_y = 87.5; the shadow is 15 further.
  struct Row {
    Point p;
    int px, py, sx, sy;
  };
  const std::vector<Row> rows = {
      {{0.0625L, 0.0625L, 1}, 172, 88, 188, 102},
      {{0.1875L, 0.1875L, 1}, 198, 62, 212, 78},
      {{-0.0625L, -0.0625L, 1}, 148, 112, 162, 128},
  };
  for (const Row& r : rows) {
    Picture pic;
    pic.plot(r.p);
    EXPECT_EQ(pic.at(r.px, r.py), 15) << "u " << r.p.x;
    EXPECT_EQ(pic.at(r.sx, r.sy), 1) << "u " << r.p.x;
    EXPECT_EQ(pic.set_pixels(), 2) << "u " << r.p.x;
  }
}

TEST(PlotPoint, DepthIsClampedBeforeThePerspectiveAndTheShadowOffset) {
  // v = 0.125: 25 / (1.5 - depth / 30) pixels above the centre.
  struct Row {
    long double depth;  // as computed, before clamping
    int colour, py, shadow_x, shadow_y;
  };
  const std::vector<Row> rows = {
      // clamped to 2: 100 - 25 / 1.4333 = 82.56 -> 83 (unclamped -3 would give 84)
      {-3, 2, 83, 162, 85},
      // clamped to 15: 100 - 25 / 1 = 75 (unclamped 40 would be off the screen)
      {40, 15, 75, 175, 90},
      {2, 2, 83, 162, 85},
      {15, 15, 75, 175, 90},
  };
  for (const Row& r : rows) {
    Picture pic;
    pic.plot(Point{0, 0.125L, (r.depth - 9) / 18});
    EXPECT_EQ(pic.at(160, r.py), r.colour) << "depth " << r.depth;
    EXPECT_EQ(pic.at(r.shadow_x, r.shadow_y), 1) << "depth " << r.depth;
    EXPECT_EQ(pic.set_pixels(), 2) << "depth " << r.depth;
  }
}

TEST(PlotPoint, ShadowFallsOnlyOnBackground) {
  Picture pic;
  pic.at(169, 109) = 5;  // a trajectory pixel where the centre's shadow would go
  pic.plot(Point{0, 0, 0});
  EXPECT_EQ(pic.at(160, 100), 9);
  EXPECT_EQ(pic.at(169, 109), 5);

  Picture two;
  two.plot(Point{0, 0, 0});  // draws 9 at the centre, shadow at (169, 109)
  // A point whose shadow lands on that first pixel: depth 9 at 9 pixels up and left.
  two.plot(Point{-9 * 1.2L / 200, 9 * 1.2L / 200, 0});
  EXPECT_EQ(two.at(151, 91), 9);
  EXPECT_EQ(two.at(160, 100), 9);  // not shadowed over
}

TEST(PlotPoint, APointOnAShadowPixelIsDrawn) {
  Picture pic;
  pic.at(160, 100) = 1;
  pic.plot(Point{0, 0, 0});
  EXPECT_EQ(pic.at(160, 100), 9);
}

TEST(PlotPoint, APointOffTheScreenStillCastsItsShadow) {
  // depth 10: perspective divisor 1.5 - 1/3; screen_x = u * 200 / divisor + 160 = -5.
  Picture pic;
  pic.plot(Point{-165 * (1.5L - 10.0L / 30) / 200, 0, (10.0L - 9) / 18});
  EXPECT_EQ(pic.at(5, 110), 1);
  EXPECT_EQ(pic.set_pixels(), 1);
}

TEST(PlotPoint, APointWithAPendingFaultIsDrawnWhateverThePixelShows) {
  // The fault is consumed by the first pixel read, which then sees the position as off
  // the screen (-1), below any depth.
  Picture pic;
  pic.at(160, 100) = 15;
  pic.plot(Point{0, 0, 0}, true);
  EXPECT_EQ(pic.at(160, 100), 9);
  EXPECT_EQ(pic.at(169, 109), 1);

  Picture without;
  without.at(160, 100) = 15;
  without.plot(Point{0, 0, 0}, false);
  EXPECT_EQ(without.at(160, 100), 15);
}

TEST(PlotPoint, PointsThatCannotBeProjectedDrawNothing) {
  struct Row {
    const char* name;
    View view;
    Point p;
  };
  const View flat{0, 0, 0, 0, 0, 0};  // every surveyed point was the same
  const std::vector<Row> rows = {
      {"zero height, the centre itself", flat, {0, 0, 0}},
      {"zero height, beside the centre", flat, {1, -2, 0.5L}},
      {"infinite x", unit_view(), {inf, 0, 0}},
      {"infinite y", unit_view(), {0, -inf, 0}},
      {"infinite z", unit_view(), {0, 0, inf}},
      {"not a number", unit_view(), {nan, 0, 0}},
      {"overflow in the projection", View{0, 0, 0, 1, 1e-4000L, 1}, {LDBL_MAX, LDBL_MAX, LDBL_MAX}},
      {"far beyond any 16-bit position", unit_view(), {1e300L, 1e300L, 0}},
  };
  for (const Row& r : rows) {
    for (int k : {0, 3, 6, 17}) {
      Picture pic = Picture::at_angle(k, r.view);
      pic.plot(r.p);
      pic.plot(r.p, true);
      EXPECT_EQ(pic.set_pixels(), 0) << r.name << ", picture " << k;
    }
  }
}

TEST(PlotPoint, AFaultOfTheProjectionIsConsumedByThePixelRead) {
  // The fault is taken by the pixel read of the same point; nothing is left for the next
  // printed number to report, so such a run still prints its counts.
  const View flat{0, 0, 0, 0, 0, 0};
  for (const Point& p : {Point{0, 0, 0}, Point{1, 2, 3}}) {
    platform::NumericFaults faults;
    faults.reset();
    Picture pic = Picture::at_angle(3, flat);
    pic.plot(p);
    EXPECT_EQ(faults.consume(), 0) << p.x;
  }
  platform::NumericFaults faults;
  faults.reset();
  Picture pic;
  pic.plot(Point{inf, 0, 0});
  pic.plot(Point{LDBL_MAX, 0, 0}, true);
  EXPECT_EQ(faults.consume(), 0);
}

TEST(PlotPoint, LargerScaleMultipliesEveryPixelConstant) {
  std::vector<std::uint8_t> pixels(640 * 400, 0);
  Canvas c{pixels.data(), 640, 400, 2, unit_view(), 1, 0};
  plot_point(c, Point{0, 0, 0}, false);
  EXPECT_EQ(pixels[200 * 640 + 320], 9);
  EXPECT_EQ(pixels[218 * 640 + 338], 1);
}

// ---- PictureSet ----

TEST(PictureSet, EveryPictureGetsEveryPointAtItsOwnAngle) {
  PictureSet set(24, 1);
  ASSERT_EQ(set.count(), 24);
  EXPECT_EQ(set.width(), 320);
  EXPECT_EQ(set.height(), 200);
  set.set_view(unit_view());
  const std::vector<DrawPoint> points = {{Point{0, 0, 0}, false}, {Point{0.2L, 0, 0}, false}};
  set.draw(points);
  // The second point lies right of the centre at picture 0, in front of it at picture 6
  // (nearer, so it overwrites the centre with depth 12.6) and left of it at picture 12.
  for (int k = 0; k < 24; ++k) {
    const auto& img = set.image(k);
    EXPECT_EQ(img[100 * 320 + 160], k == 6 ? 13 : 9) << "picture " << k;
  }
  EXPECT_EQ(set.image(0)[100 * 320 + 193], 9);
  EXPECT_EQ(set.image(12)[100 * 320 + 127], 9);
  EXPECT_EQ(set.image(0)[100 * 320 + 127], 0);
  EXPECT_EQ(set.image(12)[100 * 320 + 193], 0);
}

// A 320 x 200 canvas for the pixel rule, all background. These cases held the screen's
// own real-position pixel functions once; the canvas's rule is now the only one.
struct PixelCanvas {
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(320 * 200, 0);
  Canvas canvas{pixels.data(), 320, 200, 1, View{}, 1, 0};
};

TEST(CanvasPixels, RealPositionsRoundToNearestWithTiesToEven) {
  struct Row {
    long double x, y;
    int px, py;  // -1: off the screen
  };
  const std::vector<Row> rows = {
      {0, 0, 0, 0},           {0.5L, 0, 0, 0},          {1.5L, 0, 2, 0},
      {2.5L, 0, 2, 0},        {2.5000001L, 0, 3, 0},    {-0.5L, 0, 0, 0},
      {-0.5000001L, 0, -1, -1}, {319.4999L, 0, 319, 0},  {319.5L, 0, -1, -1},
      {0, 198.5L, 0, 198},    {0, 199.4L, 0, 199},      {0, 199.5L, -1, -1},
      {0, -0.5L, 0, 0},       {0, -0.6L, -1, -1},       {160.5L, 100.5L, 160, 100},
      {161.5L, 101.5L, 162, 102}, {-0.0L, -0.0L, 0, 0}, {318.7L, 0.2L, 319, 0},
  };
  for (const Row& r : rows) {
    PixelCanvas s;
    plot_pixel(s.canvas, r.x, r.y, 7);
    int set_pixels = 0;
    for (auto p : s.pixels) set_pixels += p != 0;
    if (r.px < 0) {
      EXPECT_EQ(set_pixels, 0) << "(" << r.x << ", " << r.y << ")";
      EXPECT_EQ(read_pixel(s.canvas, r.x, r.y), -1) << "(" << r.x << ", " << r.y << ")";
    } else {
      EXPECT_EQ(set_pixels, 1) << "(" << r.x << ", " << r.y << ")";
      EXPECT_EQ(s.pixels[static_cast<std::size_t>(r.py) * 320 + r.px], 7) << "(" << r.x << ", " << r.y << ")";
      EXPECT_EQ(read_pixel(s.canvas, r.x, r.y), 7) << "(" << r.x << ", " << r.y << ")";
    }
  }
}

TEST(CanvasPixels, PositionsThatAreNotFiniteOrTooLargeAreIgnored) {
  // Values beyond the 16-bit range must not wrap onto the screen (65539 is 3 modulo 65536).
  const std::vector<long double> bad = {nan,     inf,      -inf,     1e30L,    -1e30L, 65539,
                                        -65533,  32768,    -32769,   4294967301.0L, LDBL_MAX,
                                        -LDBL_MAX, 1e4000L, 320,     -1};
  for (long double v : bad) {
    for (bool as_x : {true, false}) {
      PixelCanvas s;
      const long double x = as_x ? v : 3, y = as_x ? 3 : v;
      plot_pixel(s.canvas, x, y, 9);
      EXPECT_EQ(std::count(s.pixels.begin(), s.pixels.end(), 0), 320 * 200) << (as_x ? "x = " : "y = ") << v;
      EXPECT_EQ(read_pixel(s.canvas, x, y), -1) << (as_x ? "x = " : "y = ") << v;
    }
  }
  PixelCanvas s;
  s.pixels[2] = 5;
  EXPECT_EQ(read_pixel(s.canvas, nan, 0), -1);
  EXPECT_EQ(read_pixel(s.canvas, 65539, 0), -1);
  EXPECT_EQ(read_pixel(s.canvas, 2.5L, 0), 5);
}

TEST(CanvasPixels, ColourIsTakenModulo16) {
  struct Row {
    int colour, stored;
  };
  for (const Row& r : std::vector<Row>{{0, 0}, {1, 1}, {15, 15}, {16, 0}, {17, 1}, {31, 15}, {255, 15}, {258, 2}}) {
    PixelCanvas s;
    plot_pixel(s.canvas, 4, 4, 3);
    plot_pixel(s.canvas, 4, 4, r.colour);
    EXPECT_EQ(read_pixel(s.canvas, 4, 4), r.stored) << "colour " << r.colour;
  }
}

}  // namespace
}  // namespace render
