#include "analysis/equilibria.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/runge_kutta.h"

namespace analysis {

namespace {

using C = std::complex<double>;
using CVec = std::array<C, 4>;  // projective coordinates w, x, y, z
using Mat3 = std::array<std::array<double, 3>, 3>;

// The equations in the coordinates u of a fixed pseudo-random rigid motion x = R u + b,
// each as c + L . u + u^T Q u, scaled so its largest coefficient is 1 (an identically
// zero equation stays zero). The motion keeps the start system from being aligned with
// the axes of the flow's own equations: where the solution set has a curve or a surface
// (a continuum), the path ends then fall at general points of it rather than at
// infinity, so a real part of one leads to its real points.
struct System {
  std::array<double, 3> c{};
  std::array<std::array<double, 3>, 3> l{};
  std::array<std::array<std::array<double, 3>, 3>, 3> q{};
  std::array<std::array<double, 3>, 3> rotation{};
  std::array<double, 3> shift{};
};

// Coordinates (1, x, y, z) multiplied by term t (1..10 in the table's order: 1, x, x^2,
// xy, xz, y, y^2, yz, z, z^2).
constexpr int term_vars[11][2] = {{0, 0}, {0, 0}, {0, 1}, {1, 1}, {1, 2}, {1, 3},
                                  {0, 2}, {2, 2}, {2, 3}, {0, 3}, {3, 3}};

System system_of(const flow::CoefficientTable& a) {
  System s;
  // A rotation from the unit quaternion of fixed angles, and a shift of order 0.3.
  const double qw = 0.8819, qx = 0.2673, qy = -0.3386, qz = 0.1890;
  const double n = std::sqrt(qw * qw + qx * qx + qy * qy + qz * qz);
  const double w = qw / n, i = qx / n, j = qy / n, k = qz / n;
  s.rotation = {{{1 - 2 * (j * j + k * k), 2 * (i * j - k * w), 2 * (i * k + j * w)},
                 {2 * (i * j + k * w), 1 - 2 * (i * i + k * k), 2 * (j * k - i * w)},
                 {2 * (i * k - j * w), 2 * (j * k + i * w), 1 - 2 * (i * i + j * j)}}};
  s.shift = {0.3183, -0.2718, 0.1414};
  const auto& R = s.rotation;
  const auto& b = s.shift;
  for (int e = 0; e < 3; ++e) {
    double c = 0;
    std::array<double, 3> lin{};
    std::array<std::array<double, 3>, 3> quad{};
    for (int t = 1; t <= 10; ++t) {
      const double v = static_cast<double>(a[10 * e + t]);
      const int p = term_vars[t][0], r = term_vars[t][1];
      if (p == 0 && r == 0) c += v;
      else if (p == 0) lin[r - 1] += v;
      else {
        quad[p - 1][r - 1] += v / 2;
        quad[r - 1][p - 1] += v / 2;
      }
    }
    // Substitute x = R u + b.
    std::array<double, 3> g{};  // L + 2 Q b
    double cc = c;
    for (int m = 0; m < 3; ++m) {
      cc += lin[m] * b[m];
      g[m] = lin[m];
      for (int r = 0; r < 3; ++r) {
        cc += b[m] * quad[m][r] * b[r];
        g[m] += 2 * quad[m][r] * b[r];
      }
    }
    std::array<double, 3> l2{};
    std::array<std::array<double, 3>, 3> q2{};
    for (int u = 0; u < 3; ++u) {
      for (int m = 0; m < 3; ++m) l2[u] += R[m][u] * g[m];
      for (int v = 0; v < 3; ++v)
        for (int m = 0; m < 3; ++m)
          for (int r = 0; r < 3; ++r) q2[u][v] += R[m][u] * quad[m][r] * R[r][v];
    }
    double largest = std::fabs(cc);
    for (int u = 0; u < 3; ++u) {
      largest = std::max(largest, std::fabs(l2[u]));
      for (int v = 0; v < 3; ++v) largest = std::max(largest, std::fabs(q2[u][v]));
    }
    const double scale = largest > 0 ? 1 / largest : 0;
    s.c[e] = cc * scale;
    for (int u = 0; u < 3; ++u) {
      s.l[e][u] = l2[u] * scale;
      for (int v = 0; v < 3; ++v) s.q[e][u][v] = q2[u][v] * scale;
    }
  }
  return s;
}

// F(X) = c w^2 + w (L . u) + u^T Q u and its derivative by X = (w, u).
void evaluate_f(const System& s, const CVec& X, std::array<C, 3>& f, std::array<CVec, 3>& df) {
  const C w = X[0];
  for (int e = 0; e < 3; ++e) {
    C lin = 0, quad = 0;
    std::array<C, 3> qu{};
    for (int u = 0; u < 3; ++u) {
      lin += s.l[e][u] * X[u + 1];
      for (int v = 0; v < 3; ++v) qu[u] += s.q[e][u][v] * X[v + 1];
      quad += X[u + 1] * qu[u];
    }
    f[e] = s.c[e] * w * w + w * lin + quad;
    df[e][0] = 2.0 * s.c[e] * w + lin;
    for (int u = 0; u < 3; ++u) df[e][u + 1] = w * s.l[e][u] + 2.0 * qu[u];
  }
}

struct Homotopy {
  System sys;
  C gamma;
  CVec chart;  // a: the chart is a . X = 1

