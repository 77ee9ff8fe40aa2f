#include "render/fast_projection.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>

#include "base/simd.h"

namespace render {

// Why the double path gives plot_point's pixels
// ---------------------------------------------
// plot_point turns a point into five values that are rounded to integers (screen_x,
// screen_y, depth, and the shadow position screen_x + depth * n, screen_y + depth * n);
// everything else follows from those integers. The pixel of the point ends as the larger of
// its old colour index p and the rounded depth: when p < depth it is rewritten with the
// rounded depth, which is at least p, and otherwise p >= depth means p is at least the
// rounded depth too. Likewise the shadow pixel ends as the larger of its colour and 1. So
// the pixels depend on the five integers only, and between two points that go through
// plot_point itself the writes of the double path may be made in any order.
//
// The double path computes the same five values from the same inputs: u, v and w are
// plot_point's own extended values rounded to double, and so are the cosine and sine of
// the angle. It follows plot_point's formulas, except that the perspective factor
// 200 * n / (1.5 - depth / 30) is formed once (with depth * (1 / 30)) and multiplied in.
//
// Error bound. With |u|, |v|, |w| <= 4, |cos|, |sin| <= 1 and depth clamped to 2..15, every
// intermediate is at most 1775 * n in size, and one rounding to double moves a value by at
// most 2^-53 of its size. Adding up the input roundings and the rounding of every operation
// (and the far smaller roundings of the extended computation) puts depth within 1e-13 of
// plot_point's depth (clamping never widens a difference) and each screen or shadow
// coordinate within 1e-11 * n of plot_point's: below 1.1e-8 for n <= 1024.
//
// A value is accepted only when it lies at least 2^-20 (about 9.5e-7) from every
// half-integer: then plot_point's value lies on the same side of that half-integer and
// rounds (to nearest, ties to even) to the same pixel. A point that fails any of these
// tests, or whose shared values are marked literal, is drawn by plot_point itself, in its
// turn, so the pixels it reads are the ones plot_point would read.
//
// A point whose u, v or w is not finite (a view of no extent gives 0 / 0 for a flow that
// never moves) draws nothing in any picture: screen_x = (cos * u - sin * w) * f + c with
// cos never 0, and screen_y = c - v * f, so one of them is not finite (an infinite u with
// sin = 0 gives 0 * infinity, undefined), every pixel read and write of plot_point is then
// off the canvas, and it leaves no flag behind. Such points are skipped for every angle.
//
// plot_point raises no numeric fault for a point the double path takes: u, v and w are
// finite and small, so nothing after them can overflow or divide by zero.

namespace {

constexpr long double largest_shared = 4;  // largest |u|, |v|, |w| on the double path
constexpr int largest_fast_scale = 1024;

// Points projected in one pass; the shared values are padded to a whole number of passes.
constexpr std::size_t block = 64;

// Pixel coordinates are unsigned: a negative one wraps around to a huge value, off the
// canvas. The rounding is base::simd's shift by 1.5 * 2^52 (the values here stay below 2^21).
using base::simd::Vectors;

// A value is taken only when it lies at least this far from the nearest half-integer.
constexpr double margin = 0x1p-20;

// The constants of one picture.
struct Camera {
  double cos_angle, sin_angle;
  double pixels_per_range, centre_x, centre_y, scale;
};

// Where the points of one pass go: pixel coordinates (negative ones wrap around to huge
// values, so "off the canvas" is one unsigned comparison), the colour, and the largest
// distance of the five rounded values from their integers: the double path vouches for
// the point when it is below 0.5 - margin.
struct Targets {
  std::uint64_t x[block], y[block], shadow_x[block], shadow_y[block], colour[block];
  double worst[block];
};

// The nearest integer to each value, as a pixel coordinate; `worst` keeps the largest
// distance of a value from its integer.
template <class Doubles, class Integers = typename Vectors<sizeof(Doubles) / sizeof(double)>::Integers,
          class Pixels = typename Vectors<sizeof(Doubles) / sizeof(double)>::Unsigned>
[[gnu::always_inline]] inline Pixels round_to_pixel(Doubles value, Doubles& worst) {
  using base::simd::rounding_shift;
  const Doubles shifted = value + rounding_shift;
  const Doubles off = value - (shifted - rounding_shift);  // exact, within +-0.5
  const Integers magnitude = reinterpret_cast<Integers>(off) & std::numeric_limits<std::int64_t>::max();
  const Doubles distance = reinterpret_cast<Doubles>(magnitude);
  worst = distance > worst ? distance : worst;
  return reinterpret_cast<Pixels>(reinterpret_cast<Integers>(shifted) - base::simd::rounding_shift_bits);
}

// The arithmetic of one pass, `lanes` points at a time, without a branch.
template <std::size_t lanes>
[[gnu::always_inline]] inline void project_lanes(const double* u, const double* v, const double* w,
                                                 const Camera& c, Targets& t) {
  using Doubles = typename Vectors<lanes>::Doubles;
  using base::simd::load, base::simd::store;
  const Doubles zero{};
  for (std::size_t i = 0; i < block; i += lanes) {
    const Doubles pu = load<Doubles>(u + i), pv = load<Doubles>(v + i), pw = load<Doubles>(w + i);
    Doubles depth = ((c.cos_angle * pw + 0.5) + c.sin_angle * pu) * 18;
    depth = depth < 2 ? zero + 2 : depth;
    depth = depth > 15 ? zero + 15 : depth;
    const Doubles perspective = c.pixels_per_range / (1.5 - depth * (1.0 / 30));
    const Doubles screen_x = (c.cos_angle * pu - c.sin_angle * pw) * perspective + c.centre_x;
    const Doubles screen_y = c.centre_y - pv * perspective;
    Doubles worst = zero;
    store(t.x + i, round_to_pixel(screen_x, worst));
    store(t.y + i, round_to_pixel(screen_y, worst));
    store(t.colour + i, round_to_pixel(depth, worst));
    store(t.shadow_x + i, round_to_pixel(screen_x + depth * c.scale, worst));
    store(t.shadow_y + i, round_to_pixel(screen_y + depth * c.scale, worst));
    store(t.worst + i, worst);
  }
}

[[gnu::target("avx2")]] void project_block_avx2(const double* u, const double* v,
                                                const double* w, const Camera& c, Targets& t) {
  project_lanes<4>(u, v, w, c, t);
}

void project_block_sse2(const double* u, const double* v, const double* w, const Camera& c,
                        Targets& t) {
  project_lanes<2>(u, v, w, c, t);
}

// Both give the same values; the wider one where the processor has it.
using ProjectBlock = void (*)(const double*, const double*, const double*, const Camera&, Targets&);
const ProjectBlock widest_project_block = base::simd::widest(&project_block_avx2, &project_block_sse2);

std::size_t padded_size(std::size_t count) { return (count + block - 1) / block * block; }

}  // namespace

void reserve_shared_points(SharedPoints& shared, std::size_t count) {
  const std::size_t padded = padded_size(count);
  shared.u.reserve(padded);
  shared.v.reserve(padded);
  shared.w.reserve(padded);
  shared.literal.reserve(padded);
}

void share_points(const View& view, std::span<const DrawPoint> points, SharedPoints& shared) {
  const std::size_t padded = padded_size(points.size());
  shared.u.resize(padded);
  shared.v.resize(padded);
  shared.w.resize(padded);
  shared.literal.resize(padded);
  bool any_invisible = false;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const DrawPoint& d = points[i];
    // The same expressions as plot_point's first step, so the same extended values.
    const long double u = (d.p.x - view.x_mid) / view.y_range;
    const long double v = (d.p.y - view.y_mid) / view.y_range;
    const long double w = (d.p.z - view.z_mid) / view.y_range;
    const bool small = std::fabs(u) <= largest_shared && std::fabs(v) <= largest_shared &&
                       std::fabs(w) <= largest_shared;  // false for NaN as well
    const bool fast = small && !d.fault;
    const bool visible = std::isfinite(u) && std::isfinite(v) && std::isfinite(w);
    any_invisible = any_invisible || !visible;
    shared.u[i] = fast ? static_cast<double>(u) : 0;
    shared.v[i] = fast ? static_cast<double>(v) : 0;
    shared.w[i] = fast ? static_cast<double>(w) : 0;
    shared.literal[i] = fast ? 0 : visible ? 1 : 2;
  }
  // The divisions above raised a flag only for a point that draws nothing, and plot_point
  // would have cleared it after such a point; it is cleared here once for the whole run.
  if (any_invisible) std::feclearexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  for (std::size_t i = points.size(); i < padded; ++i) {  // padding: projected, never drawn
    shared.u[i] = shared.v[i] = shared.w[i] = 0;
    shared.literal[i] = 1;
  }
}

