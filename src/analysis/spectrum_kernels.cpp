// The spectrum kernel and the map kernel (four flows in the lanes), instantiated twice: once with every function marked
// target("avx2") (the pragma below), once for the SSE2 of every x86-64 processor. Both do
// the same arithmetic in the same order (contraction stays off), so they give the same
// values; analysis::lyapunov_spectrum takes the widest the processor has (base::simd).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <tuple>
#include <utility>

#include "analysis/spectrum_detail.h"
#include "base/simd.h"

#pragma GCC push_options
#pragma GCC target("avx2")
namespace analysis::detail::avx2 {
#include "analysis/spectrum_kernel.h"
#include "analysis/map_kernel.h"
}  // namespace analysis::detail::avx2
#pragma GCC pop_options

namespace analysis::detail::sse2 {
#include "analysis/spectrum_kernel.h"
#include "analysis/map_kernel.h"
}  // namespace analysis::detail::sse2
