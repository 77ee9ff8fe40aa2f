// The one integration that every picture shares: the survey that fixes the view, then the
// drawing phase, whose points are handed on in chunks. It knows nothing of pictures.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "flow/coefficients.h"
#include "flow/vector_field.h"
#include "render/plotting.h"

namespace render {

// Counts of one picture's integration.
constexpr std::int32_t survey_steps = 100000;
constexpr std::int32_t steps_per_frame = 1990000;

// The step counts of an integration: the program always uses the defaults; tests and
// the fuzz target follow the same path with fewer steps. Requires 0 <= survey < total.
struct StepCounts {
  std::int32_t survey = survey_steps;    // the bounds take the points after survey / 5 steps
  std::int32_t total = steps_per_frame;  // the last step whose point is drawn
};

// A drawn point and whether a numeric fault was recorded before it reached the projection
// (in its own step, or for the first point anywhere in the survey).
struct DrawPoint {
  flow::Point p;
  bool fault;
};

// A point with a coordinate beyond this magnitude, or not finite, has left every bound
// (the bound of the analysis, flow::LyapunovSettings): nothing after it can be drawn.
constexpr long double escape_bound = 1e8L;

// The time of the point reached after `step` steps: the survey's steps are 0.01 (as a
// float) long, the later ones a tenth of that.
long double step_time(std::int32_t step, StepCounts counts = {});

// The start of every picture: (0.05, 0.05, 0.05), or (0, 5, 0) when the selection is "A".
flow::Point start_point(const std::string& selection);

class TrajectoryListener {
 public:
  virtual ~TrajectoryListener() = default;
  // Asked every few thousand steps; false stops the integration at once.
  virtual bool keep_going() = 0;
  // The survey has ended and the view is fixed; drawing points follow.
  virtual void view_ready(const View& view) = 0;
  // The next points of the drawing phase, in order.
  virtual void draw(std::span<const DrawPoint> points) = 0;
  // The point reached after `step` steps is the first beyond escape_bound (or not
  // finite). Called once at most, before that point is drawn.
  virtual void left_bounds(std::int32_t step) { (void)step; }
  // Room for the next drawing points, which integrate fills and then hands to draw(). A
  // listener may lend its own storage this way and save a copy; an empty span (the
  // default) makes integrate use a buffer of its own.
  virtual std::span<DrawPoint> draw_buffer() { return {}; }
};

// Runs the survey (bounds from the points after 20001 to 99999 steps), fixes the view,
// divides the step size by 10, and hands on the points reached after 100002 to 1990000
// steps, at most `chunk_points` at a time (with other `counts`: survey / 5 + 1 to survey - 1,
// then survey + 2 to total). Returns false when the listener stopped it.
// Every step gives the bits of flow::runge_kutta_step (it is flow::fastest_step_run's).
bool integrate(const flow::CoefficientTable& a, flow::Point start, TrajectoryListener& listener,
               std::size_t chunk_points = 4096, StepCounts counts = {});

}  // namespace render
