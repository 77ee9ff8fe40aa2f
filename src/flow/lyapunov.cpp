#include "flow/lyapunov.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace flow {

namespace {

using Vec = std::array<long double, 3>;

// Everything one RK4 step advances: the point, the three tangent vectors and the integral
// of the divergence.
struct State {
  Point p;
  std::array<Vec, 3> v;
  long double divergence;
};

// The derivative of every part of the state at one stage point.
struct Rates {
  Point dp;
  std::array<Vec, 3> dv;
  long double trace;
};

// The entries of the Jacobian as linear forms of the point, taken from the table once:
// the derivative of equation e by variable v is form[e][v] . (1, x, y, z).
struct JacobianForms {
  std::array<std::array<std::array<long double, 4>, 3>, 3> form;
};

JacobianForms jacobian_forms(const CoefficientTable& a) {
  JacobianForms f{};
  for (int e = 0; e < 3; ++e) {
    // Term order: c[1] 1, c[2] x, c[3] x^2, c[4] xy, c[5] xz, c[6] y, c[7] y^2, c[8] yz,
    // c[9] z, c[10] z^2.
    const long double* c = a.data() + 10 * e;
    f.form[e][0] = {c[2], 2 * c[3], c[4], c[5]};
    f.form[e][1] = {c[6], c[4], 2 * c[7], c[8]};
    f.form[e][2] = {c[9], c[5], c[8], 2 * c[10]};
  }
  return f;
}

Jacobian evaluate_jacobian(const JacobianForms& f, const Point& p) {
  Jacobian j;
  for (int e = 0; e < 3; ++e) {
    for (int v = 0; v < 3; ++v) {
      const auto& g = f.form[e][v];
      j[e][v] = g[0] + g[1] * p.x + g[2] * p.y + g[3] * p.z;
    }
  }
  return j;
}

// Skipping the zero coefficients (most flows have five to eight of thirty) was tried and
// is no faster: the step's cost lies in moving 80-bit values through memory, not in the
// multiplications.
Rates rates(const CoefficientTable& a, const JacobianForms& f, const State& s) {
  Rates r;
  r.dp = {flow_dx(a, s.p.x, s.p.y, s.p.z), flow_dy(a, s.p.x, s.p.y, s.p.z),
          flow_dz(a, s.p.x, s.p.y, s.p.z)};
  const Jacobian j = evaluate_jacobian(f, s.p);
  for (int i = 0; i < 3; ++i) {
    const Vec& v = s.v[i];
    for (int e = 0; e < 3; ++e) r.dv[i][e] = j[e][0] * v[0] + j[e][1] * v[1] + j[e][2] * v[2];
  }
  r.trace = j[0][0] + j[1][1] + j[2][2];
  return r;
}

// s + r * f
State advanced(const State& s, const Rates& r, long double f) {
  State out;
  out.p = {s.p.x + r.dp.x * f, s.p.y + r.dp.y * f, s.p.z + r.dp.z * f};
  for (int i = 0; i < 3; ++i) {
    for (int e = 0; e < 3; ++e) out.v[i][e] = s.v[i][e] + r.dv[i][e] * f;
  }
  out.divergence = s.divergence + r.trace * f;
  return out;
}

void rk4_step(const CoefficientTable& a, const JacobianForms& f, State& s, long double h) {
  const Rates k1 = rates(a, f, s);
  const Rates k2 = rates(a, f, advanced(s, k1, h / 2));
  const Rates k3 = rates(a, f, advanced(s, k2, h / 2));
  const Rates k4 = rates(a, f, advanced(s, k3, h));
  const long double w = h / 6;
  auto combine = [w](long double q1, long double q2, long double q3, long double q4) {
    return (q1 + 2 * (q2 + q3) + q4) * w;
  };
  s.p.x += combine(k1.dp.x, k2.dp.x, k3.dp.x, k4.dp.x);
  s.p.y += combine(k1.dp.y, k2.dp.y, k3.dp.y, k4.dp.y);
  s.p.z += combine(k1.dp.z, k2.dp.z, k3.dp.z, k4.dp.z);
  for (int i = 0; i < 3; ++i) {
    for (int e = 0; e < 3; ++e) {
      s.v[i][e] += combine(k1.dv[i][e], k2.dv[i][e], k3.dv[i][e], k4.dv[i][e]);
    }
  }
  s.divergence += combine(k1.trace, k2.trace, k3.trace, k4.trace);
}

long double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Modified Gram-Schmidt: makes the vectors orthonormal, in order, and returns the
// logarithm of each one's length after the earlier ones were taken out of it.
Vec orthonormalise(std::array<Vec, 3>& v) {
  Vec logs{};
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < i; ++k) {
      const long double c = dot(v[i], v[k]);
      for (int e = 0; e < 3; ++e) v[i][e] -= c * v[k][e];
    }
    const long double n = std::sqrt(dot(v[i], v[i]));
    logs[i] = std::log(n);
    for (int e = 0; e < 3; ++e) v[i][e] /= n;
  }
  return logs;
}

