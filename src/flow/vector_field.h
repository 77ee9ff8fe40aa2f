// The three right-hand sides of a quadratic flow and the classical RK4 step over them.
// Pure functions; the operation order is fixed because the pictures must be bit-exact.
#pragma once
#include "base/extended.h"
#include "flow/coefficients.h"

namespace flow {

struct Point {
  long double x, y, z;
};

// One right-hand side: the block of ten coefficients starting at element base + 1
// (base 0 for dx/dt, 10 for dy/dt, 20 for dz/dt). Each quadratic term is formed as
// (first variable * coefficient) * second variable and the sum runs left to right in
// term order; all ten terms are evaluated, zero coefficients included.
inline long double flow_term_sum(const CoefficientTable& a, int base, long double x,
                                 long double y, long double z) {
  const long double* c = a.data() + base;
  long double s = x * c[2] + c[1];
  s = s + (x * c[3]) * x;
  s = s + (x * c[4]) * y;
  s = s + (x * c[5]) * z;
  s = s + y * c[6];
  s = s + (y * c[7]) * y;
  s = s + (y * c[8]) * z;
  s = s + z * c[9];
  s = s + (z * c[10]) * z;
  return s;
}

inline long double flow_dx(const CoefficientTable& a, long double x, long double y, long double z) {
  return flow_term_sum(a, 0, x, y, z);
}
inline long double flow_dy(const CoefficientTable& a, long double x, long double y, long double z) {
  return flow_term_sum(a, 10, x, y, z);
}
inline long double flow_dz(const CoefficientTable& a, long double x, long double y, long double z) {
  return flow_term_sum(a, 20, x, y, z);
}

// Advances p by one step of size h. All stage points are formed from the old point;
// the weighted sum is ((k3 + k2) * 2 + k1) + k4, divided by 6, then added to the old value.
inline void runge_kutta_step(const CoefficientTable& a, Point& p, long double h) {
  const long double x = p.x, y = p.y, z = p.z;
  const long double k1x = flow_dx(a, x, y, z) * h;
  const long double k1y = flow_dy(a, x, y, z) * h;
  const long double k1z = flow_dz(a, x, y, z) * h;
  const long double x2 = k1x * 0.5L + x, y2 = k1y * 0.5L + y, z2 = k1z * 0.5L + z;
  const long double k2x = flow_dx(a, x2, y2, z2) * h;
  const long double k2y = flow_dy(a, x2, y2, z2) * h;
  const long double k2z = flow_dz(a, x2, y2, z2) * h;
  const long double x3 = k2x * 0.5L + x, y3 = k2y * 0.5L + y, z3 = k2z * 0.5L + z;
  const long double k3x = flow_dx(a, x3, y3, z3) * h;
  const long double k3y = flow_dy(a, x3, y3, z3) * h;
  const long double k3z = flow_dz(a, x3, y3, z3) * h;
  const long double x4 = k3x + x, y4 = k3y + y, z4 = k3z + z;
  const long double k4x = flow_dx(a, x4, y4, z4) * h;
  const long double k4y = flow_dy(a, x4, y4, z4) * h;
  const long double k4z = flow_dz(a, x4, y4, z4) * h;
  p.x = ((((k3x + k2x) * 2.0L) + k1x) + k4x) / 6.0L + x;
  p.y = ((((k3y + k2y) * 2.0L) + k1y) + k4y) / 6.0L + y;
  p.z = ((((k3z + k2z) * 2.0L) + k1z) + k4z) / 6.0L + z;
}

}  // namespace flow
