// The density of an attractor in one view: trajectories integrated in double precision on
// worker threads, each point splatted bilinearly (its weight shared among the four pixels
// around its exact position) with its depth and its shadow. It makes no colours.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "density/camera.h"
#include "flow/coefficients.h"

namespace density {

// What the points of one view leave behind. Per pixel (row 0 at the top): the total
// splat weight (points per pixel) and the weighted sum of depths (so depth_sum / weight is
// the mean depth 2..15). The shadow is kept at half the resolution each way (shadow pixel
// (i, j) covers pixels 2i, 2i + 1 of rows 2j, 2j + 1), which is all a soft darkening needs.
struct DensityField {
  int width = 0, height = 0;
  int shadow_width = 0, shadow_height = 0;
  std::vector<float> weight, depth_sum, shadow;

  void resize(int w, int h);
  // Bytes of one field of this size: 8 per pixel and 1 per pixel of shadow.
  static std::size_t bytes_for(int w, int h);
};

struct AccumulateOptions {
  std::int64_t points = 100'000'000;  // splatted points in all, shared among the trajectories
  int trajectories = 0;               // 0: one per worker
  int threads = 0;                    // 0: one per usable processor
  int transient_steps = 20000;        // steps of each trajectory before it is drawn
  // Most bytes the accumulation fields may take together. Each worker has a field of its
  // own while they fit; otherwise workers share fields and add with atomic operations.
  std::size_t memory_budget = std::size_t{768} << 20;
};

// Asked between chunks of points; true stops the work.
using StopPredicate = std::function<bool()>;
// Told the fraction of the points splatted so far, 0..1, every few tens of milliseconds.
using ProgressCallback = std::function<void(double)>;

struct AccumulateResult {
  bool stopped = false;
  std::int64_t points = 0;         // points splatted (fewer when a trajectory blew up)
  int threads = 0, fields = 0;     // workers run, fields accumulated into
  std::size_t field_bytes = 0;     // bytes the fields took together
};

// The coefficients of a flow in double precision, and one RK4 step of it: the same
// formula as flow::runge_kutta_step, without its fixed operation order.
struct DoubleFlow {
  explicit DoubleFlow(const flow::CoefficientTable& a);
  std::array<double, 30> c;  // c[10 * (e - 1) + (t - 1)]: term t of equation e
};

// Integrates `options.trajectories` trajectories from `starts` (trajectory k from starts[k %
// size]) with step `h`, each first for its transient, then splats their points as `camera`
// sees them into `out` (resized to width x height and cleared first). Deterministic for a
// given trajectory and thread count.
AccumulateResult accumulate(const DoubleFlow& flow, const std::vector<std::array<double, 3>>& starts,
                            double h, const Camera& camera, int width, int height,
                            const AccumulateOptions& options, DensityField& out,
                            const StopPredicate& stop = {}, const ProgressCallback& progress = {});

}  // namespace density