bool within(const Point& p, long double bound) {
  // Written so that a NaN coordinate fails too.
  return std::fabs(p.x) <= bound && std::fabs(p.y) <= bound && std::fabs(p.z) <= bound;
}

std::int64_t steps_for(long double time, long double h) {
  return static_cast<std::int64_t>(std::llround(time / h));
}

std::int64_t interval_steps(const LyapunovSettings& s) {
  return std::max<std::int64_t>(1, steps_for(s.orthonormalise_interval, s.step));
}

bool positive_finite(long double v) { return std::isfinite(v) && v > 0; }

}  // namespace

const char* verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::chaotic: return "chaotic";
    case Verdict::periodic: return "periodic";
    case Verdict::equilibrium: return "equilibrium";
    case Verdict::drifting: return "drifting";
    case Verdict::unbounded: return "unbounded";
    case Verdict::conservative: return "conservative";
    case Verdict::planar: return "planar";
    case Verdict::doubtful: return "doubtful";
  }
  return "?";
}

Jacobian flow_jacobian(const CoefficientTable& a, const Point& p) {
  return evaluate_jacobian(jacobian_forms(a), p);
}

std::optional<std::string> check_settings(const LyapunovSettings& s) {
  if (!positive_finite(s.step)) return "the step must be a positive number";
  if (!positive_finite(s.time)) return "the averaging time must be a positive number";
  if (!std::isfinite(s.transient) || s.transient < 0) {
    return "the transient must be a number not below 0";
  }
  if (!positive_finite(s.orthonormalise_interval)) {
    return "the orthonormalisation interval must be a positive number";
  }
  if (!positive_finite(s.bound)) return "the bound must be a positive number";
  if (s.batches < 2) return "at least 2 batches are needed";
  // Compare in long double first, so that a huge ratio cannot overflow the conversion.
  const long double total = (s.transient + s.time) / s.step;
  if (total > static_cast<long double>(max_lyapunov_steps)) {
    return "more than " + std::to_string(max_lyapunov_steps) + " steps would be needed";
  }
  const std::int64_t window = steps_for(s.time, s.step);
  const std::int64_t intervals = (window + interval_steps(s) - 1) / interval_steps(s);
  if (window < 1 || intervals < s.batches) {
    return "the averaging time must hold at least " + std::to_string(s.batches) +
           " orthonormalisation intervals";
  }
  return std::nullopt;
}

long double kaplan_yorke_dimension(const std::array<long double, 3>& l, long double tolerance) {
  long double partial = 0;
  for (int j = 0; j < 3; ++j) {
    const long double next = partial + l[j];
    if (next < -tolerance) return j + std::max<long double>(partial, 0) / std::fabs(l[j]);
    partial = next;
  }
  return 3;
}