  // H(X, t) (rows 0-2, row 3 the chart), dH/dX, dH/dt.
  void evaluate(const CVec& X, double t, std::array<C, 4>& h, std::array<CVec, 4>& hx,
                std::array<C, 4>& ht) const {
    std::array<C, 3> f;
    std::array<CVec, 3> df;
    evaluate_f(sys, X, f, df);
    for (int e = 0; e < 3; ++e) {
      const C g = X[e + 1] * X[e + 1] - X[0] * X[0];
      h[e] = (1 - t) * gamma * g + t * f[e];
      ht[e] = f[e] - gamma * g;
      for (int v = 0; v < 4; ++v) hx[e][v] = t * df[e][v];
      hx[e][e + 1] += (1 - t) * gamma * 2.0 * X[e + 1];
      hx[e][0] -= (1 - t) * gamma * 2.0 * X[0];
    }
    h[3] = -1;
    for (int v = 0; v < 4; ++v) {
      h[3] += chart[v] * X[v];
      hx[3][v] = chart[v];
    }
    ht[3] = 0;
  }
};

// Solves m x = b (4x4, partial pivoting); false when m is singular to working precision.
bool solve4(std::array<CVec, 4> m, std::array<C, 4> b, CVec& x) {
  for (int col = 0; col < 4; ++col) {
    int best = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::abs(m[r][col]) > std::abs(m[best][col])) best = r;
    if (std::abs(m[best][col]) < 1e-300) return false;
    std::swap(m[col], m[best]);
    std::swap(b[col], b[best]);
    for (int r = col + 1; r < 4; ++r) {
      const C f = m[r][col] / m[col][col];
      for (int k = col; k < 4; ++k) m[r][k] -= f * m[col][k];
      b[r] -= f * b[col];
    }
  }
  for (int r = 3; r >= 0; --r) {
    C s = b[r];
    for (int k = r + 1; k < 4; ++k) s -= m[r][k] * x[k];
    x[r] = s / m[r][r];
  }
  return true;
}

double norm(const CVec& v) {
  double m = 0;
  for (const C& c : v) m = std::max(m, std::abs(c));
  return m;
}

// dX/dt along the path at (X, t).
bool tangent(const Homotopy& hom, const CVec& X, double t, CVec& dx) {
  std::array<C, 4> h, ht;
  std::array<CVec, 4> hx;
  hom.evaluate(X, t, h, hx, ht);
  for (C& v : ht) v = -v;
  return solve4(hx, ht, dx);
}

// Newton's method at fixed t; true when it converged (the last correction tiny).
bool correct(const Homotopy& hom, CVec& X, double t, int iterations, double tolerance) {
  double previous = 1e300;
  for (int it = 0; it < iterations; ++it) {
    std::array<C, 4> h, ht;
    std::array<CVec, 4> hx;
    hom.evaluate(X, t, h, hx, ht);
    CVec d;
    if (!solve4(hx, h, d)) return false;
    for (int v = 0; v < 4; ++v) X[v] -= d[v];
    const double size = norm(d) / std::max(1.0, norm(X));
    if (size < tolerance) return true;
    // A corrector that does not contract is off the path: the step was too long.
    if (it > 0 && size > previous * 0.5) return false;
    previous = size;
  }
  return false;
}

enum class PathEnd { reached, at_infinity, failed };

// Follows one path from t = 0 to t = 1 (predictor RK4 on the tangent, Newton corrector,
// adaptive step). Near t = 1 a path to a singular solution slows down; once the step
// falls below 1e-13 past t = 1 - 1e-6 the end is taken from the last point, and past
// t = 1 - 1e-4 with w below 0.05 of the point's size the path is taken to end at infinity.
PathEnd track(const Homotopy& hom, CVec& X) {
  double t = 0, dt = 0.01;
  int successes = 0;
  for (int count = 0; count < 200000 && t < 1; ++count) {
    const double step = std::min(dt, 1 - t);
    CVec trial;
    const auto derivative = [&hom](const CVec& at, double time, CVec& k) { return tangent(hom, at, time, k); };
    const bool ok =
        base::runge_kutta_step(derivative, X, t, step, trial) && correct(hom, trial, t + step, 4, 1e-10);
    if (ok) {
      X = trial;
      t += step;
      if (++successes >= 3) {
        dt = std::min(dt * 2, 0.05);
        successes = 0;
      }
    } else {
      dt /= 2;
      successes = 0;
      if (dt < 1e-13) {
        if (t > 1 - 1e-6) return PathEnd::reached;
        // The slow approach of a singular solution at infinity: w shrinks like a root of
        // 1 - t, and the step collapses short of the end.
        if (t > 1 - 1e-4 && std::abs(X[0]) < 0.05 * norm(X)) return PathEnd::at_infinity;
        return PathEnd::failed;
      }
    }
  }
  if (t < 1 && t <= 1 - 1e-6) return PathEnd::failed;
  // Polish at t = 1; a singular end converges only linearly, so allow many iterations.
  CVec polished = X;
  if (correct(hom, polished, 1.0, 100, 1e-14)) X = polished;
  return PathEnd::reached;
}

// A small deterministic generator for gamma and the chart (the same set every run).
struct Random {
  std::uint64_t state;
  double next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  }
  C unit_complex() {
    const double angle = 2 * 3.14159265358979323846 * next();
    return {std::cos(angle), std::sin(angle)};
  }
};

