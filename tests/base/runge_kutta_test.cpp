// The double-precision RK4 step: its order (exact for a quadrature of a quartic in time,
// the degree-4 Taylor polynomial for a linear field), complex states, and a stage that
// fails stopping the step.
#include "base/runge_kutta.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>

namespace {

using Pair = std::array<double, 2>;

// dX/dt = A X for a rotation-and-decay A: one step is the Taylor polynomial of exp(A h)
// to degree 4, applied to X; computed here from powers of A.
TEST(RungeKuttaStep, IsTheDegreeFourTaylorStepOfALinearField) {
  const double a = -0.3, b = 2.0, h = 0.1;
  const auto field = [&](const Pair& p) { return Pair{a * p[0] - b * p[1], b * p[0] + a * p[1]}; };
  const Pair start{1.0, 0.5};
  const Pair stepped = base::runge_kutta_step(field, start, h);
  // (a + ib) is the eigenvalue of A: the step multiplies x + iy by 1 + z + z^2/2 + z^3/6 + z^4/24.
  const std::complex<double> z(a * h, b * h);
  const std::complex<double> growth = 1.0 + z + z * z / 2.0 + z * z * z / 6.0 + z * z * z * z / 24.0;
  const std::complex<double> expected = growth * std::complex<double>(start[0], start[1]);
  EXPECT_NEAR(stepped[0], expected.real(), 1e-15);
  EXPECT_NEAR(stepped[1], expected.imag(), 1e-15);
  // And the step is not the exact flow: the fifth-order term is missing.
  const std::complex<double> exact = std::exp(z) * std::complex<double>(start[0], start[1]);
  EXPECT_GT(std::abs(stepped[0] - exact.real()) + std::abs(stepped[1] - exact.imag()), 1e-9);
}

// dX/dt = f(t) is quadrature by Simpson's rule: exact for a cubic in time, and the stages
// are asked at t, t + h/2, t + h/2, t + h.
TEST(RungeKuttaStep, IntegratesACubicInTimeExactlyOnComplexStates) {
  using State = std::array<std::complex<double>, 1>;
  double asked[4];
  int calls = 0;
  const auto derivative = [&](const State&, double time, State& k) {
    asked[calls++] = time;
    k[0] = {3 * time * time, -4 * time * time * time};  // d/dt of (t^3, -t^4)
    return true;
  };
  State to;
  ASSERT_TRUE(base::runge_kutta_step(derivative, State{{{1.0, 2.0}}}, 0.5, 0.25, to));
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(asked[0], 0.5);
  EXPECT_EQ(asked[1], 0.625);
  EXPECT_EQ(asked[2], 0.625);
  EXPECT_EQ(asked[3], 0.75);
  EXPECT_DOUBLE_EQ(to[0].real(), 1.0 + (0.75 * 0.75 * 0.75 - 0.5 * 0.5 * 0.5));
  // A quartic is beyond Simpson's rule: the step is the rule itself,
  // h/6 (f(t) + 4 f(t + h/2) + f(t + h)), not the exact difference of -t^4.
  const auto g = [](double s) { return -4 * s * s * s; };
  EXPECT_DOUBLE_EQ(to[0].imag(), 2.0 + 0.25 / 6 * (g(0.5) + 4 * g(0.625) + g(0.75)));
}

// A stage whose derivative cannot be had stops the step there.
TEST(RungeKuttaStep, StopsAtTheFirstStageThatFails) {
  for (int failing = 1; failing <= 4; ++failing) {
    int calls = 0;
    const auto derivative = [&](const Pair&, double, Pair& k) {
      k = {1.0, 1.0};
      return ++calls != failing;
    };
    Pair to{7.0, 7.0};
    EXPECT_FALSE(base::runge_kutta_step(derivative, Pair{0.0, 0.0}, 0.0, 0.1, to)) << failing;
    EXPECT_EQ(calls, failing);
    EXPECT_EQ(to, (Pair{7.0, 7.0})) << "the state is left unset";
  }
}

}  // namespace
