/*
 * Follows how a flow changes as one coefficient of its table takes a series of values: for each
 * value it computes a Lyapunov spectrum and the local maxima of one coordinate along an orbit.
 * Text naming the coefficient becomes an equation and term index, and coefficient_name turns the
 * indices back into text. The later steps index arrays and divide by settings without testing
 * them, so check_sweep_settings has to accept the settings before sweep runs. Each value then
 * works on its own copy of the table and fills its own element of the result.
 */
#include "analysis/sweep.h"

#include <cmath>

#include "analysis/orbit.h"
#include "analysis/spectrum.h"
#include "analysis/work_progress.h"
#include "parallel/task_group.h"

namespace analysis {

namespace {

// The table's term names, and the variables each multiplies (0 for none).
struct TermSpelling {
  int term;
  char first, second;
};
// Pairs stand in alphabetical order, the order parse_coefficient sorts into before it searches
// here.
constexpr TermSpelling spellings[] = {{1, 0, 0},     {2, 'x', 0},   {3, 'x', 'x'}, {4, 'x', 'y'},
                                      {5, 'x', 'z'}, {6, 'y', 0},   {7, 'y', 'y'}, {8, 'y', 'z'},
                                      {9, 'z', 0},   {10, 'z', 'z'}};
// Terms count from 1, so entry 0 is only a filler.
constexpr const char* term_text[11] = {"", "1", "x", "x^2", "x*y", "x*z", "y", "y^2", "y*z", "z", "z^2"};

// Rounds to the nearest whole step: time 1 at h = 0.3 gives 3 steps.
std::int64_t steps_for(double time, double h) { return std::llround(time / h); }

}  // namespace

std::optional<Coefficient> parse_coefficient(std::string_view equation, std::string_view term) {
  Coefficient c;
  if (equation == "dx") c.equation = 0;
  else if (equation == "dy") c.equation = 1;
  else if (equation == "dz") c.equation = 2;
  else return std::nullopt;
  // Reduce the term to its variables: "y^2" and "yy" to "yy", "y*z" and "zy" to "yz".
  std::string vars;
  // The constant has no variables, so the loop below would refuse it.
  if (term == "1") {
    c.term = 1;
    return c;
  }
  for (std::size_t i = 0; i < term.size(); ++i) {
    const char ch = term[i];
    if (ch == 'x' || ch == 'y' || ch == 'z') {
      vars += ch;
    } else if (ch == '*' && !vars.empty() && i + 1 < term.size()) {
      // A star needs a variable before it and more text after it: "*x" and "x*" are refused.
      continue;
    } else if (ch == '^' && i + 2 == term.size() && term[i + 1] == '2' && vars.size() == 1) {
      // The square must end the term and follow a single variable, so "x^2*y" is refused.
      vars += vars[0];
      break;
    } else {
      return std::nullopt;
    }
  }
  if (vars.empty() || vars.size() > 2) return std::nullopt;
  if (vars.size() == 2 && vars[0] > vars[1]) std::swap(vars[0], vars[1]);
  for (const auto& s : spellings) {
    const char first = vars[0];
    const char second = vars.size() == 2 ? vars[1] : 0;
    if (s.first == first && s.second == second) {
      c.term = s.term;
      return c;
    }
  }
  return std::nullopt;
}

// Equation 1 with term 4 gives "dy:x*y"; the indices must already be in range.
std::string coefficient_name(const Coefficient& c) {
  static const char* const equations[3] = {"dx", "dy", "dz"};
  return std::string(equations[c.equation]) + ":" + term_text[c.term];
}

// Returns the first complaint found, or nothing when the settings can be used.
std::optional<std::string> check_sweep_settings(const SweepSettings& s) {
  if (sweep_count(s) < 1) return "a sweep needs at least one value";
  if (s.values.empty()) {
    if (!std::isfinite(s.low) || !std::isfinite(s.high)) return "the range of a sweep must be finite";
    // A range wider than a double holds, or a product (HI - LO) * i beyond it, would give
    // infinities and not-a-numbers in place of the values asked for.
    for (int i = 0; i < s.count; ++i) {
      if (!std::isfinite(sweep_value(s, i))) {
        return "its values are not all finite: the range or the step is beyond a double's range";
      }
    }
  }
  for (const double v : s.values) {
    if (!std::isfinite(v)) return "the values of a sweep must be finite";
  }
  if (s.coefficient.equation < 0 || s.coefficient.equation > 2 || s.coefficient.term < 1 ||
      s.coefficient.term > 10) {
    return "no such coefficient";
  }
  if (s.orbit_coordinate < 0 || s.orbit_coordinate > 2) return "the orbit coordinate must be x, y or z";
  // The comparisons are negated so that a NaN fails them too.
  if (!(s.orbit_step > 0) || !(s.orbit_time > 0) || !(s.orbit_transient >= 0) ||
      !std::isfinite(s.orbit_time + s.orbit_transient)) {
    return "the orbit's step and time must be positive numbers";
  }
  if (s.orbit_time / s.orbit_step > 1e9) return "the orbit would take more than 10^9 steps";
  return flow::check_settings(s.lyapunov);
}

// With low 0, high 10 and count 5, i = 3 gives 7.5. A single value is taken apart because count -
// 1 would be a zero divisor.
double range_value(double low, double high, int count, int i) {
  if (count == 1) return low;
  return low + (high - low) * i / (count - 1);
}

int sweep_count(const SweepSettings& s) {
  // A list of explicit values takes precedence over the range and its count.
  return s.values.empty() ? s.count : static_cast<int>(s.values.size());
}

double sweep_value(const SweepSettings& s, int i) {
  if (!s.values.empty()) return s.values[static_cast<std::size_t>(i)];
  return range_value(s.low, s.high, s.count, i);
}

// Runs off the transient, then looks for peaks among three successive samples. An orbit found
// outside the bound returns no maxima at all; reaching max_maxima ends the run early, so a later
// escape goes unnoticed.
OrbitMaxima orbit_maxima(const flow::CoefficientTable& a, flow::Point start, const SweepSettings& s) {
  OrbitMaxima out;
  const Field field(a);
  const double h = s.orbit_step;
  const double bound = static_cast<double>(s.lyapunov.bound);
  Vec3 p{static_cast<double>(start.x), static_cast<double>(start.y), static_cast<double>(start.z)};
  const std::int64_t transient = steps_for(s.orbit_transient, h);
  for (std::int64_t i = 0; i < transient; ++i) {
    p = rk4_step(field, p, h);
    if (!within_bound(p, bound)) {
      out.unbounded = true;
      return out;
    }
  }
  const int c = s.orbit_coordinate;
  const std::int64_t steps = steps_for(s.orbit_time, h);
  double before = p[c];
  p = rk4_step(field, p, h);
  double now = p[c];
  for (std::int64_t i = 1; i < steps && out.maxima.size() < s.max_maxima; ++i) {
    p = rk4_step(field, p, h);
    if (!within_bound(p, bound)) {
      out.unbounded = true;
      out.maxima.clear();
      return out;
    }
    const double after = p[c];
    // Strict on the left only, so a flat top counts once: 1, 2, 2, 1 gives one maximum, at the
    // first 2.
    if (now > before && now >= after) {
      // The vertex of the parabola through the three samples.
      const double curvature = before - 2 * now + after;
      // The offset is in steps from the middle sample. Samples 1, 3, 2 give curvature -3, offset
      // 1/6 and a peak of about 3.042.
      const double offset = curvature != 0 ? 0.5 * (before - after) / curvature : 0;
      out.maxima.push_back(now - 0.25 * (before - after) * offset);
    }
    before = now;
    now = after;
  }
  return out;
}

std::vector<SweepPoint> sweep(const flow::CoefficientTable& base, flow::Point start,
                              const SweepSettings& settings, unsigned threads,
                              const flow::LyapunovProgress& progress) {
  const int count = sweep_count(settings);
  std::vector<SweepPoint> points(static_cast<std::size_t>(count));
  const double orbit_share =
      settings.orbit_transient + settings.orbit_time;  // weigh the parts by their time
  const double spectrum_share = static_cast<double>(settings.lyapunov.transient + settings.lyapunov.time);
  // The spectrum's part of a value's progress: times of 300 and 100 give 0.75. The orbit reports
  // nothing while it runs.
  const double split = spectrum_share / (spectrum_share + orbit_share);
  if (threads == 0) threads = static_cast<unsigned>(parallel::usable_processors());
  run_with_progress(
      count, static_cast<int>(threads),
      [&](int i, const ProgressSlot& slot) {
        // The vector has its full size beforehand, so this reference stays valid while other
        // values are computed.
        SweepPoint& point = points[i];
        point.value = sweep_value(settings, i);
        flow::CoefficientTable a = base;
        a[settings.coefficient.index()] = point.value;
        point.spectrum = analysis::lyapunov_spectrum(a, start, settings.lyapunov,
                                                     [&](double f) { slot(f * split); });
        OrbitMaxima orbit = orbit_maxima(a, start, settings);
        point.maxima = std::move(orbit.maxima);
        point.orbit_unbounded = orbit.unbounded;
      },
      progress);
  return points;
}

}  // namespace analysis
