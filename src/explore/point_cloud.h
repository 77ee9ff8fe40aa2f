// The drawing points of one integration, kept compactly for re-projection at any angle:
// each point as its position relative to the view box (u, v, w of the run's projection),
// in single precision. It does not draw; projection.h does.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "flow/coefficients.h"
#include "flow/vector_field.h"
#include "run/plotting.h"
#include "run/trajectory.h"

namespace explore {

// Bytes kept per drawing point: three floats. Case S's 1,889,998 points take 22.7 MB.
constexpr std::size_t bytes_per_point = 3 * sizeof(float);

// Points farther than this from the view centre, in units of the view's range, are not
// kept: they could only land far outside any picture the explorer shows (at the largest
// zoom a point leaves the picture beyond about 2 units), and floats of them would lose the
// pixel accuracy of the points that matter.
constexpr double farthest_kept = 1.0e4;

class PointCloud {
 public:
  // u, v and w of point i: (x - x_mid) / y_range and so on, computed as the run's
  // projection computes them (extended precision) and rounded to float, whose error
  // (below 2^-24 of a value below 1 or so) is a few thousandths of a pixel at 1280 x 800.
  const std::vector<float>& u() const { return u_; }
  const std::vector<float>& v() const { return v_; }
  const std::vector<float>& w() const { return w_; }
  std::size_t size() const { return u_.size(); }
  // Drawing points the integration handed on, kept or not (a point with a numeric fault
  // pending, not finite or beyond farthest_kept is left out).
  std::size_t drawn() const { return drawn_; }
  // The view box fixed by the survey.
  const run::View& view() const { return view_; }
  // Heap bytes held.
  std::size_t bytes() const { return (u_.capacity() + v_.capacity() + w_.capacity()) * sizeof(float); }

  // Appends points of the drawing phase (after set_view).
  void set_view(const run::View& view) { view_ = view; }
  void reserve(std::size_t count);
  void add(std::span<const run::DrawPoint> points);

 private:
  std::vector<float> u_, v_, w_;
  std::size_t drawn_ = 0;
  run::View view_{};
};

// Progress of an integration, 0..1, asked every few thousand steps; false stops it.
using Progress = std::function<bool(double fraction)>;

// Integrates the flow from `start` (survey and drawing phases, as a run does) and keeps its
// drawing points. nullopt when `progress` said stop.
std::optional<PointCloud> integrate_points(const flow::CoefficientTable& table, flow::Point start,
                                           const Progress& progress = {},
                                           run::StepCounts counts = {});

}  // namespace explore
