// The classical fourth-order Runge-Kutta step for the double-precision paths (the
// analysis's orbits and sections, the predictor of the equilibria's path tracking): one
// template, one order of operations. The exact extended-precision steps of the run are
// not this one: they keep their own fixed operation order (flow/vector_field.h).
#pragma once
#include <cstddef>

namespace base {

// One step of dX/dt = f(X, t) from `from` at time t over h, into `to` (which must not be
// `from`). `derivative(at, time, k)` sets k to f(at, time) and returns whether it could;
// the step stops at the first stage that could not and returns false, leaving `to` unset.
// A State is an array of numbers (doubles, or complex values over doubles) with size().
// The stages are from + k * (h / 2), from + k * (h / 2), from + k * h, and the new state
// from + (k1 + 2 (k2 + k3) + k4) * (h / 6), each sum formed left to right.
template <class State, class Derivative>
[[gnu::always_inline]] inline bool runge_kutta_step(Derivative&& derivative, const State& from, double t,
                                                    double h, State& to) {
  State k1, k2, k3, k4, stage;
  const std::size_t n = from.size();
  if (!derivative(from, t, k1)) return false;
  for (std::size_t i = 0; i < n; ++i) stage[i] = from[i] + k1[i] * (h / 2);
  if (!derivative(stage, t + h / 2, k2)) return false;
  for (std::size_t i = 0; i < n; ++i) stage[i] = from[i] + k2[i] * (h / 2);
  if (!derivative(stage, t + h / 2, k3)) return false;
  for (std::size_t i = 0; i < n; ++i) stage[i] = from[i] + k3[i] * h;
  if (!derivative(stage, t + h, k4)) return false;
  for (std::size_t i = 0; i < n; ++i) to[i] = from[i] + (k1[i] + 2.0 * (k2[i] + k3[i]) + k4[i]) * (h / 6);
  return true;
}

// The step of an autonomous field that always has a value: `field(at)` is dX/dt at `at`.
template <class State, class Field>
[[gnu::always_inline]] inline State runge_kutta_step(const Field& field, const State& from, double h) {
  State to;
  runge_kutta_step(
      [&field](const State& at, double, State& k) {
        k = field(at);
        return true;
      },
      from, 0.0, h, to);
  return to;
}

}  // namespace base
