// What spectrum.cpp hands to the per-instruction-set kernels and gets back. Not public.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "flow/case_catalogue.h"
#include "flow/lyapunov.h"

namespace analysis::detail {

// The field as the kernel needs it: equation e is constant[e] + linear and quadratic
// terms; the Jacobian entry [e][v] is jacobian[e][v] . (1, x, y, z).
struct Forms {
  std::array<double, 3> constant;
  std::array<std::array<std::array<double, 4>, 3>, 3> jacobian;
  // The coefficients the kernel must read (bit 10 * e + t - 1 for term t of equation e):
  // one of catalogue_masks, or all_terms.
  std::uint32_t mask;
};

// The coefficients a 31-character case code uses: every letter but 'M' (zero).
constexpr std::uint32_t code_mask(const char* code) {
  std::uint32_t mask = 0;
  for (int i = 0; i < 30; ++i) {
    if (code[i + 1] != 'M') mask |= 1u << i;
  }
  return mask;
}

constexpr std::uint32_t all_terms = (1u << 30) - 1;

// The kernels compiled for the built-in flows' patterns (a sweep of one of their
// coefficients keeps its pattern); every other flow takes the kernel for all terms.
constexpr std::array<std::uint32_t, flow::case_catalogue.size()> catalogue_masks = [] {
  std::array<std::uint32_t, flow::case_catalogue.size()> masks{};
  for (std::size_t i = 0; i < masks.size(); ++i) masks[i] = code_mask(flow::case_catalogue[i].code);
  return masks;
}();

// The kernel mask for a table whose non-zero coefficients are `used`: the built-in
// pattern with the fewest terms that covers them, or all_terms.
std::uint32_t kernel_mask(std::uint32_t used);

// The settings turned into step counts, as flow::lyapunov_spectrum counts them.
struct Plan {
  std::array<double, 3> start;
  double step, bound;
  std::int64_t transient_steps, window_steps, every, intervals;
  int batches;
};

struct RawSpectrum {
  bool escaped = false;
  std::int64_t steps = 0;
  std::array<double, 3> final_point{};
  std::array<double, 3> total_logs{};
  double divergence = 0;  // integral of the trace over the window
  std::vector<std::array<double, 3>> batch_rates;
  // The points at the ends of the pieces, boxed per half of the window (flow::moves_off).
  flow::PointBox first_half, second_half;
  // The same points' covariance (flow::PointSpread), for telling a plane or a curve.
  flow::PointSpread spread;
};

// The settings of a run turned into its plan (the start left at zero).
Plan plan_of(const flow::LyapunovSettings& settings);

// Forms of a table (its kernel mask included).
Forms forms_of(const flow::CoefficientTable& a);

// What the map kernel gives for one flow of its four lanes: the largest exponent's part of
// RawSpectrum, the run of tangent vector 0 alone. Modified Gram-Schmidt leaves the first
// vector's direction and length untouched by the other two, so its sums are those
// run_spectrum gets for vector 0, bit for bit.
struct RawLargest {
  bool escaped = false;
  std::int64_t steps = 0;
  std::array<double, 3> final_point{};
  double total_log = 0;
  std::vector<double> batch_rates;
};

// Four flows side by side, one per lane (a lane not `live` is left idle), each from its
// start; every flow's forms must be covered by `mask` (one of catalogue_masks, or all_terms).
struct LaneJob {
  std::array<Forms, 4> forms{};
  std::array<std::array<double, 3>, 4> starts{};
  std::array<bool, 4> live{};
  std::uint32_t mask = all_terms;
};

// A spectrum run that can be made in slices (see the kernel's Run).
class SpectrumRun {
 public:
  virtual ~SpectrumRun() = default;
  // Goes on for about `budget` more steps; true once the run has ended (or escaped).
  virtual bool advance(std::int64_t budget) = 0;
  // Whether this run and `other` can make their slices side by side (advance_with): two
  // runs of one kernel (flows of one pattern of terms, such as one flow's runs at h and
  // h / 2), or of built-in patterns next to each other in the catalogue (as a ring: S's
  // and A's too), made by the same instruction set.
  virtual bool pairs_with(const SpectrumRun& other) const = 0;
  // Goes on together with `other` (pairs_with must say so) for about `budget` more steps
  // each, the steps of the two interleaved on this thread: on a processor that one run
  // leaves half idle (it waits for its own results), the two take little more time than
  // one. Each makes the steps and gets the figures it gets alone. Whether each has ended.
  virtual std::array<bool, 2> advance_with(SpectrumRun& other, std::int64_t budget) = 0;
  // The figures, once advance() has said the run ended.
  virtual RawSpectrum& result() = 0;
};

namespace avx2 {
RawSpectrum run_spectrum(const Forms& forms, const Plan& plan, const flow::LyapunovProgress& progress);
std::array<RawLargest, 4> run_largest(const LaneJob& job, const Plan& plan, const flow::LyapunovProgress& progress);
std::unique_ptr<SpectrumRun> start_spectrum(const Forms& forms, const Plan& plan, const flow::LyapunovProgress& progress);
}
namespace sse2 {
RawSpectrum run_spectrum(const Forms& forms, const Plan& plan, const flow::LyapunovProgress& progress);
std::array<RawLargest, 4> run_largest(const LaneJob& job, const Plan& plan, const flow::LyapunovProgress& progress);
std::unique_ptr<SpectrumRun> start_spectrum(const Forms& forms, const Plan& plan, const flow::LyapunovProgress& progress);
}

}  // namespace analysis::detail
