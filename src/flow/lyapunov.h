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
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// The verdict on a trajectory. The order is that of the names; new verdicts come last.
enum class Verdict {
  chaotic,      // the largest exponent is clearly positive and every check passed
  periodic,     // bounded, regular motion: the largest exponent is zero (a limit cycle,
                // or a torus, whose second exponent is zero too)
  equilibrium,  // the trajectory comes to rest: it ends at a point where the field vanishes,
                // or every exponent is clearly negative
  unbounded,    // a coordinate left every bound
  drifting,     // within the bound at the end and not chaotic, but moving off without
                // coming back (such as a constant drift): the second half of the window
                // leaves what the first half covered behind (moves_off)
  conservative, // chaotic, but the mean divergence and the exponents' sum are zero within
                // the checks' tolerance: the flow preserves volume on the orbit (dimension 3)
  planar,       // the largest exponent is positive, but the orbit's points lie on a plane
                // or a curve (a principal extent negligible against the largest), where a
                // flow cannot be chaotic: the positive exponent is an artefact
  doubtful,     // a check failed (LyapunovChecks::reason says which and what to try)
};

// "chaotic", "periodic", "equilibrium", "unbounded", "drifting", "conservative",
// "planar", "doubtful".
const char* verdict_name(Verdict verdict);

// One check of a spectrum's figures: what it measures, the measured value, the limit it
// is held to and whether it passed.
struct Check {
  std::string name;
  double value = 0;
  double limit = 0;
  bool passed = true;
};

// The limits of the checks (with_checks, step_check), in one place so that the analysis
// and the search's confirmation hold every flow to the same ones. None of them widens
// with a standard error: a figure with a large error fails instead of passing loosely.
struct CheckLimits {
  // |sum - mean divergence| must be within this times max(1, |mean divergence|): the two
  // are computed independently, and their difference is the integration's error.
  double sum = 0.002;
  // A mean divergence above this is a growing volume, which no bounded motion has.
  double divergence = 0.002;
  // The middle exponent of a chaotic flow (the direction of the flow) must be within
  // the larger of these: an absolute part, and a fraction of the largest exponent.
  double middle_absolute = 0.003;
  double middle_fraction = 0.2;
  // The thinnest principal extent of the orbit's points against the largest below this
  // is a plane (the two thinnest, a curve): no chaos there. The 19 cases have 0.063 or
  // more (cases J and N); an orbit settled on an invariant plane has about 1e-8.
  double thinnest_extent = 1e-3;
  // The least largest exponent called chaos. Below it a positive lambda1 of a few
  // standard errors cannot be told from a regular motion still settling (its finite-time
  // exponent falls slowly as the window grows: 0.0098, 0.0047 and 0.0037 over 6250,
  // 50000 and 200000 for one such orbit); the weakest built-in case has 0.0125 (I).
  double least_chaos = 0.005;
  // lambda1 at step h and at h/2 must agree within the larger of these, and give the
  // same kind of verdict.
  double step_absolute = 0.01;
  double step_fraction = 0.1;
  // The run at h/2 averages over this fraction of the window, but over at least
  // step_window_least (or the whole window when shorter): its statistical error is well
  // inside step_absolute for every built-in case, and its verdict's zero tolerance (four
  // standard errors) stays below their largest exponents.
  double step_window = 0.125;
  double step_window_least = 5000;
  // A chaotic run whose lambda1 over the last quarter of its batches lies below that of
  // the first quarter by more than the larger of these is a transient still settling
  // (settling_check): a chaotic transient that ends on a periodic orbit inside the window
  // leaves its first batches near the transient's exponent and its last near 0. Over the
  // window of the search (50000, batches of 2500) the quarters of the built-in cases
  // differ by at most 0.0077 (C, rising; the largest fall 0.0051, S), over the default
  // 200000 by at most 0.0022: statistical spread of about 3 standard errors of the
  // figure. Half the figure, and at least 0.01, is beyond that.
  double settling_fraction = 0.5;
  double settling_absolute = 0.01;
  // A chaotic verdict at step h holds only if the orbit stays chaotic when continued from
  // the run's last point at h/4 for persist_transient and then persist_time
  // (persistence_check): one flow in the 6-term space is chaotic at 0.02 and 0.01
  // (lambda1 0.034 and 0.021 over 200000) and periodic at 0.005 and 0.0025, and the runs
  // at h and h/2 agree within step_absolute. At h/4 it falls onto its periodic orbit
  // within the continuation's first 1000 time units (lambda1 0.0004 over the next 1500);
  // the built-in cases keep lambda1 within 1.6 standard errors of their figure there (the
  // weakest, I, 0.013 against 0.0126; the errors up to 0.011, C's), far above what the
  // continuation is held to: the larger of least_chaos and persist_fraction of lambda1
  // at h (0.005 for I, three of its errors below its figure). It costs a fifth of the run
  // at h of the search, and is not asked of conservative chaos: a flow that preserves
  // volume has no attracting orbit to settle onto (case A's mixed phase space gives a
  // small lambda1 over a short window from some points of its chaotic sea).
  double persist_fraction = 0.25;
  double persist_transient = 1000;
  double persist_time = 1500;
};

