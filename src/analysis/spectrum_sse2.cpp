// The spectrum kernel for any x86-64 processor (SSE2).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "analysis/spectrum_detail.h"

namespace analysis::detail::sse2 {
#include "analysis/spectrum_kernel.h"
}  // namespace analysis::detail::sse2
