// Turning the trajectory into pictures: the survey's bounding box, the view window fixed
// from it, and the projection of each new point with perspective, depth shading and a
// drop shadow. The picture itself is the depth buffer: a pixel only takes a nearer colour.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/extended.h"
#include "flow/vector_field.h"
#include "platform/screen_size.h"

namespace render {

// Smallest and largest coordinates seen; after compute_view, the edges of the view box.
struct Bounds {
  long double x_min, x_max, y_min, y_max, z_min, z_max;
};

// Every picture starts from min = 1E+37 (a 32-bit constant, widened) and max = -min.
Bounds initial_bounds();

// Widens the bounds to take in the point, x first, then y, then z.
void update_bounds(const flow::Point& p, Bounds& b);
// The same for each point in turn: the survey's thousands of points a call, the bounds kept
// in registers in between rather than stored and loaded again for every point.
void update_bounds(std::span<const flow::Point> points, Bounds& b);

// The view window: the centre of the view box and y_range, the common scale of all three
// axes (enlarged so that x and z both fit into 1.6 times it).
struct View {
  long double x_mid, y_mid, z_mid;
  long double x_range, y_range, z_range;
};

// Adds a margin of 0.1 of the range on each side of every axis, then fits the ranges.
// Rewrites the bounds to the view box.
View compute_view(Bounds& b);

// Angle of picture `frame_index` of `frame_count`: 6.2832 * index / count radians.
long double view_angle(int frame_index, int frame_count);

// The size of a picture at scale 1, the screen of the original machine; at scale N every
// picture (and the screen that shows it) is N times as wide and as high.
constexpr int base_width = platform::base_screen_width;
constexpr int base_height = platform::base_screen_height;
constexpr int picture_width(int scale) { return base_width * scale; }
constexpr int picture_height(int scale) { return base_height * scale; }

// A picture being drawn: colour indexes, row 0 at the top, with the view and the angle.
// `scale` multiplies every pixel constant (1 gives the 320 x 200 picture).
struct Canvas {
  std::uint8_t* pixels;
  int width, height, scale;
  View view;
  long double cos_angle, sin_angle;
};

// The one rule for a real position on a canvas: each coordinate rounds to the nearest
// integer, ties to even (rintl in the rounding mode of the whole program, nearest); a
// position off the canvas, or not finite, is ignored by plot_pixel and reads as -1 from
// read_pixel. The colour is taken modulo 16. Defined here so that plot_point inlines them.
inline int read_pixel(const Canvas& c, long double x, long double y) {
  const long double rx = std::rintl(x), ry = std::rintl(y);
  if (!(rx >= 0.0L && rx < c.width && ry >= 0.0L && ry < c.height)) return -1;
  return c.pixels[static_cast<std::size_t>(ry) * c.width + static_cast<std::size_t>(rx)];
}

inline void plot_pixel(Canvas& c, long double x, long double y, int colour) {
  const long double rx = std::rintl(x), ry = std::rintl(y);
  if (!(rx >= 0.0L && rx < c.width && ry >= 0.0L && ry < c.height)) return;
  c.pixels[static_cast<std::size_t>(ry) * c.width + static_cast<std::size_t>(rx)] =
      static_cast<std::uint8_t>(colour & 15);
}

// Projects one point (the point reached by the step just taken) and draws it with its
// shadow. `fault_pending` says a numeric fault was recorded before this point's own
// arithmetic: the first pixel read then treats its position as off the screen.
void plot_point(Canvas& canvas, const flow::Point& p, bool fault_pending);

}  // namespace render