using LPoint = std::array<long double, 3>;

long double term_value(int t, const LPoint& p) {
  const long double one = 1;
  const long double v[4] = {one, p[0], p[1], p[2]};
  return v[term_vars[t][0]] * v[term_vars[t][1]];
}

// f_e(p), and its scale: the sum over its terms of the coefficient's magnitude times the
// monomial's magnitude, but at least 1. So a root with large coordinates is judged
// relative to its terms, one near the origin (where every term vanishes) relative to the
// coefficients, and a point running off to a solution at infinity, whose small terms
// still leave a constant unbalanced, is not taken for a root.
void field_with_scale(const flow::CoefficientTable& a, const LPoint& p, std::array<long double, 3>& f,
                      std::array<long double, 3>& scale) {
  for (int e = 0; e < 3; ++e) {
    f[e] = 0;
    scale[e] = 0;
    for (int t = 1; t <= 10; ++t) {
      const long double m = term_value(t, p);
      f[e] += a[10 * e + t] * m;
      scale[e] += std::fabs(a[10 * e + t]) * std::max(1.0L, std::fabs(m));
    }
  }
}

double relative_residual(const flow::CoefficientTable& a, const LPoint& p) {
  std::array<long double, 3> f, scale;
  field_with_scale(a, p, f, scale);
  long double worst = 0;
  for (int e = 0; e < 3; ++e) {
    worst = std::max(worst, scale[e] > 0 ? std::fabs(f[e]) / scale[e] : std::fabs(f[e]));
  }
  return static_cast<double>(worst);
}

std::array<std::array<long double, 3>, 3> jacobian_long(const flow::CoefficientTable& a, const LPoint& p) {
  std::array<std::array<long double, 3>, 3> j;
  for (int e = 0; e < 3; ++e) {
    const long double* c = a.data() + 10 * e;
    j[e][0] = c[2] + 2 * c[3] * p[0] + c[4] * p[1] + c[5] * p[2];
    j[e][1] = c[6] + c[4] * p[0] + 2 * c[7] * p[1] + c[8] * p[2];
    j[e][2] = c[9] + c[5] * p[0] + c[8] * p[1] + 2 * c[10] * p[2];
  }
  return j;
}