// The checks of one result and the reason of its verdict.
struct LyapunovChecks {
  std::vector<Check> list;
  // Why the verdict is what it is when a check decided it (doubtful, planar,
  // conservative), or where the figures come from ("figures at step 0.01: ..."); empty
  // otherwise.
  std::string reason;
  // The step and window of the figures when they are not those asked for (the step
  // check reported the run at half the step); 0 otherwise.
  long double figures_step = 0;
  long double figures_time = 0;
};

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
  // The principal extents of the points at the re-orthonormalisations of the window
  // (square roots of the eigenvalues of their covariance), largest first; all zero when
  // unbounded.
  std::array<double, 3> extents{};
  // lambda1 (the rate of the direction that ends largest) over the first and over the
  // last quarter of the batches (at least one batch each), for telling a transient that
  // settles within the window (settling_check).
  long double early_lambda1 = 0;
  long double late_lambda1 = 0;
  // The checks with_checks and step_check applied, and the reason of the verdict.
  LyapunovChecks checks;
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

// The covariance of the points a trajectory reached, accumulated in double about the
// first point (so that an orbit far from the origin loses no digits), for telling an
// orbit that lies on a plane or a curve.
struct PointSpread {
  std::array<double, 3> origin{};
  std::array<double, 3> sum{};
  std::array<double, 6> squares{};  // xx, yy, zz, xy, xz, yz
  std::int64_t count = 0;
  void take(const Point& p);
  // The same for a point held in doubles, inline for the analysis's vector kernel.
  void take(double x, double y, double z) {
    const double q[3] = {x, y, z};
    if (count == 0) origin = {x, y, z};
    const double d[3] = {q[0] - origin[0], q[1] - origin[1], q[2] - origin[2]};
    for (int i = 0; i < 3; ++i) {
      sum[i] += d[i];
      squares[i] += d[i] * d[i];
    }
    squares[3] += d[0] * d[1];
    squares[4] += d[0] * d[2];
    squares[5] += d[1] * d[2];
    ++count;
  }
  // Square roots of the covariance's eigenvalues, largest first; zeros when empty.
  std::array<double, 3> extents() const;
};

// The closing figures of a spectrum, set in `result` from what its averaging window
// summed: exponent i is total_logs[i] over the window's length, its standard error that
// of the batch means (the batches' rates about their mean, squared, over count - 1 and
// count, square-rooted), the three sorted largest first with their errors (Gram-Schmidt
// orders them in the limit; a finite window may not quite); then their sum and the mean
// divergence, `divergence` over the window. Real is the precision the run summed in (long
// double here, double in the analysis's vector kernel); one order of operations for both.
template <class Real>
void set_closing_figures(LyapunovResult& result, const std::array<Real, 3>& total_logs,
                         const std::vector<std::array<Real, 3>>& batch_rates, Real window, Real divergence) {
  std::array<std::pair<Real, Real>, 3> spectrum;  // exponent, standard error
  const Real count = static_cast<Real>(batch_rates.size());
  for (int i = 0; i < 3; ++i) {
    Real mean = 0;
    for (const auto& r : batch_rates) mean += r[i];
    mean /= count;
    Real squares = 0;
    for (const auto& r : batch_rates) squares += (r[i] - mean) * (r[i] - mean);
    spectrum[i] = {total_logs[i] / window, std::sqrt(squares / (count - 1) / count)};
  }
  std::sort(spectrum.begin(), spectrum.end(), [](const auto& l, const auto& r) { return l.first > r.first; });
  for (int i = 0; i < 3; ++i) {
    result.exponents[i] = spectrum[i].first;
    result.standard_errors[i] = spectrum[i].second;
  }
  result.sum = result.exponents[0] + result.exponents[1] + result.exponents[2];
  result.mean_divergence = divergence / window;
  // The largest direction's rate over the first and the last quarter of the batches.
  const std::size_t largest = static_cast<std::size_t>(
      std::max_element(total_logs.begin(), total_logs.end()) - total_logs.begin());
  const std::size_t quarter = std::max<std::size_t>(1, batch_rates.size() / 4);
  Real early = 0, late = 0;
  for (std::size_t b = 0; b < quarter && b < batch_rates.size(); ++b) {
    early += batch_rates[b][largest];
    late += batch_rates[batch_rates.size() - 1 - b][largest];
  }
  result.early_lambda1 = early / static_cast<Real>(quarter);
  result.late_lambda1 = late / static_cast<Real>(quarter);
}