void PointBox::take(const Point& p) {
  if (empty) {
    low = high = p;
    empty = false;
    return;
  }
  low = Point{std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
  high = Point{std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
}

bool moves_off(const PointBox& first_half, const PointBox& second_half) {
  // Bounded motion comes back: the second half of the window goes over much of what the
  // first half covered, even while it still spreads (a chaotic flow filling its attractor,
  // a torus filling itself). A drift leaves it behind: in some coordinate the second half's
  // box starts within a quarter of the first's extent of its far end, and reaches at least
  // half that extent beyond it.
  auto beyond = [](long double low1, long double high1, long double low2, long double high2) {
    const long double extent = high1 - low1;
    if (!(extent > 0)) return false;
    const bool up = low2 >= high1 - extent / 4 && high2 - high1 >= extent / 2;
    const bool down = high2 <= low1 + extent / 4 && low1 - low2 >= extent / 2;
    return up || down;
  };
  const PointBox& f = first_half;
  const PointBox& g = second_half;
  return !f.empty && !g.empty &&
         (beyond(f.low.x, f.high.x, g.low.x, g.high.x) || beyond(f.low.y, f.high.y, g.low.y, g.high.y) ||
          beyond(f.low.z, f.high.z, g.low.z, g.high.z));
}

void PointSpread::take(const Point& p) {
  take(static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z));
}

std::array<double, 3> PointSpread::extents() const {
  if (count < 2) return {};
  const double n = static_cast<double>(count);
  const double m[3] = {sum[0] / n, sum[1] / n, sum[2] / n};
  // The covariance, a symmetric 3x3 matrix.
  const double xx = squares[0] / n - m[0] * m[0], yy = squares[1] / n - m[1] * m[1],
               zz = squares[2] / n - m[2] * m[2], xy = squares[3] / n - m[0] * m[1],
               xz = squares[4] / n - m[0] * m[2], yz = squares[5] / n - m[1] * m[2];
  // Its eigenvalues in closed form (the trigonometric solution of the characteristic
  // cubic of a symmetric matrix).
  std::array<double, 3> e{};
  const double off = xy * xy + xz * xz + yz * yz;
  if (off == 0) {
    e = {xx, yy, zz};
  } else {
    const double q = (xx + yy + zz) / 3;
    const double p2 = (xx - q) * (xx - q) + (yy - q) * (yy - q) + (zz - q) * (zz - q) + 2 * off;
    const double p = std::sqrt(p2 / 6);
    // B = (C - q I) / p; r = det(B) / 2.
    const double b11 = (xx - q) / p, b22 = (yy - q) / p, b33 = (zz - q) / p;
    const double b12 = xy / p, b13 = xz / p, b23 = yz / p;
    const double det = b11 * (b22 * b33 - b23 * b23) - b12 * (b12 * b33 - b23 * b13) +
                       b13 * (b12 * b23 - b22 * b13);
    const double r = std::clamp(det / 2, -1.0, 1.0);
    const double phi = std::acos(r) / 3;
    constexpr double third_turn = 2.0943951023931954923;  // 2 pi / 3
    e[0] = q + 2 * p * std::cos(phi);
    e[2] = q + 2 * p * std::cos(phi + third_turn);
    e[1] = 3 * q - e[0] - e[2];
  }
  std::sort(e.begin(), e.end(), [](double l, double r) { return l > r; });
  for (double& v : e) v = std::sqrt(std::max(v, 0.0));
  return e;
}

namespace {

std::string figure(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", v);
  return text;
}

bool finite_figures(const LyapunovResult& r) {
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(r.exponents[i]) || !std::isfinite(r.standard_errors[i])) return false;
  }
  return std::isfinite(r.sum) && std::isfinite(r.mean_divergence) && std::isfinite(r.kaplan_yorke);
}

}  // namespace

