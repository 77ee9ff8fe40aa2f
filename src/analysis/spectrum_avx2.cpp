// The spectrum kernel for processors with AVX2 and FMA (compiled with -mavx2 -mfma and
// contraction allowed: this code is not bound to the pictures' exact rounding).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "analysis/spectrum_detail.h"

namespace analysis::detail::avx2 {
#include "analysis/spectrum_kernel.h"
}  // namespace analysis::detail::avx2
