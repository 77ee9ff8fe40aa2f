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
#include "render/plotting.h"
#include "render/trajectory.h"

namespace explore {

// Bytes kept per drawing point: one 64-bit word, u, v and w in 21 bits each (bits 0..20 u,
// 21..41 v, 42..62 w), as q = round((value + 4) * 2^18), so a value is q * 2^-18 - 4 to
// within 2^-19 (1.9e-6 of the view's range: 0.0015 pixel at 1280 x 800, 0.08 pixel at the
// largest zoom). Case S's 1,889,999 points take 15.1 MB.
constexpr std::size_t bytes_per_point = sizeof(std::uint64_t);

// Values of u, v and w kept: |value| <= largest_kept. The survey's view box holds the
// attractor within 0.8 of its centre; a point beyond 4 is far outside every picture but
// the smallest zooms, and none of the built-in cases has one.
constexpr double largest_kept = 3.999;

// The packing of one point, and the value of a field (q in 0 .. 2^21 - 1).
std::uint64_t pack_point(double u, double v, double w);
constexpr double unpack_value(std::uint64_t q) { return static_cast<double>(q) * 0x1p-18 - 4; }

class PointCloud {
 public:
  // The points in the packing above: u, v and w are the run's (x - x_mid) / y_range and so
  // on, computed in extended precision as the run's projection computes them.
  const std::vector<std::uint64_t>& packed() const { return packed_; }
  std::size_t size() const { return packed_.size(); }
  // Drawing points the integration handed on, kept or not (a point with a numeric fault
  // pending, not finite or beyond largest_kept is left out).
  std::size_t drawn() const { return drawn_; }
  // The view box fixed by the survey.
  const render::View& view() const { return view_; }
  // Heap bytes held.
  std::size_t bytes() const { return packed_.capacity() * sizeof(std::uint64_t); }

  // Appends points of the drawing phase (after set_view).
  void set_view(const render::View& view) { view_ = view; }
  void reserve(std::size_t count) { packed_.reserve(count); }
  void add(std::span<const render::DrawPoint> points);

 private:
  std::vector<std::uint64_t> packed_;
  std::size_t drawn_ = 0;
  render::View view_{};
};

// Progress of an integration, 0..1, asked every few thousand steps; false stops it.
using Progress = std::function<bool(double fraction)>;

// Integrates the flow from `start` (survey and drawing phases, as a run does) and keeps its
// drawing points. nullopt when `progress` said stop.
std::optional<PointCloud> integrate_points(const flow::CoefficientTable& table, flow::Point start,
                                           const Progress& progress = {},
                                           render::StepCounts counts = {});

}  // namespace explore
