// Parameter sweeps: one coefficient of a flow varied over a range, and for each value the
// Lyapunov spectrum (analysis::lyapunov_spectrum) and the orbit diagram, the successive
// local maxima of one coordinate after a transient. The values run in parallel. Pure
// computation; the picture is drawn by plot/, the numbers written by analysis/csv.h.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/coefficient.h"
#include "flow/coefficients.h"
#include "flow/lyapunov.h"
#include "flow/vector_field.h"

namespace analysis {

// Reads "dx", "dy" or "dz" and a monomial as the equations write it: "1", "x", "y^2",
// "yz", "y*z" (the variables in either order, "yy" for y^2). nullopt when either is not
// one of those.
std::optional<Coefficient> parse_coefficient(std::string_view equation, std::string_view term);

// "dx:yz" and the like: the equation, a colon and the term as the equations write it
// ("y*z", "y^2", "1").
std::string coefficient_name(const Coefficient& c);

struct SweepSettings {
  Coefficient coefficient;
  double low = 0, high = 1;
  // Number of values, at least 1: low + (high - low) * i / (count - 1) for i in
  // 0..count-1 (only low when count is 1). The product is formed before the division so
  // that a value the range passes through in decimal steps, such as 1.0 in 0.5..1.5 by
  // tenths, comes out exactly.
  int count = 400;
  // Values of one's own in place of the range (then low, high and count are not looked
  // at), in this order; empty: the range.
  std::vector<double> values;
  // The spectrum of each value; the defaults are those of --analyze.
  flow::LyapunovSettings lyapunov;
  // Orbit diagram: the coordinate (0 x, 1 y, 2 z) whose maxima are taken, the time
  // integrated first and then searched (RK4 at `step`), and the most maxima kept.
  int orbit_coordinate = 2;
  double orbit_transient = 1000;
  double orbit_time = 1000;
  double orbit_step = 0.02;
  std::size_t max_maxima = 400;
};

// A message when the settings cannot be used (count below 1, a range or a value that is
// not finite, a range whose values are not all finite, a coordinate not 0-2, orbit times
// that are not positive, or Lyapunov settings
// that flow::check_settings refuses); nullopt otherwise.
std::optional<std::string> check_sweep_settings(const SweepSettings& settings);

struct SweepPoint {
  double value = 0;
  flow::LyapunovResult spectrum;
  // The successive local maxima of the coordinate, each refined by a parabola through
  // the three steps around it. Empty when the orbit settles on an equilibrium or leaves
  // every bound.
  std::vector<double> maxima;
  // The orbit integration left the bound of the Lyapunov settings.
  bool orbit_unbounded = false;
};

// Value i of `count` values from low to high: low + (high - low) * i / (count - 1), only
// low when count is 1 (the values of a sweep and of a map's axes).
double range_value(double low, double high, int count, int i);

// The number of values of the sweep: values.size(), or count for the range.
int sweep_count(const SweepSettings& settings);

// The value of point i of the sweep.
double sweep_value(const SweepSettings& settings, int i);

// Runs the sweep of `base` (whose swept coefficient is replaced by each value) from
// `start`, on up to `threads` threads (0: one per processor this process may use). `settings` must pass
// check_sweep_settings. `progress` is called on the calling thread about ten times a
// second with the fraction done. Results in the order of the values.
std::vector<SweepPoint> sweep(const flow::CoefficientTable& base, flow::Point start,
                              const SweepSettings& settings, unsigned threads = 0,
                              const flow::LyapunovProgress& progress = {});

struct OrbitMaxima {
  std::vector<double> maxima;  // as SweepPoint::maxima
  bool unbounded = false;      // the trajectory left the Lyapunov settings' bound
};

// The orbit diagram of one flow, with the orbit settings of `settings`.
OrbitMaxima orbit_maxima(const flow::CoefficientTable& a, flow::Point start,
                         const SweepSettings& settings);

}  // namespace analysis
