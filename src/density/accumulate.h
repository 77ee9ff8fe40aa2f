// The density of an attractor in one or several views: trajectories integrated in double
// precision on the shared pool, eight at a time in SIMD lanes, each point splatted
// bilinearly (its weight shared among the four pixels around its exact position) with its
// depth and its shadow. It makes no colours.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "density/camera.h"
#include "flow/coefficients.h"

namespace density {

// What the points of one view leave behind. Per pixel (row 0 at the top): the total
// splat weight (points per pixel) and the weighted sum of depths (so depth_sum / weight is
// the mean depth 2..15). The shadow is kept at half the resolution each way (shadow pixel
// (i, j) covers pixels 2i, 2i + 1 of rows 2j, 2j + 1), which is all a soft darkening needs.
// Memory for the fields' floats that leaves new elements uninitialised: a field of
// hundreds of megabytes is then cleared in parts on the pool (resize_on), not by one thread.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) {}
  template <class U>
  void construct(U*) {}  // (no value: left as it is)
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using Floats = std::vector<float, UninitialisedAllocator<float>>;

struct DensityField {
  int width = 0, height = 0;
  int shadow_width = 0, shadow_height = 0;
  Floats weight, depth_sum, shadow;

  // Resized to w x h, every value 0; resize_on clears the values in `parts` parts, part i
  // by clear(i) (which may run on several threads at once) after run(parts, clear).
  void resize(int w, int h);
  void resize_on(int w, int h, const std::function<void(int, const std::function<void(int)>&)>& run);
  // Bytes of one field of this size: 8 per pixel and 1 per pixel of shadow.
  static std::size_t bytes_for(int w, int h);
};

struct AccumulateOptions {
  std::int64_t points = 100'000'000;  // splatted points per view, shared among the trajectories
  int trajectories = 0;               // 0: one per worker
  int threads = 0;                    // 0: one per usable processor
  int transient_steps = 20000;        // steps of each trajectory before it is drawn
  // Most bytes the accumulation may take: one field per view and the point buffers
  // (buffer_bytes). Only what the caller asks for is checked (views_per_pass).
  std::size_t memory_budget = std::size_t{768} << 20;
  // Each camera framed on the extent of the trajectories' points as it sees them
  // (Camera::framed with `margin`), measured on the first fit_sample points of each
  // trajectory before the points are splatted, and on all of them (a second pass of the
  // views concerned) when a point then reaches more than half way into the margin; else
  // the cameras as given.
  bool fit = false;
  double margin = 0.05;
};

// Points of each trajectory whose extent frames a fitted picture: all of a trajectory of up
// to fit_sample_least points, else the larger of that and 1 / fit_sample_share of them. The
// trajectory is then integrated again from the same point for the picture, so a picture of
// few points is framed on exactly the points it shows; at 10^8 points the sample adds 12 %
// to the integration, a few per cent of the whole.
constexpr std::int64_t fit_sample_least = 32768;
constexpr std::int64_t fit_sample_share = 8;
std::int64_t fit_sample(std::int64_t trajectory_points);

// Asked between rounds of points; true stops the work.
using StopPredicate = std::function<bool()>;
// Told the fraction of the points splatted so far, 0..1, every few tens of milliseconds.
using ProgressCallback = std::function<void(double)>;

struct AccumulateResult {
  bool stopped = false;
  std::int64_t points = 0;         // points splatted per view (fewer when a trajectory blew up)
  int threads = 0, fields = 0;     // threads run; fields accumulated into, all views
  std::size_t field_bytes = 0;     // bytes the fields and the point buffers took
  std::vector<Camera> cameras;     // as the points were splatted (framed when fitted)
  int passes = 1;                  // 2 when fitted views were framed again on all their points
  bool binned = false;             // splatted in row bands (else each view's field whole)
};

// The coefficients of a flow in double precision, and one RK4 step of it: the same
// formula as flow::runge_kutta_step, without its fixed operation order.
struct DoubleFlow {
  explicit DoubleFlow(const flow::CoefficientTable& a);
  std::array<double, 30> c;  // c[10 * (e - 1) + (t - 1)]: term t of equation e
};

// Trajectories integrated side by side in the SIMD lanes of one task (two vectors of four
// with AVX2): the trajectory counts the renderer picks are multiples of it.
constexpr int lane_group = 8;

// Points of each trajectory integrated in one round, before the views splat them.
constexpr int round_points = 8192;
// Bytes of the raw point buffers of `trajectories` trajectories: two rounds (one integrated
// while the other is splatted), 24 bytes a point.
std::size_t round_bytes(int trajectories);
// Bytes of all the point buffers of a pass over `views` views on `threads` threads: fewer
// views than threads are splatted in row bands (their points binned by band, 20 bytes a
// point and view, two rounds, and each integration task's scratch), more from the raw
// points (round_bytes).
std::size_t buffer_bytes(int trajectories, int views, int threads);

// Integrates `options.trajectories` trajectories from `starts` (trajectory k from starts[k %
// size]) with step `h`, each first for its transient, and splats their points into one
// field per camera, as that camera sees them: out[v] (resized to width x height) is the
// field of cameras[v]. The trajectories are integrated once for all the views: in rounds
// of round_points points a trajectory, which the views' splatting tasks take while the
// next round is integrated. With fewer views than threads, each view's field is split into
// row bands, each band splatted by one task at a time from the points that fall in it; with
// more, each view's field is one task's. No addition is atomic. Deterministic for a given
// trajectory count and thread count.
AccumulateResult accumulate_views(const DoubleFlow& flow,
                                  const std::vector<std::array<double, 3>>& starts, double h,
                                  const std::vector<Camera>& cameras, int width, int height,
                                  const AccumulateOptions& options, std::vector<DensityField>& out,
                                  const StopPredicate& stop = {},
                                  const ProgressCallback& progress = {});

// The field of one camera: accumulate_views with that camera alone.
AccumulateResult accumulate(const DoubleFlow& flow, const std::vector<std::array<double, 3>>& starts,
                            double h, const Camera& camera, int width, int height,
                            const AccumulateOptions& options, DensityField& out,
                            const StopPredicate& stop = {}, const ProgressCallback& progress = {});

}  // namespace density