// `result` with its zero_tolerance, verdict and Kaplan-Yorke dimension set from its
// exponents, standard errors and final point (see Verdict), `drifting` telling a drift
// (moves_off), then with_checks applied. Shared by every computation of the spectrum, so
// all give the same verdicts.
LyapunovResult with_verdict(const CoefficientTable& a, LyapunovResult result, bool drifting,
                            const CheckLimits& limits = {});

// The checks of one run, in this order, each appended to result.checks.list:
//   finite      every figure is a finite number (value 1 when not);
//   divergence  mean divergence not above limits.divergence (not for a drift, which is
//               not bounded motion);
//   sum         |sum - mean divergence| within limits.sum * max(1, |mean divergence|);
// and for a positive largest exponent also
//   middle      |middle exponent| within max(middle_absolute, middle_fraction * lambda1);
//   extents     thinnest / largest principal extent not below limits.thinnest_extent.
// A failure of finite, divergence, sum or middle makes the verdict doubtful, of extents
// planar; a chaotic result whose mean divergence and sum are both within
// limits.divergence of zero is conservative, dimension 3. Unbounded results are returned
// as they are. Does not look at zero_tolerance's standard error.
LyapunovResult with_checks(LyapunovResult result, const CheckLimits& limits = {});

// The same kind of verdict: equal, chaotic and conservative counted as one kind.
bool same_kind(Verdict a, Verdict b);

// The step check of a result at step h against one at a smaller step: named "step",
// value |lambda1 difference|, limit max(step_absolute, step_fraction * |lambda1|), passed
// when both are finite, neither is doubtful, the kinds agree and the difference is
// within the limit (for two planar results the kinds alone: their exponent means
// nothing). A periodic result whose lambda1 is above 0.001 (periodic only because four of
// its standard errors are larger) agrees in kind with a chaotic one: the short window of
// a check run may not resolve a small exponent that its figure still matches.
Check step_check(const LyapunovResult& coarse, const LyapunovResult& fine, const CheckLimits& limits = {});

// The settling check of a chaotic result: named "settling", value the fall of lambda1
// from the first quarter of the batches to the last (early_lambda1 - late_lambda1),
// limit max(settling_absolute, settling_fraction * early_lambda1); passed when the fall
// is within the limit.
Check settling_check(const LyapunovResult& result, const CheckLimits& limits = {});

// The persistence check of a chaotic result at step h against the run continued from its
// last point at h/4 (CheckLimits::persist_*): named "persists", value lambda1 of the
// continuation, limit max(least_chaos, persist_fraction * lambda1 at h); passed when the
// continuation's lambda1 is finite and not below the limit and its verdict is not one of
// regular or shapeless motion (equilibrium, unbounded, drifting, planar).
Check persistence_check(const LyapunovResult& at_h, const LyapunovResult& continued,
                        const CheckLimits& limits = {});

// The reason text of a failed check, for a person: "the exponents' sum 470.9 misses the
// mean divergence -0.9 (by 471.8 > 0.002)". Empty for a passed check.
std::string failure_text(const Check& check, const LyapunovResult& result);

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
