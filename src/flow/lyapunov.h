// The Lyapunov spectrum of a quadratic flow: its three exponents, the mean divergence of
// the field along the trajectory, the Kaplan-Yorke dimension and a verdict on the motion.
// Pure computation: it prints nothing and reports progress only through a callback.
//
// Method: the point and three tangent vectors (the variational equations, the Jacobian
// of the field acting on each vector) and the integral of the divergence are advanced
// together by one classical RK4 step in long double. Every `orthonormalise_interval` the
// tangent vectors are re-orthonormalised by modified Gram-Schmidt; during the averaging
// window the logarithms of their stretch factors are summed, and exponent i is that sum
// over the window's length. The tangent vectors run through the transient too, so they
// are already aligned with the flow's growth directions when averaging begins.
//
// The sum of the three exponents is the growth rate of the volume spanned by the
// vectors, which is the mean of the divergence (the trace of the Jacobian) over the same
// window; the two are computed independently, so their difference measures how well the
// variational equations were integrated.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "flow/coefficients.h"
#include "flow/vector_field.h"

namespace flow {

// The defaults take 10^7 steps, and give the largest exponent of every built-in case within
// about 0.0015 of a computation five times as long with a quarter of the step (the figures
// are in the README). A larger step is not safe for every flow: at 0.05 the exponent of a
// flow that preserves volume on average (case A) comes out wrong by half.
struct LyapunovSettings {
  // RK4 step size h (time units).
  long double step = 0.02L;
  // Time integrated first and not averaged: the approach to the attractor and the
  // alignment of the tangent vectors.
  long double transient = 1000;
  // Length of the averaging window.
  long double time = 200000;
  // Time between two re-orthonormalisations (rounded to a whole number of steps, at
  // least one). Short enough that no vector grows or shrinks by more than a few factors
  // of e in between, long enough to cost little.
  long double orthonormalise_interval = 0.1L;
  // A trajectory with a coordinate beyond this magnitude (or not finite) is unbounded.
  long double bound = 1e8L;
  // The averaging window is split into this many equal batches; the spread of the
  // batch exponents gives their standard errors.
  int batches = 20;
};

// Most steps one analysis may take (about an hour of computing).
constexpr std::int64_t max_lyapunov_steps = 10'000'000'000LL;

// A message when the settings cannot be used (a step, time or interval that is not a
// positive finite number, a negative transient, fewer than 2 batches, a window shorter
// than one batch per step, or more than max_lyapunov_steps steps); nullopt otherwise.
std::optional<std::string> check_settings(const LyapunovSettings& settings);

enum class Verdict {
  chaotic,      // the largest exponent is clearly positive
  periodic,     // bounded, regular motion: the largest exponent is zero (a limit cycle,
                // or a torus, whose second exponent is zero too)
  equilibrium,  // the trajectory comes to rest: it ends at a point where the field vanishes,
                // or every exponent is clearly negative
  unbounded,    // a coordinate left every bound
  drifting,     // within the bound at the end and not chaotic, but moving off without
                // coming back (such as a constant drift): the second half of the window
                // leaves what the first half covered behind (moves_off)
};

// "chaotic", "periodic", "equilibrium", "unbounded", "drifting".
const char* verdict_name(Verdict verdict);

struct LyapunovResult {
  Verdict verdict = Verdict::chaotic;
  // Largest first. Not meaningful when unbounded (then all zero).
  std::array<long double, 3> exponents{};
  // Standard error of each exponent, from the spread of the batch exponents (batch
  // means, so correlations shorter than a batch are accounted for).
  std::array<long double, 3> standard_errors{};
  // exponents[0] + exponents[1] + exponents[2].
  long double sum = 0;
  // The divergence of the field averaged over the same window.
  long double mean_divergence = 0;
  // Kaplan-Yorke dimension of the exponents (see kaplan_yorke_dimension); 0 for a drift
  // and for an equilibrium whose exponents are all zero within zero_tolerance (a field
  // that vanishes), which have no attractor for the exponents to measure.
  long double kaplan_yorke = 0;
  // How far from zero an exponent must be to count as non-zero for the verdict and the
  // dimension: the larger of 0.001 and four standard errors of the largest exponent.
  long double zero_tolerance = 0;
  // Unbounded only: the time (from the start, transient included) of the first point
  // beyond the bound.
  long double escape_time = 0;
  // The last point reached.
  Point final_point{};
  // Steps taken: transient and window, or up to the escape.
  std::int64_t steps = 0;
};

// Called now and then with the fraction of the steps done, 0 to 1.
using LyapunovProgress = std::function<void(double fraction)>;

// Computes the spectrum from `start`. `settings` must pass check_settings.
LyapunovResult lyapunov_spectrum(const CoefficientTable& a, Point start,
                                 const LyapunovSettings& settings,
                                 const LyapunovProgress& progress = {});

// The box of the points a trajectory reached at the ends of its pieces, for telling a drift.
struct PointBox {
  Point low{}, high{};
  bool empty = true;
  void take(const Point& p);
};

// Whether the second half of the window moves off from the first: in some coordinate its
// box starts near the far end of the first half's (within a quarter of that extent) and
// reaches half that extent beyond it. Bounded motion comes back over what it covered; a
// drift does not. False when either box is empty.
bool moves_off(const PointBox& first_half, const PointBox& second_half);

// `result` with its zero_tolerance, verdict and Kaplan-Yorke dimension set from its
// exponents, standard errors and final point (see Verdict), `drifting` telling a drift
// (moves_off). Shared by every computation of the spectrum, so all give the same verdicts.
LyapunovResult with_verdict(const CoefficientTable& a, LyapunovResult result, bool drifting);

// j + (l1 + ... + lj) / |l(j+1)|, where j is the largest count whose partial sum
// l1 + ... + lj is not below -tolerance (the partial sum then taken as at least 0).
// 0 when even l1 is below -tolerance, 3 when all three partial sums pass. `exponents`
// are largest first. The tolerance keeps an exponent that is zero in truth, estimated a
// hair below zero, from taking a whole dimension away (a limit cycle has dimension 1).
long double kaplan_yorke_dimension(const std::array<long double, 3>& exponents,
                                   long double tolerance);

// The Jacobian of the field at p: element [e][v] is the derivative of equation e
// (0 dx/dt, 1 dy/dt, 2 dz/dt) by variable v (0 x, 1 y, 2 z).
using Jacobian = std::array<std::array<long double, 3>, 3>;
Jacobian flow_jacobian(const CoefficientTable& a, const Point& p);

}  // namespace flow
