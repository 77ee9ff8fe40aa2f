// Turning the trajectory into pictures: the survey's bounding box, the view window fixed
// from it, and the projection of each new point with perspective, depth shading and a
// drop shadow. The picture itself is the depth buffer: a pixel only takes a nearer colour.
#pragma once
#include <cstdint>

#include "flow/extended.h"
#include "flow/vector_field.h"

namespace render {

// Smallest and largest coordinates seen; after compute_view, the edges of the view box.
struct Bounds {
  long double x_min, x_max, y_min, y_max, z_min, z_max;
};

// Every picture starts from min = 1E+37 (a 32-bit constant, widened) and max = -min.
Bounds initial_bounds();

// Widens the bounds to take in the point, x first, then y, then z.
void update_bounds(const flow::Point& p, Bounds& b);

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
constexpr int base_width = 320;
constexpr int base_height = 200;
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

// Projects one point (the point reached by the step just taken) and draws it with its
// shadow. `fault_pending` says a numeric fault was recorded before this point's own
// arithmetic: the first pixel read then treats its position as off the screen.
void plot_point(Canvas& canvas, const flow::Point& p, bool fault_pending);

}  // namespace render
