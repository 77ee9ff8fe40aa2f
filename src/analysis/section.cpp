/*
 * Reads and checks a plane and its run settings, then integrates a flow and gathers the points
 * where it crosses that plane. The settings check belongs before the integration, which divides by
 * the step and indexes coordinates by the axis without testing either. After the transient, the
 * two ends of each step are compared with the plane; leaving the bound in either phase ends the
 * run early.
 */
#include "analysis/section.h"

#include <cmath>
#include <cstdio>

#include "base/number_text.h"
#include "base/runge_kutta.h"

namespace analysis {

std::optional<Plane> parse_plane(std::string_view text) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
  };
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view axis = trim(text.substr(0, equals));
  const std::string_view number = trim(text.substr(equals + 1));
  Plane p;
  if (axis == "x") p.axis = 0;
  else if (axis == "y") p.axis = 1;
  else if (axis == "z") p.axis = 2;
  else return std::nullopt;
  if (number.empty()) return std::nullopt;
  // strtod needs a terminated string, hence the copy; the end test then refuses trailing text, as
  // in 1.5abc.
  const std::string copy(number);
  char* end = nullptr;
  p.value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(p.value)) return std::nullopt;
  return p;
}

// The value as the shortest text that reads back as itself (%g would make 0.123456789
// 0.123457, another plane).
std::string plane_name(const Plane& plane) {
  return std::string(1, "xyz"[plane.axis]) + "=" + base::round_trip_text(plane.value);
}

std::optional<std::string> check_section_settings(const SectionSettings& s) {
  if (s.plane.axis < 0 || s.plane.axis > 2 || !std::isfinite(s.plane.value)) return "no such plane";
  // The negated comparisons also refuse NaN, for which > and >= are false.
  if (!(s.step > 0) || !(s.time > 0) || !(s.transient >= 0) || !std::isfinite(s.time + s.transient)) {
    return "the step and the times must be positive numbers";
  }
  // This cap also keeps the rounded step counts well inside 64 bits.
  if ((s.time + s.transient) / s.step > 1e10) return "more than 10^10 steps would be needed";
  if (!(s.bound > 0)) return "the bound must be a positive number";
  return std::nullopt;
}

Section poincare_section(const flow::CoefficientTable& a, flow::Point start, const SectionSettings& s) {
  Section out;
  const Field field(a);
  const double h = s.step;
  Vec3 p{static_cast<double>(start.x), static_cast<double>(start.y), static_cast<double>(start.z)};
  const std::int64_t transient = std::llround(s.transient / h);
  const std::int64_t steps = std::llround(s.time / h);
  for (std::int64_t i = 0; i < transient; ++i) {
    p = rk4_step(field, p, h);
    if (!within_bound(p, s.bound)) {
      out.unbounded = true;
      return out;
    }
  }
  const int axis = s.plane.axis;
  const double c = s.plane.value;
  const double sign = s.increasing ? 1 : -1;
  // dX/du = f(X) / f_axis(X), u the crossing coordinate.
  auto by_coordinate = [&](const Vec3& q) {
    const Vec3 d = field(q);
    return Vec3{d[0] / d[axis], d[1] / d[axis], d[2] / d[axis]};
  };
  for (std::int64_t i = 0; i < steps && out.points.size() < s.max_points; ++i) {
    const Vec3 next = rk4_step(field, p, h);
    if (!within_bound(next, s.bound)) {
      out.unbounded = true;
      return out;
    }
    // For a decreasing crossing of c = 0 from 0.3 to -0.1, sign makes before -0.3 and after 0.1. A
    // step ending exactly on the plane counts once, as the next one starts with before = 0.
    const double before = sign * (p[axis] - c), after = sign * (next[axis] - c);
    if (before < 0 && after >= 0) {
      const double du = c - p[axis];
      Vec3 q = base::runge_kutta_step(by_coordinate, p, du);
      // Removes the rounding error left in this coordinate.
      q[axis] = c;
      // A zero rate along the axis makes by_coordinate divide by zero; a crossing spoilt that way
      // is dropped.
      if (std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2])) out.points.push_back(q);
    }
    p = next;
  }
  return out;
}

}  // namespace analysis
