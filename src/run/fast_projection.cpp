#include "run/fast_projection.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace run {

// Why the double path gives plot_point's pixels
// ---------------------------------------------
// plot_point turns a point into five values that are rounded to integers (screen_x,
// screen_y, depth, and the shadow position screen_x + depth * n, screen_y + depth * n);
// everything else follows from those integers. The pixel of the point ends as the larger of
// its old colour index p and the rounded depth: when p < depth it is rewritten with the
// rounded depth, which is at least p, and otherwise p >= depth means p is at least the
// rounded depth too. Likewise the shadow pixel ends as the larger of its colour and 1. So
// the pixels depend on the five integers only.
//
// The double path computes the same five values from the same inputs: u, v and w are
// plot_point's own extended values rounded to double, and so are the cosine and sine of
// the angle. It follows plot_point's formulas, except that the perspective factor
// 200 * n / (1.5 - depth / 30) is formed once (with depth * (1 / 30)) and multiplied in.
//
// Error bound. With |u|, |v|, |w| <= 4, |cos|, |sin| <= 1 and depth clamped to 2..15, every
// intermediate is at most 1760 * n in size, and one rounding to double moves a value by at
// most 2^-53 of its size. Adding up the input roundings and the rounding of every operation
// (and the far smaller roundings of the extended computation) puts depth within 1e-13 of
// plot_point's depth (clamping never widens a difference) and each screen or shadow
// coordinate within 1e-11 * n of plot_point's: below 1.1e-8 for n <= 1024.
//
// The values are then taken in units of 2^-21 and rounded to 64-bit integers, which costs
// at most half a unit, and a shadow coordinate is the sum of two such integers (at most one
// unit off). A value is accepted only when its integer lies at least 4 units (2^-19, about
// 1.9e-6) from every half-integer: then plot_point's value, within 1.1 units of it,
// lies on the same side of that half-integer and rounds (to nearest, ties to even) to the
// same pixel. A point that fails any of these tests, or whose shared values are marked
// literal, is drawn by plot_point itself, in its turn, so the pixels it reads are the ones
// plot_point would read.
//
// plot_point raises no numeric fault for a point the double path takes: u, v and w are
// finite and small, so nothing after them can overflow or divide by zero.

namespace {

constexpr long double largest_shared = 4;  // largest |u|, |v|, |w| on the double path
constexpr int largest_fast_scale = 1024;

// Points projected in one pass; the shared values are padded to a whole number of passes.
constexpr std::size_t block = 64;
constexpr std::size_t lanes = 4;

using Doubles = double __attribute__((vector_size(lanes * sizeof(double))));
using Units = std::int64_t __attribute__((vector_size(lanes * sizeof(std::int64_t))));
using Pixels = std::uint64_t __attribute__((vector_size(lanes * sizeof(std::uint64_t))));

constexpr int fraction_bits = 21;
constexpr double unit = 0x1p21;
constexpr std::int64_t half = std::int64_t{1} << (fraction_bits - 1);
constexpr std::int64_t fraction_mask = (std::int64_t{1} << fraction_bits) - 1;
constexpr std::int64_t guard_units = 4;

// Adding 1.5 * 2^52 rounds a value below 2^51 in size to an integer (to nearest, ties to
// even: the SSE rounding mode, which the program never changes) and leaves that integer in
// the low bits; the values here stay below 2^42.
constexpr double rounding_constant = 0x1.8p52;
constexpr std::int64_t rounding_constant_bits = 0x4338000000000000;

// The constants of one picture; positions are in units of 2^-21 pixel.
struct Camera {
  double cos_angle, sin_angle;
  double pixels_per_range, centre_x, centre_y, shadow_per_depth;
};

// Where the points of one pass go: pixel coordinates (negative ones wrap around to huge
// values, so "off the canvas" is one unsigned comparison), the colour, and whether the
// double path vouches for all five roundings (all bits set) or not (0).
struct Targets {
  std::uint64_t x[block], y[block], shadow_x[block], shadow_y[block], colour[block];
  std::int64_t clear[block];
};

// The arithmetic of one pass, four points at a time, without a branch. Compiled twice, for
// processors with AVX2 and for the others; both give the same values.
__attribute__((target_clones("avx2", "default"))) void project_block(
    const double* u, const double* v, const double* w, const Camera& c, Targets& t) {
  const Doubles zero{};
  auto load = [](const double* from) {
    Doubles d;
    std::memcpy(&d, from, sizeof d);
    return d;
  };
  auto store = [](auto* to, auto value) { std::memcpy(to, &value, sizeof value); };
  auto to_units = [&](Doubles value) {
    return reinterpret_cast<Units>(value + rounding_constant) - rounding_constant_bits;
  };
  auto clear_of_half = [](Units units) {
    const Units from_half = ((units + half) & fraction_mask) - guard_units;
    return (from_half >= 0) & (from_half <= fraction_mask - 2 * guard_units);
  };
  auto nearest = [](Units units) { return reinterpret_cast<Pixels>(units + half) >> fraction_bits; };

  for (std::size_t i = 0; i < block; i += lanes) {
    const Doubles pu = load(u + i), pv = load(v + i), pw = load(w + i);
    Doubles depth = ((c.cos_angle * pw + 0.5) + c.sin_angle * pu) * 18;
    depth = depth < 2 ? zero + 2 : depth;
    depth = depth > 15 ? zero + 15 : depth;
    const Doubles perspective = c.pixels_per_range / (1.5 - depth * (1.0 / 30));
    const Units x = to_units((c.cos_angle * pu - c.sin_angle * pw) * perspective + c.centre_x);
    const Units y = to_units(c.centre_y - pv * perspective);
    const Units d = to_units(depth * unit);
    const Units offset = to_units(depth * c.shadow_per_depth);
    store(t.clear + i, clear_of_half(x) & clear_of_half(y) & clear_of_half(d) &
                           clear_of_half(x + offset) & clear_of_half(y + offset));
    store(t.x + i, nearest(x));
    store(t.y + i, nearest(y));
    store(t.shadow_x + i, nearest(x + offset));
    store(t.shadow_y + i, nearest(y + offset));
    store(t.colour + i, nearest(d));
  }
}

}  // namespace