// Least-squares solution of m x = b (3 or 4 rows) by Householder QR in long double, which
// keeps the condition of m (the normal equations would square it: a double root leaves
// the Jacobian with a condition of 10^10 and more). Columns are pivoted by size, and a
// column whose pivot is negligible gets 0, so a rank-deficient m (on a continuum) still
// gives a step.
bool least_squares_step(std::vector<std::array<long double, 3>> m, std::vector<long double> b,
                        std::array<long double, 3>& x) {
  const std::size_t rows = m.size();
  long double largest = 0;
  for (const auto& r : m)
    for (long double v : r) largest = std::max(largest, std::fabs(v));
  if (!(largest > 0) || !std::isfinite(largest)) return false;
  int order[3] = {0, 1, 2};
  for (int c = 0; c < 3; ++c) {
    int pivot = c;
    long double pivot_norm2 = -1;
    for (int k = c; k < 3; ++k) {
      long double n2 = 0;
      for (std::size_t r = c; r < rows; ++r) n2 += m[r][k] * m[r][k];
      if (n2 > pivot_norm2) {
        pivot_norm2 = n2;
        pivot = k;
      }
    }
    if (pivot != c) {
      for (auto& row : m) std::swap(row[c], row[pivot]);
      std::swap(order[c], order[pivot]);
    }
    const long double norm = std::sqrt(pivot_norm2);
    if (norm == 0) continue;
    const long double alpha = m[c][c] > 0 ? -norm : norm;
    std::vector<long double> v(rows, 0);
    for (std::size_t r = c; r < rows; ++r) v[r] = m[r][c];
    v[c] -= alpha;
    long double vv = 0;
    for (std::size_t r = c; r < rows; ++r) vv += v[r] * v[r];
    if (vv == 0) continue;
    for (int k = c; k < 3; ++k) {
      long double d = 0;
      for (std::size_t r = c; r < rows; ++r) d += v[r] * m[r][k];
      for (std::size_t r = c; r < rows; ++r) m[r][k] -= 2 * d / vv * v[r];
    }
    long double d = 0;
    for (std::size_t r = c; r < rows; ++r) d += v[r] * b[r];
    for (std::size_t r = c; r < rows; ++r) b[r] -= 2 * d / vv * v[r];
  }
  std::array<long double, 3> y{};
  for (int c = 2; c >= 0; --c) {
    long double s = b[c];
    for (int k = c + 1; k < 3; ++k) s -= m[c][k] * y[k];
    y[c] = std::fabs(m[c][c]) > 1e-30L * largest ? s / m[c][c] : 0;
  }
  for (int c = 0; c < 3; ++c) x[order[c]] = y[c];
  return true;
}

// Newton (Gauss-Newton when `constraint` is set: also n . (p - anchor) = distance) on
// the original equations in long double. Returns the relative residual reached, or
// infinity when the iteration did not settle (it ran off towards a solution at infinity,
// where the relative residual shrinks without a root being near).
double polish(const flow::CoefficientTable& a, LPoint& p, const LPoint* anchor = nullptr,
              const LPoint* direction = nullptr, long double distance = 0) {
  double best = relative_residual(a, p);
  LPoint best_point = p;
  bool settled = false;
  // Past the point where the residual is tiny the iteration goes on while it still moves
  // the point: at a double root Newton's method only halves the error each time.
  for (int it = 0; it < 200; ++it) {
    std::array<long double, 3> f, scale;
    field_with_scale(a, p, f, scale);
    const auto j = jacobian_long(a, p);
    std::vector<std::array<long double, 3>> rows;
    std::vector<long double> rhs;
    for (int e = 0; e < 3; ++e) {
      // Each row divided by its scale, so that the equations weigh alike.
      const long double w = scale[e] > 0 ? 1 / scale[e] : 1;
      rows.push_back({j[e][0] * w, j[e][1] * w, j[e][2] * w});
      rhs.push_back(f[e] * w);
    }
    if (anchor) {
      const LPoint& n = *direction;
      const long double size = 1 + std::fabs((*anchor)[0]) + std::fabs((*anchor)[1]) + std::fabs((*anchor)[2]);
      rows.push_back({n[0] / size, n[1] / size, n[2] / size});
      rhs.push_back((n[0] * (p[0] - (*anchor)[0]) + n[1] * (p[1] - (*anchor)[1]) + n[2] * (p[2] - (*anchor)[2]) -
                     distance) / size);
    }
    std::array<long double, 3> d;
    if (!least_squares_step(rows, rhs, d)) break;
    for (int i = 0; i < 3; ++i) p[i] -= d[i];
    const double r = relative_residual(a, p);
    if (!std::isfinite(r)) break;
    const long double size = std::max({1.0L, std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])});
    const bool still = std::fabs(d[0]) + std::fabs(d[1]) + std::fabs(d[2]) > 1e-17L * size && r > 0;
    if (r <= best) {
      best = r;
      best_point = p;
    }
    if (!still) {
      settled = true;
      break;
    }
  }
  p = best_point;
  return settled ? best : std::numeric_limits<double>::infinity();
}

