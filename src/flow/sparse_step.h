// A Runge-Kutta step that gives exactly the bits of runge_kutta_step, faster: kernels
// compiled for the coefficients of the built-in flows leave out the terms whose
// coefficient is zero and the multiplications by coefficients of 1 and -1, and hold the
// other coefficients as constants. It is a drop-in replacement, for every input and every
// coefficient table, and it comes as a single step or as a run of many.
#pragma once
#include <cstddef>
#include <cstdint>

#include "flow/coefficients.h"
#include "flow/vector_field.h"

namespace flow {

// A step function with the contract of runge_kutta_step: the same new point, bit for bit,
// and the same numeric fault flags raised.
using StepFunction = void (*)(const CoefficientTable& a, Point& p, long double h);

// Takes up to n steps from p, each with the contract of runge_kutta_step, writing the
// point after each step to out, then to the Point `stride` bytes further on, and so on;
// stops early after a step whose point is not finite. Leaves p at the last point written
// and returns the number of steps taken (at least 1 when n > 0).
using StepRunFunction = std::size_t (*)(const CoefficientTable& a, Point& p, long double h,
                                        Point* out, std::size_t stride, std::size_t n);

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

// What a kernel knows of one coefficient.
enum class Coefficient : unsigned { zero = 0, one = 1, minus_one = 2, any = 3 };

// What a kernel knows of all 30: two bits per coefficient, element i at bits 2 * (i - 1).
using CoefficientKinds = std::uint64_t;

constexpr Coefficient kind_of(CoefficientKinds kinds, int element) {
  return static_cast<Coefficient>((kinds >> (2 * (element - 1))) & 3u);
}

// The kinds read from a case code: 'M' is 0, 'W' is exactly 1 and 'C' exactly -1 (codes
// 77, 87 and 67: (87 - 77) / 10 and (67 - 77) / 10 divide exactly). Usable at compile time.
constexpr CoefficientKinds coefficient_kinds(const char* code) {
  CoefficientKinds kinds = 0;
  for (int i = 1; i <= 30; ++i) {
    const Coefficient k = code[i] == 'M'   ? Coefficient::zero
                          : code[i] == 'W' ? Coefficient::one
                          : code[i] == 'C' ? Coefficient::minus_one
                                           : Coefficient::any;
    kinds |= static_cast<CoefficientKinds>(k) << (2 * (i - 1));
  }
  return kinds;
}

// The fastest exact step for this table: a kernel compiled for its coefficients when there
// is one (every built-in case has one; a code with the zeros of a built-in case gets that
// case's zero pattern) and every coefficient is of moderate size; runge_kutta_step itself
// otherwise.
StepFunction fastest_step(const CoefficientTable& a);

// fastest_step's kernel taking many steps in one call.
StepRunFunction fastest_step_run(const CoefficientTable& a);

// True when fastest_step(a) is a specialised kernel rather than the literal step.
bool has_sparse_step(const CoefficientTable& a);

}  // namespace flow
