// The confirmation of a screened candidate: the Lyapunov spectrum of the analysis (its fast
// double-precision form), and the checks a chaotic verdict must pass before the flow
// enters the catalogue as chaotic. Pure computation.
#pragma once
#include <array>
#include <string>

#include "flow/lyapunov.h"
#include "search/flow_code.h"
#include "search/screen.h"

namespace search {

// The verdict a search gives a flow. `doubtful`: the spectrum's largest exponent is
// positive but a check failed (see confirm_chaos); such a flow is never reported chaotic.
// `conservative`: chaos that preserves volume (no attractor); `planar`: the orbit lies on
// a plane or a curve, where chaos cannot be.
enum class Verdict { unbounded, equilibrium, periodic, chaotic, doubtful, conservative, planar };
constexpr int verdict_count = 7;

// "unbounded", "equilibrium", "periodic", "chaotic", "doubtful", "conservative", "planar".
const char* verdict_name(Verdict v);

struct ConfirmSettings {
  // The spectrum's settings. The step and transient are the analysis's; the window is a
  // quarter of its default: the shortest that keeps the largest exponent of every
  // built-in case within the analysis's limit (0.003) of the reference with a margin
  // beyond the reference's own uncertainty (0.0024 at 50000; see the README), while the
  // whole search stays within half its yardstick's time.
  flow::LyapunovSettings spectrum = [] {
    flow::LyapunovSettings s;
    s.time = 50000;
    return s;
  }();
  // The sum of the exponents and the mean divergence are computed independently; they
  // must agree within this (not widened by the standard errors: an orbit the step does
  // not resolve has large ones).
  double sum_tolerance = 0.002;
  // The middle exponent of a bounded motion that is not at rest is zero (the direction
  // of the flow); it must be within this fraction of the largest exponent (or the zero
  // tolerance). A slow drift to infinity shows here.
  double middle_fraction = 0.3;
  // The sum of the exponents is the growth rate of volumes along the trajectory: above
  // the zero tolerance no bounded attractor has it (volumes would grow without bound in
  // a bounded region); a slow blow-up does.
  // The spectrum's last point must lie within this factor of the screen's extent: a
  // trajectory that keeps growing is not on an attractor.
  double extent_factor = 4;
};

struct Confirmation {
  Verdict verdict = Verdict::doubtful;
  std::array<double, 3> exponents{};
  std::array<double, 3> standard_errors{};
  double kaplan_yorke = 0;
  double mean_divergence = 0;
  std::string reason;  // for doubtful: which check failed
};

// Runs the spectrum from `start` (the start from which the screen found the flow chaotic)
// and applies the checks.
Confirmation confirm_chaos(const Flow& f, const ScreenResult& screened, flow::Point start,
                           const ConfirmSettings& settings = {});

}  // namespace search
