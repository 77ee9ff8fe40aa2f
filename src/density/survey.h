// The survey of an attractor as the exact pictures make it, in the terms of the density
// look: the view box (the same bits as the exact run's) and points of the attractor after
// the transient, from which the density trajectories start. This is the look's one seam
// with the exact renderer; it draws nothing.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "flow/coefficients.h"
#include "flow/vector_field.h"

namespace density {

// The view window of the exact pictures, rounded to double: the centre of the view box and
// y_range, the common scale of all three axes.
struct ViewBox {
  double x_mid, y_mid, z_mid;
  double y_range;
};

struct Survey {
  ViewBox box;
  // Points of the survey after its transient (those the bounds take), evenly spaced in
  // time; only finite ones. Fewer than asked for (even none) when the flow blows up.
  std::vector<std::array<double, 3>> starts;
};

// Integrates the survey of the exact run (RK4 in extended precision, step 0.01, 100000
// steps, bounds from the points after 20000 steps) from `start` and returns its view box
// and `start_count` points of the attractor.
Survey survey_attractor(const flow::CoefficientTable& a, flow::Point start, int start_count);

// Yaw of picture k of the run's `count` (24) pictures, in radians, as the exact pictures
// take it.
double run_view_angle(int k, int count);

// The step size of the exact pictures' drawing phase (the survey's, divided by 10).
double drawing_step();

// The start of the exact run for a selection: (0, 5, 0) for "A", else (0.05, 0.05, 0.05).
flow::Point run_start_point(const std::string& selection);

}  // namespace density
