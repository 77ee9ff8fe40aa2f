// A trajectory of a quadratic flow in double precision, for the orbit diagram and the
// Poincare section (pictures of the attractor, where double is as good as the plot).
// Pure: no I/O.
#pragma once
#include <array>

#include "flow/coefficients.h"

namespace analysis {

using Vec3 = std::array<double, 3>;

// The field with double coefficients, equation e's ten terms in the table's order.
struct Field {
  std::array<std::array<double, 11>, 3> c{};  // c[e][t], t = 1..10 (0 unused)
  explicit Field(const flow::CoefficientTable& a);
  Vec3 operator()(const Vec3& p) const;
};

// One classical RK4 step of size h.
Vec3 rk4_step(const Field& f, const Vec3& p, double h);

// True while every coordinate is finite and within `bound`.
bool within_bound(const Vec3& p, double bound);

}  // namespace analysis
