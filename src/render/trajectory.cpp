#include "render/trajectory.h"

#include <algorithm>
#include <cmath>

#include "flow/sparse_step.h"
#include "platform/numeric_faults.h"

namespace render {

namespace {

// How often the listener is asked whether to go on: about a millisecond of steps.
constexpr std::int32_t poll_interval = 2048;

bool finite(const flow::Point& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

bool within_bounds(const flow::Point& p) {
  return std::fabs(p.x) <= escape_bound && std::fabs(p.y) <= escape_bound &&
         std::fabs(p.z) <= escape_bound;  // false for a coordinate that is not a number
}

}  // namespace

long double step_time(std::int32_t step, StepCounts counts) {
  const long double h = base::single(0.01f);
  if (step <= counts.survey) return step * h;
  return counts.survey * h + (step - counts.survey) * (h / 10);
}

flow::Point start_point(const std::string& selection) {
  if (selection == "A") return flow::Point{0, 5, 0};
  const long double s = base::single(0.05f);
  return flow::Point{s, s, s};
}

bool integrate(const flow::CoefficientTable& a, flow::Point start, TrajectoryListener& listener,
               std::size_t chunk_points, StepCounts counts) {
  platform::NumericFaults faults;
  faults.reset();
  flow::Point p = start;
  long double h = base::single(0.01f);
  Bounds bounds = initial_bounds();
  // A step that raises a fault always leaves a point that is not finite, and while the
  // point is finite no fault can have been raised; so the flags need looking at only then.
  // A run of steps stops after such a point, so the flags are recorded right after it.
  const flow::StepRunFunction advance = flow::fastest_step_run(a);
  // The first point beyond the bounds is looked for only once the last point of a run of
  // steps is out: a point that is not finite stays so, and a flow that leaves the bounds
  // does not come back within one run.
  bool escaped = false;
  std::int32_t step_count = 0;
  auto steps = [&](flow::Point* out, std::size_t stride, std::size_t n) {
    const std::size_t taken = advance(a, p, h, out, stride, n);
    if (!finite(p)) faults.record();
    if (!escaped && !within_bounds(p)) {
      escaped = true;
      std::size_t i = 0;
      const auto* bytes = reinterpret_cast<const unsigned char*>(out);
      while (i + 1 < taken && within_bounds(*reinterpret_cast<const flow::Point*>(bytes + i * stride))) ++i;
      listener.left_bounds(step_count + static_cast<std::int32_t>(i) + 1);
    }
    return taken;
  };
  // Steps up to the next poll, or to `end`, whichever comes first.
  auto steps_before = [](std::int32_t step_count, std::int32_t end) {
    return static_cast<std::size_t>(
        std::min(poll_interval - step_count % poll_interval, end - step_count));
  };

  const long double transient = static_cast<long double>(counts.survey) / 5;
  std::vector<flow::Point> survey(poll_interval + 1);
  while (step_count < counts.survey) {
    if (step_count % poll_interval == 0 && !listener.keep_going()) return false;
    // The bounds take the point before each step from the first after the transient; the
    // points of finite steps raise no flag there, so updating after the steps is the same.
    // survey[0] is the point before the first step of the run, and survey[i + 1] the
    // point after step i.
    survey[0] = p;
    const std::size_t taken = steps(survey.data() + 1, sizeof(flow::Point),
                                    steps_before(step_count, counts.survey));
    // The steps of this run that come after the transient, from the first.
    std::size_t first = 0;
    while (first < taken && !(step_count + static_cast<std::int32_t>(first) > transient)) ++first;
    update_bounds(std::span<const flow::Point>(survey.data() + first, taken - first), bounds);
    step_count += static_cast<std::int32_t>(taken);
  }
  if (!listener.keep_going()) return false;
  const View view = compute_view(bounds);
  faults.record();
  h = h / 10;
  listener.view_ready(view);
  flow::Point undrawn;
  steps(&undrawn, sizeof undrawn, 1);  // step 100001: its point is not drawn
  ++step_count;

  std::vector<DrawPoint> own;
  std::span<DrawPoint> chunk;
  std::size_t used = 0;
  while (step_count < counts.total) {
    if (step_count % poll_interval == 0 && !listener.keep_going()) return false;
    if (used == chunk.size()) {
      chunk = listener.draw_buffer();
      if (chunk.empty()) {
        own.resize(chunk_points);
        chunk = own;
      }
      chunk = chunk.first(std::min(chunk.size(), chunk_points));
      used = 0;
    }
    // A fault recorded before a run (in the survey, or in the step before the first drawn
    // point) goes with its first point; one recorded after it, with its last point.
    const bool earlier_fault = faults.take() != 0;
    DrawPoint* const first = chunk.data() + used;
    const std::size_t taken =
        steps(&first->p, sizeof(DrawPoint),
              std::min(chunk.size() - used, steps_before(step_count, counts.total)));
    for (std::size_t i = 0; i < taken; ++i) first[i].fault = false;
    first[0].fault = earlier_fault;
    if (faults.take() != 0) first[taken - 1].fault = true;
    used += taken;
    step_count += static_cast<std::int32_t>(taken);
    if (used == chunk.size()) listener.draw(chunk);
  }
  if (used > 0 && used < chunk.size()) listener.draw(chunk.first(used));
  return true;
}

}  // namespace render