// A unit vector of the null space of j, whose smallest singular value is small: the
// cross product of its two most independent rows.
LPoint null_direction(const std::array<std::array<long double, 3>, 3>& j) {
  LPoint best{1, 0, 0};
  long double best_size = -1;
  for (int r = 0; r < 3; ++r) {
    for (int s = r + 1; s < 3; ++s) {
      const LPoint c{j[r][1] * j[s][2] - j[r][2] * j[s][1], j[r][2] * j[s][0] - j[r][0] * j[s][2],
                     j[r][0] * j[s][1] - j[r][1] * j[s][0]};
      const long double size = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
      if (size > best_size) {
        best_size = size;
        best = c;
      }
    }
  }
  if (best_size <= 0) {
    // Rank 0 or 1: any vector orthogonal to the largest row, or any at all.
    return LPoint{1, 0, 0};
  }
  for (long double& v : best) v /= best_size;
  return best;
}

// Smallest singular value of j over its largest, from the normal matrix's invariants.
long double singularity(const std::array<std::array<long double, 3>, 3>& j) {
  long double d = j[0][0] * (j[1][1] * j[2][2] - j[1][2] * j[2][1]) - j[0][1] * (j[1][0] * j[2][2] - j[1][2] * j[2][0]) +
                  j[0][2] * (j[1][0] * j[2][1] - j[1][1] * j[2][0]);
  long double frobenius = 0;
  for (auto& row : j)
    for (long double v : row) frobenius += v * v;
  if (frobenius == 0) return 0;
  // |det| <= s_min * s_max^2 and s_max <= frobenius^(1/2): a lower bound on s_min/s_max
  // that is 0 exactly when j is singular; good enough to tell singular from regular.
  return std::fabs(d) / std::pow(frobenius, 1.5L);
}

// True when the field vanishes at points near p that are not p itself: p lies on a
// continuum of equilibria.
bool on_continuum(const flow::CoefficientTable& a, const LPoint& p) {
  const auto j = jacobian_long(a, p);
  if (singularity(j) > 1e-9L) return false;
  const LPoint n = null_direction(j);
  const long double size = 1 + std::fabs(p[0]) + std::fabs(p[1]) + std::fabs(p[2]);
  for (long double sign : {1.0L, -1.0L}) {
    const long double distance = sign * 1e-3L * size;
    LPoint q{p[0] + distance * n[0], p[1] + distance * n[1], p[2] + distance * n[2]};
    const double r = polish(a, q, &p, &n, distance);
    const long double moved = std::sqrt((q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]) +
                                        (q[2] - p[2]) * (q[2] - p[2]));
    if (r <= 1e-12 && moved > 1e-4L * size) return true;
  }
  return false;
}

bool same_point(const LPoint& p, const LPoint& q) {
  const long double size = 1 + std::max({std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])});
  return std::fabs(p[0] - q[0]) + std::fabs(p[1] - q[1]) + std::fabs(p[2] - q[2]) < 1e-7L * size;
}

double margin_of(const std::array<std::complex<double>, 3>& l) {
  double m = 0;
  for (const auto& v : l) m = std::max(m, std::abs(v));
  return 1e-9 * std::max(m, 1e-300);
}

}  // namespace