LyapunovResult with_checks(LyapunovResult r, const CheckLimits& limits) {
  if (r.verdict == Verdict::unbounded) return r;
  auto add = [&r](const char* name, double value, double limit, bool passed) {
    r.checks.list.push_back(Check{name, value, limit, passed});
    return passed;
  };
  auto doubtful = [&r]() {
    r.verdict = Verdict::doubtful;
    r.checks.reason = failure_text(r.checks.list.back(), r);
    return r;
  };
  if (!add("finite", finite_figures(r) ? 0 : 1, 0, finite_figures(r))) {
    r.kaplan_yorke = 0;
    return doubtful();
  }
  const double sum = static_cast<double>(r.sum), divergence = static_cast<double>(r.mean_divergence);
  // The divergence first: a growing volume is the motion's own fault, which no step cures.
  if (r.verdict != Verdict::drifting &&
      !add("divergence", divergence, limits.divergence, divergence <= limits.divergence)) {
    return doubtful();
  }
  const double gap = std::fabs(sum - divergence);
  if (!add("sum", gap, limits.sum * std::max(1.0, std::fabs(divergence)),
           gap <= limits.sum * std::max(1.0, std::fabs(divergence)))) {
    return doubtful();
  }
  if (r.verdict != Verdict::chaotic) return r;
  const double l1 = static_cast<double>(r.exponents[0]), l2 = static_cast<double>(r.exponents[1]);
  const double middle_limit = std::max(limits.middle_absolute, limits.middle_fraction * l1);
  if (!add("middle", std::fabs(l2), middle_limit, std::fabs(l2) <= middle_limit)) return doubtful();
  const double thinnest = r.extents[0] > 0 ? r.extents[2] / r.extents[0] : 0;
  if (!add("extents", thinnest, limits.thinnest_extent, thinnest >= limits.thinnest_extent)) {
    r.verdict = Verdict::planar;
    r.checks.reason = failure_text(r.checks.list.back(), r);
    return r;
  }
  if (!add("strength", l1, limits.least_chaos, l1 >= limits.least_chaos)) return doubtful();
  if (std::fabs(divergence) <= limits.divergence && std::fabs(sum) <= limits.divergence) {
    r.verdict = Verdict::conservative;
    r.kaplan_yorke = 3;
    r.checks.reason = "the mean divergence " + figure(divergence) + " and the exponents' sum " + figure(sum) +
                      " are zero within " + figure(limits.divergence) +
                      ": the flow preserves volume on this orbit (conservative chaos)";
  }
  return r;
}

bool same_kind(Verdict a, Verdict b) {
  auto kind = [](Verdict v) { return v == Verdict::conservative ? Verdict::chaotic : v; };
  return kind(a) == kind(b);
}

Check step_check(const LyapunovResult& coarse, const LyapunovResult& fine, const CheckLimits& limits) {
  const double a = static_cast<double>(coarse.exponents[0]), b = static_cast<double>(fine.exponents[0]);
  const double difference = std::fabs(a - b);
  const double limit = std::max(limits.step_absolute, limits.step_fraction * std::max(std::fabs(a), std::fabs(b)));
  const bool usable = coarse.verdict != Verdict::doubtful && fine.verdict != Verdict::doubtful;
  // A planar orbit's positive exponent is an artefact of the step, so it need not agree:
  // the verdict rests on the orbit's shape, which both runs must show.
  const bool planar = coarse.verdict == Verdict::planar && fine.verdict == Verdict::planar;
  // A run called periodic only because its window cannot tell its positive lambda1 from
  // zero (above the absolute floor of 0.001, below four of its standard errors) does not
  // contradict a chaotic one whose lambda1 it matches within the limit.
  auto unresolved = [](const LyapunovResult& periodic, const LyapunovResult& chaotic) {
    return periodic.verdict == Verdict::periodic && same_kind(chaotic.verdict, Verdict::chaotic) &&
           periodic.exponents[0] > 0.001L;
  };
  const bool kinds = same_kind(coarse.verdict, fine.verdict) || unresolved(coarse, fine) || unresolved(fine, coarse);
  const bool passed = usable && std::isfinite(difference) && kinds && (difference <= limit || planar);
  return Check{"step", std::isfinite(difference) ? difference : 0, limit, passed};
}

Check settling_check(const LyapunovResult& r, const CheckLimits& limits) {
  const double early = static_cast<double>(r.early_lambda1), late = static_cast<double>(r.late_lambda1);
  const double fall = early - late;
  const double limit = std::max(limits.settling_absolute, limits.settling_fraction * std::fabs(early));
  return Check{"settling", std::isfinite(fall) ? fall : 0, limit, std::isfinite(fall) && fall <= limit};
}

