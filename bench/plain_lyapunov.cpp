// Compiled at -O2 whatever the build type (see bench/CMakeLists.txt).
#include "plain_lyapunov.h"

#include <cmath>

namespace bench {

namespace {

// Coefficients 1 to 30, ten for each of the three equations; index 0 stays unused. plain_lyapunov
// refills this shared table at its start, so two calls must not overlap.
double c[31];

double field(int base, const double* p) {
  const double x = p[0], y = p[1], z = p[2];
  const double* k = c + base;
  return k[1] + k[2] * x + k[3] * x * x + k[4] * x * y + k[5] * x * z + k[6] * y + k[7] * y * y +
         k[8] * y * z + k[9] * z + k[10] * z * z;
}

// The derivative of the 12 values (point, then three tangent vectors) and of the
// divergence integral.
void derivative(const double* s, double* d) {
  // Row e holds the derivatives of equation e by x, y and z; a square term such as k[3] * x * x
  // gives the factor 2.
  double j[3][3];
  const double x = s[0], y = s[1], z = s[2];
  for (int e = 0; e < 3; ++e) {
    const double* k = c + 10 * e;
    d[e] = field(10 * e, s);
    j[e][0] = k[2] + 2 * k[3] * x + k[4] * y + k[5] * z;
    j[e][1] = k[6] + k[4] * x + 2 * k[7] * y + k[8] * z;
    j[e][2] = k[9] + k[5] * x + k[8] * y + 2 * k[10] * z;
  }
  for (int i = 0; i < 3; ++i) {
    const double* v = s + 3 + 3 * i;
    for (int e = 0; e < 3; ++e) d[3 + 3 * i + e] = j[e][0] * v[0] + j[e][1] * v[1] + j[e][2] * v[2];
  }
  // The trace of the matrix is the local divergence. It doesn't depend on s[12], so the step
  // merely accumulates it.
  d[12] = j[0][0] + j[1][1] + j[2][2];
}

void step(double* s, double h) {
  double k1[13], k2[13], k3[13], k4[13], t[13];
  derivative(s, k1);
  for (int i = 0; i < 13; ++i) t[i] = s[i] + k1[i] * h / 2;
  derivative(t, k2);
  for (int i = 0; i < 13; ++i) t[i] = s[i] + k2[i] * h / 2;
  derivative(t, k3);
  for (int i = 0; i < 13; ++i) t[i] = s[i] + k3[i] * h;
  derivative(t, k4);
  for (int i = 0; i < 13; ++i) s[i] += (k1[i] + 2 * (k2[i] + k3[i]) + k4[i]) * h / 6;
}

void gram_schmidt(double* s, double* logs) {
  for (int i = 0; i < 3; ++i) {
    double* v = s + 3 + 3 * i;
    // Earlier vectors are already unit length here, so the dot product alone is the part to
    // remove.
    for (int k = 0; k < i; ++k) {
      const double* u = s + 3 + 3 * k;
      const double d = v[0] * u[0] + v[1] * u[1] + v[2] * u[2];
      for (int e = 0; e < 3; ++e) v[e] -= d * u[e];
    }
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int e = 0; e < 3; ++e) v[e] /= n;
    // Taken after the projections, so logs[i] counts only growth at right angles to the earlier
    // vectors.
    if (logs) logs[i] += std::log(n);
  }
}

}  // namespace

PlainSpectrum plain_lyapunov(const char* code, double x, double y, double z, double h,
                             double interval, double transient, double time) {
  // The letter M (77) gives 0, A (65) gives -1.2.
  for (int i = 1; i <= 30; ++i) c[i] = (static_cast<int>(static_cast<unsigned char>(code[i])) - 77) / 10.0;
  double s[13] = {x, y, z, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
  // Rounded because the quotient may fall just beside a whole number: 0.1 / 0.02 gives 5. It must
  // not round to 0, being a divisor below.
  const long every = std::lround(interval / h);
  const long transient_steps = std::lround(transient / h);
  const long window_steps = std::lround(time / h);
  for (long i = 1; i <= transient_steps; ++i) {
    step(s, h);
    if (i % every == 0) gram_schmidt(s, nullptr);
  }
  // Starts the window from unit vectors even when the transient ends between two
  // orthonormalisations, so no earlier growth is counted.
  gram_schmidt(s, nullptr);
  double logs[3] = {0, 0, 0};
  s[12] = 0;
  for (long i = 1; i <= window_steps; ++i) {
    step(s, h);
    if (i % every == 0) gram_schmidt(s, logs);
  }
  const double t = static_cast<double>(window_steps) * h;
  return {{logs[0] / t, logs[1] / t, logs[2] / t}, s[12] / t};
}

}  // namespace bench