const char* equilibrium_type_name(EquilibriumType type) {
  switch (type) {
    case EquilibriumType::stable_node: return "stable node";
    case EquilibriumType::unstable_node: return "unstable node";
    case EquilibriumType::stable_focus: return "stable focus";
    case EquilibriumType::unstable_focus: return "unstable focus";
    case EquilibriumType::saddle: return "saddle";
    case EquilibriumType::saddle_focus: return "saddle-focus";
    case EquilibriumType::non_hyperbolic: return "non-hyperbolic";
  }
  return "?";
}

std::array<std::array<double, 3>, 3> jacobian_at(const flow::CoefficientTable& a, const std::array<double, 3>& p) {
  const auto j = jacobian_long(a, LPoint{p[0], p[1], p[2]});
  Mat3 out;
  for (int e = 0; e < 3; ++e)
    for (int v = 0; v < 3; ++v) out[e][v] = static_cast<double>(j[e][v]);
  return out;
}

std::array<std::complex<double>, 3> eigenvalues_3x3(const Mat3& m) {
  // Characteristic polynomial l^3 - c2 l^2 + c1 l - c0, in long double.
  using L = long double;
  const L c2 = L(m[0][0]) + m[1][1] + m[2][2];
  const L c1 = L(m[0][0]) * m[1][1] - L(m[0][1]) * m[1][0] + L(m[0][0]) * m[2][2] - L(m[0][2]) * m[2][0] +
               L(m[1][1]) * m[2][2] - L(m[1][2]) * m[2][1];
  const L c0 = L(m[0][0]) * (L(m[1][1]) * m[2][2] - L(m[1][2]) * m[2][1]) -
               L(m[0][1]) * (L(m[1][0]) * m[2][2] - L(m[1][2]) * m[2][0]) +
               L(m[0][2]) * (L(m[1][0]) * m[2][1] - L(m[1][1]) * m[2][0]);
  auto p = [&](L l) { return ((l - c2) * l + c1) * l - c0; };
  // A real root by bisection inside the Cauchy bound, finished by Newton's method.
  const L bound = 1 + std::max({std::fabs(c2), std::fabs(c1), std::fabs(c0)});
  L lo = -bound, hi = bound;
  for (int i = 0; i < 200 && hi - lo > 0; ++i) {
    const L mid = (lo + hi) / 2;
    if (mid == lo || mid == hi) break;
    if (p(mid) < 0) lo = mid; else hi = mid;
  }
  L r = (lo + hi) / 2;
  for (int i = 0; i < 3; ++i) {
    const L d = (3 * r - 2 * c2) * r + c1;
    if (d == 0) break;
    const L next = r - p(r) / d;
    if (!(std::fabs(p(next)) < std::fabs(p(r)))) break;
    r = next;
  }
  // Deflate: p(l) = (l - r)(l^2 + b l + c).
  const L b = r - c2;
  const L c = c1 + r * b;
  const L disc = b * b - 4 * c;
  std::array<std::complex<double>, 3> out;
  std::complex<double> q1, q2;
  if (disc >= 0) {
    const L s = std::sqrt(disc);
    const L big = b >= 0 ? (-b - s) / 2 : (-b + s) / 2;
    const L small = big != 0 ? c / big : 0;
    q1 = static_cast<double>(big);
    q2 = static_cast<double>(small);
  } else {
    const L s = std::sqrt(-disc);
    q1 = {static_cast<double>(-b / 2), static_cast<double>(s / 2)};
    q2 = std::conj(q1);
  }
  out = {static_cast<double>(r), q1, q2};
  std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
    if (x.real() != y.real()) return x.real() > y.real();
    return x.imag() > y.imag();
  });
  return out;
}

int unstable_dimension(const std::array<std::complex<double>, 3>& l) {
  const double margin = margin_of(l);
  int n = 0;
  for (const auto& v : l) n += v.real() > margin;
  return n;
}

EquilibriumType classify(const std::array<std::complex<double>, 3>& l) {
  const double margin = margin_of(l);
  bool complex_pair = false;
  int positive = 0, negative = 0;
  for (const auto& v : l) {
    if (std::fabs(v.imag()) > margin) complex_pair = true;
    if (v.real() > margin) ++positive;
    else if (v.real() < -margin) ++negative;
    else return EquilibriumType::non_hyperbolic;
  }
  if (negative == 3) return complex_pair ? EquilibriumType::stable_focus : EquilibriumType::stable_node;
  if (positive == 3) return complex_pair ? EquilibriumType::unstable_focus : EquilibriumType::unstable_node;
  return complex_pair ? EquilibriumType::saddle_focus : EquilibriumType::saddle;
}