void plot_points(Canvas& canvas, std::span<const DrawPoint> points, const SharedPoints& shared,
                 Lanes lanes) {
  const ProjectBlock project_block = lanes == Lanes::two ? &project_block_sse2 : widest_project_block;
  const bool fast = canvas.scale >= 1 && canvas.scale <= largest_fast_scale;
  const double n = canvas.scale;
  const Camera camera{static_cast<double>(canvas.cos_angle), static_cast<double>(canvas.sin_angle),
                      200 * n, 160 * n, 100 * n, n};
  const std::uint64_t width = static_cast<std::uint64_t>(canvas.width);
  const std::uint64_t height = static_cast<std::uint64_t>(canvas.height);
  std::uint8_t* const pixels = canvas.pixels;

  // The pixel writes of the double path: the larger of old and new colour, for the point
  // and for its shadow.
  auto draw_target = [&](const Targets& t, std::size_t i) {
    if (t.x[i] < width && t.y[i] < height) {
      std::uint8_t& pixel = pixels[t.y[i] * width + t.x[i]];
      pixel = std::max(pixel, static_cast<std::uint8_t>(t.colour[i]));
    }
    if (t.shadow_x[i] < width && t.shadow_y[i] < height) {
      std::uint8_t& pixel = pixels[t.shadow_y[i] * width + t.shadow_x[i]];
      pixel = std::max(pixel, std::uint8_t{1});
    }
  };

  Targets t;
  for (std::size_t start = 0; start < points.size(); start += block) {
    project_block(&shared.u[start], &shared.v[start], &shared.w[start], camera, t);
    const std::size_t count = std::min(block, points.size() - start);
    bool all_fast = fast && count == block;
    for (std::size_t i = 0; i < count; ++i) {
      all_fast = all_fast & !shared.literal[start + i] & (t.worst[i] < 0.5 - margin);
    }
    if (all_fast) {
      // Maxima can be taken in any order. Consecutive points mostly hit the same pixels,
      // so the two halves of the pass go side by side: then a write seldom has to wait
      // for the one just before it to the same pixel.
      for (std::size_t i = 0; i < block / 2; ++i) {
        draw_target(t, i);
        draw_target(t, i + block / 2);
      }
      continue;
    }
    // The points in their order, each through the double path or plot_point.
    for (std::size_t i = 0; i < count; ++i) {
      if (fast && !shared.literal[start + i] && t.worst[i] < 0.5 - margin) {
        draw_target(t, i);
      } else if (shared.literal[start + i] == 2) {
        continue;  // draws nothing in any picture (see SharedPoints)
      } else {
        plot_point(canvas, points[start + i].p, points[start + i].fault);
      }
    }
  }
}

}  // namespace render
