/*
 * Evaluates a quadratic flow in double and advances it by single RK4 steps, with a bound test for
 * the caller to apply after each one.
 */
#include "analysis/orbit.h"

#include <cmath>

#include "base/runge_kutta.h"

namespace analysis {

Field::Field(const flow::CoefficientTable& a) {
  // Entry a[0] is never read: equation 2's last term is a[30].
  for (int e = 0; e < 3; ++e)
    for (int t = 1; t <= 10; ++t) c[e][t] = static_cast<double>(a[10 * e + t]);
}

Vec3 Field::operator()(const Vec3& p) const {
  const double x = p[0], y = p[1], z = p[2];
  Vec3 d;
  for (int e = 0; e < 3; ++e) {
    const auto& k = c[e];
    d[e] = k[1] + k[2] * x + k[3] * x * x + k[4] * x * y + k[5] * x * z + k[6] * y + k[7] * y * y +
           k[8] * y * z + k[9] * z + k[10] * z * z;
  }
  return d;
}

Vec3 rk4_step(const Field& f, const Vec3& p, double h) { return base::runge_kutta_step(f, p, h); }

bool within_bound(const Vec3& p, double bound) {
  // A NaN coordinate fails its comparison and so counts as outside.
  return std::fabs(p[0]) <= bound && std::fabs(p[1]) <= bound && std::fabs(p[2]) <= bound;
}

}  // namespace analysis
