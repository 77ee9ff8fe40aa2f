/*
 * Turns the floating-point exception flags into one pending error number. record() keeps the first
 * fault and drops later ones until it is taken; underflow and inexact results are not watched.
 */
#include "platform/numeric_faults.h"

#include <cfenv>

#include "platform/error.h"

namespace platform {

namespace {
constexpr int watched = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
}

int fault_number(int fe_flags) {
  if (fe_flags & FE_INVALID) return illegal_function_call;
  if (fe_flags & FE_DIVBYZERO) return division_by_zero;
  if (fe_flags & FE_OVERFLOW) return overflow;
  return 0;
}

void NumericFaults::reset() {
  std::feclearexcept(FE_ALL_EXCEPT);
  pending_ = 0;
}

void NumericFaults::record() {
  const int flags = std::fetestexcept(watched);
  if (flags == 0) return;
  // Cleared even when a fault is pending, or the dropped one would surface after the next
  // consume().
  std::feclearexcept(watched);
  if (pending_ == 0) pending_ = fault_number(flags);
}

int NumericFaults::consume() {
  record();
  const int n = pending_;
  pending_ = 0;
  return n;
}

}  // namespace platform
