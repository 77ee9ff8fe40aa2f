#include "run/trajectory.h"

#include <algorithm>
#include <cmath>

#include "flow/sparse_step.h"
#include "platform/numeric_faults.h"

namespace run {

namespace {

// How often the listener is asked whether to go on: about a millisecond of steps.
constexpr std::int32_t poll_interval = 2048;

bool finite(const flow::Point& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

}  // namespace

flow::Point start_point(const std::string& selection) {
  if (selection == "A") return flow::Point{0, 5, 0};
  const long double s = flow::single(0.05f);
  return flow::Point{s, s, s};
}

bool integrate(const flow::CoefficientTable& a, flow::Point start, TrajectoryListener& listener,
               std::size_t chunk_points, StepCounts counts) {
  platform::NumericFaults faults;
  faults.reset();
  flow::Point p = start;
  long double h = flow::single(0.01f);
  Bounds bounds = initial_bounds();
  // A step that raises a fault always leaves a point that is not finite, and while the
  // point is finite no fault can have been raised; so the flags need looking at only then.
  const flow::StepFunction advance = flow::fastest_step(a);
  auto step = [&] {
    advance(a, p, h);
    if (!finite(p)) faults.record();
  };

  const long double transient = static_cast<long double>(counts.survey) / 5;
  std::int32_t step_count = 0;
  for (; step_count < counts.survey; ++step_count) {
    if (step_count % poll_interval == 0 && !listener.keep_going()) return false;
    if (step_count > transient) update_bounds(p, bounds);
    step();
  }
  if (!listener.keep_going()) return false;
  const View view = compute_view(bounds);
  faults.record();
  h = h / 10;
  listener.view_ready(view);
  step();  // step 100001: its point is not drawn
  ++step_count;

  std::vector<DrawPoint> own;
  std::span<DrawPoint> chunk;
  std::size_t used = 0;
  for (; step_count < counts.total; ++step_count) {
    if (step_count % poll_interval == 0 && !listener.keep_going()) return false;
    step();
    if (used == chunk.size()) {
      chunk = listener.draw_buffer();
      if (chunk.empty()) {
        own.resize(chunk_points);
        chunk = own;
      }
      chunk = chunk.first(std::min(chunk.size(), chunk_points));
      used = 0;
    }
    chunk[used++] = DrawPoint{p, faults.take() != 0};
    if (used == chunk.size()) listener.draw(chunk);
  }
  if (used > 0 && used < chunk.size()) listener.draw(chunk.first(used));
  return true;
}

}  // namespace run
