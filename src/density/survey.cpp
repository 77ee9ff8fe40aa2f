#include "density/survey.h"

#include <cmath>

#include "flow/sparse_step.h"
#include "render/plotting.h"
#include "render/trajectory.h"

namespace density {

namespace {

bool finite(const flow::Point& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

}  // namespace

Survey survey_attractor(const flow::CoefficientTable& a, flow::Point start, int start_count) {
  // The same steps as the exact run's survey (fastest_step_run gives the bits of
  // runge_kutta_step), and the same bounds: from the point before each step once more
  // than survey / 5 steps are taken.
  const std::int32_t total = render::survey_steps;
  const std::int32_t transient = total / 5;
  const flow::StepRunFunction advance = flow::fastest_step_run(a);
  const long double h = base::single(0.01f);
  render::Bounds bounds = render::initial_bounds();
  Survey survey{};
  // Start k is the point before step transient + 1 + (k + 1/2) * spacing.
  const double spacing = start_count > 0 ? double(total - transient - 1) / start_count : 0;
  int next_start = 0;
  auto next_start_step = [&] {
    return transient + 1 + static_cast<std::int32_t>((next_start + 0.5) * spacing);
  };
  flow::Point p = start;
  for (std::int32_t step = 0; step < total; ++step) {
    if (step > transient) {
      render::update_bounds(p, bounds);
      if (next_start < start_count && step == next_start_step()) {
        if (finite(p)) survey.starts.push_back({double(p.x), double(p.y), double(p.z)});
        ++next_start;
      }
    }
    flow::Point out;
    advance(a, p, h, &out, sizeof out, 1);
  }
  const render::View view = render::compute_view(bounds);
  survey.box = ViewBox{double(view.x_mid), double(view.y_mid), double(view.z_mid),
                       double(view.y_range)};
  return survey;
}

double run_view_angle(int k, int count) { return double(render::view_angle(k, count)); }

double drawing_step() { return double(base::single(0.01f) / 10); }

flow::Point run_start_point(const std::string& selection) { return render::start_point(selection); }

}  // namespace density
