#include "render/plotting.h"

#include <cfenv>
#include <cmath>

namespace render {

namespace {

constexpr int faults_watched = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

}  // namespace

Bounds initial_bounds() {
  const long double lowest = base::single(1E+37f);
  return Bounds{lowest, -lowest, lowest, -lowest, lowest, -lowest};
}

void update_bounds(const flow::Point& p, Bounds& b) {
  b.x_min = p.x < b.x_min ? p.x : b.x_min;
  b.x_max = p.x > b.x_max ? p.x : b.x_max;
  b.y_min = p.y < b.y_min ? p.y : b.y_min;
  b.y_max = p.y > b.y_max ? p.y : b.y_max;
  b.z_min = p.z < b.z_min ? p.z : b.z_min;
  b.z_max = p.z > b.z_max ? p.z : b.z_max;
}

void update_bounds(std::span<const flow::Point> points, Bounds& b) {
  // One coordinate at a time (its two bounds in registers), which gives what the points
  // one by one give: each bound depends on its own coordinate alone.
  const auto widen = [points](long double flow::Point::*c, long double& low, long double& high) {
    long double lo = low, hi = high;
    for (const flow::Point& p : points) {
      const long double v = p.*c;
      lo = v < lo ? v : lo;
      hi = v > hi ? v : hi;
    }
    low = lo;
    high = hi;
  };
  widen(&flow::Point::x, b.x_min, b.x_max);
  widen(&flow::Point::y, b.y_min, b.y_max);
  widen(&flow::Point::z, b.z_min, b.z_max);
}

View compute_view(Bounds& b) {
  const long double margin = base::single(0.1f);
  const long double aspect = base::single(1.6f);
  View v{};
  v.x_range = b.x_max - b.x_min;
  b.x_max = v.x_range * margin + b.x_max;
  b.x_min = b.x_min - v.x_range * margin;
  v.y_range = b.y_max - b.y_min;
  b.y_max = v.y_range * margin + b.y_max;
  b.y_min = b.y_min - v.y_range * margin;
  v.z_range = b.z_max - b.z_min;
  b.z_max = v.z_range * margin + b.z_max;
  b.z_min = b.z_min - v.z_range * margin;
  v.x_range = b.x_max - b.x_min;
  v.y_range = b.y_max - b.y_min;
  v.z_range = b.z_max - b.z_min;
  if (v.x_range > aspect * v.y_range) v.y_range = v.x_range / aspect;
  if (v.z_range > aspect * v.y_range) v.y_range = v.z_range / aspect;
  v.x_mid = (b.x_min + b.x_max) / 2;
  v.y_mid = (b.y_min + b.y_max) / 2;
  v.z_mid = (b.z_min + b.z_max) / 2;
  return v;
}

long double view_angle(int frame_index, int frame_count) {
  return (base::single(6.2832f) * frame_index) / frame_count;
}

namespace {

struct Projection {
  long double depth, screen_x, screen_y;
  bool finite;  // every intermediate value finite
};

Projection project(const Canvas& c, const flow::Point& p) {
  const View& view = c.view;
  const long double ca = c.cos_angle, sa = c.sin_angle;
  const int n = c.scale;
  const long double u = (p.x - view.x_mid) / view.y_range;
  const long double v = (p.y - view.y_mid) / view.y_range;
  const long double w = (p.z - view.z_mid) / view.y_range;
  long double depth = ((ca * w + 0.5L) + sa * u) * 18;
  const bool depth_finite = std::isfinite(depth);
  if (depth < 2) depth = 2;
  if (depth > 15) depth = 15;
  const long double screen_x = (ca * u - sa * w) * (200 * n) / (1.5L - depth / 30) + 160 * n;
  const long double screen_y = 100 * n - (v * (200 * n)) / (1.5L - depth / 30);
  const bool finite = depth_finite && std::isfinite(u) && std::isfinite(v) && std::isfinite(w) &&
                      std::isfinite(screen_x) && std::isfinite(screen_y);
  return Projection{depth, screen_x, screen_y, finite};
}

}  // namespace

void plot_point(Canvas& c, const flow::Point& p, bool fault_pending) {
  // A point that is not finite lands off the screen, and so does its shadow: an infinite
  // or undefined coordinate always makes screen_x or screen_y infinite or undefined (the
  // cosine of a picture's angle is never 0, and 0 times infinity is undefined). Nothing is
  // drawn, and leaving the arithmetic out raises no fault that would have to be taken.
  if (!(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))) return;
  Projection q = project(c, p);
  // A numeric fault recorded before the first pixel read (in the step, or in the
  // projection) is taken by that read, which then sees the position as off the screen.
  // Every fault of the projection leaves some intermediate value not finite, so the
  // hardware flags are only asked (on a second, identical evaluation) in that case; and
  // only when the position itself is finite, since a position that is not finite is off
  // the screen anyway.
  bool fault = fault_pending;
  if (!q.finite && !fault && std::isfinite(q.screen_x) && std::isfinite(q.screen_y)) {
    std::feclearexcept(faults_watched);
    q = project(c, p);
    fault = std::fetestexcept(faults_watched) != 0;
  }
  const int n = c.scale;
  const int here = fault ? -1 : read_pixel(c, q.screen_x, q.screen_y);
  // After clamping, depth is either in 2..15 or not a number; a NaN fails the test, so
  // only a depth in range is ever rounded to a colour index.
  if (here < q.depth) plot_pixel(c, q.screen_x, q.screen_y, static_cast<int>(std::rintl(q.depth)));
  // The shadow lies down and to the right by the depth; it only falls on background.
  const long double shadow_x = q.screen_x + q.depth * n;
  const long double shadow_y = q.screen_y + q.depth * n;
  if (read_pixel(c, shadow_x, shadow_y) == 0) plot_pixel(c, shadow_x, shadow_y, 1);
  // The pixel read has consumed the fault; the comparisons above raise the invalid flag
  // again for values that are not numbers. Nothing of it may be left for a later report.
  if (!q.finite) std::feclearexcept(faults_watched);
}

}  // namespace render
