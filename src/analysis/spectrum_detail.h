// What spectrum.cpp hands to the per-instruction-set kernels and gets back. Not public.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "flow/lyapunov.h"

namespace analysis::detail {

// The field as the kernel needs it: equation e is constant[e] + linear and quadratic
// terms; the Jacobian entry [e][v] is jacobian[e][v] . (1, x, y, z).
struct Forms {
  std::array<double, 3> constant;
  std::array<std::array<std::array<double, 4>, 3>, 3> jacobian;
};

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
};

namespace avx2 {
RawSpectrum run_spectrum(const Forms& forms, const Plan& plan, const flow::LyapunovProgress& progress);
}
namespace sse2 {
RawSpectrum run_spectrum(const Forms& forms, const Plan& plan, const flow::LyapunovProgress& progress);
}

}  // namespace analysis::detail
