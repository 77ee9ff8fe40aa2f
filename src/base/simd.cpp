/*
 * Asks the processor on the first call and keeps the answer in a static.
 */
#include "base/simd.h"

namespace base::simd {

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

}  // namespace base::simd
