// The spectrum kernel for processors with AVX2 (compiled with -mavx2 -mfma; contraction
// stays off, so the result is the SSE2 kernel's to the bit).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "analysis/spectrum_detail.h"

namespace analysis::detail::avx2 {
#include "analysis/spectrum_kernel.h"
}  // namespace analysis::detail::avx2