void share_points(const View& view, std::span<const DrawPoint> points, SharedPoints& shared) {
  const std::size_t padded = (points.size() + block - 1) / block * block;
  shared.u.assign(padded, 0);
  shared.v.assign(padded, 0);
  shared.w.assign(padded, 0);
  shared.literal.assign(padded, 1);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const DrawPoint& d = points[i];
    // The same expressions as plot_point's first step, so the same extended values.
    const long double u = (d.p.x - view.x_mid) / view.y_range;
    const long double v = (d.p.y - view.y_mid) / view.y_range;
    const long double w = (d.p.z - view.z_mid) / view.y_range;
    const bool small = std::fabs(u) <= largest_shared && std::fabs(v) <= largest_shared &&
                       std::fabs(w) <= largest_shared;  // false for NaN as well
    if (small && !d.fault) {
      shared.u[i] = static_cast<double>(u);
      shared.v[i] = static_cast<double>(v);
      shared.w[i] = static_cast<double>(w);
      shared.literal[i] = 0;
    }
  }
}

void plot_points(Canvas& canvas, std::span<const DrawPoint> points, const SharedPoints& shared) {
  const bool fast = canvas.scale >= 1 && canvas.scale <= largest_fast_scale;
  const double n = canvas.scale;
  const Camera camera{static_cast<double>(canvas.cos_angle), static_cast<double>(canvas.sin_angle),
                      200 * n * unit, 160 * n * unit, 100 * n * unit, n * unit};
  const std::uint64_t width = static_cast<std::uint64_t>(canvas.width);
  const std::uint64_t height = static_cast<std::uint64_t>(canvas.height);
  std::uint8_t* const pixels = canvas.pixels;

  Targets t;
  for (std::size_t start = 0; start < points.size(); start += block) {
    project_block(&shared.u[start], &shared.v[start], &shared.w[start], camera, t);
    // The pixels, in the points' order; every write is the maximum of old and new.
    const std::size_t count = std::min(block, points.size() - start);
    for (std::size_t i = 0; i < count; ++i) {
      if (shared.literal[start + i] || !t.clear[i] || !fast) {
        plot_point(canvas, points[start + i].p, points[start + i].fault);
        continue;
      }
      if (t.x[i] < width && t.y[i] < height) {
        std::uint8_t& pixel = pixels[t.y[i] * width + t.x[i]];
        pixel = std::max(pixel, static_cast<std::uint8_t>(t.colour[i]));
      }
      if (t.shadow_x[i] < width && t.shadow_y[i] < height) {
        std::uint8_t& pixel = pixels[t.shadow_y[i] * width + t.shadow_x[i]];
        pixel = std::max(pixel, std::uint8_t{1});
      }
    }
  }
}

}  // namespace run