Check persistence_check(const LyapunovResult& at_h, const LyapunovResult& continued, const CheckLimits& limits) {
  const double l1 = static_cast<double>(continued.exponents[0]);
  const double limit =
      std::max(limits.least_chaos, limits.persist_fraction * static_cast<double>(at_h.exponents[0]));
  const Verdict v = continued.verdict;
  const bool shaped = v != Verdict::equilibrium && v != Verdict::unbounded && v != Verdict::drifting &&
                      v != Verdict::planar;
  return Check{"persists", std::isfinite(l1) ? l1 : 0, limit, shaped && std::isfinite(l1) && l1 >= limit};
}

std::string failure_text(const Check& c, const LyapunovResult& r) {
  if (c.passed) return "";
  const std::string by = " (by " + figure(c.value) + " > " + figure(c.limit) + ")";
  if (c.name == "finite") return "a figure of the spectrum is not a finite number";
  if (c.name == "sum") {
    return "the exponents' sum " + figure(static_cast<double>(r.sum)) + " misses the mean divergence " +
           figure(static_cast<double>(r.mean_divergence)) + by;
  }
  if (c.name == "divergence") {
    return "the mean divergence " + figure(c.value) + " is above " + figure(c.limit) +
           ": volumes would grow, which no bounded motion allows";
  }
  if (c.name == "strength") {
    return "lambda1 " + figure(c.value) + " is below " + figure(c.limit) +
           ": too weak to tell chaos from a regular motion still settling over this window; try a longer --time";
  }
  if (c.name == "middle") {
    return "the middle exponent " + figure(static_cast<double>(r.exponents[1])) + " is not zero (|l2| " +
           figure(c.value) + " > " + figure(c.limit) + ")";
  }
  if (c.name == "extents") {
    const bool curve = r.extents[0] > 0 && r.extents[1] / r.extents[0] < c.limit;
    return std::string("the orbit lies on a ") + (curve ? "curve" : "plane") + " (principal extents 1 : " +
           figure(r.extents[0] > 0 ? r.extents[1] / r.extents[0] : 0) + " : " + figure(c.value) +
           ", thinnest below " + figure(c.limit) + "), where a flow cannot be chaotic";
  }
  if (c.name == "step") return "lambda1 changes with the step" + by + " or the verdict does";
  if (c.name == "settling") {
    return "lambda1 falls from " + figure(static_cast<double>(r.early_lambda1)) + " to " +
           figure(static_cast<double>(r.late_lambda1)) + " over the window (by " + figure(c.value) + " > " +
           figure(c.limit) + "): a transient that may settle";
  }
  if (c.name == "persists") {
    return "continued at a finer step the orbit's lambda1 is " + figure(c.value) + ", below " + figure(c.limit) +
           ", or its motion is not chaotic: the chaos does not persist at a finer step";
  }
  return c.name + " failed" + by;
}

