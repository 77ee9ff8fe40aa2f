// A Runge-Kutta step that gives exactly the bits of runge_kutta_step, faster: the terms whose
// coefficient is zero are left out, by kernels compiled for the zero patterns of the
// built-in flows. It is a drop-in replacement, for every input and every coefficient table.
#pragma once
#include <cstdint>

#include "flow/coefficients.h"
#include "flow/vector_field.h"

namespace flow {

// A step function with the contract of runge_kutta_step: the same new point, bit for bit,
// and the same numeric fault flags raised.
using StepFunction = void (*)(const CoefficientTable& a, Point& p, long double h);

// Which coefficients of a table are nonzero: bit 10 * (e - 1) + (t - 1) stands for term t
// (1..10, term order) of equation e (1 dx/dt, 2 dy/dt, 3 dz/dt).
std::uint32_t term_pattern(const CoefficientTable& a);

// The same pattern read from a case code: a coefficient letter is zero exactly when it is
// 'M' (code 77). Usable at compile time.
constexpr std::uint32_t term_pattern(const char* code) {
  std::uint32_t pattern = 0;
  for (int i = 1; i <= 30; ++i) {
    if (code[i] != 'M') pattern |= std::uint32_t{1} << (i - 1);
  }
  return pattern;
}

// The fastest exact step for this table: the kernel compiled for its zero pattern when
// there is one (every built-in case has one, and so has any code with the same zeros) and
// every coefficient is of moderate size; runge_kutta_step itself otherwise.
StepFunction fastest_step(const CoefficientTable& a);

// True when fastest_step(a) is a specialised kernel rather than the literal step.
bool has_sparse_step(const CoefficientTable& a);

}  // namespace flow
