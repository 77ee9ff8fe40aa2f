// The projection of a run of drawing points into one picture, with exactly the pixels that
// plot_point gives point by point, but mostly in double precision: each point's position
// relative to the view is computed once for all angles, and a point goes through the
// extended-precision plot_point only where double precision cannot vouch for the result.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "render/plotting.h"
#include "render/trajectory.h"

namespace render {

// What every angle shares for a run of points, element i for point i: u, v and w of
// plot_point (the point relative to the view centre, in units of y_range), computed in
// extended precision and rounded to double. `literal` is 1 for a point that must go through
// plot_point itself (a numeric fault is pending, or a value is too large for the double
// path), and 2 for one whose u, v or w is not finite: it draws nothing in any picture.
struct SharedPoints {
  std::vector<double> u, v, w;
  std::vector<std::uint8_t> literal;
};

// Fills `shared` for the points (resizing it as needed). Leaves no floating-point
// exception flag raised by its arithmetic (as plot_point leaves none).
void share_points(const View& view, std::span<const DrawPoint> points, SharedPoints& shared);

// Makes room in `shared` for `count` points, so that share_points allocates nothing then.
void reserve_shared_points(SharedPoints& shared, std::size_t count);

// The vector width of the double path: the widest the processor has (four lanes with
// AVX2), or the two lanes of the SSE2 that every x86-64 processor has. Both give the same
// pixels; tests run both.
enum class Lanes { widest, two };

// Draws the points, in order, into the canvas: the same pixels as calling
// plot_point(canvas, points[i].p, points[i].fault) for each i. `shared` comes from
// share_points for the same points and the canvas's view.
void plot_points(Canvas& canvas, std::span<const DrawPoint> points, const SharedPoints& shared,
                 Lanes lanes = Lanes::widest);

}  // namespace render