LyapunovResult with_verdict(const CoefficientTable& a, LyapunovResult result, bool drifting,
                            const CheckLimits& limits) {
  const long double tolerance = std::max(0.001L, 4 * result.standard_errors[0]);
  result.zero_tolerance = tolerance;
  const Point& p = result.final_point;
  const long double speed =
      std::sqrt(std::pow(flow_dx(a, p.x, p.y, p.z), 2) + std::pow(flow_dy(a, p.x, p.y, p.z), 2) +
                std::pow(flow_dz(a, p.x, p.y, p.z), 2));
  const long double size = std::max({1.0L, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
  if (speed <= 1e-12L * size || result.exponents[0] < -tolerance) {
    result.verdict = Verdict::equilibrium;
  } else if (result.exponents[0] > tolerance) {
    result.verdict = Verdict::chaotic;
  } else if (drifting) {
    result.verdict = Verdict::drifting;
  } else {
    result.verdict = Verdict::periodic;
  }
  // A drift has no attractor; neither has a point at rest where no exponent is clearly
  // non-zero (a field that vanishes there): the exponents' dimension of 3 would describe
  // a volume that nothing fills. Either is given dimension 0.
  const bool all_zero = std::fabs(result.exponents[0]) <= tolerance &&
                        std::fabs(result.exponents[2]) <= tolerance;
  const bool no_attractor = result.verdict == Verdict::drifting ||
                            (result.verdict == Verdict::equilibrium && all_zero);
  result.kaplan_yorke = no_attractor ? 0 : kaplan_yorke_dimension(result.exponents, tolerance);
  return with_checks(result, limits);
}

LyapunovResult lyapunov_spectrum(const CoefficientTable& a, Point start,
                                 const LyapunovSettings& settings,
                                 const LyapunovProgress& progress) {
  const long double h = settings.step;
  const std::int64_t transient_steps = steps_for(settings.transient, h);
  const std::int64_t window_steps = steps_for(settings.time, h);
  const std::int64_t total_steps = transient_steps + window_steps;
  const std::int64_t every = interval_steps(settings);
  const std::int64_t intervals = (window_steps + every - 1) / every;
  const int batches = settings.batches;
  const JacobianForms forms = jacobian_forms(a);

  State s{start, {Vec{1, 0, 0}, Vec{0, 1, 0}, Vec{0, 0, 1}}, 0};
  LyapunovResult result;

  // Progress is reported about every 2^16 steps (some tens of milliseconds).
  constexpr std::int64_t progress_every = 1 << 16;
  auto report = [&](std::int64_t done) {
    if (progress) progress(static_cast<double>(done) / static_cast<double>(total_steps));
  };

  std::int64_t step = 0;
  auto escaped = [&] {
    result.verdict = Verdict::unbounded;
    result.escape_time = static_cast<long double>(step) * h;
    result.final_point = s.p;
    result.steps = step;
    report(total_steps);
    return result;
  };

  // Transient: the vectors are kept orthonormal, nothing is summed.
  for (; step < transient_steps;) {
    rk4_step(a, forms, s, h);
    ++step;
    if (!within(s.p, settings.bound)) return escaped();
    if (step % every == 0 || step == transient_steps) orthonormalise(s.v);
    if (step % progress_every == 0) report(step);
  }

  // Averaging window, in `intervals` pieces of `every` steps (the last may be shorter),
  // grouped into batches of consecutive pieces.
  s.divergence = 0;
  Vec total_logs{};
  std::vector<Vec> batch_rates;
  batch_rates.reserve(static_cast<std::size_t>(batches));
  Vec batch_logs{};
  std::int64_t batch_steps = 0;
  int batch = 0;
  std::int64_t batch_end = intervals / batches;  // piece index where batch 0 ends
  std::int64_t window_done = 0;
  // The boxes of the points at the ends of the pieces, in each half of the window.
  PointBox first_half, second_half;
  PointSpread spread;
  for (std::int64_t piece = 0; piece < intervals; ++piece) {
    const std::int64_t n = std::min(every, window_steps - window_done);
    for (std::int64_t i = 0; i < n; ++i) {
      rk4_step(a, forms, s, h);
      ++step;
      if (!within(s.p, settings.bound)) return escaped();
      if (step % progress_every == 0) report(step);
    }
    window_done += n;
    batch_steps += n;
    (2 * piece < intervals ? first_half : second_half).take(s.p);
    spread.take(s.p);
    const Vec logs = orthonormalise(s.v);
    for (int i = 0; i < 3; ++i) {
      total_logs[i] += logs[i];
      batch_logs[i] += logs[i];
    }
    if (piece + 1 == batch_end) {
      const long double length = static_cast<long double>(batch_steps) * h;
      batch_rates.push_back({batch_logs[0] / length, batch_logs[1] / length,
                             batch_logs[2] / length});
      batch_logs = {};
      batch_steps = 0;
      ++batch;
      batch_end = intervals * (batch + 1) / batches;
    }
  }
  report(total_steps);

  const long double window = static_cast<long double>(window_steps) * h;
  set_closing_figures(result, total_logs, batch_rates, window, s.divergence);
  result.final_point = s.p;
  result.steps = step;
  result.extents = spread.extents();

  return with_verdict(a, result, moves_off(first_half, second_half));
}

}  // namespace flow
