#include "run/fast_projection.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdint>

namespace run {

// Why the double path gives plot_point's pixels
// ---------------------------------------------
// plot_point turns a point into five values that are rounded to integers (screen_x,
// screen_y, depth, and the shadow position screen_x + depth * n, screen_y + depth * n) and
// one comparison (the pixel's colour index against depth). Everything else follows from
// those integers. The double path computes the same five values from the same inputs: u, v
// and w are plot_point's own extended values rounded to double, and so are the cosine and
// sine of the angle. The order of the operations is plot_point's, except that the
// perspective factor 200 * n / (1.5 - depth / 30) is formed once and multiplied in.
//
// Error bound. With |u|, |v|, |w| <= 4, |cos|, |sin| <= 1 and depth clamped to 2..15, every
// intermediate is at most 1760 * n in size, and one rounding to double moves a value by at
// most 2^-53 of its size. Adding up the input roundings and the rounding of every operation
// (and the far smaller roundings of the extended computation) gives: depth within 1e-13 of
// plot_point's depth (clamping never widens a difference), 1.5 - depth / 30 within 4e-15,
// and each screen or shadow coordinate within 1e-11 * n of plot_point's. For n <= 1024 that
// is below 1.1e-8, far below `margin` (2^-20, about 9.5e-7).
//
// So whenever each double value lies more than `margin` away from the nearest half-integer,
// plot_point's value lies on the same side of it and rounds (to nearest, ties to even) to the
// same integer. The comparison of a colour index p with depth can differ only when p lies
// within 1e-13 of plot_point's depth; that depth then rounds to p, so the pixel that might be
// rewritten would be rewritten with the colour it already has. Positions off the picture are
// decided on the same integers. A point that fails any of these tests, or whose shared
// values are marked literal, is drawn by plot_point itself, in its turn, so the pixels it
// reads are the ones plot_point would read.
//
// plot_point raises no numeric fault for a point the double path takes: u, v and w are
// finite and small, so nothing after them can overflow or divide by zero.

namespace {

constexpr long double largest_shared = 4;  // largest |u|, |v|, |w| on the double path
constexpr int largest_fast_scale = 1024;
constexpr double margin = 0x1p-20;

// Rounds to the nearest integer, ties to even (the SSE rounding mode, which the program
// never changes): one instruction.
inline long long round_even(double v) { return _mm_cvtsd_si64(_mm_set_sd(v)); }

// How far v is from the integer r it rounds to; exact, since v and r are close.
inline double distance(double v, long long r) { return std::fabs(v - static_cast<double>(r)); }

}  // namespace

void share_points(const View& view, std::span<const DrawPoint> points,
                  std::span<SharedPoint> shared) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    const DrawPoint& d = points[i];
    // The same expressions as plot_point's first step, so the same extended values.
    const long double u = (d.p.x - view.x_mid) / view.y_range;
    const long double v = (d.p.y - view.y_mid) / view.y_range;
    const long double w = (d.p.z - view.z_mid) / view.y_range;
    const bool small = std::fabs(u) <= largest_shared && std::fabs(v) <= largest_shared &&
                       std::fabs(w) <= largest_shared;  // false for NaN as well
    if (small && !d.fault) {
      shared[i] = SharedPoint{static_cast<double>(u), static_cast<double>(v),
                              static_cast<double>(w), false};
    } else {
      shared[i] = SharedPoint{0, 0, 0, true};
    }
  }
}

void plot_points(Canvas& canvas, std::span<const DrawPoint> points,
                 std::span<const SharedPoint> shared) {
  const bool fast = canvas.scale >= 1 && canvas.scale <= largest_fast_scale;
  const double cos_angle = static_cast<double>(canvas.cos_angle);
  const double sin_angle = static_cast<double>(canvas.sin_angle);
  const double n = canvas.scale;
  const double pixels_per_range = 200 * n, centre_x = 160 * n, centre_y = 100 * n;
  const long long width = canvas.width, height = canvas.height;
  std::uint8_t* const pixels = canvas.pixels;
  auto on_canvas = [&](long long x, long long y) {
    return x >= 0 && x < width && y >= 0 && y < height;
  };

  for (std::size_t i = 0; i < points.size(); ++i) {
    const SharedPoint& s = shared[i];
    if (s.literal || !fast) {
      plot_point(canvas, points[i].p, points[i].fault);
      continue;
    }
    double depth = ((cos_angle * s.w + 0.5) + sin_angle * s.u) * 18;
    if (depth < 2) depth = 2;
    if (depth > 15) depth = 15;
    const double perspective = pixels_per_range / (1.5 - depth / 30);
    const double screen_x = (cos_angle * s.u - sin_angle * s.w) * perspective + centre_x;
    const double screen_y = centre_y - s.v * perspective;
    const double shadow_x = screen_x + depth * n;
    const double shadow_y = screen_y + depth * n;
    const long long px = round_even(screen_x), py = round_even(screen_y);
    const long long colour = round_even(depth);
    const long long qx = round_even(shadow_x), qy = round_even(shadow_y);
    const double nearest_half = 0.5 - margin;
    const bool clear = (distance(screen_x, px) < nearest_half) &
                       (distance(screen_y, py) < nearest_half) &
                       (distance(depth, colour) < nearest_half) &
                       (distance(shadow_x, qx) < nearest_half) &
                       (distance(shadow_y, qy) < nearest_half);
    if (!clear) {
      plot_point(canvas, points[i].p, points[i].fault);
      continue;
    }
    if (on_canvas(px, py)) {
      std::uint8_t& pixel = pixels[py * width + px];
      if (pixel < depth) pixel = static_cast<std::uint8_t>(colour);
    }
    if (on_canvas(qx, qy)) {
      std::uint8_t& pixel = pixels[qy * width + qx];
      if (pixel == 0) pixel = 1;
    }
  }
}

}  // namespace run
