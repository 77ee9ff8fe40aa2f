// The first drawing points of a built-in case, as the integration hands them on, with
// the view they are drawn in: the input of the projection tests.
#pragma once
#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "flow/case_catalogue.h"
#include "flow/coefficients.h"
#include "render/plotting.h"
#include "render/trajectory.h"

namespace test_support {

struct Trajectory {
  std::vector<render::DrawPoint> points;
  render::View view{};
};

// The first `count` drawing points of case `letter` (fewer only if the run has fewer).
inline Trajectory first_points(const char* letter, std::size_t count) {
  struct Keep final : render::TrajectoryListener {
    Trajectory t;
    std::size_t count = 0;
    bool keep_going() override { return t.points.size() < count; }
    void view_ready(const render::View& v) override { t.view = v; }
    void draw(std::span<const render::DrawPoint> p) override {
      t.points.insert(t.points.end(), p.begin(), p.end());
    }
  } keep;
  keep.count = count;
  flow::CoefficientTable a{};
  flow::decode_case_code(flow::catalogue_code(letter), a);
  render::integrate(a, render::start_point(letter), keep);
  keep.t.points.resize(std::min(count, keep.t.points.size()));
  return keep.t;
}

}  // namespace test_support
