// The Poincare section of a flow's attractor: where the trajectory crosses a plane
// x = c, y = c or z = c in one direction, after a transient. Pure computation in double.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/orbit.h"
#include "analysis/plane.h"
#include "flow/coefficients.h"
#include "flow/vector_field.h"

namespace analysis {

// Reads "z=0", "x = -1.5" and the like; nullopt when it is not an axis, '=' and a
// finite number.
std::optional<Plane> parse_plane(std::string_view text);

// "z=0", "x=-1.5": the plane as parse_plane reads it.
std::string plane_name(const Plane& plane);

struct SectionSettings {
  Plane plane;
  double step = 0.02;       // RK4 step
  double transient = 1000;  // integrated first, no crossings recorded
  double time = 20000;      // searched for crossings
  std::size_t max_points = 20000;
  // Crossings in the direction of increasing coordinate (false: decreasing).
  bool increasing = true;
  double bound = 1e8;
};

struct Section {
  // Each crossing point; its `axis` coordinate is exactly the plane's value.
  std::vector<Vec3> points;
  bool unbounded = false;  // the trajectory left the bound (points found so far kept)
};

// A message when the settings cannot be used; nullopt otherwise.
std::optional<std::string> check_section_settings(const SectionSettings& settings);

// Integrates from `start` and collects the crossings. A crossing found between two steps
// is moved onto the plane by one RK4 step with the crossing coordinate as the independent
// variable (the flow divided by that coordinate's rate), from the step before the plane
// to the plane itself: as accurate as the integration, not a straight line's chord.
Section poincare_section(const flow::CoefficientTable& a, flow::Point start,
                         const SectionSettings& settings);

}  // namespace analysis
