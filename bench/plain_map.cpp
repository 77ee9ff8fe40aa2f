// Compiled at -O2 whatever the build type (see bench/CMakeLists.txt).
#include "plain_map.h"

#include <cmath>
#include <thread>

namespace bench {

namespace {

// Works on a state of twelve numbers: the point in s[0..2], then three tangent vectors of three
// each. Equation e reads c[10 * e + 1] to c[10 * e + 10], so c[0] is never used.
struct Flow {
  double c[31];

  // d must not overlap s, because the tangent vectors are still being read while their rates are
  // written.
  void derivative(const double* s, double* d) const {
    const double x = s[0], y = s[1], z = s[2];
    double j[3][3];
    for (int e = 0; e < 3; ++e) {
      const double* k = c + 10 * e;
      d[e] = k[1] + k[2] * x + k[3] * x * x + k[4] * x * y + k[5] * x * z + k[6] * y + k[7] * y * y + k[8] * y * z +
             k[9] * z + k[10] * z * z;
      // Row e of the Jacobian: the term k[4] * x * y, for instance, leaves k[4] * y here and k[4]
      // * x in the next column.
      j[e][0] = k[2] + 2 * k[3] * x + k[4] * y + k[5] * z;
      j[e][1] = k[6] + k[4] * x + 2 * k[7] * y + k[8] * z;
      j[e][2] = k[9] + k[5] * x + k[8] * y + 2 * k[10] * z;
    }
    for (int i = 0; i < 3; ++i) {
      const double* v = s + 3 + 3 * i;
      for (int e = 0; e < 3; ++e) d[3 + 3 * i + e] = j[e][0] * v[0] + j[e][1] * v[1] + j[e][2] * v[2];
    }
  }

  // The vectors pass through the same four stages as the point, so each stage uses the Jacobian at
  // that stage's own point.
  void step(double* s, double h) const {
    double k1[12], k2[12], k3[12], k4[12], t[12];
    derivative(s, k1);
    for (int i = 0; i < 12; ++i) t[i] = s[i] + k1[i] * h / 2;
    derivative(t, k2);
    for (int i = 0; i < 12; ++i) t[i] = s[i] + k2[i] * h / 2;
    derivative(t, k3);
    for (int i = 0; i < 12; ++i) t[i] = s[i] + k3[i] * h;
    derivative(t, k4);
    for (int i = 0; i < 12; ++i) s[i] += (k1[i] + 2 * (k2[i] + k3[i]) + k4[i]) * h / 6;
  }
};

// Makes the vectors orthonormal in order; the first keeps its direction and is only rescaled. A
// null logs discards the growth.
void gram_schmidt(double* s, double* logs) {
  for (int i = 0; i < 3; ++i) {
    double* v = s + 3 + 3 * i;
    for (int k = 0; k < i; ++k) {
      const double* u = s + 3 + 3 * k;
      const double d = v[0] * u[0] + v[1] * u[1] + v[2] * u[2];
      for (int e = 0; e < 3; ++e) v[e] -= d * u[e];
    }
    // The length left after the projections is the growth since the last call, so it is taken
    // before the division.
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int e = 0; e < 3; ++e) v[e] /= n;
    if (logs) logs[i] += std::log(n);
  }
}

// Written as a negated test so that a NaN coordinate, which fails every comparison, also counts as
// escaped.
bool escaped(const double* s) {
  return !(std::fabs(s[0]) <= 1e8 && std::fabs(s[1]) <= 1e8 && std::fabs(s[2]) <= 1e8);
}

// One spectrum: the largest exponent, or 0 when the point leaves the bound.
double spectrum(const Flow& f, double x, double y, double z, double h, double interval, double transient,
                double time) {
  double s[12] = {x, y, z, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Interval 0.1 at step 0.02 gives 5. It must round to at least 1, since i % every divides by it.
  const long every = std::lround(interval / h);
  const long transient_steps = std::lround(transient / h), window_steps = std::lround(time / h);
  for (long i = 1; i <= transient_steps; ++i) {
    f.step(s, h);
    if (escaped(s)) return 0;
    if (i % every == 0) gram_schmidt(s, nullptr);
  }
  // The transient may end between two normalisations; this keeps its leftover growth out of the
  // sums.
  gram_schmidt(s, nullptr);
  double logs[3] = {0, 0, 0};
  for (long i = 1; i <= window_steps; ++i) {
    f.step(s, h);
    if (escaped(s)) return 0;
    if (i % every == 0) gram_schmidt(s, logs);
  }
  return logs[0] / (static_cast<double>(window_steps) * h);
}

// A single-value axis would divide by zero. With low 0, high 1 and count 5, i = 2 gives 0.5.
double value(const PlainMapAxis& a, int i) { return a.count == 1 ? a.low : a.low + (a.high - a.low) * i / (a.count - 1); }

}  // namespace

std::vector<double> plain_map(const double (&coefficients)[31], double x0, double y0, double z0,
                              const PlainMapAxis& x, const PlainMapAxis& y, double step, double interval,
                              double transient, double time, unsigned threads) {
  std::vector<double> out(static_cast<std::size_t>(x.count) * static_cast<std::size_t>(y.count));
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      // Rows are interleaved: with 3 threads, thread 1 takes rows 1, 4, 7. No two threads write
      // the same element, so no lock is needed.
      for (int j = static_cast<int>(t); j < y.count; j += static_cast<int>(threads)) {
        for (int i = 0; i < x.count; ++i) {
          Flow f;
          for (int k = 0; k < 31; ++k) f.c[k] = coefficients[k];
          f.c[x.coefficient] = value(x, i);
          // Set last, so y's value wins if both axes name the same coefficient.
          f.c[y.coefficient] = value(y, j);
          out[static_cast<std::size_t>(j) * static_cast<std::size_t>(x.count) + static_cast<std::size_t>(i)] =
              spectrum(f, x0, y0, z0, step, interval, transient, time);
        }
      }
    });
  }
  for (auto& t : pool) t.join();
  return out;
}

}  // namespace bench