EquilibriumSet find_equilibria(const flow::CoefficientTable& a) {
  EquilibriumSet set;
  const System sys = system_of(a);
  Random random{0x9e3779b97f4a7c15ULL};
  std::vector<LPoint> real_ends;
  for (int path = 0; path < 8; ++path) {
    bool done = false;
    // A failed path is followed again with another gamma and chart: the bad ones are a
    // set of measure zero, so a retry almost surely succeeds.
    for (int attempt = 0; attempt < 4 && !done; ++attempt) {
      Random r{random.state + 0x1234567ULL * static_cast<std::uint64_t>(attempt + 1)};
      Homotopy hom{sys, r.unit_complex(), {}};
      for (C& c : hom.chart) c = r.unit_complex();
      CVec X{1, path & 1 ? -1.0 : 1.0, path & 2 ? -1.0 : 1.0, path & 4 ? -1.0 : 1.0};
      C dot = 0;
      for (int v = 0; v < 4; ++v) dot += hom.chart[v] * X[v];
      for (C& v : X) v /= dot;
      const PathEnd end = track(hom, X);
      // A path taken to end at infinity is followed again with other constants too
      // while retries remain, since the end it would have reached may be finite.
      if (end == PathEnd::failed || (end == PathEnd::at_infinity && attempt + 1 < 4)) continue;
      done = true;
      if (end == PathEnd::at_infinity) {
        ++set.infinite_ends;
        continue;
      }
      const double size = norm(X);
      if (std::abs(X[0]) <= 1e-7 * size) {
        ++set.infinite_ends;
        continue;
      }
      ++set.finite_ends;
      std::array<C, 3> x{};
      for (int m = 0; m < 3; ++m) {
        x[m] = sys.shift[m];
        for (int u = 0; u < 3; ++u) x[m] += sys.rotation[m][u] * X[u + 1] / X[0];
      }
      // Every finite end is a candidate through its real part: a real end is one, and a
      // complex end on a continuum leads there to the continuum's real points. Only what
      // the polish verifies is kept.
      real_ends.push_back({x[0].real(), x[1].real(), x[2].real()});
    }
    if (!done) ++set.failed_paths;
  }
  // A point so far out that no equilibrium of these coefficients can lie there is a path
  // end at infinity that the polish slid along (dx = -1 - y*z vanishes ever better as y
  // grows with z = -1/y): its relative residual is tiny only because its terms are huge.
  // The limit is 10^9 times the ratio of the largest coefficient to the smallest.
  long double largest = 0, smallest = 0;
  for (int i = 1; i <= 30; ++i) {
    const long double c = std::fabs(a[static_cast<std::size_t>(i)]);
    if (c == 0) continue;
    largest = std::max(largest, c);
    smallest = smallest == 0 ? c : std::min(smallest, c);
  }
  const long double far = 1e9L * (smallest > 0 ? std::max(1.0L, largest / smallest) : 1.0L);
  for (LPoint p : real_ends) {
    const double r = polish(a, p);
    if (!(r <= 1e-12)) continue;  // a complex root close to the real space, not a real one
    if (!(std::max({std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])}) <= far)) continue;
    if (on_continuum(a, p)) {
      set.continuum = true;
      bool seen = false;
      for (const auto& q : set.continuum_points) seen = seen || same_point(p, LPoint{q[0], q[1], q[2]});
      if (!seen) set.continuum_points.push_back({double(p[0]), double(p[1]), double(p[2])});
      continue;
    }
    bool seen = false;
    for (const auto& e : set.points) seen = seen || same_point(p, LPoint{e.point[0], e.point[1], e.point[2]});
    if (seen) continue;
    Equilibrium e;
    e.point = {static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2])};
    e.relative_residual = relative_residual(a, LPoint{e.point[0], e.point[1], e.point[2]});
    e.eigenvalues = eigenvalues_3x3(jacobian_at(a, e.point));
    e.type = classify(e.eigenvalues);
    e.unstable_dimension = unstable_dimension(e.eigenvalues);
    set.points.push_back(e);
  }
  std::sort(set.points.begin(), set.points.end(),
            [](const Equilibrium& l, const Equilibrium& r) { return l.point < r.point; });
  return set;
}

}  // namespace analysis
